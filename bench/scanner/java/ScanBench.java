import com.tarquo.Korvane.FolderScanner;
import java.io.File;
import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The listing natives against what a Java developer would write instead, and against the
 * bare loops they stand on called through JNI, on folders made before timing (90% JPEGs,
 * 5% MP4, 4% other files, 1% sub-folders) and read a few times first so that they are in
 * the cache.
 *
 * <pre>
 * java -Dkorvane.library=libzeltjni4.so -Dscanbench.library=libzelt_scanbench_jni.so \
 *      -cp classes:korvane.jar ScanBench [--reps N] [--min-time S] [entries ...]
 * </pre>
 *
 * <p>For each size, every way of listing takes its turn once per round, in a rotating
 * order, so that a machine whose speed drifts (other work, the clock) weighs on all of
 * them alike. A repetition is at least {@code --min-time} seconds per way (and at least two
 * rounds); its figure for each way is the median of its calls. Prints one line per way and
 * size, {@code Figure/Contender/entries<TAB>median ns<TAB>min_ns=..<TAB>max_ns=..<TAB>items=entries},
 * the median, least and greatest of the repetitions' figures; a readable table of the same
 * goes to stderr. Folders are made under {@code java.io.tmpdir}.
 */
public final class ScanBench {
    static native int bareReaddir(String folder);

    static native int bareReaddirStatSort(String folder);

    static native int bareReaddirFstatatSort(String folder);

    private ScanBench() {}

    static final Set<String> MEDIA = Set.of("jpg", "jpeg", "jps", "png", "gif", "bmp", "wbmp", "mpo",
            "3g2", "3gp", "3gpp", "avi", "m4v", "mkv", "mp4", "mpeg", "asf", "divx", "flv", "k3g", "mov",
            "rm", "rmvb", "skm", "ts", "webm", "wmv");

    static boolean isMedia(String name) {
        int dot = name.lastIndexOf('.');
        return dot >= 0 && MEDIA.contains(name.substring(dot + 1).toLowerCase(Locale.ROOT));
    }

    interface Body {
        /** One listing of {@code folder}; never null. */
        Object run(String folder) throws IOException;
    }

    /**
     * One way of listing, named Figure/Contender as bench/README.md says. A way that stands
     * in several figures (the bare loop is the floor of three) is timed once and printed
     * under each of its names.
     */
    static final class Way {
        final String[] names;
        final Body body;

        Way(String names, Body body) {
            this.names = names.split(" ");
            this.body = body;
        }
    }

    static final int FLAGS = FolderScanner.SCAN_DIRS | FolderScanner.SCAN_VIDEOS;
    static final int TIME_FLAGS = FLAGS | FolderScanner.SCAN_SORT_TIME_DESC;

    static final class Timed {
        final File file;
        final long time;

        Timed(File file, long time) {
            this.file = file;
            this.time = time;
        }
    }

