package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Tag values and the thumbnail through the real natives: the field-type table in both byte
 * orders on the synthetic files that make_fixtures writes (tests/fixtures/NamedFixtures.h,
 * whose tag numbers are repeated below), then real files against what exiftool and exiv2
 * read from them.
 */
class TagValuesTest {
    static final Path FIXTURES = fixturesDir();
    static final Path DATA = Paths.get(System.getProperty("korvane.testdata"), "exif");
    static final Path CORPUS = Paths.get(System.getProperty("korvane.corpus"));

    // Tag numbers of the tag-values fixtures (NamedFixtures.h, namespace tv).
    static final int BYTE_FF = 0xC001, SHORT_FFFF = 0xC002, LONG_FFFFFFFF = 0xC003;
    static final int SBYTE_FF = 0xC004, SSHORT_FFFF = 0xC005, SLONG_MINUS_2 = 0xC006;
    static final int RATIONAL_THIRD = 0xC007, RATIONAL_OVER_0 = 0xC008, RATIONAL_FFFF = 0xC009;
    static final int SRATIONAL_M5_2 = 0xC00A, FLOAT_ONE = 0xC00B, DOUBLE_ONE = 0xC00C;
    static final int ASCII_ABC = 0xC00D, ASCII_LONG = 0xC00E, UNDEFINED = 0xC00F, TYPE_0 = 0xC010;
    static final int SHORT_COUNT_3 = 0xC011, RATIONAL_COUNT_3 = 0xC012, DUPLICATE = 0xC013;
    static final int SHORT_COUNT_0 = 0xC014, RATIONAL_COUNT_0 = 0xC015, SRATIONAL_COUNT_0 = 0xC016;
    static final int DOUBLE_COUNT_0 = 0xC017, FLOAT_COUNT_0 = 0xC018, ASCII_COUNT_0 = 0xC019;
    static final int EXIF_SUB_SHORT = 0xC01A, IFD1_SHORT = 0xC01B;
    static final int RATIONAL_2 = 0xC101, RATIONAL_4 = 0xC102, SHORT_12 = 0xC103;
    static final int SRATIONAL_3 = 0xC104, DOUBLE_3 = 0xC105, FLOAT_3 = 0xC106, FLOAT_2 = 0xC107;
    static final int FLOAT_6 = 0xC108, ASCII_24 = 0xC109, UNDEFINED_23 = 0xC10A;
    static final int RATIONAL_ZERO_MID = 0xC10B, MAX_TAG = 0xFFFF;

    static Path fixturesDir() {
        String dir = System.getProperty("korvane.fixtures");
        // The build writes them; a run without them would silently test nothing here.
        if (dir == null || dir.isEmpty()) throw new IllegalStateException("korvane.fixtures is not set");
        return Paths.get(dir);
    }

    static ExifParser openFixture(String name, boolean readOnly) throws IOException {
        Path p = FIXTURES.resolve(name);
        assertTrue(Files.isRegularFile(p), "fixture missing: " + p);
        return ExifParser.open(p.toString(), readOnly);
    }

    /** A read-only parser, or null when the file holds no EXIF block the reader takes. */
    static ExifParser openOrNull(Path file) {
        try {
            return ExifParser.open(file.toString(), true);
        } catch (IOException e) {
            return null;
        }
    }

    static byte[] ascii(String s) {
        return (s + "\0").getBytes(StandardCharsets.US_ASCII);
    }

