package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.time.format.DateTimeParseException;
import java.time.format.ResolverStyle;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Tags that carry their directory, lookup by name, whole GPS values and dates as java.time
 * values: on the dates-position fixtures (tests/fixtures/NamedFixtures.h) in both byte
 * orders, and on the shared corpus against exiftool.
 */
class ExifTagTest {
    static final Path CORPUS = Paths.get(System.getProperty("korvane.corpus"), "jpeg");

    static ExifParser fixture(String name) throws IOException {
        return TagValuesTest.openFixture(name, true);
    }

    @Test
    void lookupByNameWithoutRegardToCaseAndUnderOtherNames() {
        Object[][] table = {
            {"Make", ExifTag.MAKE},
            {"make", ExifTag.MAKE},
            {"MAKE", ExifTag.MAKE},
            {"ISOSpeedRatings", ExifTag.ISO_SPEED_RATINGS},
            {"PhotographicSensitivity", ExifTag.ISO_SPEED_RATINGS}, // the EXIF 2.3 name
            {"Photographic Sensitivity", ExifTag.ISO_SPEED_RATINGS},
            {"iso", ExifTag.ISO_SPEED_RATINGS},
            {"CreateDate", ExifTag.DATE_TIME_DIGITIZED},
            {"GPS_LATITUDE_REF", ExifTag.GPS_LATITUDE_REF},
            {"gpslatituderef", ExifTag.GPS_LATITUDE_REF},
            {"InteroperabilityIndex", ExifTag.INTEROPERABILITY_INDEX},
            {"ISOSpeed", ExifTag.ISO_SPEED},
            {"Exif IFD Pointer", ExifTag.EXIF_IFD_POINTER},
            {"Makes", null},
            {"", null},
            {null, null},
        };
        for (Object[] row : table) assertSame(row[1], ExifTag.forName((String) row[0]), "name " + row[0]);
        assertEquals(ExifTags.MAKE, ExifTags.tagOf("make", false));
        assertEquals(ExifTags.ISO_SPEED_RATINGS, ExifTags.tagOf("PhotographicSensitivity", false));
        assertEquals(-1, ExifTags.tagOf("GPSLatitudeRef", false), "a GPS name in the other list");
        assertEquals(ExifTags.GPS_LATITUDE_REF, ExifTags.tagOf("gpsLatitudeRef", true));
    }

    @Test
    void constantsAgreeWithTheNumbersAndNames() throws ReflectiveOperationException {
        Set<String> seen = new HashSet<>();
        for (Field f : ExifTag.class.getFields()) {
            if (!Modifier.isStatic(f.getModifiers()) || f.getType() != ExifTag.class) continue;
            ExifTag t = (ExifTag) f.get(null);
            String where = f.getName();
            // The same constant name in both classes, with the same number.
            assertEquals(ExifTags.class.getField(where).getInt(null), t.number(), where);
            assertSame(t, ExifTag.forName(where), where);
            assertSame(t, ExifTag.of(t.number(), t.isGps()), where);
            assertEquals(ExifTags.name(t.number(), t.isGps()), t.name(), where);
            assertTrue(seen.add(t.name()), "one constant per tag: " + where);
        }
        assertEquals(seen.size(), ExifTag.values().size(), "every tag has its constant");
        for (boolean gps : new boolean[] {false, true}) {
            for (int n : ExifTags.known(gps)) {
                ExifTag t = ExifTag.of(n, gps);
                assertTrue(ExifTag.values().contains(t), ExifTags.name(n, gps));
                assertFalse(t.isHeldByTheReader());
            }
        }
        assertTrue(ExifTag.ORIENTATION.isHeldByTheReader());
        assertFalse(ExifTag.GPS_VERSION_ID.isHeldByTheReader(), "tag 0x0112 of GPS is not Orientation");
    }

    @Test
    void tagsWithoutAConstant() {
        ExifTag priv = ExifTag.of(0xC001, false);
        assertEquals("0xC001", priv.name());
        assertEquals(priv, ExifTag.of(0xC001, false));
        assertNotEquals(priv, ExifTag.of(0xC001, true));
        assertNotEquals(ExifTag.GPS_LATITUDE_REF, ExifTag.INTEROPERABILITY_INDEX, "both are tag 1");
        assertThrows(IllegalArgumentException.class, () -> ExifTag.of(-1, false));
        assertThrows(IllegalArgumentException.class, () -> ExifTag.of(0x10000, true));
    }