    /** Every way, by figure: the floor first, then ours, then what a Java developer would write. */
    static Way[] ways() {
        return new Way[] {
            // In directory order. The picture listing with SCAN_DIRS lists sub-folders first,
            // as listFiles + isDirectory does.
            new Way("ScanJvm/FloorReaddirJni ScanParsedJvm/FloorReaddirJni ScanFoldersJvm/FloorReaddirJni",
                    ScanBench::bareReaddir),
            new Way("ScanJvm/ZeltScanPictures", d -> FolderScanner.jniScanPictures(d, FLAGS)),
            new Way("ScanJvm/ListFilesFilter ScanParsedJvm/ListFilesFilter",
                    d -> new File(d).listFiles((dir, name) -> isMedia(name))),
            new Way("ScanJvm/NewDirectoryStream", d -> {
                List<Path> out = new ArrayList<>();
                try (DirectoryStream<Path> s = Files.newDirectoryStream(Path.of(d),
                        p -> isMedia(p.getFileName().toString()))) {
                    for (Path p : s) out.add(p);
                }
                return out;
            }),
            new Way("ScanJvm/ListFilesDirsFirst", d -> {
                List<File> dirs = new ArrayList<>(), files = new ArrayList<>();
                for (File e : new File(d).listFiles()) {
                    if (e.isDirectory()) {
                        dirs.add(e);
                    } else if (isMedia(e.getName())) {
                        files.add(e);
                    }
                }
                dirs.addAll(files);
                return dirs;
            }),
            // The wrapper that parses the text into entries: a figure of its own, so that the
            // natives' figure compares the natives.
            new Way("ScanParsedJvm/ZeltScanPicturesParsed", d -> FolderScanner.scanPictures(Path.of(d), FLAGS)),
            // Newest first.
            new Way("ScanByTimeJvm/FloorReaddirStatSortJni", ScanBench::bareReaddirStatSort),
            // The same with each status read relative to the open folder, as the native
            // reads them: the second floor (the table's ratios stay against the first).
            new Way("ScanByTimeJvm/FloorReaddirFstatatSortJni", ScanBench::bareReaddirFstatatSort),
            new Way("ScanByTimeJvm/ZeltScanPicturesByTime", d -> FolderScanner.jniScanPictures(d, TIME_FLAGS)),
            new Way("ScanByTimeJvm/ListFilesLastModifiedSort", d -> {
                File[] files = new File(d).listFiles((dir, name) -> isMedia(name));
                Timed[] timed = new Timed[files.length];
                for (int i = 0; i < files.length; i++) timed[i] = new Timed(files[i], files[i].lastModified());
                Arrays.sort(timed, Comparator.comparingLong((Timed t) -> t.time).reversed());
                return timed;
            }),
            // The sub-folders of a folder.
            new Way("ScanFoldersJvm/ZeltScanFolders", d -> FolderScanner.jniScanFolders(d, 0)),
            new Way("ScanFoldersJvm/ListFilesIsDirectory", d -> new File(d).listFiles(File::isDirectory)),
        };
    }

    static Object check(Object listing) {
        if (listing == null) throw new IllegalStateException("a listing gave nothing");
        return listing;
    }

    static double median(long[] v, int n) {
        long[] s = Arrays.copyOf(v, n);
        Arrays.sort(s);
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        int n = s.length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }

    /** Per way, the figure of each repetition: the median nanoseconds of its calls. */
    static double[][] time(Way[] ways, String folder, int reps, double minSeconds) throws IOException {
        // A few calls first, so that the JIT has compiled the Java ways and the folder is cached.
        for (Way w : ways) {
            long end = System.nanoTime() + 100_000_000L;
            for (int i = 0; i < 5 && (i == 0 || System.nanoTime() < end); i++) check(w.body.run(folder));
        }
        double[][] figures = new double[ways.length][reps];
        long[][] calls = new long[ways.length][16];
        long budget = (long) (minSeconds * 1e9) * ways.length;
        for (int rep = 0; rep < reps; rep++) {
            int rounds = 0;
            long end = System.nanoTime() + budget;
            for (; rounds < 2 || (System.nanoTime() < end && rounds < 10_000); rounds++) {
                for (int k = 0; k < ways.length; k++) {
                    int i = (k + rounds + rep) % ways.length;
                    long t0 = System.nanoTime();
                    Object sink = ways[i].body.run(folder);
                    long t = System.nanoTime() - t0;
                    check(sink);
                    if (rounds == calls[i].length) calls[i] = Arrays.copyOf(calls[i], rounds * 2);
                    calls[i][rounds] = t;
                }
            }
            for (int i = 0; i < ways.length; i++) figures[i][rep] = median(calls[i], rounds);
        }
        return figures;
    }