    /** The type table: one row per case, {tag, gps, the value jniGetValue must give}. */
    static Object[][] typeTable() {
        return new Object[][] {
            {BYTE_FF, false, 255},
            {SHORT_FFFF, false, 65535},
            {LONG_FFFFFFFF, false, -1},
            {SBYTE_FF, false, -1},
            {SSHORT_FFFF, false, -1},
            {SLONG_MINUS_2, false, -2},
            {RATIONAL_THIRD, false, 1.0 / 3.0},
            {RATIONAL_OVER_0, false, 0.0},
            {RATIONAL_FFFF, false, -1.0},
            {SRATIONAL_M5_2, false, -2.5},
            {FLOAT_ONE, false, 1.0},
            {DOUBLE_ONE, false, 1.0},
            {ASCII_ABC, false, new byte[] {'a', 'b', 'c', 0}},
            {ASCII_LONG, false, ascii("twenty-three characters")},
            {UNDEFINED, false, null},
            {TYPE_0, false, null},
            {SHORT_COUNT_3, false, 11},
            {RATIONAL_COUNT_3, false, 0.5},
            // IFD0 holds 7, IFD1 holds 8: the first in walk order wins.
            {DUPLICATE, false, 7},
            // Count 0: the integer types read the value field; the 8-byte types have no
            // component inside the bytes the reader vouches for and give null.
            {SHORT_COUNT_0, false, 42},
            {RATIONAL_COUNT_0, false, null},
            {SRATIONAL_COUNT_0, false, null},
            {DOUBLE_COUNT_0, false, null},
            {FLOAT_COUNT_0, false, 1.0},
            {ASCII_COUNT_0, false, null},
            {EXIF_SUB_SHORT, false, 77},
            {IFD1_SHORT, false, 99},
            {MAX_TAG, false, 9},
            {ExifTags.MAKE, false, ascii("Maker")},
            {ExifTags.INTEROPERABILITY_INDEX, false, ascii("R98")},
            // A number above 65535 is not cut to 16 bits: 65807 is not Make (271).
            {ExifTags.MAKE + 65536, false, null},
            {-1, false, null},
            // Held as fields or followed, never listed; Orientation gives the stored value.
            {ExifTags.ORIENTATION, false, 6},
            {ExifTags.JPEG_INTERCHANGE_FORMAT, false, null},
            {ExifTags.JPEG_INTERCHANGE_FORMAT_LENGTH, false, null},
            {ExifTags.EXIF_IFD_POINTER, false, null},
            {ExifTags.INTEROPERABILITY_IFD_POINTER, false, null},
            {ExifTags.GPS_INFO_IFD_POINTER, false, null},
            // The GPS list is its own: its tag 1 is not the Interoperability directory's.
            {ExifTags.GPS_LATITUDE_REF, true, ascii("S")},
            {ExifTags.GPS_LATITUDE, true, 33.0},
            {ExifTags.MAKE, true, null},
            {ExifTags.GPS_LATITUDE, false, null},
        };
    }

    @ParameterizedTest
    @ValueSource(strings = {"mm", "ii"})
    void typeTableInBothByteOrders(String order) throws IOException {
        try (ExifParser jpeg = openFixture("tag-values-" + order + ".jpg", true)) {
            for (Object[] row : typeTable()) {
                int tag = (Integer) row[0];
                boolean gps = (Boolean) row[1];
                String where = String.format("%s tag 0x%04X gps %b", order, tag, gps);
                Object have = ExifParser.jniGetValue(jpeg.handle(), tag, gps);
                Object want = row[2];
                if (want instanceof byte[]) {
                    assertTrue(have instanceof byte[], where + ": have " + have + ", want byte[]");
                    assertArrayEquals((byte[]) want, (byte[]) have, where);
                } else if (want == null) {
                    assertNull(have, where + ": have " + describe(have) + ", want null");
                } else {
                    // equals() also compares the class: 255 is an Integer, 1.0 a Double.
                    assertEquals(want, have, where + ": have " + describe(have));
                }
            }
        }
    }

