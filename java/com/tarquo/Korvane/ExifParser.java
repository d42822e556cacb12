package com.tarquo.Korvane;

import java.io.FileDescriptor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * The header and EXIF metadata of one JPEG file.
 *
 * <pre>
 * try (ExifParser jpeg = ExifParser.open(path, true)) {
 *     int w = jpeg.width(), h = jpeg.height(), rotation = jpeg.degrees();
 * }
 * </pre>
 *
 * <p>The static {@code jni...} methods are the library's natives as the gallery calls them:
 * they take and return a raw int handle, report failure as 0, false or null and never throw.
 * The object methods wrap them. Calls that only read may run on many threads at once;
 * {@link #setDegrees} and {@link #close} must not overlap any other call on the same parser.
 */
public final class ExifParser implements AutoCloseable {
    static {
        NativeLibrary.load();
    }

    /** Opens a JPEG by path; 0 when it cannot be opened or read (see the class notes). */
    public static native int jniOpen(String path, boolean readOnly);
    /** As {@link #jniOpen}, over a duplicate of the caller's descriptor. */
    public static native int jniOpenFD(FileDescriptor descriptor, boolean readOnly);
    public static native void jniClose(int handle);
    /** Width in bits 0 to 31, height in bits 32 to 63; 0 for a dead handle. */
    public static native long jniGetImageSize(int handle);
    /** 0, 90, 180 or 270. */
    public static native int jniGetDegrees(int handle);
    /** An {@code Integer}, {@code Double} or {@code byte[]}, or null. */
    public static native Object jniGetValue(int handle, int tag, boolean gps);
    /** Three reals (degrees, minutes, seconds; hours, minutes, seconds), or null. */
    public static native double[] jniGet3RealValue(int handle, int tag, boolean gps);
    /** The embedded thumbnail's bytes as stored, or null. */
    public static native byte[] jniGetThumbnail(int handle);
    /** Writes the rotation into the file; true when the file now holds it. */
    public static native boolean jniSetDegrees(int handle, int degrees);

    private int handle;

    private ExifParser(int handle) {
        this.handle = handle;
    }

    /**
     * Opens {@code path}. Read-only opens succeed when the file holds an EXIF block;
     * read-write opens (for {@link #setDegrees}) succeed when the JPEG header is whole.
     *
     * @throws IOException when the file cannot be opened or is not such a JPEG
     */
    public static ExifParser open(String path, boolean readOnly) throws IOException {
        int h = jniOpen(path, readOnly);
        if (h == 0) {
            throw new IOException((readOnly ? "no EXIF block in " : "not a writable JPEG: ") + path);
        }
        return new ExifParser(h);
    }

    /** As {@link #open(String, boolean)}, over the caller's open descriptor. */
    public static ExifParser open(FileDescriptor descriptor, boolean readOnly) throws IOException {
        int h = jniOpenFD(descriptor, readOnly);
        if (h == 0) throw new IOException("cannot read a JPEG header from the descriptor");
        return new ExifParser(h);
    }

    /** The raw handle, for callers that use the natives directly; 0 once closed. */
    public int handle() {
        return handle;
    }

    public int width() {
        return (int) jniGetImageSize(handle);
    }

    public int height() {
        return (int) (jniGetImageSize(handle) >>> 32);
    }

    public int degrees() {
        return jniGetDegrees(handle);
    }

    // ---- Tag values ---------------------------------------------------------------
    // Each getter asks the natives afresh and returns null where the file holds no such
    // value: the tag is absent from the chosen list, its type has no such form, or the
    // parser is closed. `gps` chooses the list: true the GPS directory, false the
    // entries of IFD0, the Exif and Interoperability directories and IFD1, in that walk
    // order, where the first entry with the tag wins. Tag numbers: see ExifTags.

    /**
     * The value as the native gives it: an {@code Integer} (BYTE, SHORT, LONG, SBYTE,
     * SSHORT, SLONG), a {@code Double} (RATIONAL, SRATIONAL, FLOAT, DOUBLE), a
     * {@code byte[]} (ASCII, every stored byte), or null (absent, UNDEFINED, empty). Of a
     * value of several components only the first is given.
     */
    public Object value(int tag, boolean gps) {
        return jniGetValue(handle, tag, gps);
    }

    /**
     * An integer-typed value's first component, or null. SHORT reads 0 to 65535, BYTE 0 to
     * 255; LONG is given as the signed 32 bits stored (use
     * {@link Integer#toUnsignedLong} for a LONG above 2^31 - 1).
     */
    public Integer getInt(int tag, boolean gps) {
        Object v = value(tag, gps);
        return v instanceof Integer ? (Integer) v : null;
    }

    /**
     * A real value's first component (RATIONAL and SRATIONAL divided, both halves signed,
     * a zero denominator giving 0.0; FLOAT widened; DOUBLE), an integer-typed value
     * widened, or null.
     */
    public Double getDouble(int tag, boolean gps) {
        Object v = value(tag, gps);
        if (v instanceof Double) return (Double) v;
        if (v instanceof Integer) return ((Integer) v).doubleValue();
        return null;
    }

    /** An ASCII value's bytes exactly as stored, its terminating NUL included; or null. */
    public byte[] getBytes(int tag, boolean gps) {
        Object v = value(tag, gps);
        return v instanceof byte[] ? (byte[]) v : null;
    }

    /**
     * An ASCII value as text: the bytes before the first NUL, with trailing spaces
     * (the padding some cameras write) removed, decoded as UTF-8. EXIF ASCII is 7-bit,
     * which UTF-8 reads unchanged; a byte that is not valid UTF-8 becomes U+FFFD. Null
     * when there is no ASCII value.
     */
    public String getString(int tag, boolean gps) {
        byte[] b = getBytes(tag, gps);
        return b == null ? null : asciiText(b);
    }

    static String asciiText(byte[] b) {
        int end = 0;
        while (end < b.length && b[end] != 0) end++;
        while (end > 0 && b[end - 1] == ' ') end--;
        return new String(b, 0, end, StandardCharsets.UTF_8);
    }

    /**
     * The first three components of a value of three reals, or null when it holds fewer:
     * a GPS latitude or longitude (degrees, minutes, seconds), a GPS time stamp (hours,
     * minutes, seconds). RATIONAL, SRATIONAL, DOUBLE and FLOAT values are converted;
     * a value of another type of 24 bytes or more reads as three zeros.
     */
    public double[] getTriple(int tag, boolean gps) {
        return jniGet3RealValue(handle, tag, gps);
    }

    /** {@link #getTriple} of a GPS coordinate: degrees, minutes and seconds, unsigned as stored. */
    public double[] degreesMinutesSeconds(int gpsTag) {
        return getTriple(gpsTag, true);
    }

    /** Degrees + minutes / 60 + seconds / 3600. */
    public static double decimalDegrees(double[] dms) {
        return dms[0] + dms[1] / 60.0 + dms[2] / 3600.0;
    }

    /**
     * A GPS coordinate in signed decimal degrees: {@code gpsTag}'s degrees, minutes and
     * seconds, negated when the ASCII reference {@code refTag} begins with 'S' or 'W'
     * (south, west), kept for 'N' or 'E'. Null when either entry is missing or the
     * reference is none of the four letters, since the hemisphere is then unknown.
     */
    public Double coordinate(int gpsTag, int refTag) {
        double[] dms = degreesMinutesSeconds(gpsTag);
        byte[] ref = getBytes(refTag, true);
        if (dms == null || ref == null || ref.length == 0) return null;
        double value = decimalDegrees(dms);
        switch (Character.toUpperCase((char) (ref[0] & 0xFF))) {
            case 'N':
            case 'E':
                return value;
            case 'S':
            case 'W':
                return -value;
            default:
                return null;
        }
    }

    /** GPSLatitude signed by GPSLatitudeRef (south negative), or null. */
    public Double latitude() {
        return coordinate(ExifTags.GPS_LATITUDE, ExifTags.GPS_LATITUDE_REF);
    }

    /** GPSLongitude signed by GPSLongitudeRef (west negative), or null. */
    public Double longitude() {
        return coordinate(ExifTags.GPS_LONGITUDE, ExifTags.GPS_LONGITUDE_REF);
    }

    /**
     * The embedded thumbnail's bytes as the block stores them (usually a JPEG, but
     * nothing checks that), or null when there is none or it does not lie wholly inside
     * the EXIF block.
     */
    public byte[] thumbnail() {
        return jniGetThumbnail(handle);
    }

    /** Rewrites the file's orientation; false when the file could not be changed. */
    public boolean setDegrees(int degrees) {
        return jniSetDegrees(handle, degrees);
    }

    @Override
    public void close() {
        if (handle != 0) {
            jniClose(handle);
            handle = 0;
        }
    }
}