    @ParameterizedTest
    @ValueSource(strings = {"mm", "ii"})
    void valuesOfAPhonePhoto(String order) throws IOException {
        try (ExifParser jpeg = fixture("dates-position-" + order + ".jpg")) {
            // The trap of a wrong directory flag is gone: tag 1 is asked for where it lives.
            assertEquals("N", jpeg.getString(ExifTag.GPS_LATITUDE_REF));
            assertEquals("R98", jpeg.getString(ExifTag.INTEROPERABILITY_INDEX));
            assertEquals("R98", jpeg.getString(ExifTags.GPS_LATITUDE_REF, false), "what the wrong flag read");
            assertEquals("Phone", jpeg.getString(ExifTag.forName("make")));

            // Whole coordinates and the altitude with their references.
            assertEquals(48 + 51 / 60.0 + 24.12 / 3600, jpeg.getDouble(ExifTag.GPS_LATITUDE), 1e-12);
            assertEquals(2 + 17 / 60.0 + 40.2 / 3600, jpeg.getDouble(ExifTag.GPS_LONGITUDE), 1e-12);
            assertEquals(-10.5, jpeg.getDouble(ExifTag.GPS_DEST_LATITUDE), 1e-12);
            assertNull(jpeg.getDouble(ExifTag.GPS_DEST_LONGITUDE));
            assertEquals(-12.5, jpeg.getDouble(ExifTag.GPS_ALTITUDE), 1e-12);
            assertEquals(-12.5, jpeg.altitude(), 1e-12);
            assertEquals(48.0, jpeg.getDouble(ExifTags.GPS_LATITUDE, true), "the number form: degrees as stored");
            assertEquals(Integer.valueOf(1), jpeg.getInt(ExifTag.GPS_ALTITUDE_REF));
            assertArrayEquals(new double[] {7, 8, 7.05}, jpeg.getTriple(ExifTag.GPS_TIME_STAMP), 1e-12);

            // Dates: sub-seconds, an offset where there is one, nothing for the blank one.
            assertEquals(LocalDateTime.of(2024, 5, 7, 9, 8, 7, 42_000_000),
                    jpeg.getLocalDateTime(ExifTag.DATE_TIME_ORIGINAL));
            assertEquals(OffsetDateTime.of(2024, 5, 7, 9, 8, 7, 42_000_000, ZoneOffset.ofHours(2)),
                    jpeg.getOffsetDateTime(ExifTag.DATE_TIME_ORIGINAL));
            assertEquals(LocalDateTime.of(2024, 5, 7, 10, 11, 12, 500_000_000), jpeg.getLocalDateTime(ExifTag.DATE_TIME));
            assertNull(jpeg.getOffsetDateTime(ExifTag.DATE_TIME), "no OffsetTime");
            assertEquals("    :  :     :  :", jpeg.getString(ExifTag.DATE_TIME_DIGITIZED));
            assertNull(jpeg.getLocalDateTime(ExifTag.DATE_TIME_DIGITIZED), "blank: unknown");
            assertNull(jpeg.getOffsetDateTime(ExifTag.DATE_TIME_DIGITIZED));
            assertEquals(OffsetDateTime.of(2024, 5, 7, 7, 8, 7, 50_000_000, ZoneOffset.UTC), jpeg.gpsDateTime());
            assertThrows(IllegalArgumentException.class, () -> jpeg.getLocalDateTime(ExifTag.MAKE));

            // What the file holds, as far as the library returns it: not the UNDEFINED
            // ExifVersion, not the thumbnail's or the directories' entries.
            List<ExifTag> want = Arrays.asList(ExifTag.MAKE, ExifTag.DATE_TIME, ExifTag.DATE_TIME_ORIGINAL,
                    ExifTag.DATE_TIME_DIGITIZED, ExifTag.OFFSET_TIME_ORIGINAL, ExifTag.SUB_SEC_TIME,
                    ExifTag.SUB_SEC_TIME_ORIGINAL, ExifTag.INTEROPERABILITY_INDEX, ExifTag.GPS_LATITUDE_REF,
                    ExifTag.GPS_LATITUDE, ExifTag.GPS_LONGITUDE_REF, ExifTag.GPS_LONGITUDE, ExifTag.GPS_ALTITUDE_REF,
                    ExifTag.GPS_ALTITUDE, ExifTag.GPS_TIME_STAMP, ExifTag.GPS_DEST_LATITUDE_REF,
                    ExifTag.GPS_DEST_LATITUDE, ExifTag.GPS_DATE_STAMP);
            assertEquals(want, jpeg.tags());
            assertTrue(jpeg.hasThumbnail());
            assertTrue(jpeg.hasExif());
        }
    }

