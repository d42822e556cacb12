package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The files that {@code info} and {@code rotate} work on: each FILE operand, and every JPEG
 * (for {@code info}, every HEIF, AVIF, WebP and PNG too) of each folder operand's tree, walked as {@code index} walks it (hidden names skipped,
 * folders holding .nomedia left out, name order). The work runs on the calling thread, one
 * file after the other in that order; a file that fails is one line on stderr and the
 * others go on.
 */
final class Targets {
    private Targets() {}

    interface Action {
        /** Works on one file; a ToolException's message is the file's one line of failure. */
        void file(String shown, Path path) throws ToolException;
    }

    /** Runs {@code action} on every target; returns the number that failed. */
    static long each(String command, List<String> operands, PrintStream out, PrintStream err, Action action)
            throws ToolException {
        long[] failures = {0};
        // Only a JPEG is rotated; info shows every picture the library reads.
        boolean rotates = command.equals("rotate");
        for (String op : operands) {
            Path p;
            try {
                p = Paths.get(op);
            } catch (InvalidPathException e) {
                p = null;
            }
            if (p == null || !Files.isDirectory(p)) {
                run(command, op, p, out, err, action, failures);
                continue;
            }
            Main.initExtensions();
            Walker w = new Walker(IndexCommand.defaultJobs(), 0, FolderScanner.SCAN_NOMEDIA, new Walker.Reader() {
                @Override
                public Object read(Walker.Folder f, FolderScanner.Entry e) {
                    return null;
                }
            });
            long before = failures[0];
            long[] found = {0};
            try {
                w.walk(p, p.toString(), new Walker.Sink() {
                    @Override
                    public void files(Walker.Folder f, int from, int to) throws IOException {
                        for (int i = from; i < to; i++) {
                            FolderScanner.Entry e = f.entries.get(i);
                            String format = IndexCommand.format(e.name());
                            if (rotates ? !format.equals("jpeg") : !IndexCommand.readsHeader(format)) continue;
                            Path file;
                            try {
                                file = f.path.resolve(e.name());
                            } catch (InvalidPathException x) {
                                fail(command, f.label + "/" + e.name(), "its name cannot be passed on under this locale",
                                        out, err, failures);
                                continue;
                            }
                            found[0]++;
                            run(command, file.toString(), file, out, err, action, failures);
                        }
                        if (out.checkError()) throw new IOException("output closed");
                    }

                    @Override
                    public void end(Walker.Folder f) {
                        if (f.failed) fail(command, f.label, f.note, out, err, failures);
                    }
                });
            } catch (IOException e) {
                throw new ToolException("cannot write the output (" + Main.outputFailure(e) + ")");
            }
            if (found[0] == 0 && failures[0] == before) {
                fail(command, op, rotates ? "no JPEG in this folder's tree"
                        : "no JPEG, HEIF, AVIF, WebP or PNG in this folder's tree", out, err, failures);
            }
        }
        return failures[0];
    }

    private static void run(String command, String shown, Path p, PrintStream out, PrintStream err, Action action,
                            long[] failures) {
        try {
            if (p == null) Checks.path(shown); // says why the name is no path
            action.file(shown, p);
        } catch (ToolException e) {
            out.flush();
            failures[0]++;
            err.println("korvane: " + command + ": " + Table.printable(e.getMessage()));
        }
    }

    private static void fail(String command, String shown, String why, PrintStream out, PrintStream err,
                             long[] failures) {
        out.flush();
        failures[0]++;
        err.println("korvane: " + command + ": " + Table.printable(shown) + ": " + why);
    }
}
