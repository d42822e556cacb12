package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Rotating JPEGs on disk through the natives, as the gallery does: the file then holds the
 * new orientation for independent readers (exiftool), decodes to the same pixels (djpeg),
 * and reads every tag as before; a handle that may not write leaves the file as it was.
 */
class RotationTest {
    static final Path DATA = Paths.get(System.getProperty("korvane.testdata"), "rotate");
    static final Path CORPUS = Paths.get(System.getProperty("korvane.corpus", ""), "jpeg");

    @TempDir Path tmp;

    /** The four roads, one real file each (see tests/data/rotate/ATTRIBUTION.md). */
    static Stream<Arguments> roads() {
        return Stream.of(
                Arguments.of("hopper-o3.jpg", "in place", 0),
                // IFD0 written anew after the block, 10 and 11 entries with Orientation; the
                // first one's IFD1 (6 entries) copied after it.
                Arguments.of("nintendo-3ds.jpg", "rebuilt, thumbnail kept", 204),
                Arguments.of("gps-odd.jpg", "rebuilt, GPS directory", 138),
                Arguments.of("cjpeg-baseline.jpg", "no EXIF: a segment inserted", 36));
    }

    Path copy(Path source) throws IOException {
        Path p = tmp.resolve(source.getFileName().toString());
        Files.copy(source, p);
        return p;
    }

    /**
     * Every tag value the natives give, by list and number; rationals also as triples. Not
     * Orientation, which the rotation changes.
     */
    static Map<String, Object> everyValue(int handle) {
        Map<String, Object> out = new TreeMap<>();
        for (boolean gps : new boolean[] {false, true}) {
            for (int tag = 0; tag <= 0xFFFF; ++tag) {
                Object v = ExifParser.jniGetValue(handle, tag, gps);
                if (v == null || (!gps && tag == ExifTags.ORIENTATION)) continue;
                String key = (gps ? "gps " : "") + tag;
                out.put(key, v instanceof byte[] ? Arrays.toString((byte[]) v) : v);
                double[] triple = ExifParser.jniGet3RealValue(handle, tag, gps);
                if (triple != null) out.put(key + " triple", Arrays.toString(triple));
            }
        }
        return out;
    }

    static boolean have(String tool) {
        try {
            Process p = new ProcessBuilder("sh", "-c", "command -v " + tool).start();
            p.getInputStream().readAllBytes();
            return p.waitFor() == 0;
        } catch (IOException | InterruptedException e) {
            return false;
        }
    }