    /** {tag, the three values jniGet3RealValue must give, or null}. */
    static Stream<Arguments> threeReals() {
        return Stream.of(
                Arguments.of(RATIONAL_THIRD, false, null),
                Arguments.of(RATIONAL_2, false, null),
                Arguments.of(RATIONAL_COUNT_3, false, new double[] {0.5, 0.75, 0.625}),
                Arguments.of(RATIONAL_4, false, new double[] {1, 2, 3}),
                Arguments.of(RATIONAL_ZERO_MID, false, new double[] {3.5, 0.0, 2.25}),
                Arguments.of(SRATIONAL_3, false, new double[] {-0.5, 0.75, -5}),
                Arguments.of(DOUBLE_3, false, new double[] {1.5, -2.25, 1e300}),
                // No type test: 24 bytes of an integer or ASCII value read as zeros.
                Arguments.of(SHORT_12, false, new double[] {0, 0, 0}),
                Arguments.of(ASCII_24, false, new double[] {0, 0, 0}),
                Arguments.of(UNDEFINED_23, false, null),
                // FLOAT: the first three 4-byte components, when there are three.
                Arguments.of(FLOAT_3, false, new double[] {1, -0.5, 2}),
                Arguments.of(FLOAT_6, false, new double[] {1, 2, 3}),
                Arguments.of(FLOAT_2, false, null),
                Arguments.of(RATIONAL_COUNT_0, false, null),
                Arguments.of(ExifTags.GPS_LATITUDE, true, new double[] {33, 51, 21.6}),
                Arguments.of(ExifTags.GPS_TIME_STAMP, true, new double[] {14, 5, 30.5}),
                Arguments.of(ExifTags.GPS_LATITUDE, false, null),
                Arguments.of(ExifTags.GPS_LATITUDE + 65536, true, null));
    }

    @ParameterizedTest
    @MethodSource("threeReals")
    void threeRealsByCountAndType(int tag, boolean gps, double[] want) throws IOException {
        for (String order : new String[] {"mm", "ii"}) {
            try (ExifParser jpeg = openFixture("tag-values-" + order + ".jpg", true)) {
                double[] have = ExifParser.jniGet3RealValue(jpeg.handle(), tag, gps);
                String where = String.format("%s tag 0x%04X", order, tag);
                if (want == null) {
                    assertNull(have, where + ": have " + Arrays.toString(have));
                } else {
                    assertArrayEquals(want, have, where);
                }
            }
        }
    }

    @Test
    void typedGettersAndCoordinates() throws IOException {
        ExifParser jpeg = openFixture("tag-values-ii.jpg", true);
        try {
            assertEquals("Maker", jpeg.getString(ExifTags.MAKE, false));
            assertArrayEquals(ascii("Maker"), jpeg.getBytes(ExifTags.MAKE, false));
            assertEquals(Integer.valueOf(65535), jpeg.getInt(SHORT_FFFF, false));
            assertNull(jpeg.getInt(RATIONAL_THIRD, false), "a Double is not an int");
            assertEquals(Double.valueOf(65535), jpeg.getDouble(SHORT_FFFF, false), "widened");
            assertNull(jpeg.getString(SHORT_FFFF, false));
            assertNull(jpeg.getDouble(UNDEFINED, false));
            assertEquals("abc", jpeg.getString(ASCII_ABC, false));
            assertArrayEquals(new double[] {33, 51, 21.6}, jpeg.degreesMinutesSeconds(ExifTags.GPS_LATITUDE));
            // 33 deg 51' 21.6" S, 151 deg 12' 30" W.
            assertEquals(-33.856, jpeg.latitude(), 1e-12);
            assertEquals(-(151 + 12 / 60.0 + 30 / 3600.0), jpeg.longitude(), 1e-12);
            assertEquals(33.856, ExifParser.decimalDegrees(jpeg.degreesMinutesSeconds(ExifTags.GPS_LATITUDE)), 1e-12);
            // A reference that is no hemisphere letter leaves the sign unknown.
            assertNull(jpeg.coordinate(ExifTags.GPS_LATITUDE, ExifTags.GPS_TIME_STAMP));
            assertNull(jpeg.coordinate(ExifTags.GPS_ALTITUDE, ExifTags.GPS_LATITUDE_REF));
            assertArrayEquals(new byte[] {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xD9}, jpeg.thumbnail());
            jpeg.close();
            assertNull(jpeg.value(ExifTags.MAKE, false), "closed");
            assertNull(jpeg.getTriple(ExifTags.GPS_LATITUDE, true), "closed");
            assertNull(jpeg.thumbnail(), "closed");
        } finally {
            jpeg.close();
        }
    }

