package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.CountedCompleter;
import java.util.concurrent.ForkJoinPool;

/**
 * {@code index DIR}: the gallery's main job. Each folder is listed twice, as the gallery's
 * folder view does: the folder listing for its sub-folders (links to folders followed) and
 * the picture listing for its pictures and videos, with the hidden and ".nomedia" rules as
 * listing flags. Then every JPEG's header and EXIF block and every GIF's frame table is read.
 *
 * <p>Listings and header reads share no state in the library, so folders and batches of
 * files run on a pool of threads; every result goes into a slot fixed by the sorted tree,
 * so the output is the same whatever the number of threads.
 */
final class IndexCommand {
    private IndexCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane index [DIR] [--json] [--files] [--jobs N] [--hidden] [--no-nomedia]",
            "                     [--no-videos] [--stats]",
            "",
            "Walks DIR (default: the sample tree shipped with the tool) as a gallery does and",
            "reads every JPEG's size, rotation, date taken, camera and GPS position and every",
            "GIF's frame count and play time. Prints one summary row per folder.",
            "",
            "  --json        one JSON object per file and line instead of the table",
            "  --files       a table of the files of each folder before the summary",
            "  --jobs N      threads for listings and header reads (default: the cores, " + cores() + ")",
            "  --hidden      take names that begin with a dot, files and folders",
            "  --no-nomedia  index folders that hold a .nomedia marker too (they are left out)",
            "  --no-videos   leave videos out",
            "  --stats       the time taken and the rate, on stderr",
            "",
            "Folders are walked in name order, files listed in name order. Symbolic links to",
            "folders are followed, except one that leads back to a folder above it. The",
            ".nomedia rule applies to the folder that holds the marker, as the listing applies",
            "it. A progress line is drawn on stderr when it is a terminal.",
            "",
            "JSON fields: path, folder, name, kind (picture or video), format (jpeg, gif or the",
            "extension); for a JPEG exif, width, height, rotation, taken (YYYY-MM-DD HH:MM:SS),",
            "taken_tag (DateTimeOriginal, else DateTime), make, model, camera, latitude and",
            "longitude (signed degrees); for a GIF frames and duration_ms; error, when the file",
            "could not be read. A value the file does not hold is null.",
            "",
            "Exit status: 0 done, 1 DIR or a folder inside it could not be read, 2 usage.",
            "");

    // Comparators as classes, not lambdas: bootstrapping the first lambda costs a
    // short-lived command more than its sorting does.
    private static final Comparator<FolderScanner.Entry> BY_NAME = new Comparator<FolderScanner.Entry>() {
        @Override
        public int compare(FolderScanner.Entry a, FolderScanner.Entry b) {
            return a.name().compareTo(b.name());
        }
    };

    private static final Comparator<Map.Entry<String, Integer>> MOST_FIRST = new Comparator<Map.Entry<String, Integer>>() {
        @Override
        public int compare(Map.Entry<String, Integer> a, Map.Entry<String, Integer> b) {
            int byCount = Integer.compare(b.getValue(), a.getValue());
            return byCount != 0 ? byCount : a.getKey().compareTo(b.getKey());
        }
    };

    /** Files per task: large enough to amortise a task, small enough to spread a big folder. */
    private static final int BATCH = 16;

    static int cores() {
        return Runtime.getRuntime().availableProcessors();
    }

    /** One folder of the tree and, once walked, its listed files and what was read of them. */
    static final class Folder {
        /** Null only when the name cannot be passed on under this locale (see note). */
        final Path path;
        /** The path as shown. */
        final String label;
        final Folder parent;
        Object fileKey;
        final List<Folder> children = new ArrayList<>();
        List<FolderScanner.Entry> entries = Collections.emptyList();
        Record[] records = new Record[0];
        /** Why the folder has no listing, or null: ".nomedia", an unreadable folder, a loop. */
        String note;
        /** True when the note is a failure (the exit status says so). */
        boolean failed;
        /** The folder's figures for the summary table (not made for --json). */
        Sums sums;

        Folder(Path path, Folder parent) {
            this(path, path.toString(), parent);
        }

        Folder(Path path, String label, Folder parent) {
            this.path = path;
            this.label = label;
            this.parent = parent;
        }
    }

    /** One listed file. */
    static final class Record {
        Path path;
        String name;
        FolderScanner.Kind kind;
        /** "jpeg", "gif", or the lower-case extension for what the tool does not read. */
        String format;
        JpegFacts jpeg;
        GifFacts gif;
        /** Why the file could not even be named, or null. */
        String pathError;
        /** The record as a line of JSON in UTF-8, when that is the output. */
        byte[] json;

        String error() {
            if (pathError != null) return pathError;
            if (jpeg != null) return jpeg.error;
            if (gif != null) return gif.error;
            return null;
        }
    }

    static int run(String[] argv, int from, PrintStream out, PrintStream err, Path samples)
            throws UsageException, ToolException {
        Args a = Args.parse("index", argv, from,
                Set.of("--help", "--json", "--files", "--hidden", "--no-nomedia", "--no-videos", "--stats"),
                Set.of("--jobs"));
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(0, 1);
        int jobs = a.intValue("--jobs", cores(), 1, 256);
        if (ops.isEmpty() && samples == null) {
            throw new ToolException("no DIR given, and the sample tree was not found");
        }
        Path root = ops.isEmpty() ? samples : Checks.readableFolder(ops.get(0));

        boolean hidden = a.has("--hidden");
        int folderFlags = hidden ? FolderScanner.SCAN_HIDDEN : 0;
        int pictureFlags = folderFlags
                | (a.has("--no-videos") ? 0 : FolderScanner.SCAN_VIDEOS)
                | (a.has("--no-nomedia") ? 0 : FolderScanner.SCAN_NOMEDIA);
        Main.initExtensions();

        Progress progress = new Progress(err);
        Walk walk = new Walk(folderFlags, pictureFlags, a.has("--json"), progress);
        Folder top = new Folder(root, null);
        top.fileKey = fileKey(root);
        progress.start();
        ForkJoinPool pool = new ForkJoinPool(jobs);
        try {
            pool.invoke(new FolderTask(null, top, walk));
        } finally {
            pool.shutdown();
            progress.stop();
        }
        double seconds = progress.seconds();

        List<Folder> order = new ArrayList<>();
        preorder(top, order);
        if (a.has("--json")) {
            printJson(order, out);
        } else {
            if (a.has("--files")) printFiles(order, out);
            printSummary(order, out, hidden);
        }
        out.flush();
        int status = 0;
        for (Folder f : order) {
            if (f.failed) {
                err.println("korvane: index: " + Table.printable(f.label) + ": " + f.note);
                status = 1;
            }
        }
        if (a.has("--stats")) {
            long files = progress.files.get();
            err.printf(Locale.ROOT, "indexed %d files in %d folders in %.3f s: %.0f files/s (%d threads)%n",
                    files, progress.folders.get(), seconds, files / Math.max(seconds, 1e-9), jobs);
        }
        return status;
    }

    private static Object fileKey(Path p) {
        try {
            return Files.readAttributes(p, BasicFileAttributes.class).fileKey();
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** Folders in name order, each before its sub-folders; without recursion, as trees can be deep. */
    private static void preorder(Folder top, List<Folder> order) {
        ArrayDeque<Folder> stack = new ArrayDeque<>();
        stack.push(top);
        while (!stack.isEmpty()) {
            Folder f = stack.pop();
            order.add(f);
            for (int i = f.children.size() - 1; i >= 0; i--) stack.push(f.children.get(i));
        }
    }

    /** What every task of one walk shares: the listing flags, the output form, the counters. */
    private static final class Walk {
        final int folderFlags;
        final int pictureFlags;
        final boolean json;
        final Progress progress;

        Walk(int folderFlags, int pictureFlags, boolean json, Progress progress) {
            this.folderFlags = folderFlags;
            this.pictureFlags = pictureFlags;
            this.json = json;
            this.progress = progress;
        }
    }

    /**
     * Lists one folder and hands its sub-folders and batches of its files to the pool. The
     * tasks are completers that never wait for one another: a task that waited for its
     * sub-folders would run them on its own stack, and a deep tree would overflow it.
     */
    private static final class FolderTask extends CountedCompleter<Void> {
        private static final long serialVersionUID = 1L;
        private final transient Folder folder;
        private final transient Walk walk;

        FolderTask(CountedCompleter<?> parent, Folder folder, Walk walk) {
            super(parent);
            this.folder = folder;
            this.walk = walk;
        }

        @Override
        public void compute() {
            Folder f = folder;
            FolderScanner.Listing subs = FolderScanner.scanFolders(f.path, walk.folderFlags);
            FolderScanner.Listing pics = FolderScanner.scanPictures(f.path, walk.pictureFlags);
            if (pics.isEmpty()) explainEmpty(f, subs.isEmpty());
            walk.progress.folders.incrementAndGet();

            List<CountedCompleter<Void>> tasks = new ArrayList<>();
            List<String> names = new ArrayList<>();
            for (FolderScanner.Entry e : subs.entries()) names.add(e.name());
            Collections.sort(names);
            for (String name : names) {
                Folder c;
                try {
                    c = new Folder(f.path.resolve(name), f);
                } catch (InvalidPathException e) {
                    c = new Folder(null, f.label + "/" + name, f);
                    c.note = "its name cannot be passed on under this locale (" + e.getReason() + ")";
                    c.failed = true;
                    f.children.add(c);
                    continue;
                }
                c.fileKey = fileKey(c.path);
                f.children.add(c);
                if (leadsBack(c)) {
                    c.note = "a link back to a folder above it, not followed";
                    continue;
                }
                tasks.add(new FolderTask(this, c, walk));
            }

            List<FolderScanner.Entry> entries = new ArrayList<>(pics.entries());
            entries.sort(BY_NAME);
            f.entries = entries;
            f.records = new Record[entries.size()];
            for (int i = 0; i < entries.size(); i += BATCH) {
                tasks.add(new FileBatch(this, f, i, Math.min(entries.size(), i + BATCH), walk));
            }
            setPendingCount(tasks.size());
            for (CountedCompleter<Void> t : tasks) t.fork();
            tryComplete();
        }

        /** Runs once every task this one handed out has finished. */
        @Override
        public void onCompletion(CountedCompleter<?> caller) {
            if (!walk.json) {
                // The folder's row of the summary, summed here on the pool like the reads.
                Sums sums = new Sums();
                for (Record r : folder.records) sums.add(r);
                folder.sums = sums;
            }
        }

        /** Tells an empty folder from one that could not be listed or holds a .nomedia marker. */
        private void explainEmpty(Folder f, boolean noSubfolders) {
            if ((walk.pictureFlags & FolderScanner.SCAN_NOMEDIA) != 0
                    && Files.exists(f.path.resolve(".nomedia"))) {
                f.note = "left out: holds .nomedia";
                return;
            }
            if (noSubfolders) {
                String problem = Checks.folderProblem(f.path);
                if (problem != null) {
                    f.note = problem;
                    f.failed = true;
                }
            }
        }

        private static boolean leadsBack(Folder c) {
            if (c.fileKey == null) return false;
            for (Folder up = c.parent; up != null; up = up.parent) {
                if (c.fileKey.equals(up.fileKey)) return true;
            }
            return false;
        }
    }

    private static final class FileBatch extends CountedCompleter<Void> {
        private static final long serialVersionUID = 1L;
        private final transient Folder folder;
        private final int from;
        private final int to;
        private final transient Walk walk;

        FileBatch(FolderTask parent, Folder folder, int from, int to, Walk walk) {
            super(parent);
            this.folder = folder;
            this.from = from;
            this.to = to;
            this.walk = walk;
        }

        @Override
        public void compute() {
            StringBuilder sb = walk.json ? new StringBuilder(256) : null;
            for (int i = from; i < to; i++) {
                Record r = read(folder, folder.entries.get(i));
                // The record's line is made and encoded here, on the pool, rather than in
                // the one thread that prints: on a big tree it costs as much as a header read.
                if (sb != null) {
                    sb.setLength(0);
                    jsonLine(folder, r, sb);
                    r.json = sb.toString().getBytes(StandardCharsets.UTF_8);
                }
                folder.records[i] = r;
                walk.progress.files.incrementAndGet();
            }
            tryComplete();
        }
    }

    static Record read(Folder f, FolderScanner.Entry e) {
        Record r = new Record();
        r.name = e.name();
        r.kind = e.kind();
        r.format = format(r.name);
        try {
            r.path = f.path.resolve(r.name);
        } catch (InvalidPathException x) {
            // The JVM names files in the locale's charset; the launcher picks a UTF-8 one.
            r.pathError = "its name cannot be passed on under this locale (" + x.getReason() + ")";
            return r;
        }
        if (r.kind == FolderScanner.Kind.PICTURE) {
            if (r.format.equals("jpeg")) r.jpeg = JpegFacts.read(r.path.toString());
            else if (r.format.equals("gif")) r.gif = GifFacts.read(r.path);
        }
        return r;
    }

    /** The format the name's extension promises, as the media type table reads it. */
    static String format(String name) {
        int dot = name.lastIndexOf('.');
        String ext = dot < 0 ? "" : name.substring(dot + 1).toLowerCase(Locale.ROOT);
        switch (ext) {
            case "jpg":
            case "jpeg":
            case "jps": // stereo pair: a JPEG file with both views side by side
            case "mpo": // CIPA DC-007 multi-picture file: a JPEG file first
                return "jpeg";
            default:
                return ext;
        }
    }

    // ---- Output ---------------------------------------------------------------------

    private static void printJson(List<Folder> order, PrintStream out) {
        for (Folder f : order) {
            for (Record r : f.records) out.write(r.json, 0, r.json.length);
        }
    }

    static void jsonLine(Folder f, Record r, StringBuilder sb) {
        Json j = new Json(sb);
        j.field("path", r.path == null ? f.label + "/" + r.name : r.path.toString());
        j.field("folder", f.label);
        j.field("name", r.name);
        j.field("kind", r.kind == FolderScanner.Kind.VIDEO ? "video" : "picture");
        j.field("format", r.format);
        if (r.jpeg != null) {
            JpegFacts p = r.jpeg;
            j.field("exif", p.exif);
            if (p.error == null) {
                j.field("width", p.width).field("height", p.height).field("rotation", p.degrees);
            }
            j.field("taken", p.taken).field("taken_tag", p.takenTag);
            j.field("make", p.make).field("model", p.model).field("camera", p.camera());
            j.field("latitude", p.latitude).field("longitude", p.longitude);
        }
        if (r.gif != null && r.gif.error == null) {
            j.field("frames", r.gif.frameCount()).field("duration_ms", r.gif.durationMs());
        }
        if (r.error() != null) j.field("error", r.error());
        j.end();
        sb.append('\n');
    }

    private static void printFiles(List<Folder> order, PrintStream out) {
        for (Folder f : order) {
            if (f.records.length == 0) continue;
            out.println(Table.printable(f.label) + ":");
            Table t = new Table("name", ">size", ">rot", "taken", "camera", "position / frames");
            for (Record r : f.records) {
                if (r.jpeg != null) {
                    JpegFacts p = r.jpeg;
                    if (p.error != null) {
                        t.add(r.name, "", "", "", "", p.error);
                        continue;
                    }
                    t.add(r.name, p.width + "x" + p.height, p.degrees, p.taken, p.camera(),
                            p.hasPosition() ? position(p.latitude, p.longitude) : (p.exif ? "" : "no EXIF block"));
                } else if (r.pathError != null) {
                    t.add(r.name, "", "", "", "", r.pathError);
                } else if (r.gif != null) {
                    GifFacts g = r.gif;
                    t.add(r.name, "", "", "", "", g.error != null ? g.error
                            : g.frameCount() == 0 ? "still (no timed frame)"
                            : g.frameCount() + " frames, " + seconds(g.durationMs()));
                } else {
                    t.add(r.name, "", "", "", "", r.kind == FolderScanner.Kind.VIDEO ? "video" : r.format);
                }
            }
            t.print(out, "  ");
            out.println();
        }
    }

    /** Per-folder figures of the summary table. */
    private static final class Sums {
        int pictures, videos, jpegs, exif, gps, rotated, gifs, frames, problems;
        long playMs;
        String first, last;
        final Map<String, Integer> cameras = new HashMap<>();

        void add(Record r) {
            if (r.kind == FolderScanner.Kind.VIDEO) videos++;
            else pictures++;
            if (r.error() != null) problems++;
            if (r.jpeg != null) {
                JpegFacts p = r.jpeg;
                jpegs++;
                if (p.exif) exif++;
                if (p.hasPosition()) gps++;
                if (p.degrees != 0) rotated++;
                if (p.taken != null && p.taken.length() >= 10 && p.taken.charAt(4) == '-') {
                    String day = p.taken.substring(0, 10);
                    if (first == null || day.compareTo(first) < 0) first = day;
                    if (last == null || day.compareTo(last) > 0) last = day;
                }
                String cam = p.camera();
                if (cam != null) count(cameras, cam, 1);
            }
            if (r.gif != null && r.gif.error == null) {
                gifs++;
                frames += r.gif.frameCount();
                playMs += r.gif.durationMs();
            }
        }

        void add(Sums s) {
            pictures += s.pictures;
            videos += s.videos;
            jpegs += s.jpegs;
            exif += s.exif;
            gps += s.gps;
            rotated += s.rotated;
            gifs += s.gifs;
            frames += s.frames;
            playMs += s.playMs;
            problems += s.problems;
            if (s.first != null && (first == null || s.first.compareTo(first) < 0)) first = s.first;
            if (s.last != null && (last == null || s.last.compareTo(last) > 0)) last = s.last;
            for (Map.Entry<String, Integer> e : s.cameras.entrySet()) count(cameras, e.getKey(), e.getValue());
        }

        private static void count(Map<String, Integer> m, String key, int n) {
            Integer had = m.get(key);
            m.put(key, had == null ? n : had + n);
        }

        String taken() {
            if (first == null) return "";
            return first.equals(last) ? first : first + " .. " + last;
        }

        /** The cameras, most pictures first, at most three named. */
        String cameras() {
            List<Map.Entry<String, Integer>> list = new ArrayList<>(cameras.entrySet());
            list.sort(MOST_FIRST);
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < list.size() && i < 3; i++) {
                if (i > 0) sb.append(", ");
                sb.append(list.get(i).getKey());
            }
            if (list.size() > 3) sb.append(" +").append(list.size() - 3).append(" more");
            return sb.toString();
        }
    }

    private static void printSummary(List<Folder> order, PrintStream out, boolean hidden) {
        Table t = new Table("folder", ">pictures", ">videos", ">exif", ">gps", ">rotated", ">gifs",
                ">frames", ">play", "taken", "cameras");
        Sums total = new Sums();
        int listed = 0, nomedia = 0, loops = 0;
        for (Folder f : order) {
            if (f.note != null) {
                t.add(f.label, "", "", "", "", "", "", "", "", "", "(" + f.note + ")");
                if (f.note.endsWith(".nomedia")) nomedia++;
                else if (!f.failed) loops++;
                continue;
            }
            Sums s = f.sums != null ? f.sums : new Sums();
            total.add(s);
            listed++;
            t.add(f.label, s.pictures, s.videos, s.exif, s.gps, s.rotated, s.gifs, s.frames,
                    s.gifs == 0 ? "" : seconds(s.playMs), s.taken(), s.cameras());
        }
        t.add("total", total.pictures, total.videos, total.exif, total.gps, total.rotated, total.gifs,
                total.frames, total.gifs == 0 ? "" : seconds(total.playMs), total.taken(), total.cameras());
        t.print(out, "");
        StringBuilder note = new StringBuilder();
        note.append(listed).append(listed == 1 ? " folder" : " folders").append(", ")
                .append(total.jpegs).append(total.jpegs == 1 ? " JPEG" : " JPEGs").append(" read");
        if (total.problems > 0) {
            note.append(", ").append(total.problems).append(" unreadable (index --files says why)");
        }
        if (nomedia > 0) {
            note.append("; ").append(nomedia).append(nomedia == 1 ? " folder" : " folders")
                    .append(" with .nomedia left out (--no-nomedia takes them)");
        }
        if (loops > 0) note.append("; ").append(loops).append(" link").append(loops == 1 ? "" : "s").append(" back not followed");
        if (!hidden) note.append("; hidden names skipped (--hidden takes them)");
        out.println(note);
    }

    static String seconds(long ms) {
        return String.format(Locale.ROOT, "%.2f s", ms / 1000.0);
    }

    /** "41.85300 N, 12.48883 E": five decimals are about a metre. */
    static String position(double lat, double lon) {
        return String.format(Locale.ROOT, "%.5f %s, %.5f %s", Math.abs(lat), lat < 0 ? "S" : "N",
                Math.abs(lon), lon < 0 ? "W" : "E");
    }
}
