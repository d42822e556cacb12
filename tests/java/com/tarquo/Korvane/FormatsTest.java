package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * HEIF, AVIF, WebP and PNG files through the wrapper, by path and by descriptor, against
 * what independent tools read from the same files (reference-formats.json beside the
 * corpus): size, rotation, camera, date, position and thumbnail.
 */
class FormatsTest {
    static final Path CORPUS = Paths.get(System.getProperty("korvane.corpus"));

    interface Opener {
        ExifParser open(Path file) throws IOException;
    }

    static ExifParser byDescriptor(Path file) throws IOException {
        try (FileInputStream in = new FileInputStream(file.toFile())) {
            return ExifParser.openForReading(in.getFD());
        }
    }

    static Stream<Arguments> files() throws IOException {
        Path ref = CORPUS.resolve("reference-formats.json");
        Assumptions.assumeTrue(Files.isRegularFile(ref), "no corpus reference at " + ref);
        Map<?, ?> root = (Map<?, ?>) TagValuesTest.Json.parse(new String(Files.readAllBytes(ref), StandardCharsets.UTF_8));
        List<Arguments> out = new ArrayList<>();
        for (Object o : (List<?>) root.get("files")) {
            Map<?, ?> rec = (Map<?, ?>) o;
            String name = (String) rec.get("file");
            out.add(Arguments.of(name + " by path", rec, (Opener) ExifParser::openForReading));
            out.add(Arguments.of(name + " by descriptor", rec, (Opener) FormatsTest::byDescriptor));
        }
        return out.stream();
    }

    static Integer integer(Object v) {
        return v == null ? null : ((Double) v).intValue();
    }

