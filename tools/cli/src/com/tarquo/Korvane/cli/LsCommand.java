package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.List;
import java.util.Set;

/** {@code ls DIR}: one listing of one folder, the flags as options, as a table. */
final class LsCommand {
    private LsCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane ls DIR [--dirs] [--hidden] [--videos] [--nomedia] [--sort=old|new]",
            "                      [--folders]",
            "",
            "Lists DIR through the picture listing, as a gallery's folder view does, with the",
            "listing flags as options, and shows each entry's modification time (the file-time",
            "native). The entries come in the listing's own order: the order the folder yields",
            "them, or with --sort the files by time after every folder.",
            "",
            "  --dirs        list the sub-folders too (SCAN_DIRS)",
            "  --hidden      take names that begin with a dot (SCAN_HIDDEN)",
            "  --videos      take video files (SCAN_VIDEOS)",
            "  --nomedia     list nothing when DIR holds a .nomedia marker (SCAN_NOMEDIA)",
            "  --sort=old    files by modification time, oldest first (SCAN_SORT_TIME_ASC)",
            "  --sort=new    files by modification time, newest first (SCAN_SORT_TIME_DESC)",
            "  --folders     the folder listing instead: sub-folders only, links to folders",
            "                followed (takes --hidden and --sort)",
            "",
            "Exit status: 0 listed (an empty listing included), 1 DIR could not be read, 2 usage.",
            "");

    private static final DateTimeFormatter TIME =
            DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss").withZone(ZoneId.systemDefault());

    static int run(String[] argv, int from, PrintStream out) throws UsageException, ToolException {
        Args a = Args.parse("ls", argv, from,
                Set.of("--help", "--dirs", "--hidden", "--videos", "--nomedia", "--folders"),
                Set.of("--sort"));
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(1, 1);
        int flags = 0;
        if (a.has("--dirs")) flags |= FolderScanner.SCAN_DIRS;
        if (a.has("--hidden")) flags |= FolderScanner.SCAN_HIDDEN;
        if (a.has("--videos")) flags |= FolderScanner.SCAN_VIDEOS;
        if (a.has("--nomedia")) flags |= FolderScanner.SCAN_NOMEDIA;
        String sort = a.value("--sort");
        if (sort != null) {
            switch (sort) {
                case "old":
                    flags |= FolderScanner.SCAN_SORT_TIME_ASC;
                    break;
                case "new":
                    flags |= FolderScanner.SCAN_SORT_TIME_DESC;
                    break;
                default:
                    throw new UsageException("ls", "--sort wants old or new, not '" + sort + "'");
            }
        }
        boolean folders = a.has("--folders");
        if (folders && (flags & (FolderScanner.SCAN_DIRS | FolderScanner.SCAN_VIDEOS | FolderScanner.SCAN_NOMEDIA)) != 0) {
            throw new UsageException("ls", "--folders lists folders only: it takes --hidden and --sort alone");
        }
        Path dir = Checks.readableFolder(ops.get(0));

        String text;
        if (folders) {
            text = FolderScanner.jniScanFolders(dir.toString(), flags);
        } else {
            Main.initExtensions();
            text = FolderScanner.jniScanPictures(dir.toString(), flags);
        }
        FolderScanner.Listing listing = FolderScanner.Listing.parse(text);
        if (listing.isEmpty()) {
            if (!folders && (flags & FolderScanner.SCAN_NOMEDIA) != 0 && Files.exists(dir.resolve(".nomedia"))) {
                out.println(dir + ": nothing listed: it holds a .nomedia marker");
            } else {
                out.println(dir + ": nothing to list");
            }
            return 0;
        }
        Table t = new Table("kind", "modified", "name");
        int dirs = 0;
        for (FolderScanner.Entry e : listing.entries()) {
            if (e.kind() == FolderScanner.Kind.DIRECTORY) dirs++;
            int time = FolderScanner.jniGetFileTime(dir.resolve(e.name()).toString());
            t.add(kindName(e.kind()), time == 0 ? "?" : TIME.format(Instant.ofEpochSecond(Integer.toUnsignedLong(time))),
                    e.name());
        }
        t.print(out, "");
        // The listing's own count ends its text: files for the picture listing, folders for the other.
        if (folders) {
            out.println(listing.count() + (listing.count() == 1 ? " folder" : " folders"));
        } else {
            out.println(listing.count() + (listing.count() == 1 ? " file" : " files")
                    + (a.has("--dirs") ? ", " + dirs + (dirs == 1 ? " folder" : " folders") : ""));
        }
        return 0;
    }

    static String kindName(FolderScanner.Kind k) {
        switch (k) {
            case DIRECTORY:
                return "folder";
            case VIDEO:
                return "video";
            default:
                return "picture";
        }
    }
}