    /** The folder of the C++ benchmark: 90% JPEGs, 5% MP4, 4% other files, 1% folders. */
    static Path makeFolder(Path parent, int entries) throws IOException {
        Path dir = Files.createDirectory(parent.resolve("n" + entries));
        for (int i = 0; i < entries; i++) {
            int kind = i % 100;
            Path p;
            if (kind < 90) {
                p = Files.createFile(dir.resolve(String.format("IMG_20240101_%06d.jpg", i)));
            } else if (kind < 95) {
                p = Files.createFile(dir.resolve(String.format("VID_20240101_%06d.mp4", i)));
            } else if (kind < 99) {
                p = Files.createFile(dir.resolve(String.format("notes_%06d.txt", i)));
            } else {
                p = Files.createDirectory(dir.resolve(String.format("Album %06d", i)));
            }
            // Times in a shuffled order, so that a sort has work to do.
            long t = 1_600_000_000L + ((i * 2654435761L) & 0xFFFFFFFFL) % 100_000_000L;
            Files.setLastModifiedTime(p, FileTime.from(t, TimeUnit.SECONDS));
        }
        return dir;
    }

    /**
     * Writes out what the file system holds in memory, so that the write-back of the folder
     * just made does not fall on its timings; Java has no call for it, sync(1) does it.
     */
    static void writeBack() {
        try {
            new ProcessBuilder("sync").inheritIO().start().waitFor();
        } catch (IOException e) {
            System.err.println("ScanBench: no sync: " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    public static void main(String[] args) throws IOException {
        int reps = 5;
        double minSeconds = 0.2;
        List<Integer> sizes = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--reps") && i + 1 < args.length) {
                reps = Math.max(1, Integer.parseInt(args[++i]));
            } else if (args[i].equals("--min-time") && i + 1 < args.length) {
                minSeconds = Double.parseDouble(args[++i]);
            } else {
                sizes.add(Integer.parseInt(args[i]));
            }
        }
        if (sizes.isEmpty()) sizes = List.of(1000, 10000, 100000);

        System.load(System.getProperty("scanbench.library"));
        FolderScanner.jniInitExtensions("mpo,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,");
        Way[] ways = ways();
        Path root = Files.createTempDirectory("zelt-jvmbench");
        // The lines by figure, then by size, as the table groups them.
        Map<String, StringBuilder> lines = new LinkedHashMap<>();
        for (String figure : new String[] {"ScanJvm", "ScanByTimeJvm", "ScanFoldersJvm"}) {
            lines.put(figure, new StringBuilder());
        }
        try {
            System.err.printf("%-8s %-44s %12s %10s %8s%n", "entries", "way", "per call", "per entry", "x floor");
            for (int n : sizes) {
                String folder = makeFolder(root, n).toString();
                writeBack();
                double[][] figures = time(ways, folder, reps, minSeconds);
                Map<String, Double> floors = new HashMap<>();
                for (int i = 0; i < ways.length; i++) {
                    double[] f = figures[i];
                    double ns = median(f);
                    double lo = Arrays.stream(f).min().getAsDouble(), hi = Arrays.stream(f).max().getAsDouble();
                    for (String name : ways[i].names) {
                        String figure = name.substring(0, name.indexOf('/'));
                        lines.computeIfAbsent(figure, k -> new StringBuilder()).append(String.format(Locale.ROOT,
                                "%s/%d\t%.0f\treps=%d\tmin_ns=%.0f\tmax_ns=%.0f\titems=%d%n", name, n, ns, reps, lo, hi, n));
                        if (name.contains("Floor")) floors.putIfAbsent(figure, ns);
                        System.err.printf(Locale.ROOT, "%-8d %-44s %9.1f us %7.3f us %7.2fx%n", n, name, ns / 1e3,
                                ns / 1e3 / n, ns / floors.getOrDefault(figure, Double.NaN));
                    }
                }
            }
            for (StringBuilder b : lines.values()) System.out.print(b);
            System.out.flush();
        } finally {
            try (Stream<Path> all = Files.walk(root)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }
}
