package com.tarquo.Korvane;

import com.tarquo.Korvane.FileChecks.Need;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.DateTimeException;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * The header and EXIF metadata of one picture file (JPEG, HEIF, AVIF, WebP or PNG), and
 * the rotation written into a JPEG.
 *
 * <pre>
 * try (ExifParser jpeg = ExifParser.openForReading(path)) {        // any JPEG, EXIF or not
 *     int w = jpeg.width(), h = jpeg.height(), rotation = jpeg.degrees();
 *     String camera = jpeg.getString(ExifTag.MODEL);
 *     LocalDateTime taken = jpeg.getLocalDateTime(ExifTag.DATE_TIME_ORIGINAL);
 *     Double latitude = jpeg.getDouble(ExifTag.GPS_LATITUDE);      // signed decimal degrees
 * }
 * try (ExifParser jpeg = ExifParser.openForRotation(path)) {
 *     boolean written = jpeg.setDegrees(90);
 * }
 * </pre>
 *
 * <p><b>Opening.</b> {@link #openForReading(Path)} reads any JPEG's size and rotation,
 * and its EXIF metadata when it has some; it never opens the file for writing. It reads
 * HEIF (HEIC), AVIF, WebP and PNG files the same way, told apart by their first bytes
 * ({@link #format()}); their rotation is what viewers apply (a HEIF's own transformation,
 * a WebP's or PNG's EXIF orientation), and only a JPEG's is ever written.
 * {@link #openForRotation(Path)} opens the file for reading and writing, for
 * {@link #setDegrees}. Both throw an exception that names the cause when the file cannot
 * be opened: {@link java.nio.file.NoSuchFileException},
 * {@link java.nio.file.AccessDeniedException}, or a {@link JpegOpenException} whose
 * {@link JpegOpenException#problem() problem} tells a folder or pipe, a file that is no
 * JPEG, a damaged header, and an exhausted descriptor table apart. Every open has
 * {@code String}, {@link File}, {@link Path} and {@link FileDescriptor} forms.
 *
 * <p><b>Tags.</b> The getters take an {@link ExifTag}, which carries its directory. They
 * return null where the file holds no such value; {@link #getDouble(ExifTag)} gives GPS
 * coordinates and the altitude with their reference applied, and dates come as
 * {@code java.time} values. Entries stored as UNDEFINED, and every component of a value
 * but the first, are not returned by the library.
 *
 * <p><b>Threads and closing.</b> Every method may be called from any thread. Queries run
 * side by side; {@link #setDegrees} and {@link #close} wait for the calls under way on the
 * same parser and hold off new ones, so no native ever runs on a handle that is being
 * closed. {@code close()} may be called any number of times from any thread; after it every
 * query gives its failure value (0, null, false or an empty list) without reaching the
 * library. A parser that is dropped without being closed is closed by a safety net once
 * the garbage collector finds it unreachable (a phantom reference served by one daemon
 * thread, as {@code java.lang.ref.Cleaner} does; Cleaner itself needs Android API 33). The
 * net is a backstop: it runs only when the collector does, so close parsers yourself.
 *
 * <p><b>Natives.</b> The static {@code jni...} methods are the library's natives as the
 * gallery calls them: they take and return a raw int handle, report failure as 0, false
 * or null, never throw, and may be called on one handle from many threads: calls that
 * only read run side by side, {@code jniSetDegrees} waits for those under way and holds
 * new ones off until it returns, and {@code jniClose} may come at any moment and twice. A
 * handle opened through the natives is not watched by the safety net.
 */
public final class ExifParser implements AutoCloseable {
    static {
        // A missing library is reported by the first call that needs it, and a later call
        // tries again: a throwing initializer would make the class unusable for good.
        NativeLibrary.tryLoad();
    }

    /**
     * Opens a JPEG by path.
     *
     * @param path the file
     * @param readOnly true to read metadata (a JPEG: succeeds when the file holds an EXIF
     *     block), false to rotate (opens the file read-write; a JPEG: succeeds when the
     *     header is whole up to the start of scan). A HEIF, AVIF, WebP or PNG file opens
     *     either way when its size can be read, with or without EXIF.
     * @return a handle, or 0 when the file cannot be opened or read
     */
    public static native int jniOpen(String path, boolean readOnly);

    /**
     * As {@link #jniOpen}, over a duplicate of the caller's descriptor, which stays the
     * caller's.
     *
     * @param descriptor an open descriptor of the file
     * @param readOnly as for {@link #jniOpen}
     * @return a handle, or 0
     */
    public static native int jniOpenFD(FileDescriptor descriptor, boolean readOnly);

    /**
     * Closes a handle and frees its parser; nothing for 0 or a dead handle.
     *
     * @param handle the handle
     */
    public static native void jniClose(int handle);

    /**
     * The image size from the frame header.
     *
     * @param handle the handle
     * @return the width in bits 0 to 31, the height in bits 32 to 63; 0 for a dead handle
     */
    public static native long jniGetImageSize(int handle);

    /**
     * The EXIF orientation as a rotation. A mirrored orientation is a horizontal flip then
     * a clockwise turn: 2 reads 0, 7 90, 4 180, 5 270.
     *
     * @param handle the handle
     * @return 0, 90, 180 or 270; 0 for a dead handle
     */
    public static native int jniGetDegrees(int handle);

    /**
     * The first component of a tag's value. Orientation (0x0112, not GPS) gives the stored
     * orientation, 1 to 8, or null when there is none.
     *
     * @param handle the handle
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return an {@code Integer}, {@code Double} or {@code byte[]}, or null
     */
    public static native Object jniGetValue(int handle, int tag, boolean gps);

    /**
     * The first three reals of a tag's value.
     *
     * @param handle the handle
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return three reals (degrees, minutes, seconds; hours, minutes, seconds), or null
     */
    public static native double[] jniGet3RealValue(int handle, int tag, boolean gps);

    /**
     * The embedded thumbnail.
     *
     * @param handle the handle
     * @return the thumbnail's bytes as stored, or null
     */
    public static native byte[] jniGetThumbnail(int handle);

    /**
     * Writes a rotation into the file of a handle opened read-write. Waits for the calls
     * that read the same handle under way, and holds new ones off until it returns.
     *
     * @param handle the handle
     * @param degrees the rotation; 90, 180 and 270 are stored as such, anything else as none;
     *     a mirrored photo keeps its flip (0 as 2, 90 as 7, 180 as 4, 270 as 5)
     * @return true when the file now holds the new orientation; false, with nothing written,
     *     for a handle on any file but a JPEG
     */
    public static native boolean jniSetDegrees(int handle, int degrees);

    /**
     * The container the handle was opened on.
     *
     * @param handle the handle
     * @return the ordinal of its {@link ImageFormat} (0 JPEG, 1 HEIF, 2 AVIF, 3 WebP, 4
     *     PNG) in bits 0 to 7, and bit 8 set when the file's EXIF block was taken; -1 for a
     *     dead handle
     */
    public static native int jniGetFormat(int handle);

    private final Handle handle;
    private final SafetyNet net;
    /**
     * Whether an EXIF block was taken: for a JPEG opened for reading, whether the read-only
     * walk took one; for the other containers, what the natives said at the open; null: not
     * known (a JPEG opened for rotation).
     */
    private final Boolean exif;
    private final boolean forRotation;

    private ExifParser(int h, Boolean exif, boolean forRotation) {
        this.handle = new Handle(h);
        // The other containers open either way, with or without a block: the natives say
        // which, and it is known from the open on, as for a JPEG opened for reading.
        int code = jniGetFormat(h);
        boolean other = code >= 0 && (code & 0xFF) != ImageFormat.JPEG.ordinal();
        this.exif = other ? Boolean.valueOf((code & 0x100) != 0) : exif;
        this.forRotation = forRotation;
        SafetyNet watching;
        try {
            watching = SafetyNet.watch(this, handle);
        } catch (RuntimeException | Error e) {
            handle.release();
            throw e;
        }
        this.net = watching;
    }

    // ---- Opening ------------------------------------------------------------------------

    /**
     * Opens any JPEG to read its size, its rotation and, when it holds one, its EXIF block,
     * without ever opening the file for writing. A HEIF, AVIF, WebP or PNG file opens as
     * well, EXIF or not, when its size can be read ({@link #format()} tells which it is).
     * A JPEG whose EXIF block the reader takes
     * opens even when its header is cut short after the block (the rotation then reads 0);
     * a file without one opens when its header is whole up to the start of scan, and then
     * answers every tag query with null.
     *
     * @param path the file
     * @return the parser, which the caller closes
     * @throws java.nio.file.NoSuchFileException when there is no such file
     * @throws java.nio.file.AccessDeniedException when the process may not read it
     * @throws JpegOpenException when it is no regular file, no JPEG, or cut short or
     *     damaged, when a rotation of it was cut short (which {@link #openForRotation(String)}
     *     puts right), or when no descriptor is left; {@link JpegOpenException#problem()} says
     *     which
     * @throws IOException when the file could not be examined for another reason
     */
    public static ExifParser openForReading(String path) throws IOException {
        Objects.requireNonNull(path, "path");
        NativeLibrary.load();
        int h = jniOpen(path, true);
        if (h != 0) return new ExifParser(h, true, false);
        h = openHeaderOnly(path);
        if (h != 0) return new ExifParser(h, false, false);
        throw FileChecks.explainJpeg(path, Need.HEADER);
    }

    /**
     * As {@link #openForReading(String)}.
     *
     * @param path the file, a path of the default file system
     * @return the parser, which the caller closes
     * @throws IOException as for {@link #openForReading(String)}
     */
    public static ExifParser openForReading(Path path) throws IOException {
        return openForReading(FileChecks.nativePath(path));
    }

    /**
     * As {@link #openForReading(String)}.
     *
     * @param file the file
     * @return the parser, which the caller closes
     * @throws IOException as for {@link #openForReading(String)}
     */
    public static ExifParser openForReading(File file) throws IOException {
        return openForReading(file.getPath());
    }

    /**
     * As {@link #openForReading(String)}, over the caller's descriptor, which stays the
     * caller's to close (the parser works on a duplicate). A descriptor open for writing
     * too is never written through.
     *
     * @param descriptor a descriptor of the file, open for reading
     * @return the parser, which the caller closes
     * @throws JpegOpenException when no header can be read through the descriptor
     */
    public static ExifParser openForReading(FileDescriptor descriptor) throws IOException {
        Objects.requireNonNull(descriptor, "descriptor");
        NativeLibrary.load();
        int h = jniOpenFD(descriptor, true);
        if (h != 0) return new ExifParser(h, true, false);
        // The read-write walk would put a marked file right through a descriptor open for
        // writing: a file only read is not written, but told to be opened for rotation.
        if (FileChecks.markedByCutShortRotation(descriptor)) {
            throw FileChecks.explainDescriptor(descriptor, Need.HEADER);
        }
        h = jniOpenFD(descriptor, false);
        if (h != 0) return new ExifParser(h, false, false);
        throw FileChecks.explainDescriptor(descriptor, Need.HEADER);
    }

    /**
     * The read-write walk reads the whole header up to the start of scan, EXIF or not;
     * over a descriptor opened read-only it can write nothing. 0 when it cannot be had.
     */
    private static int openHeaderOnly(String path) {
        // Opening a pipe for reading would wait for a writer: regular files only.
        if (!new File(path).isFile()) return 0;
        try (FileInputStream in = new FileInputStream(path)) {
            NativeLibrary.load();
            return jniOpenFD(in.getFD(), false);
        } catch (IOException e) {
            return 0; // the checks that follow find out why
        }
    }

    /**
     * Opens a JPEG for reading and writing, to rotate it with {@link #setDegrees}. The
     * header must be whole up to the start of scan; the file need not hold EXIF. Every
     * query of {@link #openForReading(String)} works on this parser too.
     *
     * @param path the file
     * @return the parser, which the caller closes
     * @throws java.nio.file.NoSuchFileException when there is no such file
     * @throws java.nio.file.AccessDeniedException when the process may not read or write it
     * @throws JpegOpenException when it is no regular file, no JPEG, or cut short or
     *     damaged, or when no descriptor is left; {@link JpegOpenException#problem()} says
     *     which
     * @throws IOException when the file could not be examined for another reason
     */
    public static ExifParser openForRotation(String path) throws IOException {
        Objects.requireNonNull(path, "path");
        NativeLibrary.load();
        int h = jniOpen(path, false);
        if (h != 0) return new ExifParser(h, null, true);
        throw FileChecks.explainJpeg(path, Need.ROTATION);
    }

    /**
     * As {@link #openForRotation(String)}.
     *
     * @param path the file, a path of the default file system
     * @return the parser, which the caller closes
     * @throws IOException as for {@link #openForRotation(String)}
     */
    public static ExifParser openForRotation(Path path) throws IOException {
        return openForRotation(FileChecks.nativePath(path));
    }

    /**
     * As {@link #openForRotation(String)}.
     *
     * @param file the file
     * @return the parser, which the caller closes
     * @throws IOException as for {@link #openForRotation(String)}
     */
    public static ExifParser openForRotation(File file) throws IOException {
        return openForRotation(file.getPath());
    }

    /**
     * As {@link #openForRotation(String)}, over the caller's descriptor, which stays the
     * caller's to close. A rotation needs it open for reading and writing, not in append
     * mode; a descriptor open for reading only opens, and its rotation returns false.
     *
     * @param descriptor a descriptor of the file
     * @return the parser, which the caller closes
     * @throws JpegOpenException when no whole header can be read through the descriptor
     */
    public static ExifParser openForRotation(FileDescriptor descriptor) throws IOException {
        Objects.requireNonNull(descriptor, "descriptor");
        NativeLibrary.load();
        int h = jniOpenFD(descriptor, false);
        if (h != 0) return new ExifParser(h, null, true);
        throw FileChecks.explainDescriptor(descriptor, Need.ROTATION);
    }

    /**
     * Opens {@code path} as the natives do. Superseded by {@link #openForReading(String)},
     * which also opens JPEGs without EXIF, and {@link #openForRotation(String)}.
     *
     * @param path the file
     * @param readOnly true to read (the file must hold an EXIF block), false to rotate (the
     *     header must be whole; the file is opened read-write)
     * @return the parser, which the caller closes
     * @throws IOException when the file cannot be opened or is not such a JPEG; the
     *     exception names the cause as {@link #openForReading(String)}'s do, with
     *     {@link JpegOpenException.Problem#NO_EXIF} for a JPEG without EXIF
     */
    public static ExifParser open(String path, boolean readOnly) throws IOException {
        if (path == null) throw new IOException("no path given");
        NativeLibrary.load();
        int h = jniOpen(path, readOnly);
        if (h == 0) throw FileChecks.explainJpeg(path, readOnly ? Need.EXIF : Need.ROTATION);
        return new ExifParser(h, readOnly ? Boolean.TRUE : null, !readOnly);
    }

    /**
     * As {@link #open(String, boolean)}, over the caller's open descriptor. Superseded by
     * {@link #openForReading(FileDescriptor)} and {@link #openForRotation(FileDescriptor)}.
     *
     * @param descriptor a descriptor of the file
     * @param readOnly as for {@link #open(String, boolean)}
     * @return the parser, which the caller closes
     * @throws IOException when no such JPEG can be read through the descriptor
     */
    public static ExifParser open(FileDescriptor descriptor, boolean readOnly) throws IOException {
        NativeLibrary.load();
        int h = jniOpenFD(descriptor, readOnly);
        if (h == 0) throw FileChecks.explainDescriptor(descriptor, readOnly ? Need.EXIF : Need.ROTATION);
        return new ExifParser(h, readOnly ? Boolean.TRUE : null, !readOnly);
    }

    // ---- The parser -----------------------------------------------------------------------

    /**
     * The raw handle, for callers that use the natives directly. A native called with it
     * is outside this object's guard against a racing {@link #close}.
     *
     * @return the handle, or 0 once closed
     */
    public int handle() {
        return handle.number.get();
    }

    /**
     * Whether the parser is still open.
     *
     * @return false once {@link #close} has begun
     */
    public boolean isOpen() {
        return handle.number.get() != 0;
    }

    /**
     * Whether the parser was opened for rotation, so that {@link #setDegrees} may write.
     *
     * @return true for {@link #openForRotation(String)} and its kin
     */
    public boolean isOpenForRotation() {
        return forRotation;
    }

    /**
     * Whether the library took an EXIF block from the file. For a parser opened for
     * reading this is what the open found; for one opened for rotation, which the natives
     * do not tell, it is whether the parser holds any value, thumbnail or rotation.
     *
     * @return true when the file's EXIF block was read; false once closed for a parser
     *     opened for rotation
     */
    public boolean hasExif() {
        if (exif != null) return exif;
        return degrees() != 0 || hasThumbnail() || !tags().isEmpty();
    }

    /** The handle with the read lock held, or 0 (and no lock held) once closing has begun. */
    private int enter() {
        handle.lock.readLock().lock();
        int h = handle.number.get();
        if (h == 0) handle.lock.readLock().unlock();
        return h;
    }

    private void leave() {
        handle.lock.readLock().unlock();
    }

    /**
     * The container of the open file, told by its first bytes.
     *
     * @return the format, or null once the parser is closed
     */
    public ImageFormat format() {
        int code = formatCode();
        return code < 0 ? null : ImageFormat.ofCode(code & 0xFF);
    }

    /** The natives' format code, or -1 once closed. */
    private int formatCode() {
        int h = enter();
        if (h == 0) return -1;
        try {
            return jniGetFormat(h);
        } finally {
            leave();
        }
    }

    private long imageSize() {
        int h = enter();
        if (h == 0) return 0;
        try {
            return jniGetImageSize(h);
        } finally {
            leave();
        }
    }

    /**
     * The image width in pixels, from the frame header (of another container, its stored
     * size: a HEIF's primary item, a WebP's canvas, a PNG's IHDR).
     *
     * @return the width, 0 to 65535 for a JPEG (up to 2^31 - 1 for the others); 0 when the
     *     header holds none or the parser is closed
     */
    public int width() {
        return (int) imageSize();
    }

    /**
     * The image height in pixels, from the frame header (of another container, as for
     * {@link #width()}).
     *
     * @return the height, 0 to 65535 for a JPEG (up to 2^31 - 1 for the others); 0 when the
     *     header holds none or the parser is closed
     */
    public int height() {
        return (int) (imageSize() >>> 32);
    }

    /**
     * The rotation the EXIF orientation asks for: orientation 6 is 90, 3 is 180, 8 is 270.
     * A mirrored orientation is a horizontal flip, then the turn given here: 2 is 0, 7 is
     * 90, 4 is 180, 5 is 270 (see {@link #isFlipped()}). An absent one and a closed parser
     * read 0.
     *
     * @return 0, 90, 180 or 270
     */
    public int degrees() {
        int h = enter();
        if (h == 0) return 0;
        try {
            return jniGetDegrees(h);
        } finally {
            leave();
        }
    }

    /**
     * The EXIF orientation as stored: 1 to 8, where 2, 4, 5 and 7 are mirrored.
     *
     * @return 1 to 8; 0 when the file holds none or the parser is closed
     */
    public int orientation() {
        int h = enter();
        if (h == 0) return 0;
        try {
            Object v = jniGetValue(h, ExifTags.ORIENTATION, false);
            return v instanceof Integer ? (Integer) v : 0;
        } finally {
            leave();
        }
    }

    /**
     * Whether the picture is to be shown flipped horizontally before its turn of
     * {@link #degrees()}: orientation 2, 4, 5 or 7.
     *
     * @return true for a mirrored orientation; false otherwise or when closed
     */
    public boolean isFlipped() {
        int o = orientation();
        return o == 2 || o == 4 || o == 5 || o == 7;
    }

    // ---- Tag values ---------------------------------------------------------------------
    // Each getter asks the natives afresh and returns null where the file holds no such
    // value: the tag is absent from its list, its type has no such form, or the parser is
    // closed. The GPS directory is one list; IFD0, the Exif and Interoperability
    // directories and IFD1 are the other, read in that order, where the first entry with
    // the tag wins.

    /**
     * A tag's value as the native gives it: an {@code Integer} (BYTE, SHORT, LONG, SBYTE,
     * SSHORT, SLONG), a {@code Double} (RATIONAL, SRATIONAL, FLOAT, DOUBLE), a
     * {@code byte[]} (ASCII, every stored byte), or null (absent, UNDEFINED, empty). Of a
     * value of several components only the first is given.
     *
     * @param tag the tag
     * @return the value, or null
     */
    public Object value(ExifTag tag) {
        return value(tag.number(), tag.isGps());
    }

    /**
     * As {@link #value(ExifTag)}, by number and list. Superseded by
     * {@link #value(ExifTag)}: a wrong {@code gps} flag silently reads another tag.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the value, or null
     */
    public Object value(int tag, boolean gps) {
        // Held as orientation(), as the other fields the reader holds are: a query of the
        // tags finds it no more than them.
        if (!gps && tag == ExifTags.ORIENTATION) return null;
        int h = enter();
        if (h == 0) return null;
        try {
            return jniGetValue(h, tag, gps);
        } finally {
            leave();
        }
    }

    /**
     * An integer-typed value's first component. SHORT reads 0 to 65535, BYTE 0 to 255;
     * LONG is given as the signed 32 bits stored (use {@link Integer#toUnsignedLong} for a
     * LONG above 2^31 - 1).
     *
     * @param tag the tag
     * @return the value, or null when the tag holds no integer
     */
    public Integer getInt(ExifTag tag) {
        return getInt(tag.number(), tag.isGps());
    }

    /**
     * As {@link #getInt(ExifTag)}, by number and list. Superseded by
     * {@link #getInt(ExifTag)}.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the value, or null
     */
    public Integer getInt(int tag, boolean gps) {
        Object v = value(tag, gps);
        return v instanceof Integer ? (Integer) v : null;
    }

    /**
     * A tag's value as a real number. For GPSLatitude, GPSLongitude, GPSDestLatitude and
     * GPSDestLongitude it is the whole coordinate in signed decimal degrees (degrees +
     * minutes / 60 + seconds / 3600, south and west negative, null when the reference
     * letter is missing or none of N, S, E, W), as {@link #coordinate(ExifTag, ExifTag)}
     * gives it; for GPSAltitude it is {@link #altitude()}, negative below sea level. For
     * every other tag: a real value's first component (RATIONAL and SRATIONAL divided,
     * both halves signed, a zero denominator giving 0.0; FLOAT widened; DOUBLE), or an
     * integer-typed value widened.
     *
     * @param tag the tag
     * @return the value, or null
     */
    public Double getDouble(ExifTag tag) {
        if (tag.equals(ExifTag.GPS_LATITUDE)) return latitude();
        if (tag.equals(ExifTag.GPS_LONGITUDE)) return longitude();
        if (tag.equals(ExifTag.GPS_DEST_LATITUDE)) return coordinate(tag, ExifTag.GPS_DEST_LATITUDE_REF);
        if (tag.equals(ExifTag.GPS_DEST_LONGITUDE)) return coordinate(tag, ExifTag.GPS_DEST_LONGITUDE_REF);
        if (tag.equals(ExifTag.GPS_ALTITUDE)) return altitude();
        return getDouble(tag.number(), tag.isGps());
    }

    /**
     * A value's first component as a real number, as the native stores it: for a GPS
     * coordinate, its degrees alone. Superseded by {@link #getDouble(ExifTag)}, which
     * gives whole coordinates.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the value, or null
     */
    public Double getDouble(int tag, boolean gps) {
        Object v = value(tag, gps);
        if (v instanceof Double) return (Double) v;
        if (v instanceof Integer) return ((Integer) v).doubleValue();
        return null;
    }

    /**
     * An ASCII value's bytes exactly as stored, its terminating NUL included.
     *
     * @param tag the tag
     * @return the bytes, or null when the tag holds no ASCII value
     */
    public byte[] getBytes(ExifTag tag) {
        return getBytes(tag.number(), tag.isGps());
    }

    /**
     * As {@link #getBytes(ExifTag)}, by number and list. Superseded by
     * {@link #getBytes(ExifTag)}.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the bytes, or null
     */
    public byte[] getBytes(int tag, boolean gps) {
        Object v = value(tag, gps);
        return v instanceof byte[] ? (byte[]) v : null;
    }

    /**
     * An ASCII value as text: the bytes before the first NUL, with trailing spaces (the
     * padding some cameras write) removed, decoded as UTF-8. EXIF ASCII is 7-bit, which
     * UTF-8 reads unchanged; a byte that is not valid UTF-8 becomes U+FFFD.
     *
     * @param tag the tag
     * @return the text, or null when the tag holds no ASCII value
     */
    public String getString(ExifTag tag) {
        return getString(tag.number(), tag.isGps());
    }

    /**
     * As {@link #getString(ExifTag)}, by number and list. Superseded by
     * {@link #getString(ExifTag)}: {@code getString(ExifTags.GPS_LATITUDE_REF, false)}
     * reads the InteroperabilityIndex.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return the text, or null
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
     * The first three components of a value of three reals: a GPS latitude or longitude
     * (degrees, minutes, seconds, unsigned as stored), a GPS time stamp (hours, minutes,
     * seconds). RATIONAL, SRATIONAL, DOUBLE and FLOAT values are converted; a value of
     * another type of 24 bytes or more reads as three zeros.
     *
     * @param tag the tag
     * @return a fresh array of three, or null when the value holds fewer
     */
    public double[] getTriple(ExifTag tag) {
        return getTriple(tag.number(), tag.isGps());
    }

    /**
     * As {@link #getTriple(ExifTag)}, by number and list. Superseded by
     * {@link #getTriple(ExifTag)}.
     *
     * @param tag the tag number
     * @param gps true for the GPS directory, false for the other directories
     * @return a fresh array of three, or null
     */
    public double[] getTriple(int tag, boolean gps) {
        int h = enter();
        if (h == 0) return null;
        try {
            return jniGet3RealValue(h, tag, gps);
        } finally {
            leave();
        }
    }

    /**
     * {@link #getTriple(int, boolean)} of a GPS coordinate. Superseded by
     * {@link #getTriple(ExifTag)}.
     *
     * @param gpsTag a tag number of the GPS directory
     * @return degrees, minutes and seconds, unsigned as stored; or null
     */
    public double[] degreesMinutesSeconds(int gpsTag) {
        return getTriple(gpsTag, true);
    }

    /**
     * Degrees + minutes / 60 + seconds / 3600.
     *
     * @param dms degrees, minutes and seconds
     * @return decimal degrees
     */
    public static double decimalDegrees(double[] dms) {
        return dms[0] + dms[1] / 60.0 + dms[2] / 3600.0;
    }

    /**
     * A GPS coordinate in signed decimal degrees: {@code value}'s degrees, minutes and
     * seconds, negated when the ASCII reference {@code ref} begins with 'S' or 'W' (south,
     * west), kept for 'N' or 'E'.
     *
     * @param value the coordinate's tag, such as {@link ExifTag#GPS_LATITUDE}
     * @param ref its reference's tag, such as {@link ExifTag#GPS_LATITUDE_REF}
     * @return the coordinate, or null when either entry is missing or the reference is none
     *     of the four letters, since the hemisphere is then unknown
     */
    public Double coordinate(ExifTag value, ExifTag ref) {
        double[] dms = getTriple(value);
        byte[] letter = getBytes(ref);
        if (dms == null || letter == null || letter.length == 0) return null;
        double degrees = decimalDegrees(dms);
        switch (Character.toUpperCase((char) (letter[0] & 0xFF))) {
            case 'N':
            case 'E':
                return degrees;
            case 'S':
            case 'W':
                return -degrees;
            default:
                return null;
        }
    }

    /**
     * As {@link #coordinate(ExifTag, ExifTag)}, by numbers of the GPS directory. Superseded
     * by {@link #coordinate(ExifTag, ExifTag)}.
     *
     * @param gpsTag the coordinate's tag number
     * @param refTag its reference's tag number
     * @return the coordinate, or null
     */
    public Double coordinate(int gpsTag, int refTag) {
        return coordinate(ExifTag.of(gpsTag, true), ExifTag.of(refTag, true));
    }

    /**
     * GPSLatitude signed by GPSLatitudeRef.
     *
     * @return decimal degrees, south negative; or null
     */
    public Double latitude() {
        return coordinate(ExifTag.GPS_LATITUDE, ExifTag.GPS_LATITUDE_REF);
    }

    /**
     * GPSLongitude signed by GPSLongitudeRef.
     *
     * @return decimal degrees, west negative; or null
     */
    public Double longitude() {
        return coordinate(ExifTag.GPS_LONGITUDE, ExifTag.GPS_LONGITUDE_REF);
    }

    /**
     * GPSAltitude signed by GPSAltitudeRef: negative when the reference is 1 (below sea
     * level); as stored when it is 0 or absent (EXIF's default is above sea level).
     *
     * @return metres, or null when the file holds no altitude
     */
    public Double altitude() {
        Double a = getDouble(ExifTags.GPS_ALTITUDE, true);
        if (a == null) return null;
        Integer ref = getInt(ExifTag.GPS_ALTITUDE_REF);
        return ref != null && ref == 1 ? 0.0 - a : a;
    }

    /**
     * The known tags the file holds a value for, probing each of {@link ExifTag#values()}
     * (about 140 queries). Entries the library does not return are not seen: UNDEFINED
     * ones, the six {@link ExifTag#isHeldByTheReader() held by the reader}, and tags this
     * wrapper does not name.
     *
     * @return the tags in the order of {@link ExifTag#values()}, unmodifiable; empty when
     *     the file has no EXIF block or the parser is closed
     */
    public List<ExifTag> tags() {
        List<ExifTag> found = new ArrayList<>();
        int h = enter();
        if (h == 0) return Collections.emptyList();
        try {
            for (ExifTag t : ExifTag.values()) {
                if (!t.isHeldByTheReader() && jniGetValue(h, t.number(), t.isGps()) != null) found.add(t);
            }
        } finally {
            leave();
        }
        return Collections.unmodifiableList(found);
    }

    // ---- Dates ----------------------------------------------------------------------------

    /**
     * A date of the file as a local date and time: {@code dateTag}'s
     * {@code YYYY:MM:DD HH:MM:SS} with the fraction of a second from its SubSecTime tag
     * (SubSecTime, SubSecTimeOriginal or SubSecTimeDigitized) when that holds digits. EXIF
     * stores local time without a zone; see {@link #getOffsetDateTime}.
     *
     * @param dateTag {@link ExifTag#DATE_TIME_ORIGINAL} (when the picture was taken),
     *     {@link ExifTag#DATE_TIME_DIGITIZED} or {@link ExifTag#DATE_TIME} (last changed)
     * @return the date, or null when the tag is absent, blank (EXIF's unknown date, such as
     *     {@code "    :  :     :  :"} or zeros) or no valid date
     * @throws IllegalArgumentException when {@code dateTag} is none of the three
     */
    public LocalDateTime getLocalDateTime(ExifTag dateTag) {
        ExifTag[] companions = companions(dateTag);
        LocalDateTime t = parseDateTime(getString(dateTag));
        if (t == null) return null;
        return t.withNano(parseFraction(getString(companions[0])));
    }

    /**
     * As {@link #getLocalDateTime}, at the offset from UTC that the date's OffsetTime tag
     * (OffsetTime, OffsetTimeOriginal or OffsetTimeDigitized, EXIF 2.31) gives.
     *
     * @param dateTag as for {@link #getLocalDateTime}
     * @return the date at its offset, or null when the date or its offset is absent or blank
     * @throws IllegalArgumentException when {@code dateTag} is no date tag
     */
    public OffsetDateTime getOffsetDateTime(ExifTag dateTag) {
        ExifTag[] companions = companions(dateTag);
        LocalDateTime t = getLocalDateTime(dateTag);
        if (t == null) return null;
        ZoneOffset offset = parseOffset(getString(companions[1]));
        return offset == null ? null : OffsetDateTime.of(t, offset);
    }

    /**
     * When the GPS receiver took its fix: GPSDateStamp ({@code YYYY:MM:DD}) and
     * GPSTimeStamp (hours, minutes, seconds, the seconds with their fraction), in UTC.
     *
     * @return the time at offset 0, or null when either tag is absent or out of range
     */
    public OffsetDateTime gpsDateTime() {
        LocalDate date = parseDate(getString(ExifTag.GPS_DATE_STAMP));
        double[] hms = getTriple(ExifTag.GPS_TIME_STAMP);
        if (date == null || hms == null) return null;
        double seconds = hms[0] * 3600 + hms[1] * 60 + hms[2];
        if (!(seconds >= 0 && seconds < 86400)) return null;
        long nanos = Math.min(Math.round(seconds * 1e9), 86_399_999_999_999L);
        return OffsetDateTime.of(date, LocalTime.ofNanoOfDay(nanos), ZoneOffset.UTC);
    }

    /** The SubSecTime and OffsetTime tags that belong to a date tag. */
    private static ExifTag[] companions(ExifTag dateTag) {
        if (dateTag.equals(ExifTag.DATE_TIME_ORIGINAL)) {
            return new ExifTag[] {ExifTag.SUB_SEC_TIME_ORIGINAL, ExifTag.OFFSET_TIME_ORIGINAL};
        }
        if (dateTag.equals(ExifTag.DATE_TIME_DIGITIZED)) {
            return new ExifTag[] {ExifTag.SUB_SEC_TIME_DIGITIZED, ExifTag.OFFSET_TIME_DIGITIZED};
        }
        if (dateTag.equals(ExifTag.DATE_TIME)) return new ExifTag[] {ExifTag.SUB_SEC_TIME, ExifTag.OFFSET_TIME};
        throw new IllegalArgumentException(dateTag + " is not DateTime, DateTimeOriginal or DateTimeDigitized");
    }

    private static boolean digits(String s, int from, int to) {
        for (int i = from; i < to; i++) {
            char c = s.charAt(i);
            if (c < '0' || c > '9') return false;
        }
        return true;
    }

    private static int number(String s, int from, int to) {
        return Integer.parseInt(s.substring(from, to));
    }

    /**
     * {@code YYYY:MM:DD} at the start of {@code s} (hyphens taken for the colons), or null
     * when it is blank, zeros or no valid date. What follows may be anything but a digit,
     * which would make the date's last field longer than two.
     */
    static LocalDate parseDate(String s) {
        if (s == null || s.length() < 10 || !digits(s, 0, 4) || !digits(s, 5, 7) || !digits(s, 8, 10)
                || s.length() > 10 && digits(s, 10, 11)) {
            return null;
        }
        char a = s.charAt(4), b = s.charAt(7);
        if ((a != ':' && a != '-') || b != a) return null;
        try {
            return LocalDate.of(number(s, 0, 4), number(s, 5, 7), number(s, 8, 10));
        } catch (DateTimeException e) {
            return null; // month 0 or 13, day 0 or 32: an unknown date
        }
    }

    /** {@code YYYY:MM:DD HH:MM:SS} at the start of {@code s} (not followed by a digit), or null. */
    static LocalDateTime parseDateTime(String s) {
        LocalDate date = s == null || s.length() < 19 ? null : parseDate(s.substring(0, 10));
        if (date == null || s.length() > 19 && digits(s, 19, 20)) return null;
        char sep = s.charAt(10);
        if ((sep != ' ' && sep != 'T') || s.charAt(13) != ':' || s.charAt(16) != ':'
                || !digits(s, 11, 13) || !digits(s, 14, 16) || !digits(s, 17, 19)) {
            return null;
        }
        try {
            return LocalDateTime.of(date, LocalTime.of(number(s, 11, 13), number(s, 14, 16), number(s, 17, 19)));
        } catch (DateTimeException e) {
            return null;
        }
    }

    /** SubSecTime's digits as nanoseconds ("5" is half a second); 0 when there are none. */
    static int parseFraction(String s) {
        if (s == null) return 0;
        s = s.trim();
        if (s.isEmpty() || !digits(s, 0, s.length())) return 0;
        StringBuilder nine = new StringBuilder(s.length() > 9 ? s.substring(0, 9) : s);
        while (nine.length() < 9) nine.append('0');
        return Integer.parseInt(nine.toString());
    }

    /** {@code +HH:MM} or {@code -HH:MM}, or null when blank or malformed. */
    static ZoneOffset parseOffset(String s) {
        if (s == null) return null;
        s = s.trim();
        if (s.length() != 6 || (s.charAt(0) != '+' && s.charAt(0) != '-') || s.charAt(3) != ':'
                || !digits(s, 1, 3) || !digits(s, 4, 6)) {
            return null;
        }
        try {
            return ZoneOffset.of(s);
        } catch (DateTimeException e) {
            return null; // beyond 18 hours
        }
    }

    // ---- Thumbnail and rotation ------------------------------------------------------------

    /**
     * The embedded thumbnail's bytes as the block stores them (usually a JPEG, but nothing
     * checks that).
     *
     * @return a fresh copy, or null when there is none, it does not lie wholly inside the
     *     EXIF block, or the parser is closed
     */
    public byte[] thumbnail() {
        int h = enter();
        if (h == 0) return null;
        try {
            return jniGetThumbnail(h);
        } finally {
            leave();
        }
    }

    /**
     * Whether {@link #thumbnail()} has something to give.
     *
     * @return true when the EXIF block holds a thumbnail that lies wholly inside it
     */
    public boolean hasThumbnail() {
        return thumbnail() != null;
    }

    /**
     * Writes a rotation into the file as its EXIF orientation: 90 as 6, 180 as 3, 270 as 8,
     * anything else (after adding a turn to a negative angle and taking the remainder of
     * 360) as 1, no rotation. A mirrored photo ({@link #isFlipped()}) keeps its flip: 90 as
     * 7, 180 as 4, 270 as 5, anything else as 2. Waits for the other calls under way on this parser and holds
     * off new ones while it writes. The file keeps its length when it already has an
     * Orientation entry in IFD0; otherwise IFD0 is written anew with one (see the README
     * for what a rotation changes).
     *
     * <p>Only a JPEG is written: on a HEIF, AVIF, WebP or PNG file this returns false and
     * changes nothing, the file nor what the parser reads.
     *
     * @param degrees the rotation
     * @return true when the file now holds the new orientation; false when it could not be
     *     changed, when the file is no JPEG, when the parser was opened for reading, or when
     *     it is closed
     */
    public boolean setDegrees(int degrees) {
        if (!forRotation) return false;
        handle.lock.writeLock().lock();
        try {
            int h = handle.number.get();
            return h != 0 && jniSetDegrees(h, degrees);
        } finally {
            handle.lock.writeLock().unlock();
        }
    }

    /**
     * Closes the parser and its file. Safe to call any number of times, from any thread:
     * the first call closes, once the calls under way on this parser have finished; the
     * others return at once.
     */
    @Override
    public void close() {
        if (handle.release()) net.forget();
    }

    /**
     * A native handle with the lock that keeps its calls apart from its close. It holds no
     * reference to the parser, so the safety net can close it after the parser is gone.
     */
    private static final class Handle {
        final AtomicInteger number;
        // Queries hold it shared; a rotation and the close hold it alone.
        final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();

        Handle(int h) {
            number = new AtomicInteger(h);
        }

        /** Closes the handle; true for the one call that did. */
        boolean release() {
            // The swap makes every later call see a closed parser; the write lock waits
            // for those already inside a native.
            int h = number.getAndSet(0);
            if (h == 0) return false;
            lock.writeLock().lock();
            try {
                jniClose(h);
            } finally {
                lock.writeLock().unlock();
            }
            return true;
        }
    }

    /**
     * Closes the handles of parsers that became unreachable while open. The references
     * themselves are kept in {@link #WATCHED} until then, or they would be collected
     * unseen; one daemon thread waits on the queue.
     */
    private static final class SafetyNet extends PhantomReference<ExifParser> {
        private static final ReferenceQueue<ExifParser> QUEUE = new ReferenceQueue<>();
        private static final Set<SafetyNet> WATCHED = new HashSet<>();
        private static Thread thread;

        private final Handle handle;

        private SafetyNet(ExifParser parser, Handle handle) {
            super(parser, QUEUE);
            this.handle = handle;
        }

        static SafetyNet watch(ExifParser parser, Handle handle) {
            SafetyNet ref = new SafetyNet(parser, handle);
            synchronized (WATCHED) {
                WATCHED.add(ref);
                if (thread == null) {
                    Thread t = new Thread(SafetyNet::serve, "korvane-parser-safety-net");
                    t.setDaemon(true);
                    t.setContextClassLoader(null);
                    t.start();
                    thread = t;
                }
            }
            return ref;
        }

        /** The parser was closed by its owner: nothing left to watch. */
        void forget() {
            synchronized (WATCHED) {
                WATCHED.remove(this);
            }
            clear();
        }

        private static void serve() {
            while (true) {
                try {
                    SafetyNet ref = (SafetyNet) QUEUE.remove();
                    synchronized (WATCHED) {
                        WATCHED.remove(ref);
                    }
                    ref.handle.release();
                } catch (InterruptedException e) {
                    // Nobody else owns this thread; it serves until the process ends.
                } catch (Throwable e) {
                    // A close that failed leaves nothing to retry; the thread must go on
                    // serving the others, as java.lang.ref.Cleaner's does.
                }
            }
        }
    }
}