    @Test
    void asciiTextCutsAtTheFirstNulAndTrimsPadding() {
        assertEquals("Canon", ExifParser.asciiText(ascii("Canon")));
        assertEquals("OLYMPUS", ExifParser.asciiText(ascii("OLYMPUS    ")));
        assertEquals("ab", ExifParser.asciiText(new byte[] {'a', 'b', 0, 'c', 0}));
        assertEquals("no nul", ExifParser.asciiText("no nul".getBytes(StandardCharsets.US_ASCII)));
        assertEquals("", ExifParser.asciiText(new byte[] {0}));
        assertEquals("  lead", ExifParser.asciiText(ascii("  lead")));
        assertEquals("caf\u00e9", ExifParser.asciiText(new byte[] {'c', 'a', 'f', (byte) 0xC3, (byte) 0xA9, 0}));
        assertEquals("a\uFFFDb", ExifParser.asciiText(new byte[] {'a', (byte) 0xFF, 'b', 0}));
    }

    @Test
    void tagNames() {
        assertEquals("Make", ExifTags.name(ExifTags.MAKE, false));
        assertEquals("DateTimeOriginal", ExifTags.name(0x9003, false));
        assertEquals("GPSLatitudeRef", ExifTags.name(1, true));
        assertEquals("InteroperabilityIndex", ExifTags.name(1, false));
        assertNull(ExifTags.name(0xC001, false));
        assertNull(ExifTags.name(ExifTags.MAKE, true));
        assertEquals("0xC001", ExifTags.nameOrNumber(0xC001, false));
        for (boolean gps : new boolean[] {false, true}) {
            int[] known = ExifTags.known(gps);
            assertTrue(known.length > (gps ? 30 : 90), "tags named");
            for (int tag : known) {
                String name = ExifTags.name(tag, gps);
                assertNotNull(name);
                assertEquals(tag, ExifTags.tagOf(name, gps), name);
                assertFalse(!gps && ExifTags.isHeldByTheReader(tag), name + " is never found");
            }
        }
    }

    /** {fixture, the thumbnail's bytes, or null}. */
    static Stream<Arguments> thumbnails() {
        byte[] thumb = {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xE0, 0, 2, (byte) 0xFF, (byte) 0xD9};
        List<Arguments> out = new ArrayList<>();
        for (String o : new String[] {"-mm", "-ii"}) {
            out.add(Arguments.of("thumb-at-end" + o + ".jpg", thumb));
            out.add(Arguments.of("thumb-too-long" + o + ".jpg", thumb));
            out.add(Arguments.of("thumb-offset-0" + o + ".jpg", null));
            out.add(Arguments.of("thumb-offset-past" + o + ".jpg", null));
            out.add(Arguments.of("thumb-length-0" + o + ".jpg", null));
        }
        return out.stream();
    }

    @ParameterizedTest
    @MethodSource("thumbnails")
    void thumbnailBounds(String fixture, byte[] want) throws IOException {
        try (ExifParser jpeg = openFixture(fixture, true)) {
            assertArrayEquals(want, jpeg.thumbnail(), fixture);
        }
    }

    @Test
    void withoutAnExifBlockOrAGpsDirectoryNothingIsFound() throws IOException {
        try (ExifParser jpeg = openFixture("no-exif.jpg", false)) {
            assertNull(jpeg.thumbnail());
            for (boolean gps : new boolean[] {false, true}) {
                for (int tag : ExifTags.known(gps)) {
                    assertNull(jpeg.value(tag, gps));
                    assertNull(jpeg.getTriple(tag, gps));
                }
            }
        }
        // A block without a GPS directory: its GPS list is empty, the other list is not.
        try (ExifParser jpeg = openFixture("thumb-at-end-mm.jpg", true)) {
            assertEquals(64, jpeg.value(ExifTags.IMAGE_WIDTH, false));
            assertNull(jpeg.value(ExifTags.IMAGE_WIDTH, true));
            assertNull(jpeg.value(ExifTags.GPS_LATITUDE_REF, true));
            assertNull(jpeg.latitude());
        }
        assertNull(ExifParser.jniGetValue(0, ExifTags.MAKE, false));
        assertNull(ExifParser.jniGet3RealValue(0, ExifTags.GPS_LATITUDE, true));
        assertNull(ExifParser.jniGetThumbnail(0));
    }

