package example;

import com.tarquo.Korvane.ExifParser;
import com.tarquo.Korvane.FolderScanner;
import com.tarquo.Korvane.GifMovie;
import com.tarquo.Korvane.NativeLibrary;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A project of its own that depends on the korvane jar alone, as a user's would: compiled
 * against the versioned jar, run with nothing else on the class path and no property, so
 * the library must come out of the jar.
 *
 * <p>usage: Consumer TEST_DATA_DIR CORPUS_DIR WORK_DIR
 */
public final class Consumer {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.out.println("FAIL: " + what);
        }
    }

    public static void main(String[] args) throws IOException {
        Path data = Paths.get(args[0]);
        Path corpus = Paths.get(args[1]);
        Path work = Paths.get(args[2]);

        NativeLibrary.load();
        String from = NativeLibrary.loadedFrom();
        check(from.equals("jar META-INF/native/" + NativeLibrary.platform() + "/libzeltjni4.so"),
                "the library came from the jar, not " + from);

        // A JPEG's size and rotation.
        try (ExifParser jpeg = ExifParser.open(data.resolve("jpeg/rec-land-6.jpg").toString(), true)) {
            check(jpeg.width() == 1200 && jpeg.height() == 1800 && jpeg.degrees() == 90,
                    "rec-land-6.jpg: " + jpeg.width() + "x" + jpeg.height() + " " + jpeg.degrees());
        }

        // Rotating a copy, read back by a fresh open.
        Files.createDirectories(work);
        Path copy = work.resolve("hopper.jpg");
        Files.copy(data.resolve("rotate/hopper-o3.jpg"), copy, StandardCopyOption.REPLACE_EXISTING);
        try (ExifParser jpeg = ExifParser.open(copy.toString(), false)) {
            check(jpeg.degrees() == 180, "hopper-o3.jpg reads " + jpeg.degrees());
            check(jpeg.setDegrees(270), "setDegrees(270) failed");
        }
        try (ExifParser jpeg = ExifParser.open(copy.toString(), true)) {
            check(jpeg.degrees() == 270, "the rotated copy reads " + jpeg.degrees());
        }

        // A folder listing.
        Path folder = work.resolve("folder");
        Files.createDirectories(folder.resolve("sub"));
        Files.copy(copy, folder.resolve("a.jpg"), StandardCopyOption.REPLACE_EXISTING);
        Files.copy(data.resolve("gif/wuffs-red-blue.gif"), folder.resolve("b.gif"),
                StandardCopyOption.REPLACE_EXISTING);
        Files.write(folder.resolve("notes.txt"), "not a picture".getBytes(StandardCharsets.UTF_8));
        FolderScanner.jniInitExtensions("");
        FolderScanner.Listing listing = FolderScanner.scanPictures(folder, FolderScanner.SCAN_DIRS);
        List<String> names = new ArrayList<>();
        for (FolderScanner.Entry e : listing.entries()) names.add(e.kind() + " " + e.name());
        names.sort(null);
        check(names.toString().equals("[DIRECTORY sub, PICTURE a.jpg, PICTURE b.gif]")
                && listing.count() == 2, "the listing is " + names + ", count " + listing.count());

        // GIF frame timing.
        List<GifMovie.Frame> frames = GifMovie.read(data.resolve("gif/wuffs-red-blue.gif"));
        check(GifMovie.durationMillis(frames) == 1000 && frames.size() == 4,
                "wuffs-red-blue.gif: " + frames);

        corpus(corpus);
        System.out.println(failures == 0 ? "consumer: all checks passed" : "consumer: " + failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }

    /** Every corpus JPEG that opens read-only has the size exiftool reads; every GIF parses. */
    private static void corpus(Path corpus) throws IOException {
        Path reference = corpus.resolve("reference.json");
        if (!Files.isRegularFile(reference)) {
            System.out.println("SKIP: the shared corpus is absent (" + corpus + "); corpus checks not run");
            return;
        }
        String json = new String(Files.readAllBytes(reference), StandardCharsets.UTF_8);
        // Each JPEG record starts with its file and gives the frame header's size before
        // any nested object; that is all this needs of the file.
        Map<String, int[]> sizes = new TreeMap<>();
        Matcher m = Pattern.compile("\"file\": \"(jpeg/[^\"]+)\",[^{]*?\"width\": (\\d+),\\s*\"height\": (\\d+)")
                .matcher(json);
        while (m.find()) {
            sizes.put(m.group(1), new int[] {Integer.parseInt(m.group(2)), Integer.parseInt(m.group(3))});
        }
        int jpegs = 0, opened = 0, gifs = 0, timed = 0;
        try (DirectoryStream<Path> files = Files.newDirectoryStream(corpus.resolve("jpeg"), "*.jpg")) {
            for (Path f : files) {
                jpegs++;
                ExifParser jpeg;
                try {
                    jpeg = ExifParser.open(f.toString(), true);
                } catch (IOException e) {
                    continue;  // no EXIF block: today's read-only open refuses it
                }
                try (ExifParser p = jpeg) {
                    opened++;
                    int[] want = sizes.get("jpeg/" + f.getFileName());
                    check(want == null || (p.width() == want[0] && p.height() == want[1]),
                            f.getFileName() + ": " + p.width() + "x" + p.height());
                    check(p.degrees() % 90 == 0 && p.degrees() >= 0 && p.degrees() < 360,
                            f.getFileName() + ": degrees " + p.degrees());
                }
            }
        }
        try (DirectoryStream<Path> files = Files.newDirectoryStream(corpus.resolve("gif"), "*.gif")) {
            for (Path f : files) {
                gifs++;
                if (!GifMovie.read(f).isEmpty()) timed++;
            }
        }
        check(opened > 0 && timed > 0, "nothing of the corpus read");
        System.out.println("corpus: " + opened + " of " + jpegs + " JPEGs opened read-only, sizes as exiftool's ("
                + sizes.size() + " reference sizes); " + timed + " of " + gifs + " GIFs with frame timing");
    }
}