    /** A command's standard output; its error output is thrown away. */
    static byte[] run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (InputStream in = p.getInputStream()) {
            in.transferTo(out);
        }
        p.waitFor();
        return out.toByteArray();
    }

    /** The Orientation exiftool reads: the one a viewer applies. */
    static String exiftoolOrientation(Path file) throws IOException, InterruptedException {
        return new String(run("exiftool", "-n", "-s3", "-Orientation", file.toString()),
                        StandardCharsets.US_ASCII)
                .trim();
    }

    static byte[] pixels(Path file) throws IOException, InterruptedException {
        return run("djpeg", "-pnm", file.toString());
    }

    static int orientationFor(int degrees) {
        switch (degrees) {
            case 90: return 6;
            case 180: return 3;
            case 270: return 8;
            default: return 1;
        }
    }

    /**
     * Rotates {@code file} by each of {@code degrees} in turn on one handle, checking after
     * every call what an independent reader sees, then once more after a new open. The
     * first call grows the file by {@code growth} bytes (-1: by whatever it needs); the
     * later ones leave its length.
     */
    void rotateAndCheck(Path file, int growth, int... degrees) throws Exception {
        rotateAndCheck(file, have("exiftool") && have("djpeg"), growth, degrees);
    }

    /** As above; {@code tools} false leaves exiftool and djpeg to the caller. */
    void rotateAndCheck(Path file, boolean tools, int growth, int... degrees) throws Exception {
        byte[] before = Files.readAllBytes(file);
        byte[] pixelsBefore = tools ? pixels(file) : null;
        int handle = ExifParser.jniOpen(file.toString(), false);
        assertNotEquals(0, handle, "a read-write open");
        Map<String, Object> values = everyValue(handle);
        byte[] thumbnail = ExifParser.jniGetThumbnail(handle);
        long length = growth < 0 ? -1 : before.length + growth;
        try {
            for (int d : degrees) {
                assertTrue(ExifParser.jniSetDegrees(handle, d), "jniSetDegrees(" + d + ")");
                assertEquals(d, ExifParser.jniGetDegrees(handle));
                if (length < 0) length = Files.size(file);
                assertEquals(length, Files.size(file), "file length after jniSetDegrees(" + d + ")");
                assertEquals(values, everyValue(handle), "values read from the held block");
                if (tools) {
                    assertEquals(Integer.toString(orientationFor(d)), exiftoolOrientation(file));
                    assertArrayEquals(pixelsBefore, pixels(file), "djpeg decodes other pixels");
                }
            }
        } finally {
            ExifParser.jniClose(handle);
        }
        int last = degrees[degrees.length - 1];
        int again = ExifParser.jniOpen(file.toString(), true);
        assertNotEquals(0, again, "the file holds an EXIF block now");
        try {
            assertEquals(last, ExifParser.jniGetDegrees(again));
            assertEquals(values, everyValue(again), "values read from the file");
            byte[] after = ExifParser.jniGetThumbnail(again);
            assertArrayEquals(thumbnail, after, "the thumbnail changed");
        } finally {
            ExifParser.jniClose(again);
        }
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("roads")
    void rotatesByEachRoad(String name, String road, int growth) throws Exception {
        Path file = copy(DATA.resolve(name));
        rotateAndCheck(file, growth, 90, 180, 270);
        // A new handle on the rotated file: its block now has an Orientation entry.
        long length = Files.size(file);
        int handle = ExifParser.jniOpen(file.toString(), false);
        assertTrue(ExifParser.jniSetDegrees(handle, -90));
        ExifParser.jniClose(handle);
        assertEquals(length, Files.size(file));
        if (name.startsWith("nintendo")) {
            try (ExifParser jpeg = ExifParser.open(file.toString(), true)) {
                assertNotNull(jpeg.thumbnail(), "the thumbnail fits the block and is kept");
            }
        }
    }

    /**
     * A mirrored photo reads as its flip and its turn, and keeps the flip through every
     * rotation: {stored orientation, degrees read}; then each rotation's stored value.
     */
    @ParameterizedTest(name = "orientation {0}")
    @MethodSource("mirrored")
    void mirroredPhotosKeepTheirFlip(int stored, int degrees) throws Exception {
        Path source = CORPUS.resolve("hopper-o" + stored + ".jpg");
        Assumptions.assumeTrue(Files.isRegularFile(source), "no corpus file " + source);
        Path file = copy(source);
        try (ExifParser jpeg = ExifParser.open(file.toString(), false)) {
            assertEquals(stored, jpeg.orientation());
            assertTrue(jpeg.isFlipped());
            assertEquals(degrees, jpeg.degrees());
            // {degrees asked, stored, degrees read}
            int[][] cases = {{90, 7, 90}, {180, 4, 180}, {270, 5, 270}, {0, 2, 0}, {-90, 5, 270}, {45, 2, 0}};
            for (int[] c : cases) {
                assertTrue(jpeg.setDegrees(c[0]), "setDegrees(" + c[0] + ")");
                assertEquals(c[1], jpeg.orientation(), "stored after setDegrees(" + c[0] + ")");
                assertTrue(jpeg.isFlipped());
                if (have("exiftool")) assertEquals(Integer.toString(c[1]), exiftoolOrientation(file));
                try (ExifParser reread = ExifParser.open(file.toString(), true)) {
                    assertEquals(c[1], reread.orientation(), "read back");
                    assertEquals(c[2], reread.degrees());
                }
            }
        }
    }

    static Stream<Arguments> mirrored() {
        return Stream.of(Arguments.of(2, 0), Arguments.of(7, 90), Arguments.of(4, 180), Arguments.of(5, 270));
    }

    @Test
    void plainPhotosAreNotFlipped() throws Exception {
        try (ExifParser jpeg = ExifParser.open(DATA.resolve("hopper-o3.jpg").toString(), true)) {
            assertEquals(3, jpeg.orientation());
            assertFalse(jpeg.isFlipped());
        }
        try (ExifParser jpeg = ExifParser.open(DATA.resolve("cjpeg-baseline.jpg").toString(), false)) {
            assertEquals(0, jpeg.orientation(), "no EXIF block");
            assertFalse(jpeg.isFlipped());
        }
    }

    @Test
    void degreesAreNormalisedAsTheGalleryPassesThem() throws Exception {
        Path file = copy(DATA.resolve("hopper-o3.jpg"));
        int handle = ExifParser.jniOpen(file.toString(), false);
        assertNotEquals(0, handle);
        try {
            int[][] cases = {{0, 0}, {90, 90}, {450, 90}, {-90, 270}, {-180, 180}, {-270, 90},
                             {-360, 0}, {-450, 0}, {45, 0}, {720, 0}, {810, 90}};
            for (int[] c : cases) {
                assertTrue(ExifParser.jniSetDegrees(handle, c[0]));
                assertEquals(c[1], ExifParser.jniGetDegrees(handle), "degrees " + c[0]);
                try (ExifParser reread = ExifParser.open(file.toString(), true)) {
                    assertEquals(c[1], reread.degrees(), "read back, degrees " + c[0]);
                }
            }
        } finally {
            ExifParser.jniClose(handle);
        }
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("roads")
    void handlesThatMayNotWriteLeaveTheFile(String name, String road, int growth) throws Exception {
        Path file = copy(DATA.resolve(name));
        byte[] before = Files.readAllBytes(file);
        // Read-only by request (the open needs an EXIF block to succeed).
        int readOnly = ExifParser.jniOpen(file.toString(), true);
        if (readOnly != 0) {
            assertFalse(ExifParser.jniSetDegrees(readOnly, 90));
            ExifParser.jniClose(readOnly);
        }
        // A read-write walk over a descriptor the caller opened for reading only.
        try (FileInputStream in = new FileInputStream(file.toFile())) {
            int handle = ExifParser.jniOpenFD(in.getFD(), false);
            assertNotEquals(0, handle);
            assertFalse(ExifParser.jniSetDegrees(handle, 90));
            ExifParser.jniClose(handle);
        }
        assertArrayEquals(before, Files.readAllBytes(file));
        // The same descriptor route, opened for writing, does write.
        try (RandomAccessFile rw = new RandomAccessFile(file.toFile(), "rw")) {
            int handle = ExifParser.jniOpenFD(rw.getFD(), false);
            assertTrue(ExifParser.jniSetDegrees(handle, 90));
            ExifParser.jniClose(handle);
        }
        assertEquals(before.length + growth, Files.size(file));
    }

    @Test
    void deadHandlesWriteNothing() throws Exception {
        assertFalse(ExifParser.jniSetDegrees(0, 90));
        Path file = copy(DATA.resolve("hopper-o3.jpg"));
        byte[] before = Files.readAllBytes(file);
        int handle = ExifParser.jniOpen(file.toString(), false);
        ExifParser.jniClose(handle);
        assertFalse(ExifParser.jniSetDegrees(handle, 90));
        assertArrayEquals(before, Files.readAllBytes(file));
    }

    /**
     * Refused, and left as they were: a value of IFD0 past the block's end, where the EXIF
     * goes on in a second APP1 (a new IFD0 after the block would be read as that value); a
     * pointer back to IFD0 (it would name the old one, read as another directory); an EXIF
     * block the reader refuses (a new one in front would hide it).
     */
    static final List<String> REFUSED = Arrays.asList("two-exif.jpg", "kodak-proback-loop.jpg",
            "exif-bad-bom.jpg", "exif-bad-ifd0.jpg", "its-badmagic.jpg", "its-badmagic-small.jpg");

    /** Every corpus JPEG that opens for writing, rotated twice on one handle. */
    @Test
    void corpusRoundTrips() throws Exception {
        Assumptions.assumeTrue(Files.isDirectory(CORPUS), "no corpus at " + CORPUS);
        List<Path> files;
        try (Stream<Path> s = Files.list(CORPUS)) {
            files = s.filter(p -> p.toString().endsWith(".jpg")).sorted().collect(Collectors.toList());
        }
        boolean tools = have("exiftool") && have("djpeg");
        List<String> rotated = new ArrayList<>(), mirrored = new ArrayList<>();
        for (Path source : files) {
            Path file = copy(source);
            int rw = ExifParser.jniOpen(file.toString(), false);
            if (rw == 0) {
                Files.delete(file);
                continue;
            }
            Object stored = ExifParser.jniGetValue(rw, ExifTags.ORIENTATION, false);
            if (REFUSED.contains(source.getFileName().toString())) {
                byte[] before = Files.readAllBytes(file);
                assertFalse(ExifParser.jniSetDegrees(rw, 90), source.getFileName() + " is refused");
                ExifParser.jniClose(rw);
                assertArrayEquals(before, Files.readAllBytes(file));
                continue;
            }
            ExifParser.jniClose(rw);
            if (Arrays.asList(2, 4, 5, 7).contains(stored)) {
                mirrored.add(source.getFileName().toString());
            }
            try {
                rotateAndCheck(file, false, -1, 270, 90);
                if (tools) assertArrayEquals(pixels(source), pixels(file), "djpeg decodes other pixels");
            } catch (AssertionError e) {
                throw new AssertionError(source.getFileName() + ": " + e.getMessage(), e);
            }
            rotated.add(source.getFileName().toString());
        }
        assertTrue(rotated.size() > 80, "rotated " + rotated.size());
        if (!tools) return;
        assertEquals(8, mirrored.size(), "mirrored corpus files " + mirrored);
        // One exiftool run over all of them: each now reads orientation 6 (90 degrees), or 7
        // where it was mirrored.
        String table = new String(run("exiftool", "-q", "-q", "-T", "-n", "-FileName", "-Orientation",
                        "-ext", "jpg", tmp.toString()), StandardCharsets.UTF_8);
        Map<String, String> read = new TreeMap<>();
        for (String line : table.split("\n")) {
            String[] f = line.split("\t");
            if (f.length == 2) read.put(f[0], f[1].trim());
        }
        for (String name : rotated) {
            assertEquals(mirrored.contains(name) ? "7" : "6", read.get(name), name + ": exiftool's Orientation");
        }
    }
}