    // ---- Real files ---------------------------------------------------------------------

    /**
     * The corpus's records when the corpus is beside the checkout, else the records of the
     * few files copied into tests/data/exif. Each argument: the file and its record.
     */
    static Stream<Arguments> realFiles() throws IOException {
        Path ref = CORPUS.resolve("reference.json");
        if (!Files.isRegularFile(ref)) ref = DATA.resolve("reference.json");
        Path base = ref.getParent();
        @SuppressWarnings("unchecked")
        List<Object> records = (List<Object>) ((Map<?, ?>) Json.parse(Files.readString(ref))).get("jpeg");
        List<Arguments> out = new ArrayList<>();
        for (Object r : records) {
            Map<?, ?> rec = (Map<?, ?>) r;
            String file = (String) rec.get("file");
            out.add(Arguments.of(file, base.resolve(file), rec));
        }
        return out.stream();
    }

    /**
     * Files where the library's rules and exiftool's differ, with the value the library's
     * rule gives ("open" false: no EXIF block is taken at all). Keyed by file name.
     */
    static final Map<String, Map<String, Object>> LIBRARY_RULE = new LinkedHashMap<>();

    static {
        // The file starts FF 01 (an Exiv2 metadata sidecar, not a JPEG): the segment walk
        // wants SOI; exiftool reads it as its EXV format.
        LIBRARY_RULE.put("exiv2-ff01-start.jpg", Map.of("open", false));
        // The TIFF magic number is not 42, so the reader refuses the block; exiftool warns
        // and reads on, extracting the thumbnail too.
        LIBRARY_RULE.put("its-badmagic.jpg", Map.of("open", false));
        // IFD0's first entry (ImageWidth, 14548993 SLONGs) lies outside the block, and a
        // refused entry ends its directory: nothing of IFD0, nor what hangs from it, is
        // listed. exiftool skips the bad entry and reads Make and Model after it.
        Map<String, Object> noIfd0 = new LinkedHashMap<>();
        noIfd0.put("make", null);
        noIfd0.put("model", null);
        LIBRARY_RULE.put("exiv2-orient-36865.jpg", noIfd0);
        // The Exif tags are stored in IFD0, where the reference's ExifIFD:... names do not
        // look; the library's list holds IFD0's entries and the Exif directory's alike.
        // The values are those exiftool reports as IFD0:DateTimeOriginal and so on.
        LIBRARY_RULE.put("exiv2-bad-ifd1.jpg", Map.of("datetime_original", "2006:05:27 12:37:03",
                "exposure_time", 3.2, "fnumber", 9.0, "iso", 250.0));
    }

    /** The reference value of `key`, or the library rule's value where the two differ. */
    static Object want(String name, Map<?, ?> rec, String key) {
        Map<String, Object> rule = LIBRARY_RULE.get(Paths.get(name).getFileName().toString());
        return rule != null && rule.containsKey(key) ? rule.get(key) : rec.get(key);
    }