    static String trimmed(Object v) {
        return v == null ? null : ((String) v).replaceAll(" +$", "");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("files")
    void valuesEqualTheReference(String name, Map<?, ?> rec, Opener opener) throws IOException {
        String format = (String) rec.get("format");
        if (format.equals("heif") || format.equals("avif")) {
        }
        Path file = CORPUS.resolve((String) rec.get("file"));
        boolean intact = Boolean.TRUE.equals(rec.get("intact"));
        ExifParser opened;
        try {
            opened = opener.open(file);
        } catch (JpegOpenException e) {
            // Damaged files may be refused, each with its reason; whole ones never.
            if (intact) fail("a file every tool reads was refused: " + e.getMessage());
            assertNotNull(e.problem());
            return;
        }
        try (ExifParser p = opened) {
            assertEquals(ImageFormat.valueOf(format.toUpperCase(java.util.Locale.ROOT)), p.format(), "format");
            if (rec.get("width") != null) {
                assertEquals(integer(rec.get("width")).intValue(), p.width(), "width");
                assertEquals(integer(rec.get("height")).intValue(), p.height(), "height");
            }
            // Damaged files that open must give the size the tools read; their values are
            // what each tool made of the damage, not a rule.
            if (!intact) return;
            String container = (String) rec.get("exif_container");
            if (container != null && container.matches("(zTXt|iTXt) chunk.*")) {
                // The old text-chunk form is read from a tEXt chunk only: compressed in a
                // zTXt (or iTXt) chunk, the file opens with its size and no EXIF values.
                assertEquals(0, p.degrees(), "rotation from a text chunk");
                assertFalse(p.hasExif(), "values from a text chunk");
                return;
            }
            assertEquals(integer(rec.get("rotation")).intValue(), p.degrees(), "degrees");
            assertEquals(trimmed(rec.get("make")), p.getString(ExifTags.MAKE, false), "Make");
            assertEquals(trimmed(rec.get("model")), p.getString(ExifTags.MODEL, false), "Model");
            assertEquals(trimmed(rec.get("datetime_original")), p.getString(ExifTags.DATE_TIME_ORIGINAL, false),
                    "DateTimeOriginal");
            checkCoordinate(rec.get("gps_latitude"), rec.get("gps_latitude_rationals"), p.latitude(), "latitude");
            checkCoordinate(rec.get("gps_longitude"), rec.get("gps_longitude_rationals"), p.longitude(), "longitude");
            Map<?, ?> thumb = (Map<?, ?>) rec.get("thumbnail");
            byte[] have = p.thumbnail();
            if (thumb == null) {
                assertNull(have, "thumbnail where exiftool found none");
            } else {
                assertNotNull(have, "thumbnail");
                assertEquals(integer(thumb.get("length")).intValue(), have.length, "thumbnail length");
                assertEquals(thumb.get("sha256"), TagValuesTest.sha256(have), "thumbnail bytes");
            }
            assertEquals(rec.get("exif") == Boolean.TRUE, p.hasExif(), "hasExif");
        }
    }

    static void checkCoordinate(Object want, Object rationals, Double have, String which) {
        if (want != null) {
            assertNotNull(have, which);
            assertEquals((Double) want, have, 1e-9, which);
        } else if (rationals == null) {
            assertNull(have, which + ": the file holds none");
        }
        // Stored rationals with no decimal: a zero denominator, read by the library's own
        // rule (see TagValuesTest), not by exiftool's.
    }

    /** SOI, an APP1 of one big-endian IFD0 entry (Orientation 7), a frame header, SOS. */
    static final byte[] TINY_JPEG_O7 = bytes(
            0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
            0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0,
            0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0,
            0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0, 0, 0, 0xFF, 0xD9);

    static byte[] bytes(int... v) {
        byte[] b = new byte[v.length];
        for (int i = 0; i < v.length; i++) b[i] = (byte) v[i];
        return b;
    }

    @TempDir Path dir;

    /**
     * A rotation is a JPEG's only: on a WebP or PNG opened for rotation, by path or by
     * descriptor, setDegrees says false and the file keeps every byte.
     */
    @Test
    void setDegreesOnOtherFormatsWritesNothing() throws IOException {
        List<Path> files = new ArrayList<>();
        for (String name : new String[] {"webp/pil-hopper-o6.webp", "webp/mx-vp8l.webp", "png/mx-exif-after-idat.png"}) {
            Path src = CORPUS.resolve(name);
            Assumptions.assumeTrue(Files.isRegularFile(src), "no corpus file " + src);
            files.add(Files.copy(src, dir.resolve(src.getFileName())));
        }
        for (Path f : files) {
            byte[] before = Files.readAllBytes(f);
            try (ExifParser p = ExifParser.openForRotation(f)) {
                int degrees = p.degrees();
                assertFalse(p.setDegrees(270), f + " by path");
                assertEquals(degrees, p.degrees(), f + ": what the parser reads");
            }
            try (RandomAccessFile raf = new RandomAccessFile(f.toFile(), "rw");
                    ExifParser p = ExifParser.openForRotation(raf.getFD())) {
                assertFalse(p.setDegrees(90), f + " by descriptor");
                assertFalse(ExifParser.jniSetDegrees(p.handle(), 180), f + " through the native");
            }
            assertArrayEquals(before, Files.readAllBytes(f), f + " changed");
        }
    }

    /** A JPEG says so too, and a closed parser names no format and holds no block. */
    @Test
    void formatOfAJpegAndOfAClosedParser() throws IOException {
        try (ExifParser jpeg = ExifParser.openForReading(TINY_JPEG_FILE())) {
            assertEquals(ImageFormat.JPEG, jpeg.format());
        }
        // hasExif keeps what the open found, as for a JPEG opened for reading.
        for (String name : new String[] {"webp/pil-hopper-o6.webp", "webp/pil-hopper.webp"}) {
            Path webp = CORPUS.resolve(name);
            Assumptions.assumeTrue(Files.isRegularFile(webp), "no corpus file " + webp);
            for (boolean rotation : new boolean[] {false, true}) {
                ExifParser p = rotation ? ExifParser.openForRotation(webp) : ExifParser.openForReading(webp);
                boolean exif = p.hasExif();
                assertEquals(name.endsWith("o6.webp"), exif, name);
                int h = p.handle();
                p.close();
                assertNull(p.format(), name);
                assertEquals(exif, p.hasExif(), name + " once closed");
                assertEquals(-1, ExifParser.jniGetFormat(h));
            }
        }
    }

    Path TINY_JPEG_FILE() throws IOException {
        return Files.write(dir.resolve("o7.jpg"), TINY_JPEG_O7);
    }

    /** A PNG or WebP whose own header is damaged is refused as damaged, not as "no JPEG". */
    @Test
    void damagedHeadersAreNamed() throws IOException {
        byte[] png = bytes(0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 4, 's', 'R', 'G', 'B', 0, 0, 0, 0);
        byte[] webp = bytes('R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'E', 'B', 'P', 'I', 'C', 'C', 'P', 0, 0, 0, 0);
        for (byte[] b : new byte[][] {png, webp}) {
            Path f = Files.write(dir.resolve("damaged"), b);
            JpegOpenException e = org.junit.jupiter.api.Assertions.assertThrows(JpegOpenException.class,
                    () -> ExifParser.openForReading(f));
            assertEquals(JpegOpenException.Problem.DAMAGED, e.problem(), e.getMessage());
            assertTrue(e.getMessage().contains("header is damaged"), e.getMessage());
        }
    }
}
