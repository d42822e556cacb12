import com.drew.imaging.ImageMetadataReader;
import com.drew.lang.GeoLocation;
import com.drew.metadata.Directory;
import com.drew.metadata.Metadata;
import com.drew.metadata.exif.ExifIFD0Directory;
import com.drew.metadata.exif.ExifSubIFDDirectory;
import com.drew.metadata.exif.GpsDirectory;
import com.drew.metadata.gif.GifControlDirectory;
import com.drew.metadata.jpeg.JpegDirectory;
import java.io.File;
import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicLong;

/**
 * What a desktop-JVM developer would write instead of `korvane index`: a plain-Java walk
 * (Files.walkFileTree) that reads the same fields with metadata-extractor on the same
 * number of threads: per JPEG the size, orientation, date taken (DateTimeOriginal, else
 * DateTime), make, model and GPS position; per GIF the frame count and the summed delays.
 * Folders are handed to the pool one task per folder, as the tool spreads them.
 *
 *   java -cp metadata-extractor.jar:xmpcore.jar:. MetadataWalk THREADS DIR
 *
 * Prints "files N folders M seconds S" for the walk alone (the JVM's start not counted).
 */
public final class MetadataWalk {
    public static void main(String[] args) throws Exception {
        int threads = Integer.parseInt(args[0]);
        Path root = Paths.get(args[1]);
        long start = System.nanoTime();
        AtomicLong files = new AtomicLong(), checksum = new AtomicLong();
        long[] folders = {0};
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> work = new ArrayList<>();
        List<List<Path>> batches = new ArrayList<>();
        Files.walkFileTree(root, new SimpleFileVisitor<Path>() {
            @Override
            public FileVisitResult preVisitDirectory(Path dir, BasicFileAttributes a) {
                folders[0]++;
                batches.add(new ArrayList<>());
                return dir.getFileName() != null && dir.getFileName().toString().startsWith(".") && !dir.equals(root)
                        ? FileVisitResult.SKIP_SUBTREE : FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes a) {
                String n = file.getFileName().toString().toLowerCase(Locale.ROOT);
                if (a.isRegularFile() && (n.endsWith(".jpg") || n.endsWith(".gif"))) {
                    batches.get(batches.size() - 1).add(file);
                }
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult postVisitDirectory(Path dir, IOException e) {
                List<Path> batch = batches.remove(batches.size() - 1);
                if (!batch.isEmpty()) {
                    work.add(pool.submit(() -> {
                        for (Path p : batch) {
                            checksum.addAndGet(read(p.toFile()));
                            files.incrementAndGet();
                        }
                    }));
                }
                return FileVisitResult.CONTINUE;
            }
        });
        for (Future<?> f : work) f.get();
        pool.shutdown();
        double s = (System.nanoTime() - start) / 1e9;
        System.out.printf(Locale.ROOT, "files %d folders %d seconds %.6f (checksum %d)%n", files.get(), folders[0], s,
                checksum.get());
    }

    static long read(File f) {
        Metadata m;
        try {
            m = ImageMetadataReader.readMetadata(f);
        } catch (Exception e) {
            return 1;
        }
        long sum = 0;
        JpegDirectory jpeg = m.getFirstDirectoryOfType(JpegDirectory.class);
        if (jpeg != null) {
            try {
                sum += jpeg.getImageWidth() + jpeg.getImageHeight();
            } catch (Exception e) {
                sum++;
            }
        }
        ExifIFD0Directory ifd0 = m.getFirstDirectoryOfType(ExifIFD0Directory.class);
        ExifSubIFDDirectory sub = m.getFirstDirectoryOfType(ExifSubIFDDirectory.class);
        if (ifd0 != null) {
            Integer o = ifd0.getInteger(ExifIFD0Directory.TAG_ORIENTATION);
            sum += o == null ? 0 : o;
            sum += length(ifd0.getString(ExifIFD0Directory.TAG_MAKE)) + length(ifd0.getString(ExifIFD0Directory.TAG_MODEL));
        }
        String taken = sub == null ? null : sub.getString(ExifSubIFDDirectory.TAG_DATETIME_ORIGINAL);
        if (taken == null && ifd0 != null) taken = ifd0.getString(ExifIFD0Directory.TAG_DATETIME);
        sum += length(taken);
        GpsDirectory gps = m.getFirstDirectoryOfType(GpsDirectory.class);
        if (gps != null) {
            GeoLocation g = gps.getGeoLocation();
            if (g != null) sum += (long) (g.getLatitude() + g.getLongitude());
        }
        for (Directory d : m.getDirectoriesOfType(GifControlDirectory.class)) {
            Integer delay = d.getInteger(GifControlDirectory.TAG_DELAY);
            sum += 1 + (delay == null ? 0 : delay);
        }
        return sum;
    }

    private static int length(String s) {
        return s == null ? 0 : s.length();
    }
}