    /**
     * exiftool trims trailing spaces from Make and Model but keeps them in other strings;
     * getString trims them from every ASCII value (the padding cameras write), so the
     * reference is trimmed the same way. fuji-sp2500-o6.jpg has a DateTimeOriginal of
     * blanks and colons (EXIF 2.3's "unknown"), which thus reads "    :  :     :  :".
     */
    static Object trimmed(Object v) {
        return v instanceof String ? ((String) v).replaceAll(" +$", "") : v;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("realFiles")
    void realFileValuesEqualTheReference(String name, Path file, Map<?, ?> rec) throws IOException {
        ExifParser opened = openOrNull(file);
        if (Boolean.FALSE.equals(want(name, rec, "open"))) assertNull(opened, "opened");
        if (opened == null) {
            // No EXIF block the reader takes: exiftool must not have read these values either.
            if (Boolean.FALSE.equals(want(name, rec, "open"))) return;
            for (String key : new String[] {"make", "model", "datetime_original", "exposure_time",
                    "fnumber", "iso", "gps_latitude_signed", "thumbnail_sha256"}) {
                Object v = rec.get(key);
                assertTrue(v == null || "".equals(v), key + ": exiftool read " + v + ", the library opened nothing");
            }
            return;
        }
        try (ExifParser jpeg = opened) {
            assertEquals(trimmed(want(name, rec, "make")), jpeg.getString(ExifTags.MAKE, false), "Make");
            assertEquals(trimmed(want(name, rec, "model")), jpeg.getString(ExifTags.MODEL, false), "Model");
            assertEquals(trimmed(want(name, rec, "datetime_original")),
                    jpeg.getString(ExifTags.DATE_TIME_ORIGINAL, false), "DateTimeOriginal");
            assertNear(expectedReal(name, "exposure_time", rec), jpeg.getDouble(ExifTags.EXPOSURE_TIME, false),
                    "ExposureTime");
            assertNear(expectedReal(name, "fnumber", rec), jpeg.getDouble(ExifTags.F_NUMBER, false), "FNumber");
            Double iso = number(want(name, rec, "iso"));
            assertEquals(iso == null ? null : iso.intValue(), jpeg.getInt(ExifTags.ISO_SPEED_RATINGS, false), "ISO");
            checkCoordinate(jpeg, rec, "latitude", ExifTags.GPS_LATITUDE, jpeg.latitude());
            checkCoordinate(jpeg, rec, "longitude", ExifTags.GPS_LONGITUDE, jpeg.longitude());
            checkThumbnail(jpeg.thumbnail(), rec);
        }
    }

    /**
     * ExposureTime or FNumber where the library's rule and exiftool's differ: RATIONAL halves are read
     * as signed 32-bit numbers here, as unsigned by exiftool (TIFF 6.0's letter). In
     * gps-odd.jpg the value is FFFFFFFF/1: 4294967295 to exiftool, -1.0 here, and exiv2's raw
     * rational [4294967295, 1] shows which bytes are stored.
     */
    static Double expectedReal(String name, String key, Map<?, ?> rec) {
        Double want = number(want(name, rec, key));
        List<?> raw = (List<?>) rec.get(key + "_rational");
        if (want != null && raw != null) {
            long n = ((Double) raw.get(0)).longValue(), d = ((Double) raw.get(1)).longValue();
            if (n > Integer.MAX_VALUE || d > Integer.MAX_VALUE) {
                return d == 0 ? 0.0 : (double) (int) n / (double) (int) d;
            }
        }
        return want;
    }

    /**
     * The coordinate against exiftool: GPS:GPSLatitude (-n, unsigned decimal degrees) and the
     * Composite value signed by the reference letter. Where a denominator is 0 exiftool gives
     * an empty string; the library's rule reads that component as 0.0 and still gives a
     * number, computed here from exiv2's raw rationals by the same rule.
     */
    static void checkCoordinate(ExifParser jpeg, Map<?, ?> rec, String which, int tag, Double signed) {
        double[] dms = jpeg.degreesMinutesSeconds(tag);
        Object unsigned = rec.get("gps_" + which);
        Object wantSigned = rec.get("gps_" + which + "_signed");
        List<?> rationals = (List<?>) rec.get("gps_" + which + "_rationals");
        if ("".equals(unsigned) && rationals != null && rationals.size() == 3) {
            double[] want = new double[3];
            for (int i = 0; i < 3; i++) {
                List<?> r = (List<?>) rationals.get(i);
                long n = ((Double) r.get(0)).longValue(), d = ((Double) r.get(1)).longValue();
                want[i] = d == 0 ? 0.0 : (double) (int) n / (double) (int) d;
            }
            assertArrayEquals(want, dms, 1e-12, which + " with a zero denominator");
            return;
        }
        if (rationals != null && rationals.size() != 3) {
            // One or two components (gps-odd.jpg): no triple, so no coordinate.
            assertNull(dms, which);
            assertNull(signed, which);
            return;
        }
        Double want = number(unsigned);
        if (want == null) {
            assertNull(dms, which + ": exiftool read none");
            return;
        }
        assertNotNull(dms, which);
        assertNear(want, ExifParser.decimalDegrees(dms), which);
        Object ref = rec.get("gps_" + which + "_ref");
        if (ref == null || "".equals(ref)) {
            assertNull(signed, which + " without a reference letter");
        } else {
            assertNear(number(wantSigned), signed, which + " signed by " + ref);
        }
    }

    static void checkThumbnail(byte[] have, Map<?, ?> rec) throws IOException {
        String want = (String) rec.get("thumbnail_sha256");
        if (want != null) {
            assertNotNull(have, "exiftool extracted a thumbnail");
            assertEquals(want, sha256(have), "thumbnail bytes");
            assertDecodes(have);
            return;
        }
        // exiftool extracts nothing that is not a JPEG; the library returns bytes as stored,
        // which must then be what exiv2 takes out, a stub that no decoder accepts.
        if (have != null) {
            Map<?, ?> exiv2 = (Map<?, ?>) rec.get("exiv2");
            assertEquals(exiv2.get("thumbnail_sha256"), sha256(have), "thumbnail bytes (exiv2)");
        }
    }

    /** djpeg (libjpeg-turbo) decodes the bytes without an error or a warning. */
    static void assertDecodes(byte[] jpeg) throws IOException {
        Process p;
        try {
            p = new ProcessBuilder("djpeg", "-pnm").redirectErrorStream(false).start();
        } catch (IOException e) {
            Assumptions.abort("djpeg is not installed (Debian: libjpeg-turbo-progs)");
            return;
        }
        Thread feeder = new Thread(() -> {
            try (var in = p.getOutputStream()) {
                in.write(jpeg);
            } catch (IOException ignored) {
                // djpeg stopped reading early; its exit status says why.
            }
        });
        feeder.start();
        byte[] image = readAll(p.getInputStream());
        String errors = new String(readAll(p.getErrorStream()), StandardCharsets.UTF_8);
        try {
            assertTrue(p.waitFor(30, TimeUnit.SECONDS), "djpeg finished");
            feeder.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            fail("interrupted");
        }
        assertEquals(0, p.exitValue(), "djpeg: " + errors);
        assertTrue(image.length > 16 && image[0] == 'P', "djpeg wrote an image");
    }

    static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        in.transferTo(out);
        return out.toByteArray();
    }

