package com.tarquo.Korvane.cli;

import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicLong;
import java.lang.reflect.Proxy;

/**
 * The line "indexing: F folders, N files, R files/s" on stderr, redrawn a few times a
 * second while a walk runs. It is drawn only when stderr is a terminal; Java cannot tell
 * that by itself (System.console() asks about stdin and stdout), so the launcher tests
 * descriptor 2 and says so in the property korvane.stderr.tty.
 *
 * <p>The line is cut to the terminal's width, less three columns: a line that reaches the
 * last column wraps on many terminals, and a carriage return then goes back to the start
 * of the second row only, leaving the first on screen at every redraw; and the terminal
 * echoes Ctrl-C as "^C" after the line, which must not wrap either. The width is
 * asked of the terminal on stderr (stty) at the start and again when it changes size
 * (SIGWINCH). An interrupt or a termination wipes the line before the JVM exits, so
 * that the shell's prompt starts on a clean row.
 */
final class Progress {
    final AtomicLong folders;
    final AtomicLong files;
    private final PrintStream err;
    private final boolean enabled;
    private final long startNanos = System.nanoTime();
    private Thread ticker;
    private Thread wiper;
    private volatile int columns;
    /** True while a line is on screen; under the lock. */
    private boolean drawn;
    private boolean stopped;

    Progress(PrintStream err, AtomicLong folders, AtomicLong files) {
        this.err = err;
        this.folders = folders;
        this.files = files;
        this.enabled = "true".equals(System.getProperty("korvane.stderr.tty"));
    }

    void start() {
        if (!enabled) return;
        columns = terminalColumns();
        onResize();
        // Shutdown hooks run on SIGINT and SIGTERM (and on exit, when there is nothing to wipe).
        wiper = new Thread(this::wipe, "progress-wipe");
        Runtime.getRuntime().addShutdownHook(wiper);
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

    /**
     * Reads the width again when the terminal changes size. SIGWINCH is caught through
     * sun.misc.Signal (module jdk.unsupported), reached by reflection: javac would flag the
     * internal API, and a JVM without it simply keeps the width read at the start.
     */
    private void onResize() {
        try {
            Class<?> signal = Class.forName("sun.misc.Signal");
            Class<?> handler = Class.forName("sun.misc.SignalHandler");
            Object h = Proxy.newProxyInstance(handler.getClassLoader(), new Class<?>[] {handler}, (proxy, m, args) -> {
                if (m.getName().equals("handle")) columns = terminalColumns();
                return null;
            });
            signal.getMethod("handle", signal, handler).invoke(null,
                    signal.getConstructor(String.class).newInstance("WINCH"), h);
        } catch (ReflectiveOperationException | RuntimeException e) {
            // No such signal or API here: the width stays as read at the start.
        }
    }

    private synchronized void draw() {
        if (stopped) return;
        double s = (System.nanoTime() - startNanos) / 1e9;
        long n = files.get();
        long f = folders.get();
        String line = "indexing: " + IndexCommand.count(f, "folder") + ", " + IndexCommand.count(n, "file") + ", "
                + (s > 0 ? Math.round(n / s) : 0) + " files/s";
        int room = Math.max(1, columns - 3);
        if (line.length() > room) line = line.substring(0, room);
        err.print("\r" + line + "\033[K");
        err.flush();
        drawn = true;
    }

    private synchronized void wipe() {
        stopped = true;
        if (!drawn) return;
        err.print("\r\033[K");
        err.flush();
        drawn = false;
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
        wipe();
        try {
            Runtime.getRuntime().removeShutdownHook(wiper);
        } catch (IllegalStateException e) {
            // Already shutting down: the hook runs, and finds nothing to wipe.
        }
    }

    double seconds() {
        return (System.nanoTime() - startNanos) / 1e9;
    }

    /**
     * The width of the terminal on stderr, from "stty size" run with that terminal as its
     * input; 80 when it cannot tell.
     */
    static int terminalColumns() {
        try {
            Process p = new ProcessBuilder("sh", "-c", "exec stty size <&2")
                    .redirectError(ProcessBuilder.Redirect.INHERIT)
                    .redirectInput(ProcessBuilder.Redirect.INHERIT)
                    .start();
            String answer;
            try (InputStream in = p.getInputStream()) {
                answer = new String(in.readAllBytes(), StandardCharsets.US_ASCII).trim();
            }
            p.waitFor();
            String[] parts = answer.split(" ");
            if (parts.length == 2) {
                int c = Integer.parseInt(parts[1]);
                if (c > 0) return c;
            }
        } catch (IOException | NumberFormatException e) {
            // fall through
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return 80;
    }
}
