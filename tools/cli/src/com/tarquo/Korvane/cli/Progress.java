package com.tarquo.Korvane.cli;

import java.io.PrintStream;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The line "indexing: F folders, N files, R files/s" on stderr, redrawn a few times a
 * second while a walk runs. It is drawn only when stderr is a terminal; Java cannot tell
 * that by itself (System.console() asks about stdin and stdout), so the launcher tests
 * descriptor 2 and says so in the property korvane.stderr.tty.
 */
final class Progress {
    final AtomicLong folders = new AtomicLong();
    final AtomicLong files = new AtomicLong();
    private final PrintStream err;
    private final boolean enabled;
    private final long startNanos = System.nanoTime();
    private Thread ticker;

    Progress(PrintStream err) {
        this.err = err;
        this.enabled = "true".equals(System.getProperty("korvane.stderr.tty"));
    }

    void start() {
        if (!enabled) return;
        ticker = new Thread(() -> {
            try {
                while (true) {
                    draw();
                    Thread.sleep(200);
                }
            } catch (InterruptedException e) {
                // stop() asked for the end
            }
        }, "progress");
        ticker.setDaemon(true);
        ticker.start();
    }

    private synchronized void draw() {
        double s = (System.nanoTime() - startNanos) / 1e9;
        long n = files.get();
        err.print("\rindexing: " + folders.get() + " folders, " + n + " files, "
                + (s > 0 ? Math.round(n / s) : 0) + " files/s\033[K");
        err.flush();
    }

    /** Stops the redraws and wipes the line, so that what follows starts on a clean one. */
    void stop() {
        if (ticker == null) return;
        ticker.interrupt();
        try {
            ticker.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        synchronized (this) {
            err.print("\r\033[K");
            err.flush();
        }
    }

    double seconds() {
        return (System.nanoTime() - startNanos) / 1e9;
    }
}
