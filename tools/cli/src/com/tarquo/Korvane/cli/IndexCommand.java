package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * {@code index DIR}: the gallery's main job. Each folder is listed twice, as the gallery's
 * folder view does: the folder listing for its sub-folders (links to folders followed) and
 * the picture listing for its pictures and videos, with the hidden and ".nomedia" rules as
 * listing flags. Then every JPEG's header and EXIF block (and every HEIF, AVIF, WebP and PNG's)
 * and every GIF's frame table is read.
 *
 * <p>The walk ({@link Walker}) reads on a pool of threads and hands the folders over in
 * name order as they are done, so the output streams in flat memory and is the same
 * whatever the number of threads.
 */
final class IndexCommand {
    private IndexCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane index [DIR] [--json] [--files] [--jobs N] [--hidden] [--no-nomedia]",
            "                     [--no-videos] [--stats] [--exit-zero]",
            "",
            "Walks DIR (default: the sample tree shipped with the tool) as a gallery does and",
            "reads every JPEG's size, rotation, date taken, camera and GPS position (and every",
            "HEIF, AVIF, WebP and PNG's) and every GIF's frame count and play time. Prints one",
            "summary row per folder.",
            "",
            "  --json        one JSON object per file and line instead of the table",
            "  --files       a table of the files of each folder before the summary",
            "  --jobs N      threads for listings and header reads (default: the cores, " + defaultJobs() + ");",
            "                on a tree not in the page cache, twice as many more fetch the",
            "                files' first pages ahead",
            "  --hidden      take names that begin with a dot, files and folders",
            "  --no-nomedia  index folders that hold a .nomedia marker too (they are left out)",
            "  --no-videos   leave videos out",
            "  --stats       the time taken and the rate, on stderr",
            "  --exit-zero   exit 0 when the walk is done even if some files could not be read",
            "",
            "Folders are walked in name order, files listed in name order. Symbolic links to",
            "folders are followed, except one that leads back to a folder above it. The",
            ".nomedia rule applies to the folder that holds the marker, as the listing applies",
            "it. Each folder's rows come out as soon as it and every folder before it are done.",
            "A progress line is drawn on stderr when it is a terminal.",
            "",
            "JSON fields, every one in every record (null when unknown or not applicable): path,",
            "folder, name, kind (picture, video, or folder for a folder left out or unreadable),",
            "format (jpeg, heif, avif, webp, png, gif or the extension); for a JPEG, HEIF, AVIF,",
            "WebP or PNG exif (true or false), width, height,",
            "rotation, flipped (true where the picture is mirrored before that turn: EXIF",
            "orientation 2, 4, 5, 7), taken (ISO 8601 local date-time, YYYY-MM-DDTHH:MM:SS, then +HH:MM when the",
            "file records its offset from UTC), taken_tag (DateTimeOriginal, else DateTime),",
            "make, model, camera, latitude and longitude (signed degrees); for a GIF frames and",
            "duration_ms; error, why the file or folder could not be read; skipped, why a folder",
            "was left out (it holds .nomedia, or it is a link back to a folder above it).",
            "",
            "Each file or folder that could not be read is also one line on stderr. Exit status:",
            "0 done, 1 DIR, a folder or a file inside it could not be read (0 with --exit-zero),",
            "or the output could not be written, 2 usage.",
            "");

    private static final Comparator<Map.Entry<String, Integer>> MOST_FIRST = new Comparator<Map.Entry<String, Integer>>() {
        @Override
        public int compare(Map.Entry<String, Integer> a, Map.Entry<String, Integer> b) {
            int byCount = Integer.compare(b.getValue(), a.getValue());
            return byCount != 0 ? byCount : a.getKey().compareTo(b.getKey());
        }
    };

    /** Summary rows that size the table's columns before its first line is printed. */
    static final int LOOKAHEAD = 256;

    static int cores() {
        return Runtime.getRuntime().availableProcessors();
    }

    /**
     * Threads by default: the cores. A tree in the page cache is read fastest so; on a cold
     * tree each header read is a wait on the device, and the walk starts threads of its own
     * that only fetch pages ahead, keeping more requests in flight (see the README's
     * performance table for both).
     */
    static int defaultJobs() {
        return Math.min(256, cores());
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

        String shownPath(Walker.Folder f) {
            return path == null ? f.label + "/" + name : path.toString();
        }
    }

    static int run(String[] argv, int from, PrintStream out, PrintStream err, Path samples)
            throws UsageException, ToolException {
        Args a = Args.parse("index", argv, from,
                Set.of("--help", "--json", "--files", "--hidden", "--no-nomedia", "--no-videos",
                        "--stats", "--exit-zero"),
                Set.of("--jobs"));
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(0, 1);
        int jobs = a.intValue("--jobs", defaultJobs(), 1, 256);
        if (ops.isEmpty() && samples == null) {
            throw new ToolException("no DIR given, and the sample tree was not found");
        }
        Path root = ops.isEmpty() ? samples : Checks.readableFolder(ops.get(0));

        boolean hidden = a.has("--hidden");
        boolean json = a.has("--json");
        int folderFlags = hidden ? FolderScanner.SCAN_HIDDEN : 0;
        int pictureFlags = folderFlags
                | (a.has("--no-videos") ? 0 : FolderScanner.SCAN_VIDEOS)
                | (a.has("--no-nomedia") ? 0 : FolderScanner.SCAN_NOMEDIA);
        Main.initExtensions();

        Walker walker = new Walker(jobs, folderFlags, pictureFlags, new Walker.Reader() {
            @Override
            public Object read(Walker.Folder f, FolderScanner.Entry e) {
                Record r = IndexCommand.read(f, e);
                // The record's line is made and encoded here, on the pool, rather than in
                // the one thread that prints: on a big tree it costs as much as a header read.
                if (json) {
                    StringBuilder sb = new StringBuilder(320);
                    jsonLine(f, r, sb);
                    r.json = sb.toString().getBytes(StandardCharsets.UTF_8);
                    // The line and the error are all the output needs until it is printed.
                    r.pathError = r.error();
                    r.jpeg = null;
                    r.gif = null;
                }
                return r;
            }
        });
        Output sink = new Output(out, err, json, a.has("--files"), hidden);
        Progress progress = new Progress(err, walker.folders, walker.files);
        progress.start();
        try {
            walker.walk(root, root.toString(), sink);
            if (!json) sink.finish();
            out.flush();
        } catch (IOException e) {
            // Only the output fails this way; the walk's own failures are records.
            throw new ToolException("cannot write the output (" + Main.outputFailure(e) + ")");
        } finally {
            progress.stop();
        }
        if (out.checkError()) throw new ToolException("cannot write the output (" + Main.outputFailure(null) + ")");
        double seconds = progress.seconds();
        if (a.has("--stats")) {
            long files = walker.files.get(), folders = walker.folders.get();
            err.printf(Locale.ROOT, "indexed %s in %s in %.3f s: %.0f files/s (%s)%n", count(files, "file"),
                    count(folders, "folder"), seconds, files / Math.max(seconds, 1e-9), count(jobs, "thread"));
        }
        return sink.failures > 0 && !a.has("--exit-zero") ? 1 : 0;
    }

    /** "1 file", "2 files". */
    static String count(long n, String noun) {
        return n + " " + noun + (n == 1 ? "" : "s");
    }

    static Record read(Walker.Folder f, FolderScanner.Entry e) {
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
            if (readsHeader(r.format)) r.jpeg = JpegFacts.read(r.path.toString());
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
            case "heic": // HEIF of HEVC pictures, as phones name it
            case "heif":
                return "heif";
            default:
                return ext;
        }
    }

    /** Whether the library reads the header of a file of this format (as {@link #format} names it). */
    static boolean readsHeader(String format) {
        switch (format) {
            case "jpeg":
            case "heif":
            case "avif":
            case "webp":
            case "png":
                return true;
            default:
                return false;
        }
    }

    // ---- Output ---------------------------------------------------------------------

    /** One record per file, every documented field present, null where nothing is known. */
    static void jsonLine(Walker.Folder f, Record r, StringBuilder sb) {
        Json j = new Json(sb);
        j.field("path", r.shownPath(f));
        j.field("folder", f.label);
        j.field("name", r.name);
        j.field("kind", r.kind == FolderScanner.Kind.VIDEO ? "video" : "picture");
        j.field("format", r.format);
        JpegFacts p = r.jpeg;
        boolean size = p != null && p.error == null;
        j.field("exif", p == null ? null : Boolean.valueOf(p.exif));
        j.field("width", size ? Integer.valueOf(p.width) : null);
        j.field("height", size ? Integer.valueOf(p.height) : null);
        j.field("rotation", size ? Integer.valueOf(p.degrees) : null);
        j.field("flipped", size ? Boolean.valueOf(p.flipped) : null);
        j.field("taken", p == null ? null : p.takenIso);
        j.field("taken_tag", p == null || p.takenIso == null ? null : p.takenTag);
        j.field("make", p == null ? null : p.make).field("model", p == null ? null : p.model);
        j.field("camera", p == null ? null : p.camera());
        j.field("latitude", p == null ? null : p.latitude).field("longitude", p == null ? null : p.longitude);
        boolean gif = r.gif != null && r.gif.error == null;
        j.field("frames", gif ? Integer.valueOf(r.gif.frameCount()) : null);
        j.field("duration_ms", gif ? Long.valueOf(r.gif.durationMs()) : null);
        j.field("error", r.error());
        j.field("skipped", (String) null);
        j.end();
        sb.append('\n');
    }

    /** The record of a folder that was left out or could not be read, in the files' shape. */
    static void folderJson(Walker.Folder f, StringBuilder sb) {
        Json j = new Json(sb);
        j.field("path", f.label);
        j.field("folder", f.parent == null ? null : f.parent.label);
        j.field("name", f.name());
        j.field("kind", "folder");
        for (String k : new String[] {"format", "exif", "width", "height", "rotation", "flipped", "taken", "taken_tag",
                "make", "model", "camera", "latitude", "longitude", "frames", "duration_ms"}) {
            j.field(k, (String) null);
        }
        j.field("error", f.failed ? f.note : null);
        j.field("skipped", f.failed ? null : skipReason(f.note));
        j.end();
        sb.append('\n');
    }

    private static String skipReason(String note) {
        if (note.startsWith("left out: ")) return note.substring("left out: ".length());
        if (note.endsWith(", not followed")) return note.substring(0, note.length() - ", not followed".length());
        return note;
    }

    /** The sink of the walk: prints each folder's records or rows as it is handed over. */
    private static final class Output implements Walker.Sink {
        private final PrintStream out;
        private final PrintStream err;
        private final boolean json;
        private final boolean files;
        private final boolean hidden;
        private final Table summary = new Table("folder", ">pictures", ">videos", ">exif", ">gps", ">rotated",
                ">gifs", ">frames", ">play", "taken", "cameras");
        private final Sums total = new Sums();
        int listed, nomedia, loops;
        /** Files and folders that could not be read: each has had its line on stderr. */
        long failures;
        private long lastFlush = System.nanoTime();

        Output(PrintStream out, PrintStream err, boolean json, boolean files, boolean hidden) {
            this.out = out;
            this.err = err;
            this.json = json;
            this.files = files;
            this.hidden = hidden;
        }

        /** What the sink keeps of the folder it is taking: its figures and its files table. */
        private static final class State {
            final Sums sums = new Sums();
            Table files;
        }

        @Override
        public void files(Walker.Folder f, int from, int to) throws IOException {
            State st = null;
            if (!json) {
                if (f.sinkState == null) f.sinkState = new State();
                st = (State) f.sinkState;
            }
            for (int i = from; i < to; i++) {
                Record r = (Record) f.results[i];
                if (json) out.write(r.json, 0, r.json.length);
                else {
                    st.sums.add(r);
                    if (files) fileRow(st, r);
                }
                String error = r.error();
                if (error != null) problem(r.shownPath(f), error);
            }
            pace();
        }

        @Override
        public void end(Walker.Folder f) throws IOException {
            if (f.note != null) {
                if (f.note.endsWith(".nomedia")) nomedia++;
                else if (!f.failed) loops++;
                if (json) {
                    StringBuilder sb = new StringBuilder(320);
                    folderJson(f, sb);
                    out.write(sb.toString().getBytes(StandardCharsets.UTF_8));
                } else {
                    summary.add(f.label, "", "", "", "", "", "", "", "", "", "(" + f.note + ")");
                }
                if (f.failed) problem(f.label, f.note);
            } else if (!json) {
                State st = f.sinkState == null ? new State() : (State) f.sinkState;
                if (st.files != null) {
                    out.println(Table.printable(f.label) + ":");
                    st.files.print(out, "  ");
                    out.println();
                }
                Sums s = st.sums;
                total.add(s);
                listed++;
                summary.add(f.label, s.pictures, s.videos, s.exif, s.gps, s.rotated, s.gifs, s.frames,
                        s.gifs == 0 ? "" : seconds(s.playMs), s.taken(), s.cameras());
            }
            // With the files tables, the summary follows them all; else it streams.
            if (!json && !files) summary.stream(out, "", LOOKAHEAD, false);
            pace();
        }

        /** One line on stderr for what could not be read; stdout first, so a terminal shows them in order. */
        private void problem(String path, String why) {
            failures++;
            out.flush();
            err.println("korvane: index: " + Table.printable(path) + ": " + why);
        }

        /** Passes the output on a few times a second, and stops the walk when it cannot be written. */
        private void pace() throws IOException {
            long now = System.nanoTime();
            if (now - lastFlush < 50_000_000L) return;
            lastFlush = now;
            if (out.checkError()) throw new IOException("output closed");
        }

        private void fileRow(State st, Record r) {
            if (st.files == null) st.files = new Table("name", ">size", ">rot", "taken", "camera", "position / frames");
            Table t = st.files;
            if (r.jpeg != null) {
                JpegFacts p = r.jpeg;
                if (p.error != null) {
                    t.add(r.name, "", "", "", "", p.error);
                    return;
                }
                t.add(r.name, p.width + "x" + p.height, p.degrees, p.taken, p.camera(),
                        p.hasPosition() ? position(p.latitude, p.longitude) : (p.exif ? "" : "no EXIF block"));
            } else if (r.pathError != null) {
                t.add(r.name, "", "", "", "", r.pathError);
            } else if (r.gif != null) {
                GifFacts g = r.gif;
                t.add(r.name, "", "", "", "", g.error != null ? g.error
                        : g.frameCount() == 0 ? "still (no timed frame)"
                        : count(g.frameCount(), "frame") + ", " + seconds(g.durationMs()));
            } else {
                t.add(r.name, "", "", "", "", r.kind == FolderScanner.Kind.VIDEO ? "video" : r.format);
            }
        }

        void finish() {
            summary.add("total", total.pictures, total.videos, total.exif, total.gps, total.rotated, total.gifs,
                    total.frames, total.gifs == 0 ? "" : seconds(total.playMs), total.taken(), total.cameras());
            summary.stream(out, "", LOOKAHEAD, true);
            StringBuilder note = new StringBuilder();
            note.append(count(listed, "folder")).append(", ")
                    .append(total.jpegs).append(total.jpegs == 1 ? " JPEG" : " JPEGs");
            if (total.others > 0) {
                note.append(" and ").append(count(total.others, "other picture")).append(" (HEIF, AVIF, WebP, PNG)");
            }
            note.append(" read");
            if (total.problems > 0) {
                note.append(", ").append(total.problems).append(" unreadable (named on stderr)");
            }
            if (nomedia > 0) {
                note.append("; ").append(count(nomedia, "folder")).append(" with .nomedia left out (--no-nomedia takes them)");
            }
            if (loops > 0) note.append("; ").append(count(loops, "link")).append(" back not followed");
            if (!hidden) note.append("; hidden names skipped (--hidden takes them)");
            out.println(note);
        }
    }

    /** Per-folder figures of the summary table. */
    private static final class Sums {
        int pictures, videos, jpegs, others, exif, gps, rotated, gifs, frames, problems;
        long playMs;
        String first, last;
        final Map<String, Integer> cameras = new HashMap<>();

        void add(Record r) {
            if (r.kind == FolderScanner.Kind.VIDEO) videos++;
            else pictures++;
            if (r.error() != null) problems++;
            if (r.jpeg != null) {
                JpegFacts p = r.jpeg;
                if (r.format.equals("jpeg")) jpegs++;
                else others++;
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
            others += s.others;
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

    /**
     * A play time: "4.10 s" (hundredths rounded half up), or "h:mm:ss" from an hour on.
     * Written out by hand: the first String.format of a run costs milliseconds of setup,
     * and a summary row is made for every folder as the walk goes.
     */
    static String seconds(long ms) {
        if (ms >= 3_600_000L) {
            long s = ms / 1000;
            return s / 3600 + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
        }
        long hundredths = (ms + 5) / 10;
        return hundredths / 100 + "." + twoDigits(hundredths % 100) + " s";
    }

    private static String twoDigits(long n) {
        return n < 10 ? "0" + n : Long.toString(n);
    }

    /** "41.85300 N, 12.48883 E": five decimals are about a metre. */
    static String position(double lat, double lon) {
        return String.format(Locale.ROOT, "%.5f %s, %.5f %s", Math.abs(lat), lat < 0 ? "S" : "N",
                Math.abs(lon), lon < 0 ? "W" : "E");
    }
}