    static String sha256(byte[] b) {
        try {
            StringBuilder s = new StringBuilder();
            for (byte x : MessageDigest.getInstance("SHA-256").digest(b)) s.append(String.format("%02x", x));
            return s.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError(e);
        }
    }

    static Double number(Object v) {
        return v instanceof Double ? (Double) v : null;
    }

    /** exiftool prints about 10 to 15 significant digits, so compare to 1e-9 relative. */
    static void assertNear(Double want, Double have, String what) {
        if (want == null || have == null) {
            assertEquals(want, have, what);
            return;
        }
        double tolerance = 1e-9 * Math.max(1.0, Math.abs(want));
        assertEquals(want, have, tolerance, what);
    }

    static String describe(Object v) {
        if (v == null) return "null";
        if (v instanceof byte[]) return "byte[] " + Arrays.toString((byte[]) v);
        return v.getClass().getSimpleName() + " " + v;
    }

    /** A small JSON reader for reference.json: objects, arrays, strings, numbers (as Double), literals. */
    static final class Json {
        private final String s;
        private int i;

        private Json(String s) {
            this.s = s;
        }

        static Object parse(String text) {
            Json j = new Json(text);
            Object v = j.value();
            j.space();
            if (j.i != j.s.length()) throw new IllegalArgumentException("trailing text at " + j.i);
            return v;
        }

