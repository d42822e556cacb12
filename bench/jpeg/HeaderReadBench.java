import com.drew.imaging.ImageMetadataReader;
import com.drew.lang.Rational;
import com.drew.metadata.Metadata;
import com.drew.metadata.exif.ExifIFD0Directory;
import com.drew.metadata.exif.GpsDirectory;
import com.drew.metadata.jpeg.JpegDirectory;
import com.drew.metadata.png.PngDirectory;
import com.drew.metadata.webp.WebpDirectory;
import com.tarquo.Korvane.ExifParser;
import java.io.File;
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
 * the natives, against metadata-extractor (what a desktop-JVM user picks) reading the same
 * values from the same files in the same JVM. One operation opens a file by path, reads its
 * size, rotation, Make, Model and GPS latitude, and closes it; the files of a set are taken
 * in turn. The sets of WebP, PNG, HEIF and AVIF files are read the same way by both: one
 * open that tells the container by its first bytes.
 *
 * <pre>
 * java -Dkorvane.library=libzeltjni4.so -cp korvane.jar:metadata-extractor.jar:xmpcore.jar:classes \
 *      HeaderReadBench WORK REPS MIN_SECONDS [SET...]
 * </pre>
 *
 * <p>WORK holds the set lists that bench_jpeg made (SET.list, one path a line); without SET
 * names every list there is measured. Before timing, the values both readers give are
 * compared and every difference is printed to stderr. After a warm-up that lets the JIT
 * compile both loops, 3 x REPS repetitions of at least MIN_SECONDS / 3 each, the two
 * readers taking turns. Prints one line per set and reader:
 * {@code JpegJvm/ZeltJvm/SET<TAB>median ns per file<TAB>reps=N<TAB>sd_ns=..<TAB>min_ns=..<TAB>max_ns=..<TAB>files=N},
 * and the same for {@code MetadataExtractorJvm} and, where {@code -Dkorvane.bench.floor} names
 * the benchmark's own JNI library, {@code FloorJni} (open, one 64 KiB read, close, as a native).
 * With {@code -Dkorvane.bench.nativesOnly=true} metadata-extractor is left out.
 */
public final class HeaderReadBench {
    private static final int TAG_MAKE = 0x010F;
    private static final int TAG_MODEL = 0x0110;
    private static final int GPS_LATITUDE = 0x0002;

    /** Keeps the JIT from dropping the work whose results nothing else reads. */
    static long sink;

    private HeaderReadBench() {}

    /** The values of one file, as each reader gives them; null fields where absent. */
    static final class Values {
        long width, height;
        int degrees;
        String make = "", model = "";
        double[] latitude;

