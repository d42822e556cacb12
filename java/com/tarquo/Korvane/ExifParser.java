package com.tarquo.Korvane;

import java.io.FileDescriptor;
import java.io.IOException;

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
