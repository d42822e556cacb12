package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.tarquo.Korvane.JpegOpenException.Problem;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Opening through the wrapper: any JPEG read without being opened for writing, and every
 * failure named by its cause, which the wrapper finds by looking at the file after the
 * natives said 0.
 */
class OpenForReadingTest {
    static final Path DATA = Paths.get(System.getProperty("korvane.testdata"));
    static final Path CORPUS = Paths.get(System.getProperty("korvane.corpus"));

    @TempDir Path dir;

    interface Open {
        ExifParser open(String path) throws IOException;
    }

    static final Open READ = ExifParser::openForReading;
    static final Open ROTATE = ExifParser::openForRotation;
    static final Open LEGACY_READ_ONLY = p -> ExifParser.open(p, true);

    Path write(String name, byte[] bytes) throws IOException {
        return Files.write(dir.resolve(name), bytes);
    }

    static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) out.write(p, 0, p.length);
        return out.toByteArray();
    }

    static byte[] bytes(int... values) {
        byte[] b = new byte[values.length];
        for (int i = 0; i < values.length; i++) b[i] = (byte) values[i];
        return b;
    }

    /** SOI, an APP1 with the EXIF signature whose TIFF header says 43, then NO_EXIF's frame and scan. */
    static byte[] refusedExif() {
        byte[] app1 = bytes(0xFF, 0xE1, 0, 20, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0, 0, 0);
        byte[] rest = Arrays.copyOfRange(ExifParserTest.NO_EXIF, 2, ExifParserTest.NO_EXIF.length);
        return concat(bytes(0xFF, 0xD8), app1, rest);
    }

    /** What an open gives: "open WxH exif|no-exif", or the exception and its problem. */
    static String outcome(Open how, Path file) {
        try (ExifParser p = how.open(file.toString())) {
            return "open " + p.width() + "x" + p.height() + (p.hasExif() ? " exif" : " no-exif");
        } catch (JpegOpenException e) {
            assertTrue(e.getMessage().startsWith(file.toString() + ": "), "the message names the file: " + e.getMessage());
            return e.problem().name();
        } catch (IOException e) {
            assertTrue(e.getMessage().startsWith(file.toString() + ": "), "the message names the cause: " + e.getMessage());
            return e.getClass().getSimpleName();
        }
    }

    @Test
    void eachCauseHasItsOwnFailure() throws IOException {
        byte[] gif = Files.readAllBytes(DATA.resolve("gif/giflib-fire.gif"));
        Path missing = dir.resolve("missing.jpg");
        Path folder = Files.createDirectory(dir.resolve("folder.jpg"));
        Path gifNamedJpeg = write("animation.jpg", gif);
        Path empty = write("empty.jpg", new byte[0]);
        Path text = write("notes.jpg", "not a picture".getBytes(StandardCharsets.US_ASCII));
        Path cut = write("cut.jpg", Arrays.copyOf(ExifParserTest.NO_EXIF, 15)); // SOI and the frame header
        Path noExif = write("plain.jpg", ExifParserTest.NO_EXIF);
        Path refused = write("refused.jpg", refusedExif());
        Path camera = DATA.resolve("jpeg/rec-land-6.jpg");
        // The mark a rotation cut short leaves, with no record of one behind it.
        byte[] markedBytes = ExifParserTest.NO_EXIF.clone();
        markedBytes[1] = 0;
        Path marked = write("marked.jpg", markedBytes);

        Object[][] table = {
            // file, openForReading, openForRotation, open(path, true)
            {missing, "NoSuchFileException", "NoSuchFileException", "NoSuchFileException"},
            {folder, "NOT_REGULAR_FILE", "NOT_REGULAR_FILE", "NOT_REGULAR_FILE"},
            {gifNamedJpeg, "NOT_JPEG", "NOT_JPEG", "NOT_JPEG"},
            {empty, "NOT_JPEG", "NOT_JPEG", "NOT_JPEG"},
            {text, "NOT_JPEG", "NOT_JPEG", "NOT_JPEG"},
            {cut, "DAMAGED", "DAMAGED", "NO_EXIF"},
            {noExif, "open 320x200 no-exif", "open 320x200 no-exif", "NO_EXIF"},
            // The reader refuses the block; the header alone still gives the size.
            {refused, "open 320x200 no-exif", "open 320x200 no-exif", "DAMAGED"},
            {camera, "open 1200x1800 exif", "open 1200x1800 exif", "open 1200x1800 exif"},
        };
        for (Object[] row : table) {
            Path file = (Path) row[0];
            String name = file.getFileName().toString();
            assertEquals(row[1], outcome(READ, file), "openForReading " + name);
            assertEquals(row[2], outcome(ROTATE, file), "openForRotation " + name);
            assertEquals(row[3], outcome(LEGACY_READ_ONLY, file), "open(path, true) " + name);
        }
        assertTrue(Files.notExists(missing), "a missing file is never created");
        // A photo whose rotation was cut short before its record was begun: read as it is by
        // nobody, left as it is by every read, put right by the open for rotation.
        assertEquals("INTERRUPTED_ROTATION", outcome(READ, marked));
        assertEquals("INTERRUPTED_ROTATION", outcome(LEGACY_READ_ONLY, marked));
        JpegOpenException cutShort = assertThrows(JpegOpenException.class, () -> ExifParser.openForReading(marked));
        assertTrue(cutShort.getMessage().contains("openForRotation"), cutShort.getMessage());
        assertArrayEquals(markedBytes, Files.readAllBytes(marked), "a read wrote the file");
        assertEquals("open 320x200 no-exif", outcome(ROTATE, marked));
        assertArrayEquals(ExifParserTest.NO_EXIF, Files.readAllBytes(marked));
        JpegOpenException e = assertThrows(JpegOpenException.class, () -> ExifParser.openForReading(gifNamedJpeg));
        assertTrue(e.getMessage().contains("a GIF file"), e.getMessage());
        assertThrows(NoSuchFileException.class, () -> ExifParser.openForReading(""), "the empty path is no file");
        assertThrows(NullPointerException.class, () -> ExifParser.openForReading((String) null));
    }

    @Test
    void aPipeNamedLikeAPictureIsNotARegularFile() throws Exception {
        Path fifo = dir.resolve("pipe.jpg");
        Process mk = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
        Assumptions.assumeTrue(mk.waitFor() == 0, "mkfifo is not available");
        // A writer holds the pipe open with bytes in it, so that an open or a read of it
        // returns at once even where the library would block on an idle pipe.
        try (RandomAccessFile writer = new RandomAccessFile(fifo.toFile(), "rw")) {
            writer.write(new byte[256]);
            assertTimeoutPreemptively(Duration.ofSeconds(20), () -> {
                assertEquals("NOT_REGULAR_FILE", outcome(READ, fifo));
                assertEquals("NOT_REGULAR_FILE", outcome(ROTATE, fifo));
            });
        }
    }

    @Test
    void aJpegWithoutExifGivesItsSizeThroughEveryForm() throws IOException {
        Path real = DATA.resolve("rotate/cjpeg-baseline.jpg"); // cjpeg's output: JFIF, no EXIF
        assertEquals("NO_EXIF", outcome(LEGACY_READ_ONLY, real));
        List<ExifParser> opened = new ArrayList<>();
        try (FileInputStream in = new FileInputStream(real.toFile())) {
            opened.add(ExifParser.openForReading(real.toString()));
            opened.add(ExifParser.openForReading(real));
            opened.add(ExifParser.openForReading(real.toFile()));
            opened.add(ExifParser.openForReading(in.getFD()));
            for (ExifParser p : opened) {
                assertEquals(100, p.width());
                assertEquals(75, p.height());
                assertEquals(0, p.degrees());
                assertFalse(p.hasExif());
                assertFalse(p.isOpenForRotation());
                assertTrue(p.tags().isEmpty());
                assertEquals(null, p.getString(ExifTag.MAKE));
            }
            assertEquals(0, in.getChannel().position(), "the caller's descriptor is where it was");
        } finally {
            for (ExifParser p : opened) p.close();
        }
    }

    /** The open flags of the descriptors this process holds on `file`, from /proc. */
    static List<Integer> openFlags(Path file) throws IOException {
        Path fds = Paths.get("/proc/self/fd");
        Assumptions.assumeTrue(Files.isDirectory(Paths.get("/proc/self/fdinfo")), "no /proc/self/fdinfo here");
        List<Integer> flags = new ArrayList<>();
        Path real = file.toRealPath();
        try (Stream<Path> s = Files.list(fds)) {
            for (Path fd : (Iterable<Path>) s::iterator) {
                Path target;
                try {
                    target = Files.readSymbolicLink(fd);
                } catch (IOException e) {
                    continue; // the listing's own descriptor, closed by now
                }
                if (!target.equals(real)) continue;
                for (String line : Files.readAllLines(Paths.get("/proc/self/fdinfo", fd.getFileName().toString()))) {
                    if (line.startsWith("flags:")) flags.add(Integer.parseInt(line.substring(6).trim(), 8));
                }
            }
        }
        return flags;
    }

    @Test
    void readingNeverOpensThePhotoForWriting() throws IOException {
        Path plain = write("plain.jpg", ExifParserTest.NO_EXIF);
        Path camera = Files.copy(DATA.resolve("jpeg/rec-land-6.jpg"), dir.resolve("camera.jpg"));
        for (Path file : new Path[] {plain, camera}) {
            byte[] before = Files.readAllBytes(file);
            try (ExifParser p = ExifParser.openForReading(file)) {
                List<Integer> flags = openFlags(file);
                assertEquals(1, flags.size(), "one descriptor on " + file);
                assertEquals(0, flags.get(0) & 3, "opened O_RDONLY: " + file);
                assertFalse(p.setDegrees(180), "a parser opened for reading does not rotate");
            }
            assertArrayEquals(before, Files.readAllBytes(file));
            try (ExifParser p = ExifParser.openForRotation(file)) {
                assertEquals(2, openFlags(file).get(0) & 3, "opened O_RDWR for rotation: " + file);
                assertTrue(p.isOpenForRotation());
            }
        }
    }

    @Test
    void aMarkedFileIsNotWrittenThroughAReadersDescriptorButByTheOpenForRotation() throws IOException {
        byte[] markedBytes = ExifParserTest.NO_EXIF.clone();
        markedBytes[1] = 0;
        Path marked = write("marked.jpg", markedBytes);
        try (RandomAccessFile rw = new RandomAccessFile(marked.toFile(), "rw")) {
            rw.seek(5);
            JpegOpenException e = assertThrows(JpegOpenException.class, () -> ExifParser.openForReading(rw.getFD()));
            assertEquals(Problem.INTERRUPTED_ROTATION, e.problem());
            assertTrue(e.getMessage().contains("openForRotation"), e.getMessage());
            assertEquals(5, rw.getFilePointer(), "the caller's file position");
            assertArrayEquals(markedBytes, Files.readAllBytes(marked), "a read wrote the file");
            try (ExifParser p = ExifParser.openForRotation(rw.getFD())) {
                assertEquals(320, p.width());
            }
        }
        assertArrayEquals(ExifParserTest.NO_EXIF, Files.readAllBytes(marked), "the open for rotation puts it right");
        // FF 00 before anything but a segment is no photo a rotation left.
        byte[] zeros = new byte[128];
        zeros[0] = (byte) 0xFF;
        JpegOpenException e = assertThrows(JpegOpenException.class,
                () -> ExifParser.openForReading(write("zeros.jpg", zeros)));
        assertEquals(Problem.NOT_JPEG, e.problem());
    }

    /** Runs OtherUserProbe with `ops` as the unprivileged user "nobody"; its output lines. */
    static List<String> asOtherUser(List<String> ops) throws Exception {
        Path classes = Paths.get(OtherUserProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Path jar = Paths.get(ExifParser.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        List<String> cmd = new ArrayList<>(Arrays.asList("setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups", java, "-Dkorvane.library=" + System.getProperty("korvane.library"),
                "-cp", classes + ":" + jar, OtherUserProbe.class.getName()));
        cmd.addAll(ops);
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out;
        try (InputStream in = p.getInputStream()) {
            out = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        assertEquals(0, p.waitFor(), "the probe failed:\n" + out);
        return Arrays.asList(out.trim().split("\n"));
    }

    @Test
    void noPermissionIsAccessDenied() throws Exception {
        // Root reads and writes whatever the mode says, so the opens run in a child JVM as
        // "nobody" (setpriv), over files in a folder that user may pass through.
        Path shared = Files.createTempDirectory("korvane-permissions");
        try {
            Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path photo = DATA.resolve("jpeg/rec-land-6.jpg");
            Path unreadable = Files.copy(photo, shared.resolve("unreadable.jpg"));
            Path readOnly = Files.copy(photo, shared.resolve("read-only.jpg"));
            Path closed = Files.createDirectory(shared.resolve("closed"));
            Path inside = Files.copy(photo, closed.resolve("inside.jpg"));
            Files.setPosixFilePermissions(unreadable, PosixFilePermissions.fromString("---------"));
            Files.setPosixFilePermissions(readOnly, PosixFilePermissions.fromString("r--r--r--"));
            Files.setPosixFilePermissions(closed, PosixFilePermissions.fromString("---------"));
            boolean root = Files.isReadable(unreadable);
            Assumptions.assumeTrue(!root || Files.isExecutable(Paths.get("/usr/bin/setpriv")),
                    "running as root without setpriv: no way to lose the right to read here");
            List<String> ops = Arrays.asList("read:" + unreadable, "rotate:" + readOnly, "read:" + readOnly,
                    "pictures:" + closed, "folders:" + closed, "time:" + inside, "read:" + inside);
            List<String> want = Arrays.asList("AccessDeniedException", "AccessDeniedException", "OK",
                    "AccessDeniedException", "AccessDeniedException", "AccessDeniedException",
                    "AccessDeniedException");
            assertEquals(want, asOtherUser(ops), "for " + ops);
        } finally {
            try (Stream<Path> s = Files.walk(shared)) {
                for (Path p : (Iterable<Path>) s::iterator) {
                    if (Files.isDirectory(p)) Files.setPosixFilePermissions(p, PosixFilePermissions.fromString("rwx------"));
                }
            }
            try (Stream<Path> s = Files.walk(shared)) {
                for (Path p : (Iterable<Path>) s.sorted(Comparator.reverseOrder())::iterator) Files.delete(p);
            }
        }
    }

    @Test
    void noDescriptorLeftIsSaidSo() throws IOException {
        Path photo = DATA.resolve("jpeg/rec-land-6.jpg");
        Path gif = DATA.resolve("gif/giflib-fire.gif");
        // Every class the failure needs is loaded first: with no descriptor left, loading
        // one from the class folder would fail for that reason instead.
        assertEquals("NOT_JPEG", outcome(READ, gif));
        assertEquals("NoSuchFileException", outcome(READ, dir.resolve("missing.jpg")));
        Problem[] problems = Problem.values();
        assertTrue(problems.length > 0);
        List<FileChannel> hog = new ArrayList<>();
        String have;
        try {
            Path devNull = Paths.get("/dev/null");
            while (true) {
                try {
                    hog.add(FileChannel.open(devNull, StandardOpenOption.READ));
                } catch (FileSystemException e) {
                    break;
                }
                if (hog.size() > 1_000_000) fail("the descriptor limit was never reached");
            }
            have = outcome(READ, photo) + " / " + outcome(ROTATE, photo);
        } finally {
            for (FileChannel c : hog) c.close();
        }
        assertEquals("NO_DESCRIPTOR_LEFT / NO_DESCRIPTOR_LEFT", have);
        assertEquals("open 1200x1800 exif", outcome(READ, photo), "opens again once descriptors are free");
    }

    /** The corpus's JPEG records, or none (the test then skips) where the corpus is absent. */
    @SuppressWarnings("unchecked")
    static List<Map<?, ?>> corpusRecords() throws IOException {
        Path ref = CORPUS.resolve("reference.json");
        Assumptions.assumeTrue(Files.isRegularFile(ref), "the shared corpus is not beside the checkout");
        return (List<Map<?, ?>>) ((Map<?, ?>) TagValuesTest.Json.parse(Files.readString(ref))).get("jpeg");
    }

    @Test
    void everyCorpusJpegOpensForReadingOrSaysWhy() throws IOException {
        int withoutExif = 0;
        List<String> wrong = new ArrayList<>();
        for (Map<?, ?> rec : corpusRecords()) {
            Path file = CORPUS.resolve((String) rec.get("file"));
            Object width = rec.get("width"), height = rec.get("height");
            try (ExifParser p = ExifParser.openForReading(file)) {
                if (!p.hasExif()) withoutExif++;
                // exiftool's size from the frame header; the library takes the last one.
                if (width != null && ((Double) width).intValue() != p.width()
                        || height != null && ((Double) height).intValue() != p.height()) {
                    wrong.add(file.getFileName() + " " + p.width() + "x" + p.height() + " against " + width + "x" + height);
                }
            } catch (JpegOpenException e) {
                assertNotNull(e.problem());
                if (e.problem() != Problem.NOT_JPEG && e.problem() != Problem.DAMAGED) {
                    wrong.add(file.getFileName() + ": " + e.getMessage());
                }
            }
        }
        assertEquals(new ArrayList<String>(), wrong);
        assertTrue(withoutExif >= 20, "JPEGs without EXIF opened for their size: " + withoutExif);
    }
}
