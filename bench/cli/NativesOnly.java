import com.tarquo.Korvane.ExifParser;
import com.tarquo.Korvane.FolderScanner;
import com.tarquo.Korvane.GifMovie;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Locale;

/**
 * The natives that `korvane index` calls, in the same order and for the same files, on one
 * thread and with nothing of the tool around them: the two listings per folder, per JPEG a
 * read-only open, size, rotation, the date, camera and GPS queries and the close (a
 * descriptor open for one without EXIF), per GIF the whole file to jniParse. Its time is
 * what the library and the file system take; `korvane index --jobs 1` minus this is the
 * tool's own share.
 *
 *   java -Dkorvane.library=.../libzeltjni4.so -cp korvane.jar:. NativesOnly DIR
 */
public final class NativesOnly {
    static long files, folders, checksum;

    public static void main(String[] args) throws IOException {
        FolderScanner.jniInitExtensions("mpo,mov,webm,");
        long start = System.nanoTime();
        walk(args[0]);
        double s = (System.nanoTime() - start) / 1e9;
        System.out.printf(Locale.ROOT, "files %d folders %d seconds %.6f (checksum %d)%n", files, folders, s, checksum);
    }

    static void walk(String dir) throws IOException {
        folders++;
        String subs = FolderScanner.jniScanFolders(dir, 0);
        String pics = FolderScanner.jniScanPictures(dir, FolderScanner.SCAN_VIDEOS | FolderScanner.SCAN_NOMEDIA);
        if (pics != null) {
            for (String line : lines(pics)) {
                files++;
                String path = dir + "/" + line.substring(1);
                if (line.endsWith(".jpg")) jpeg(path);
                else if (line.endsWith(".gif")) gif(path);
            }
        }
        if (subs != null) {
            for (String line : lines(subs)) walk(dir + "/" + line.substring(1));
        }
    }

    /** The lines of a listing text: kind letter and name, the count line left out. */
    static String[] lines(String text) {
        String[] parts = text.substring(1, text.lastIndexOf('\n')).split("\n");
        return parts;
    }

    static void jpeg(String path) throws IOException {
        int h = ExifParser.jniOpen(path, true);
        if (h == 0) {
            try (FileInputStream in = new FileInputStream(path)) {
                h = ExifParser.jniOpenFD(in.getFD(), false);
                if (h != 0) {
                    checksum += ExifParser.jniGetImageSize(h) + ExifParser.jniGetDegrees(h);
                    ExifParser.jniClose(h);
                }
            }
            return;
        }
        checksum += ExifParser.jniGetImageSize(h) + ExifParser.jniGetDegrees(h);
        Object date = ExifParser.jniGetValue(h, 0x9003, false);
        if (date == null) date = ExifParser.jniGetValue(h, 0x0132, false);
        Object make = ExifParser.jniGetValue(h, 0x010F, false);
        Object model = ExifParser.jniGetValue(h, 0x0110, false);
        double[] lat = ExifParser.jniGet3RealValue(h, 2, true);
        Object latRef = ExifParser.jniGetValue(h, 1, true);
        double[] lon = ExifParser.jniGet3RealValue(h, 4, true);
        Object lonRef = ExifParser.jniGetValue(h, 3, true);
        if (date != null) checksum++;
        if (make != null && model != null) checksum++;
        if (lat != null && lon != null && latRef != null && lonRef != null) checksum += (long) (lat[0] + lon[0]);
        ExifParser.jniClose(h);
    }

    static void gif(String path) throws IOException {
        int[] frames = GifMovie.jniParse(Files.readAllBytes(Paths.get(path)));
        if (frames != null) checksum += frames.length;
    }
}