    @Test
    void thumbnailsAndClosedParsers() throws IOException {
        try (ExifParser jpeg = fixture("thumb-offset-0-mm.jpg")) {
            assertFalse(jpeg.hasThumbnail());
        }
        ExifParser jpeg = fixture("dates-position-ii.jpg");
        jpeg.close();
        assertFalse(jpeg.isOpen());
        assertEquals(0, jpeg.handle());
        assertEquals(0, jpeg.width());
        assertEquals(0, jpeg.degrees());
        assertNull(jpeg.value(ExifTag.MAKE));
        assertNull(jpeg.getTriple(ExifTag.GPS_LATITUDE));
        assertNull(jpeg.getLocalDateTime(ExifTag.DATE_TIME_ORIGINAL));
        assertNull(jpeg.gpsDateTime());
        assertNull(jpeg.altitude());
        assertTrue(jpeg.tags().isEmpty());
        assertFalse(jpeg.hasThumbnail());
        assertFalse(jpeg.setDegrees(90));
        jpeg.close();
        ExifParser rw = TagValuesTest.openFixture("dates-position-mm.jpg", false);
        assertTrue(rw.hasExif(), "found from what the read-write parser holds");
        rw.close();
        assertFalse(rw.setDegrees(90), "closed");
        try (ExifParser plain = TagValuesTest.openFixture("no-exif.jpg", false)) {
            assertFalse(plain.hasExif());
        }
    }

    @Test
    void datesAsCamerasWriteThem() {
        Object[][] dateTimes = {
            {"2024:05:07 09:08:07", LocalDateTime.of(2024, 5, 7, 9, 8, 7)},
            {"2024-05-07 09:08:07", LocalDateTime.of(2024, 5, 7, 9, 8, 7)},
            {"2010:07:11 13:53:00+02:00", LocalDateTime.of(2010, 7, 11, 13, 53)}, // an offset inside: ignored
            {"    :  :     :  :", null},
            {"0000:00:00 00:00:00", null},
            {"2024:13:01 00:00:00", null},
            {"2024:02:30 00:00:00", null},
            {"2024:05:07 24:00:00", null},
            {"2024:05:07 09:08:070", null},
            {"2024:05:07", null},
            {"2024:05-07 09:08:07", null},
            {"", null},
            {null, null},
        };
        for (Object[] row : dateTimes) assertEquals(row[1], ExifParser.parseDateTime((String) row[0]), "date " + row[0]);
        assertEquals(LocalDate.of(2014, 9, 25), ExifParser.parseDate("2014:09:25"));
        assertNull(ExifParser.parseDate("2014:09:259"), "a day of three digits");
        Object[][] fractions = {{"042", 42_000_000}, {"5", 500_000_000}, {"0532", 53_200_000},
            {"1234567891", 123_456_789}, {" 20 ", 200_000_000}, {"  ", 0}, {"1a", 0}, {null, 0}};
        for (Object[] row : fractions) assertEquals(row[1], ExifParser.parseFraction((String) row[0]), "sub-seconds " + row[0]);
        Object[][] offsets = {{"+02:00", ZoneOffset.ofHours(2)}, {"-05:30", ZoneOffset.ofHoursMinutes(-5, -30)},
            {"+00:00", ZoneOffset.UTC}, {"   :  ", null}, {"+25:00", null}, {"Z", null}, {"+0200", null}, {null, null}};
        for (Object[] row : offsets) assertEquals(row[1], ExifParser.parseOffset((String) row[0]), "offset " + row[0]);
    }

    // ---- The corpus against exiftool -----------------------------------------------------

