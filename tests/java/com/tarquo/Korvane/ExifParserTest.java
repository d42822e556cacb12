package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Opening JPEGs through the natives as the gallery does: by path and by descriptor. */
class ExifParserTest {
    static final Path DATA = Paths.get(System.getProperty("korvane.testdata"), "jpeg");

    /** SOI, a frame header of 320 x 200, SOS: a read-write open succeeds, read-only finds no EXIF. */
    static final byte[] NO_EXIF = {
        (byte) 0xFF, (byte) 0xD8,
        (byte) 0xFF, (byte) 0xC0, 0, 11, 8, 0, (byte) 200, 1, 64, 1, 1, 0x11, 0,
        (byte) 0xFF, (byte) 0xDA, 0, 8, 1, 1, 0, 0, 63, 0,
        0x12, 0x34, (byte) 0xFF, (byte) 0xD9,
    };

    static Stream<Arguments> orientations() {
        return Stream.of(
                Arguments.of("rec-land-0.jpg", 1800, 1200, 0),
                Arguments.of("rec-land-3.jpg", 1800, 1200, 180),
                Arguments.of("rec-land-6.jpg", 1200, 1800, 90),
                Arguments.of("rec-land-8.jpg", 1200, 1800, 270));
    }

    @ParameterizedTest
    @MethodSource("orientations")
    void opensByPathBothWays(String name, int width, int height, int degrees) throws IOException {
        for (boolean readOnly : new boolean[] {true, false}) {
            try (ExifParser jpeg = ExifParser.open(DATA.resolve(name).toString(), readOnly)) {
                assertEquals(width, jpeg.width(), "width");
                assertEquals(height, jpeg.height(), "height");
                assertEquals(degrees, jpeg.degrees(), "degrees");
                long size = ExifParser.jniGetImageSize(jpeg.handle());
                assertEquals(((long) height << 32) | width, size);
            }
        }
    }

    @ParameterizedTest
    @MethodSource("orientations")
    void opensByDescriptorAndLeavesTheCallersOwn(String name, int width, int height, int degrees)
            throws IOException {
        try (FileInputStream in = new FileInputStream(DATA.resolve(name).toFile())) {
            int handle = ExifParser.jniOpenFD(in.getFD(), true);
            assertNotEquals(0, handle);
            assertEquals(degrees, ExifParser.jniGetDegrees(handle));
            assertEquals(width, (int) ExifParser.jniGetImageSize(handle));
            ExifParser.jniClose(handle);
            // The parser closed its duplicate only: the stream still reads.
            assertTrue(in.getFD().valid());
            in.getChannel().position(0);
            assertEquals(0xFF, in.read());
        }
    }

    @Test
    void failureValuesForDeadHandles() throws IOException {
        int handle = ExifParser.jniOpen(DATA.resolve("rec-land-6.jpg").toString(), true);
        assertNotEquals(0, handle);
        ExifParser.jniClose(handle);
        for (int dead : new int[] {0, handle, 12345, -1, Integer.MIN_VALUE, handle + 1}) {
            assertEquals(0L, ExifParser.jniGetImageSize(dead), "size of " + dead);
            assertEquals(0, ExifParser.jniGetDegrees(dead), "degrees of " + dead);
            ExifParser.jniClose(dead); // nothing happens, twice over
        }
        // A new parser does not answer to the closed number.
        int next = ExifParser.jniOpen(DATA.resolve("rec-land-3.jpg").toString(), true);
        assertNotEquals(handle, next);
        assertEquals(0, ExifParser.jniGetDegrees(handle));
        assertEquals(180, ExifParser.jniGetDegrees(next));
        ExifParser.jniClose(next);
    }

    @Test
    void openFailures(@TempDir Path dir) throws IOException {
        Path noExif = dir.resolve("plain.jpg");
        Files.write(noExif, NO_EXIF);
        Path text = dir.resolve("notes.jpg");
        Files.write(text, "not a picture".getBytes("UTF-8"));

        assertEquals(0, ExifParser.jniOpen(null, true));
        assertEquals(0, ExifParser.jniOpenFD(null, true));
        assertEquals(0, ExifParser.jniOpen(dir.resolve("missing.jpg").toString(), false));
        assertTrue(Files.notExists(dir.resolve("missing.jpg")), "a missing file is never created");
        assertEquals(0, ExifParser.jniOpen(text.toString(), true));
        assertEquals(0, ExifParser.jniOpen(noExif.toString(), true), "read-only needs an EXIF block");
        assertThrows(IOException.class, () -> ExifParser.open(noExif.toString(), true));

        try (ExifParser rw = ExifParser.open(noExif.toString(), false)) {
            assertEquals(320, rw.width());
            assertEquals(200, rw.height());
            assertEquals(0, rw.degrees());
        }
    }

    @Test
    void readWriteOpenOfAReadOnlyDescriptorStillReads(@TempDir Path dir) throws IOException {
        Path copy = dir.resolve("copy.jpg");
        Files.copy(DATA.resolve("rec-land-8.jpg"), copy);
        try (RandomAccessFile file = new RandomAccessFile(copy.toFile(), "r")) {
            int handle = ExifParser.jniOpenFD(file.getFD(), false);
            assertNotEquals(0, handle);
            assertEquals(270, ExifParser.jniGetDegrees(handle));
            ExifParser.jniClose(handle);
        }
    }

    @Test
    void pathsBeyondTheBasicPlaneOpen(@TempDir Path dir) throws IOException {
        // An emoji is two UTF-16 units, which JNI hands over as two 3-byte halves.
        Path emoji = dir.resolve("holiday \uD83C\uDFD6\uFE0F é.jpg");
        Files.copy(DATA.resolve("rec-land-6.jpg"), emoji);
        try (ExifParser jpeg = ExifParser.open(emoji.toString(), true)) {
            assertEquals(90, jpeg.degrees());
        }
    }

    @Test
    void truncatedAndFlippedFilesGiveHandlesOrZero(@TempDir Path dir) throws IOException {
        byte[] whole = Files.readAllBytes(DATA.resolve("rec-land-6.jpg"));
        Path cut = dir.resolve("cut.jpg");
        java.util.Random random = new java.util.Random(7);
        for (int n = 0; n < 20000; n += n < 400 ? 1 : 97) {
            byte[] bytes = java.util.Arrays.copyOf(whole, n);
            if (n % 2 == 1 && n > 2) bytes[2 + random.nextInt(n - 2)] ^= (byte) (1 << random.nextInt(8));
            Files.write(cut, bytes);
            for (boolean readOnly : new boolean[] {true, false}) {
                int h = ExifParser.jniOpen(cut.toString(), readOnly);
                int d = ExifParser.jniGetDegrees(h);
                assertTrue(d == 0 || d == 90 || d == 180 || d == 270, "degrees " + d);
                ExifParser.jniGetImageSize(h);
                ExifParser.jniClose(h);
            }
        }
    }

    @Test
    void readersOnManyThreadsAtOnce() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int i = 0; i < 400; i++) {
                String name = "rec-land-" + new int[] {0, 3, 6, 8}[i % 4] + ".jpg";
                results.add(pool.submit(() -> {
                    int h = ExifParser.jniOpen(DATA.resolve(name).toString(), true);
                    int d = ExifParser.jniGetDegrees(h);
                    ExifParser.jniClose(h);
                    return d;
                }));
            }
            int[] want = {0, 180, 90, 270};
            for (int i = 0; i < results.size(); i++) assertEquals(want[i % 4], results.get(i).get());
        } finally {
            pool.shutdown();
        }
    }
}