        private void space() {
            while (i < s.length() && Character.isWhitespace(s.charAt(i))) i++;
        }

        private Object value() {
            space();
            char c = s.charAt(i);
            if (c == '{') {
                Map<String, Object> m = new LinkedHashMap<>();
                i++;
                space();
                if (s.charAt(i) == '}') {
                    i++;
                    return m;
                }
                while (true) {
                    space();
                    String k = string();
                    space();
                    expect(':');
                    m.put(k, value());
                    space();
                    if (s.charAt(i++) == '}') return m;
                }
            }
            if (c == '[') {
                List<Object> l = new ArrayList<>();
                i++;
                space();
                if (s.charAt(i) == ']') {
                    i++;
                    return l;
                }
                while (true) {
                    l.add(value());
                    space();
                    if (s.charAt(i++) == ']') return l;
                }
            }
            if (c == '"') return string();
            if (s.startsWith("null", i)) {
                i += 4;
                return null;
            }
            if (s.startsWith("true", i)) {
                i += 4;
                return Boolean.TRUE;
            }
            if (s.startsWith("false", i)) {
                i += 5;
                return Boolean.FALSE;
            }
            int start = i;
            while (i < s.length() && "+-0123456789.eE".indexOf(s.charAt(i)) >= 0) i++;
            return Double.valueOf(s.substring(start, i));
        }

        private void expect(char c) {
            if (s.charAt(i++) != c) throw new IllegalArgumentException("want " + c + " at " + (i - 1));
        }

        private String string() {
            expect('"');
            StringBuilder b = new StringBuilder();
            while (true) {
                char c = s.charAt(i++);
                if (c == '"') return b.toString();
                if (c != '\\') {
                    b.append(c);
                    continue;
                }
                char e = s.charAt(i++);
                switch (e) {
                    case 'n': b.append('\n'); break;
                    case 't': b.append('\t'); break;
                    case 'r': b.append('\r'); break;
                    case 'b': b.append('\b'); break;
                    case 'f': b.append('\f'); break;
                    case 'u':
                        b.append((char) Integer.parseInt(s.substring(i, i + 4), 16));
                        i += 4;
                        break;
                    default: b.append(e);
                }
            }
        }
    }

    @Test
    void jsonReaderReadsWhatTheReferenceUses() {
        Object v = Json.parse("{\"a\": [1, -2.5e1, \"x\\u00e9\\\"\"], \"b\": null, \"c\": {}, \"d\": []}");
        Map<?, ?> m = (Map<?, ?>) v;
        assertEquals(Arrays.asList(1.0, -25.0, "x\u00e9\""), m.get("a"));
        assertTrue(m.containsKey("b") && m.get("b") == null);
        assertEquals(Map.of(), m.get("c"));
        assertEquals(List.of(), m.get("d"));
        assertTrue(Objects.equals(Json.parse(" true "), Boolean.TRUE));
    }

    @TempDir Path tmp;

    @Test
    void truncatedCopiesOfARealFileGiveValuesOrNull() throws IOException {
        // The C++ sweep covers this under AddressSanitizer; here the same through the JVM,
        // with -Xcheck:jni watching every call, on a copied file cut at many points.
        byte[] whole = Files.readAllBytes(DATA.resolve("fuji-s1pro-gps.jpg"));
        Path cut = tmp.resolve("cut.jpg");
        for (int n = 0; n < Math.min(whole.length, 16384); n += 97) {
            Files.write(cut, Arrays.copyOf(whole, n));
            ExifParser opened = openOrNull(cut);
            if (opened == null) continue;
            try (ExifParser jpeg = opened) {
                for (boolean gps : new boolean[] {false, true}) {
                    for (int tag : ExifTags.known(gps)) {
                        Object v = jpeg.value(tag, gps);
                        assertTrue(v == null || v instanceof Integer || v instanceof Double || v instanceof byte[]);
                        double[] t = jpeg.getTriple(tag, gps);
                        assertTrue(t == null || t.length == 3);
                    }
                }
                jpeg.thumbnail();
            }
        }
    }
}
