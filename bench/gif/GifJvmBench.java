import com.tarquo.Korvane.GifMovie;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The GIF frame table through a real JVM: {@link GifMovie#jniParse} on the files that
 * {@code bench_gif --write-inputs} made, each read into a byte[] once, against the least
 * such a call can cost: the walk itself, timed inside one native over the same array, plus
 * an empty native call taking the array.
 *
 * <pre>
 * java -Dkorvane.library=libzeltjni4.so -Dgifbench.library=libzelt_gifbench_jni.so \
 *      -cp korvane.jar:classes GifJvmBench WORK REPS MIN_SECONDS [INPUT...]
 * </pre>
 *
 * <p>WORK holds INPUT.gif (default small, medium, large). Each way is timed in batches of
 * calls between two clock reads, the ways taking turns in a rotating order so that a busy
 * spell of the machine falls on all of them alike; a repetition is at least MIN_SECONDS
 * per way, and its figure the median of its batches. Prints, per input:
 * {@code Gif/ZeltJvm/INPUT} (so that the C figure's giflib rows compare with the call from
 * Java), {@code GifJvm/FloorWalkPlusCall/INPUT} (the walk's median plus the empty call's,
 * both in the notes) and {@code GifJvm/ZeltJniParse/INPUT}, each as
 * {@code name<TAB>median ns<TAB>min_ns=..<TAB>max_ns=..<TAB>bytes=N}.
 */
public final class GifJvmBench {
    static native int emptyCall(byte[] gif);

    /** Nanoseconds of {@code iterations} walks of {@code gif} inside one native, or -1. */
    static native long walkNanos(byte[] gif, int iterations);

    /** Keeps the JIT from dropping calls whose results nothing else reads. */
    static long sink;

    private GifJvmBench() {}

    interface Way {
        /** Nanoseconds that {@code n} operations took. */
        long time(byte[] gif, int n);
    }

    static long parse(byte[] gif, int n) {
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) sink += GifMovie.jniParse(gif).length;
        return System.nanoTime() - t0;
    }

    static long empty(byte[] gif, int n) {
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) sink += emptyCall(gif);
        return System.nanoTime() - t0;
    }

    static long walk(byte[] gif, int n) {
        long t = walkNanos(gif, n);
        if (t < 0) throw new IllegalStateException("the walk found no frame table");
        return t;
    }

    static double median(double[] v, int n) {
        double[] s = Arrays.copyOf(v, n);
        Arrays.sort(s);
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }

    public static void main(String[] args) throws IOException {
        if (args.length < 3) {
            System.err.println("usage: GifJvmBench WORK REPS MIN_SECONDS [INPUT...]");
            System.exit(2);
        }
        System.load(System.getProperty("gifbench.library"));
        Path work = Paths.get(args[0]);
        int reps = Math.max(1, Integer.parseInt(args[1]));
        double minSeconds = Double.parseDouble(args[2]);
        List<String> inputs = new ArrayList<>(Arrays.asList(args).subList(3, args.length));
        if (inputs.isEmpty()) inputs = List.of("small", "medium", "large");
        String[] names = {"jniParse", "walk", "empty call"};
        Way[] ways = {GifJvmBench::parse, GifJvmBench::walk, GifJvmBench::empty};
        System.err.printf("%-8s %10s %14s %14s %14s %10s%n", "input", "MB", "jniParse", "walk", "empty call",
                "x floor");
        for (String input : inputs) {
            byte[] gif = Files.readAllBytes(work.resolve(input + ".gif"));
            int[] table = GifMovie.jniParse(gif);
            if (table == null || table.length == 0) throw new IllegalStateException(input + ": no frame table");
            // Warm-up: the JIT compiles the loops, the bytes come into the caches; then a
            // batch size per way that makes a batch about 50 us.
            int[] batch = new int[ways.length];
            for (int w = 0; w < ways.length; w++) {
                long end = System.nanoTime() + 300_000_000L;
                int n = 1;
                long t;
                do {
                    t = Math.max(1, ways[w].time(gif, n));
                    if (t < 50_000 && n < 1 << 20) n *= 2;
                } while (System.nanoTime() < end);
                batch[w] = n;
            }
            double[][] figures = new double[ways.length][reps];
            long budget = (long) (minSeconds * 1e9) * ways.length;
            for (int rep = 0; rep < reps; rep++) {
                double[][] perOp = new double[ways.length][64];
                int rounds = 0;
                long end = System.nanoTime() + budget;
                for (; rounds < 3 || (System.nanoTime() < end && rounds < 100_000); rounds++) {
                    for (int k = 0; k < ways.length; k++) {
                        int w = (k + rounds + rep) % ways.length;
                        if (rounds == perOp[w].length) perOp[w] = Arrays.copyOf(perOp[w], rounds * 2);
                        perOp[w][rounds] = ways[w].time(gif, batch[w]) / (double) batch[w];
                    }
                }
                for (int w = 0; w < ways.length; w++) figures[w][rep] = median(perOp[w], rounds);
            }
            double[] med = new double[ways.length];
            double[] lo = new double[ways.length];
            double[] hi = new double[ways.length];
            for (int w = 0; w < ways.length; w++) {
                med[w] = median(figures[w], reps);
                lo[w] = Arrays.stream(figures[w]).min().orElse(0);
                hi[w] = Arrays.stream(figures[w]).max().orElse(0);
            }
            double floor = med[1] + med[2];
            System.out.printf("Gif/ZeltJvm/%s\t%.1f\tmin_ns=%.1f\tmax_ns=%.1f\tbytes=%d%n", input, med[0], lo[0], hi[0],
                    gif.length);
            System.out.printf("GifJvm/FloorWalkPlusCall/%s\t%.1f\tmin_ns=%.1f\tmax_ns=%.1f\twalk_ns=%.1f\tcall_ns=%.1f"
                    + "\tbytes=%d%n", input, floor, lo[1] + lo[2], hi[1] + hi[2], med[1], med[2], gif.length);
            System.out.printf("GifJvm/ZeltJniParse/%s\t%.1f\tmin_ns=%.1f\tmax_ns=%.1f\tbytes=%d%n", input, med[0], lo[0],
                    hi[0], gif.length);
            System.err.printf("%-8s %10.2f %11.0f ns %11.0f ns %11.0f ns %9.2fx%n", input, gif.length / 1e6, med[0],
                    med[1], med[2], med[0] / floor);
        }
        if (sink == 42) System.err.println(names[0]);  // reads the sink once
    }
}
