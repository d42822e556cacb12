import com.tarquo.Korvane.ExifParser;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Figure 1 through a real JVM: the gallery's thumbnail pass as the gallery makes it, with
 * the natives. One operation opens a file by path, reads its size, rotation, Make, Model
 * and GPS latitude, and closes it; the files of a set are taken in turn.
 *
 * <pre>
 * java -Dkorvane.library=libzeltjni4.so -cp korvane.jar:classes HeaderReadBench WORK REPS MIN_SECONDS [SET...]
 * </pre>
 *
 * <p>WORK holds the set lists that bench_jpeg made (SET.list, one path a line); without SET
 * names every list there is measured. After a warm-up that lets the JIT compile the loop,
 * 3 x REPS repetitions of at least MIN_SECONDS / 3 each. Prints one line per set:
 * {@code Jpeg/ZeltJvm/SET<TAB>median ns per file<TAB>reps=N<TAB>sd_ns=..<TAB>min_ns=..<TAB>max_ns=..<TAB>files=N}.
 */
public final class HeaderReadBench {
    private static final int TAG_MAKE = 0x010F;
    private static final int TAG_MODEL = 0x0110;
    private static final int GPS_LATITUDE = 0x0002;

    /** Keeps the JIT from dropping the work whose results nothing else reads. */
    static long sink;

    private HeaderReadBench() {}

    static boolean readOne(String path) {
        int handle = ExifParser.jniOpen(path, true);
        if (handle == 0) return false;
        long size = ExifParser.jniGetImageSize(handle);
        int degrees = ExifParser.jniGetDegrees(handle);
        String make = text(ExifParser.jniGetValue(handle, TAG_MAKE, false));
        String model = text(ExifParser.jniGetValue(handle, TAG_MODEL, false));
        double[] latitude = ExifParser.jniGet3RealValue(handle, GPS_LATITUDE, true);
        ExifParser.jniClose(handle);
        sink += size + degrees + make.length() + model.length()
                + (latitude == null ? 0 : (long) latitude[0]);
        return true;
    }

    /** An ASCII value as the gallery shows it: the stored bytes less the trailing NULs and spaces. */
    static String text(Object value) {
        if (!(value instanceof byte[])) return "";
        byte[] bytes = (byte[]) value;
        int n = bytes.length;
        while (n > 0 && (bytes[n - 1] == 0 || bytes[n - 1] == ' ')) n--;
        return new String(bytes, 0, n, StandardCharsets.ISO_8859_1);
    }

    /** Nanoseconds per file over at least {@code seconds} of work. */
    static double measure(String[] paths, double seconds) {
        long start = System.nanoTime();
        long deadline = start + (long) (seconds * 1e9);
        long ops = 0;
        int next = 0;
        long now;
        do {
            for (int k = 0; k < 16; k++) {
                readOne(paths[next]);
                if (++next == paths.length) next = 0;
                ops++;
            }
            now = System.nanoTime();
        } while (now < deadline);
        return (now - start) / (double) ops;
    }

    public static void main(String[] args) throws IOException {
        if (args.length < 3) {
            System.err.println("usage: HeaderReadBench WORK REPS MIN_SECONDS [SET...]");
            System.exit(2);
        }
        Path work = Paths.get(args[0]);
        int reps = Math.max(1, Integer.parseInt(args[1]));
        double minSeconds = Double.parseDouble(args[2]);
        List<String> sets = new ArrayList<>(Arrays.asList(args).subList(3, args.length));
        if (sets.isEmpty()) {
            // The order bench_jpeg writes its sets in, then any other list.
            for (String known : new String[] {"camera", "large", "testdata", "corpus"}) {
                if (Files.isRegularFile(work.resolve(known + ".list"))) sets.add(known);
            }
        }
        boolean warmedUp = false;
        for (String set : sets) {
            String[] paths = Files.readAllLines(work.resolve(set + ".list"), StandardCharsets.UTF_8)
                    .stream().filter(s -> !s.isEmpty()).toArray(String[]::new);
            if (paths.length == 0) continue;
            int failures = 0;
            for (String p : paths) {
                if (!readOne(p)) failures++;
            }
            if (failures > 0) {
                System.err.println("HeaderReadBench: " + failures + " of " + paths.length + " files in " + set
                        + " did not open");
            }
            // The first set carries the JIT's warm-up (tens of thousands of calls); later
            // sets need only their files in the page cache and their branches seen.
            measure(paths, warmedUp ? 0.2 : 1.5);
            warmedUp = true;
            // Three times the repetitions, each a third as long: the same time in all, but a
            // busy spell of the machine spoils fewer of them, and the median passes it by.
            int n = 3 * reps;
            double[] sorted = new double[n];
            for (int r = 0; r < n; r++) sorted[r] = measure(paths, minSeconds / 3);
            Arrays.sort(sorted);
            double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            double mean = Arrays.stream(sorted).average().orElse(0);
            double sd = Math.sqrt(Arrays.stream(sorted).map(t -> (t - mean) * (t - mean)).sum() / Math.max(1, n - 1));
            System.out.printf("Jpeg/ZeltJvm/%s\t%.1f\treps=%d\tsd_ns=%.1f\tmin_ns=%.1f\tmax_ns=%.1f\tfiles=%d%n", set,
                    median, n, sd, sorted[0], sorted[n - 1], paths.length);
        }
        if (sink == 42) System.err.println();  // reads the sink once
    }
}
