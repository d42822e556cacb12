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
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The listing natives against what a Java developer would write instead, and against the
 * bare loops they stand on called through JNI, on folders made before timing and read a few
 * times first so that they are in the cache. Each figure is the median of repeated calls.
 *
 * <pre>
 * java -Dkorvane.library=libzeltjni4.so -Dscanbench.library=libzelt_scanbench_jni.so \
 *      -cp classes:korvane.jar ScanBench [entries ...]
 * </pre>
 */
public final class ScanBench {
    static native int bareReaddir(String folder);

    static native int bareReaddirStatSort(String folder);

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
     * Median nanoseconds per call of each body. The bodies take turns, one call each per
     * round in a rotating order, so that a machine whose speed drifts (other work, the
     * clock) weighs on all of them alike.
     */
    static double[] timeInterleaved(Body[] bodies, String folder) throws IOException {
        for (Body b : bodies) {
            for (int i = 0; i < 5; i++) {
                if (b.run(folder) == null) throw new IllegalStateException("a listing gave nothing");
            }
        }
        List<List<Long>> runs = new ArrayList<>();
        for (int i = 0; i < bodies.length; i++) runs.add(new ArrayList<>());
        long end = System.nanoTime() + 3_000_000_000L;
        for (int round = 0; round < 11 || (System.nanoTime() < end && round < 1000); round++) {
            for (int k = 0; k < bodies.length; k++) {
                int i = (k + round) % bodies.length;
                long t0 = System.nanoTime();
                Object sink = bodies[i].run(folder);
                runs.get(i).add(System.nanoTime() - t0);
                if (sink == null) throw new IllegalStateException("a listing gave nothing");
            }
        }
        double[] medians = new double[bodies.length];
        for (int i = 0; i < bodies.length; i++) {
            List<Long> r = runs.get(i);
            r.sort(null);
            medians[i] = r.get(r.size() / 2);
        }
        return medians;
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
            long t = 1_600_000_000L + ((i * 2654435761L) & 0xFFFFFFFFL) % 100_000_000L;
            Files.setLastModifiedTime(p, FileTime.from(t, TimeUnit.SECONDS));
        }
        return dir;
    }

    static final class Timed {
        final File file;
        final long time;

        Timed(File file, long time) {
            this.file = file;
            this.time = time;
        }
    }

    public static void main(String[] args) throws IOException {
        System.load(System.getProperty("scanbench.library"));
        FolderScanner.jniInitExtensions("mpo,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,");
        int[] sizes = args.length == 0 ? new int[] {1000, 10000, 100000}
                : Arrays.stream(args).mapToInt(Integer::parseInt).toArray();
        final int flags = FolderScanner.SCAN_DIRS | FolderScanner.SCAN_VIDEOS;
        final int timeFlags = flags | FolderScanner.SCAN_SORT_TIME_DESC;

        Path root = Files.createTempDirectory("zelt-jvmbench");
        try {
            System.out.printf("%-8s %-44s %12s %10s %8s%n", "entries", "way", "per call", "per entry", "ratio");
            for (int n : sizes) {
                String f = makeFolder(root, n).toString();
                Body[] ways = {
                    ScanBench::bareReaddir,
                    d -> FolderScanner.jniScanPictures(d, flags),
                    d -> FolderScanner.scanPictures(Path.of(d), flags),
                    d -> new File(d).listFiles((dir, name) -> isMedia(name)),
                    d -> {
                        List<Path> out = new ArrayList<>();
                        try (DirectoryStream<Path> s = Files.newDirectoryStream(Path.of(d),
                                p -> isMedia(p.getFileName().toString()))) {
                            for (Path p : s) out.add(p);
                        }
                        return out;
                    },
                    d -> {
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
                    },
                    ScanBench::bareReaddirStatSort,
                    d -> FolderScanner.jniScanPictures(d, timeFlags),
                    d -> {
                        File[] files = new File(d).listFiles((dir, name) -> isMedia(name));
                        Timed[] timed = new Timed[files.length];
                        for (int i = 0; i < files.length; i++) timed[i] = new Timed(files[i], files[i].lastModified());
                        Arrays.sort(timed, Comparator.comparingLong((Timed t) -> t.time).reversed());
                        return timed;
                    },
                };
                double[] t = timeInterleaved(ways, f);
                double floor = t[0], ours = t[1], parsed = t[2], listFiles = t[3], stream = t[4], withDirs = t[5];
                double floorSorted = t[6], oursSorted = t[7], javaSorted = t[8];

                Object[][] rows = {
                    {"bare readdir loop through JNI (floor)", floor, floor},
                    {"jniScanPictures, directory order", ours, floor},
                    {"scanPictures(Path) with parsing", parsed, floor},
                    {"File.listFiles with a name filter", listFiles, floor},
                    {"Files.newDirectoryStream with a filter", stream, floor},
                    {"File.listFiles + isDirectory", withDirs, floor},
                    {"readdir + stat + sort through JNI (floor)", floorSorted, floorSorted},
                    {"jniScanPictures, newest first", oursSorted, floorSorted},
                    {"listFiles + lastModified + sort", javaSorted, floorSorted},
                };
                for (Object[] r : rows) {
                    double ns = (Double) r[1];
                    System.out.printf("%-8d %-44s %9.1f us %7.3f us %7.2fx%n", n, r[0], ns / 1e3, ns / 1e3 / n,
                            ns / (Double) r[2]);
                }
                System.out.printf("%-8d listFiles+filter / ours %.2fx, newDirectoryStream / ours %.2fx, "
                                + "Java time-sorted / ours %.2fx%n%n",
                        n, listFiles / ours, stream / ours, javaSorted / oursSorted);
            }
        } finally {
            try (Stream<Path> all = Files.walk(root)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }
}