    static String[] exiftoolRows(String... tags) throws Exception {
        List<String> cmd = new ArrayList<>(Arrays.asList("exiftool", "-q", "-q", "-T", "-n", "-f", "-FileName"));
        for (String t : tags) cmd.add("-EXIF:" + t);
        cmd.addAll(Arrays.asList("-ext", "jpg", CORPUS.toString()));
        Process p;
        try {
            p = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        } catch (IOException e) {
            Assumptions.abort("exiftool is not installed: " + e.getMessage());
            throw e;
        }
        String out;
        try (InputStream in = p.getInputStream()) {
            out = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        p.waitFor();
        return out.split("\n");
    }

    static final DateTimeFormatter EXIF_DATE_TIME =
            DateTimeFormatter.ofPattern("uuuu:MM:dd HH:mm:ss").withResolverStyle(ResolverStyle.STRICT);

    /** exiftool's text as a local date and time, read independently of the wrapper. */
    static LocalDateTime expectedDate(String date, String subSec) {
        if (!date.matches("\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d.*") || date.matches(".{19}\\d.*")) return null;
        LocalDateTime t;
        try {
            t = LocalDateTime.parse(date.substring(0, 19), EXIF_DATE_TIME);
        } catch (DateTimeParseException e) {
            return null;
        }
        if (subSec.matches("\\d{1,9}")) t = t.withNano(Integer.parseInt((subSec + "00000000").substring(0, 9)));
        return t;
    }

    @Test
    void corpusDatesAltitudesAndFixesAgreeWithExiftool() throws Exception {
        Assumptions.assumeTrue(Files.isDirectory(CORPUS), "the shared corpus is not beside the checkout");
        String[] rows = exiftoolRows("DateTimeOriginal", "SubSecTimeOriginal", "OffsetTimeOriginal",
                "GPSAltitude", "GPSAltitudeRef", "GPSDateStamp", "GPSTimeStamp");
        int dates = 0, offsets = 0, altitudes = 0, fixes = 0;
        List<String> wrong = new ArrayList<>();
        for (String row : rows) {
            String[] f = row.split("\t", -1);
            if (f.length != 8) continue;
            Path file = CORPUS.resolve(f[0]);
            ExifParser opened;
            try {
                opened = ExifParser.openForReading(file);
            } catch (IOException e) {
                continue; // files the library does not take: TagValuesTest holds them to account
            }
            try (ExifParser jpeg = opened) {
                if (!jpeg.hasExif()) continue;
                LocalDateTime date = expectedDate(f[1], f[2]);
                OffsetDateTime atOffset = null;
                if (date != null && f[3].matches("[+-]\\d\\d:\\d\\d")) atOffset = OffsetDateTime.of(date, ZoneOffset.of(f[3]));
                check(wrong, f[0] + " date", date, jpeg.getLocalDateTime(ExifTag.DATE_TIME_ORIGINAL));
                check(wrong, f[0] + " date with offset", atOffset, jpeg.getOffsetDateTime(ExifTag.DATE_TIME_ORIGINAL));
                Double altitude = null;
                if (!f[4].equals("-")) {
                    // A zero denominator: "undef" to exiftool, 0.0 by the library's rule.
                    altitude = f[4].equals("undef") ? 0.0 : Double.parseDouble(f[4]);
                    if (f[5].equals("1")) altitude = 0.0 - altitude;
                }
                Double have = jpeg.altitude();
                if (altitude == null ? have != null : have == null || Math.abs(altitude - have) > 1e-6) {
                    wrong.add(f[0] + " altitude: exiftool " + altitude + ", wrapper " + have);
                }
                OffsetDateTime fix = null;
                if (f[6].matches("\\d{4}:\\d\\d:\\d\\d") && f[7].matches("\\d+:\\d+:[\\d.]+")) {
                    String[] hms = f[7].split(":");
                    double s = Integer.parseInt(hms[0]) * 3600 + Integer.parseInt(hms[1]) * 60 + Double.parseDouble(hms[2]);
                    LocalDate d = LocalDate.parse(f[6], DateTimeFormatter.ofPattern("uuuu:MM:dd"));
                    fix = OffsetDateTime.of(d, LocalTime.ofNanoOfDay(Math.round(s * 1e9)), ZoneOffset.UTC);
                }
                check(wrong, f[0] + " GPS fix", fix, jpeg.gpsDateTime());
                if (date != null) dates++;
                if (atOffset != null) offsets++;
                if (altitude != null) altitudes++;
                if (fix != null) fixes++;
            }
        }
        assertEquals(new ArrayList<String>(), wrong);
        assertTrue(dates > 40 && offsets > 1 && altitudes > 5 && fixes > 4,
                "compared: " + dates + " dates, " + offsets + " offsets, " + altitudes + " altitudes, " + fixes + " fixes");
    }

    static void check(List<String> wrong, String what, Object want, Object have) {
        if (want == null ? have != null : !want.equals(have)) wrong.add(what + ": exiftool " + want + ", wrapper " + have);
    }
}