        @Override
        public String toString() {
            return width + "x" + height + " " + degrees + "° make=\"" + make + "\" model=\"" + model + "\" lat="
                    + Arrays.toString(latitude);
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Values)) return false;
            Values v = (Values) o;
            return width == v.width && height == v.height && degrees == v.degrees && make.equals(v.make)
                    && model.equals(v.model) && Arrays.equals(latitude, v.latitude);
        }

        @Override
        public int hashCode() {
            return Long.hashCode(width) ^ degrees ^ make.hashCode();
        }
    }

    interface Reader {
        /** The file's values, or null when it cannot be read. */
        Values read(String path) throws Exception;
    }

    /** Open, one 64 KiB read, close, as bench_jpeg's Floor; the bytes read, or -1. */
    static native int floorRead(String path);

    static final Values FLOOR = new Values();

    static Values readFloor(String path) {
        return floorRead(path) > 0 ? FLOOR : null;
    }

    static Values readZelt(String path) {
        int handle = ExifParser.jniOpen(path, true);
        if (handle == 0) return null;
        Values v = new Values();
        long size = ExifParser.jniGetImageSize(handle);
        v.width = size & 0xFFFFFFFFL;
        v.height = size >>> 32;
        v.degrees = ExifParser.jniGetDegrees(handle);
        v.make = text(ExifParser.jniGetValue(handle, TAG_MAKE, false));
        v.model = text(ExifParser.jniGetValue(handle, TAG_MODEL, false));
        v.latitude = ExifParser.jniGet3RealValue(handle, GPS_LATITUDE, true);
        ExifParser.jniClose(handle);
        return v;
    }

    /**
     * The same values through metadata-extractor's usual entry point, which reads the file's
     * segments up to the image data and decodes every directory it finds in them.
     */
    static Values readMetadataExtractor(String path) throws Exception {
        Metadata m = ImageMetadataReader.readMetadata(new File(path));
        Values v = new Values();
        JpegDirectory jpeg = m.getFirstDirectoryOfType(JpegDirectory.class);
        WebpDirectory webp = m.getFirstDirectoryOfType(WebpDirectory.class);
        PngDirectory png = m.getFirstDirectoryOfType(PngDirectory.class);
        if (jpeg != null) {
            v.width = jpeg.getInt(JpegDirectory.TAG_IMAGE_WIDTH);
            v.height = jpeg.getInt(JpegDirectory.TAG_IMAGE_HEIGHT);
        } else if (webp != null) {
            v.width = webp.getInt(WebpDirectory.TAG_IMAGE_WIDTH);
            v.height = webp.getInt(WebpDirectory.TAG_IMAGE_HEIGHT);
        } else if (png != null) {
            // The first PNG directory is IHDR's.
            v.width = png.getInt(PngDirectory.TAG_IMAGE_WIDTH);
            v.height = png.getInt(PngDirectory.TAG_IMAGE_HEIGHT);
        }
        ExifIFD0Directory ifd0 = m.getFirstDirectoryOfType(ExifIFD0Directory.class);
        if (ifd0 != null) {
            Integer orientation = ifd0.getInteger(ExifIFD0Directory.TAG_ORIENTATION);
            v.degrees = orientation == null ? 0
                    : orientation == 6 ? 90 : orientation == 3 ? 180 : orientation == 8 ? 270 : 0;
            v.make = trimmed(ifd0.getString(ExifIFD0Directory.TAG_MAKE));
            v.model = trimmed(ifd0.getString(ExifIFD0Directory.TAG_MODEL));
        }
        GpsDirectory gps = m.getFirstDirectoryOfType(GpsDirectory.class);
        Rational[] lat = gps == null ? null : gps.getRationalArray(GpsDirectory.TAG_LATITUDE);
        if (lat != null && lat.length >= 3) {
            v.latitude = new double[] {lat[0].doubleValue(), lat[1].doubleValue(), lat[2].doubleValue()};
        }
        return v;
    }

    static String trimmed(String s) {
        if (s == null) return "";
        int n = s.length();
        while (n > 0 && (s.charAt(n - 1) == 0 || s.charAt(n - 1) == ' ')) n--;
        return s.substring(0, n);
    }

    static boolean readOne(Reader reader, String path) {
        Values v;
        try {
            v = reader.read(path);
        } catch (Exception e) {
            return false;
        }
        if (v == null) return false;
        sink += v.width + v.degrees + v.make.length() + v.model.length()
                + (v.latitude == null ? 0 : (long) v.latitude[0]);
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
    static double measure(Reader reader, String[] paths, double seconds) {
        long start = System.nanoTime();
        long deadline = start + (long) (seconds * 1e9);
        long ops = 0;
        int next = 0;
        long now;
        do {
            for (int k = 0; k < 16; k++) {
                readOne(reader, paths[next]);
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
            // The order bench_jpeg writes its sets in.
            for (String known : new String[] {"camera", "large", "testdata", "corpus", "webp", "png", "screenshot", "heif", "avif"}) {
                if (Files.isRegularFile(work.resolve(known + ".list"))) sets.add(known);
            }
        }
        // The floor through JNI, where its library was given: the least any native reader
        // called from Java pays, measured in turn with the others.
        String floor = System.getProperty("korvane.bench.floor", "");
        boolean withFloor = !floor.isEmpty() && Files.isRegularFile(Paths.get(floor));
        if (withFloor) System.load(Paths.get(floor).toAbsolutePath().toString());
        // The floor and ours alone (compare-libs), where builds of the library are compared
        // rather than readers: each run is shorter, so more runs fit to alternate them.
        boolean nativesOnly = Boolean.getBoolean("korvane.bench.nativesOnly");
        List<String> nameList = new ArrayList<>();
        List<Reader> readerList = new ArrayList<>();
        if (withFloor) {
            nameList.add("FloorJni");
            readerList.add(HeaderReadBench::readFloor);
        }
        nameList.add("ZeltJvm");
        readerList.add(HeaderReadBench::readZelt);
        if (!nativesOnly) {
            nameList.add("MetadataExtractorJvm");
            readerList.add(HeaderReadBench::readMetadataExtractor);
        }
        String[] names = nameList.toArray(new String[0]);
        Reader[] readers = readerList.toArray(new Reader[0]);
        boolean warmedUp = false;
        for (String set : sets) {
            String[] paths = Files.readAllLines(work.resolve(set + ".list"), StandardCharsets.UTF_8)
                    .stream().filter(s -> !s.isEmpty()).toArray(String[]::new);
            if (paths.length == 0) continue;
            int failures = 0, differences = 0;
            for (String p : paths) {
                Values ours = readZelt(p);
                Values theirs;
                try {
                    theirs = readMetadataExtractor(p);
                } catch (Exception e) {
                    theirs = null;
                }
                if (ours == null) failures++;
                if (ours != null && theirs != null && ours.equals(theirs)) continue;
                if (differences++ < 10) {
                    System.err.println("HeaderReadBench: " + p + ": ours " + ours + ", metadata-extractor " + theirs);
                }
            }
            if (failures > 0) {
                System.err.println("HeaderReadBench: " + failures + " of " + paths.length + " files in " + set
                        + " did not open");
            }
            if (differences > 0) {
                System.err.println("HeaderReadBench: the readers differ on " + differences + " of " + paths.length
                        + " files in " + set);
            }
            // The first set carries the JIT's warm-up (tens of thousands of calls); later
            // sets need only their files in the page cache and their branches seen.
            for (Reader r : readers) measure(r, paths, warmedUp ? 0.2 : 1.5);
            warmedUp = true;
            // Three times the repetitions, each a third as long: the same time in all, but a
            // busy spell of the machine spoils fewer of them, and the median passes it by.
            // The readers take turns, so that a busy spell falls on both alike.
            int n = 3 * reps;
            double[][] times = new double[readers.length][n];
            for (int r = 0; r < n; r++) {
                for (int k = 0; k < readers.length; k++) {
                    int i = (k + r) % readers.length;
                    times[i][r] = measure(readers[i], paths, minSeconds / 3);
                }
            }
            for (int i = 0; i < readers.length; i++) {
                double[] sorted = times[i];
                Arrays.sort(sorted);
                double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
                double mean = Arrays.stream(sorted).average().orElse(0);
                double sd = Math.sqrt(Arrays.stream(sorted).map(t -> (t - mean) * (t - mean)).sum() / Math.max(1, n - 1));
                System.out.printf("JpegJvm/%s/%s\t%.1f\treps=%d\tsd_ns=%.1f\tmin_ns=%.1f\tmax_ns=%.1f\tfiles=%d%n", names[i],
                        set, median, n, sd, sorted[0], sorted[n - 1], paths.length);
            }
        }
        if (sink == 42) System.err.println();  // reads the sink once
    }
}
