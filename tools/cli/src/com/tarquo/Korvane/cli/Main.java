package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The korvane command: a gallery's work over libzeltjni4.so from a terminal. Every fact it
 * prints comes from the library's natives, called as the gallery's Java side calls them.
 */
public final class Main {
    private Main() {}

    static final String HELP = String.join("\n",
            "usage: korvane [COMMAND] [ARGS]",
            "",
            "A picture gallery's work over libzeltjni4.so, from a terminal:",
            "",
            "  index [DIR]         walk a photo tree and sum up each folder (default: the samples)",
            "  ls DIR              one folder's listing, the listing flags as options",
            "  info FILE.jpg...    size, rotation, every EXIF and GPS tag, the thumbnail",
            "  rotate FILE.jpg... D  store the rotation D (0, 90, 180, 270) in the files",
            "  gif FILE.gif        the frame table: delays and disposal methods",
            "",
            "With no COMMAND, korvane indexes the sample tree. 'korvane COMMAND --help' tells",
            "more; 'korvane --version' the version. Errors are one line on stderr; the exit",
            "status is 0 on success, 1 when a file or folder could not be used or the output",
            "could not be written, 2 for a command line korvane does not understand.",
            "");

    /**
     * The optional media types the tool turns on besides the common ones: multi-picture
     * JPEGs of stereo cameras, the pictures of phones and the web that the library reads
     * besides JPEG, and the two video containers phones and browsers write most. Each is
     * followed by a comma, as the media type table wants them.
     */
    static final String EXTRA_EXTENSIONS = "mpo,heic,heif,avif,webp,mov,webm,";

    private static boolean extensionsReady;

    /** Builds the media type table once, before the first picture listing. */
    static synchronized void initExtensions() {
        if (!extensionsReady) {
            FolderScanner.jniInitExtensions(EXTRA_EXTENSIONS);
            extensionsReady = true;
        }
    }

    /**
     * Standard output, remembering why a write failed: PrintStream keeps only a flag, and
     * "cannot write the output" is no help without "No space left on device".
     */
    private static final class Stdout extends OutputStream {
        private final FileOutputStream fd = new FileOutputStream(FileDescriptor.out);
        volatile IOException failure;

        @Override
        public void write(int b) throws IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public void write(byte[] b, int off, int len) throws IOException {
            if (failure != null) throw failure;
            try {
                fd.write(b, off, len);
            } catch (IOException e) {
                failure = e;
                throw e;
            }
        }
    }

    private static Stdout stdout;

    /** Why standard output could not be written, for the one line that says so. */
    static String outputFailure(IOException fallback) {
        IOException e = stdout != null && stdout.failure != null ? stdout.failure : fallback;
        String m = e == null ? null : e.getMessage();
        return m == null || m.isEmpty() ? "write error" : m;
    }

    public static void main(String[] argv) {
        stdout = new Stdout();
        PrintStream out = new PrintStream(new BufferedOutputStream(stdout, 1 << 16), false, StandardCharsets.UTF_8);
        PrintStream err = new PrintStream(new FileOutputStream(FileDescriptor.err), true, StandardCharsets.UTF_8);
        int status = run(argv, out, err);
        out.flush();
        if (out.checkError() && stdout.failure != null && !reported) {
            err.println("korvane: " + commandName(argv) + ": cannot write the output (" + outputFailure(null) + ")");
            status = 1;
        }
        err.flush();
        System.exit(status);
    }

    /** True once a command has said that the output failed; the one line is not repeated. */
    private static boolean reported;

    private static String commandName(String[] argv) {
        return argv.length == 0 || argv[0].startsWith("-") ? "index" : argv[0];
    }

    /** The version of the tool, from its jar's manifest (the build writes the project's version). */
    static String versionText() {
        String v = Main.class.getPackage() == null ? null : Main.class.getPackage().getImplementationVersion();
        return "korvane " + (v == null ? "(version unknown: not run from its jar)" : v);
    }

    static int version(PrintStream out) {
        out.println(versionText());
        return 0;
    }

    static int run(String[] argv, PrintStream out, PrintStream err) {
        String command = argv.length == 0 || (argv[0].startsWith("--") && !isHelp(argv[0])) ? "index" : argv[0];
        int from = argv.length == 0 || !command.equals(argv[0]) ? 0 : 1;
        // --version answers in every command, as --help does; after "--" it is an operand.
        for (int i = 0; i < argv.length && !argv[i].equals("--"); i++) {
            if (argv[i].equals("--version")) return version(out);
        }
        try {
            switch (command) {
                case "--help":
                case "-h":
                    out.print(HELP);
                    return 0;
                case "help":
                    return help(argv, out);
                case "index":
                    return IndexCommand.run(argv, from, out, err, samples());
                case "ls":
                    return LsCommand.run(argv, from, out);
                case "info":
                    return InfoCommand.run(argv, from, out, err);
                case "rotate":
                    return RotateCommand.run(argv, from, out, err);
                case "gif":
                    return GifCommand.run(argv, from, out);
                default:
                    throw new UsageException(null, "unknown command '" + command + "'");
            }
        } catch (UsageException e) {
            out.flush();
            String where = e.command == null ? "" : e.command + ": ";
            err.println("korvane: " + where + e.getMessage());
            err.println("Try 'korvane " + (e.command == null ? "" : e.command + " ") + "--help'.");
            return 2;
        } catch (ToolException e) {
            out.flush();
            if (out.checkError()) reported = true;
            err.println("korvane: " + command + ": " + Table.printable(e.getMessage()));
            return 1;
        } catch (UnsatisfiedLinkError e) {
            out.flush();
            err.println("korvane: cannot load libzeltjni4.so (" + e.getMessage()
                    + "); run ./korvane from the repository, which builds it");
            return 1;
        }
    }

    private static boolean isHelp(String s) {
        return s.equals("--help") || s.equals("-h");
    }

    private static int help(String[] argv, PrintStream out) throws UsageException {
        if (argv.length < 2) {
            out.print(HELP);
            return 0;
        }
        switch (argv[1]) {
            case "index":
                out.print(IndexCommand.HELP);
                return 0;
            case "ls":
                out.print(LsCommand.HELP);
                return 0;
            case "info":
                out.print(InfoCommand.HELP);
                return 0;
            case "rotate":
                out.print(RotateCommand.HELP);
                return 0;
            case "gif":
                out.print(GifCommand.HELP);
                return 0;
            default:
                throw new UsageException(null, "no help for '" + argv[1] + "': no such command");
        }
    }

    /** The sample tree: named by the launcher (korvane.samples), else none. */
    private static Path samples() {
        String s = System.getProperty("korvane.samples");
        if (s == null || s.isEmpty()) return null;
        Path p = Paths.get(s).toAbsolutePath().normalize();
        if (!Files.isDirectory(p)) return null;
        // Shown as the user would type it from here: "samples" from the repository's root.
        Path here = Paths.get("").toAbsolutePath();
        return p.startsWith(here) && !p.equals(here) ? here.relativize(p) : p;
    }
}
