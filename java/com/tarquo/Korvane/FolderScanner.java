package com.tarquo.Korvane;

import java.io.File;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.Objects;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * Fast listings of one media folder, and file times.
 *
 * <pre>
 * FolderScanner.Listing listing = FolderScanner.listPictures(folder,
 *         FolderScanner.SCAN_DIRS | FolderScanner.SCAN_VIDEOS | FolderScanner.SCAN_SORT_TIME_DESC);
 * for (FolderScanner.Entry e : listing.entries()) { ... e.kind() ... e.name() ... }
 * long seconds = FolderScanner.lastModifiedSeconds(folder.resolve("a.jpg"));
 * </pre>
 *
 * <p>A picture listing takes a file by its extension, through a process-wide table of
 * media types. By default the table holds the pictures jpg, jpeg, jps, png, gif, bmp and
 * wbmp and the videos 3g2, 3gp, 3gpp, avi, m4v, mkv, mp4 and mpeg (any case);
 * {@link #initExtensions} adds the optional ones ({@link #optionalExtensions()}). This
 * class always adds the optional pictures heic, heif, avif and webp as well, which
 * {@link ExifParser} reads; the raw {@code jniInitExtensions} adds only what it is named.
 * The first listing through this class builds the default table when nobody has called
 * {@link #initExtensions}. The table only ever grows: what one call turns on stays on.
 *
 * <p>{@link #listPictures(Path, int)} and {@link #listFolders(Path, int)} throw when the
 * folder is missing, no folder or not to be opened, and give an empty listing for a folder
 * with nothing to list (or one with ".nomedia" under {@link #SCAN_NOMEDIA}). Each has
 * {@code String}, {@link File} and {@link Path} forms.
 *
 * <p>The static {@code jni...} methods are the library's natives as the gallery calls them.
 * They return null, or 0, on every failure; {@code jniInitExtensions} must finish before
 * any listing starts, and is left to the caller. This class's own methods keep that rule
 * among themselves: an initialisation through it waits for its listings under way. Mixing
 * both on several threads, call {@link #initExtensions} (or {@code jniInitExtensions})
 * before any listing starts.
 *
 * <p>The natives' listing text is one line per entry, each a newline, a kind letter
 * ({@code I} picture, {@code V} video, {@code D} directory) and the entry's name, then a
 * newline and the number of file lines; {@link Listing#parse} reads it. Names that Java
 * could not use to reach the file (bytes that are not UTF-8) and names holding a newline
 * are left out of every listing. Listings, folder listings and file times may run on any
 * number of threads at once.
 */
public final class FolderScanner {
    static {
        // A missing library is reported by the first call that needs it, and a later call
        // tries again: a throwing initializer would make the class unusable for good.
        NativeLibrary.tryLoad();
    }

    private FolderScanner() {}

    /** List sub-directories as "\nD" lines. */
    public static final int SCAN_DIRS = 0x01;
    /** Take names that begin with a dot. */
    public static final int SCAN_HIDDEN = 0x02;
    /** Take video files. */
    public static final int SCAN_VIDEOS = 0x04;
    /** Yield nothing for a folder that holds a ".nomedia" entry. */
    public static final int SCAN_NOMEDIA = 0x08;
    /** The sort field: 0 is directory order. */
    public static final int SCAN_SORT_MASK = 0xF0;
    /** Files by modification time, oldest first. */
    public static final int SCAN_SORT_TIME_ASC = 0x10;
    /** Files by modification time, newest first (any other non-zero sort value). */
    public static final int SCAN_SORT_TIME_DESC = 0x20;

    /**
     * Adds the common media types and the optional ones that {@code extras} names to the
     * table. Nothing checks {@code extras}: a name without a comma after it, in capitals or
     * unknown is ignored without a word. {@link #initExtensions} checks it.
     *
     * @param extras optional extensions in lower case, each followed by a comma; or null
     */
    public static native void jniInitExtensions(String extras);

    /**
     * The picture listing of a folder.
     *
     * @param folderPath the folder
     * @param flags {@code SCAN_...} flags
     * @return the listing text, or null when nothing is listed or the folder cannot be read
     */
    public static native String jniScanPictures(String folderPath, int flags);

    /**
     * The sub-folder listing of a folder; links to folders are followed.
     *
     * @param folderPath the folder
     * @param flags {@link #SCAN_HIDDEN} and the sort field; the others change nothing
     * @return the listing text, or null when there is no sub-folder or the folder cannot be read
     */
    public static native String jniScanFolders(String folderPath, int flags);

    /**
     * The modification time of a file, links followed.
     *
     * @param path the file
     * @return seconds since the epoch in 32 bits (read them unsigned:
     *     {@link #lastModifiedSeconds(String)}); 0 on failure
     */
    public static native int jniGetFileTime(String path);

    // ---- The media type table -------------------------------------------------------------

    private static final List<String> COMMON = Collections.unmodifiableList(Arrays.asList(
            "jpg", "jpeg", "jps", "png", "gif", "bmp", "wbmp",
            "3g2", "3gp", "3gpp", "avi", "m4v", "mkv", "mp4", "mpeg"));
    private static final List<String> OPTIONAL = Collections.unmodifiableList(Arrays.asList(
            "mpo", "heic", "heif", "avif", "webp",
            "asf", "divx", "flv", "k3g", "mov", "rm", "rmvb", "skm", "ts", "webm", "wmv"));
    /**
     * The optional pictures this class turns on whatever its caller names: the containers
     * of phones and the web that {@link ExifParser} reads besides JPEG.
     */
    private static final String READ_PICTURES = "heic,heif,avif,webp,";

    // Listings through this class hold it shared, an initialisation alone: the natives'
    // table must not change under a listing.
    private static final ReentrantReadWriteLock TABLE = new ReentrantReadWriteLock();
    private static volatile boolean tableBuilt;

    /**
     * The extensions the table always holds once built.
     *
     * @return the pictures jpg, jpeg, jps, png, gif, bmp and wbmp, then the videos 3g2,
     *     3gp, 3gpp, avi, m4v, mkv, mp4 and mpeg; unmodifiable
     */
    public static List<String> defaultExtensions() {
        return COMMON;
    }

    /**
     * The extensions {@link #initExtensions} accepts as extras.
     *
     * @return the pictures mpo, heic, heif, avif and webp, then the videos asf, divx, flv,
     *     k3g, mov, rm, rmvb, skm, ts, webm and wmv; unmodifiable
     */
    public static List<String> optionalExtensions() {
        return OPTIONAL;
    }

    /**
     * Builds the media type table with the default extensions, the pictures heic, heif,
     * avif and webp (which this class always turns on: {@link ExifParser} reads them), and
     * the optional ones {@code extras} names, after checking it. Names are taken in any case and with spaces
     * around them; a default extension named again changes nothing. Waits for the listings
     * under way through this class. Earlier calls' extensions stay on.
     *
     * @param extras names from {@link #optionalExtensions()}, each followed by a comma
     *     ({@code "mov,webm,"}); null or empty for the default table alone
     * @throws IllegalArgumentException when a name is unknown or the list does not end with
     *     a comma; the message lists what is accepted, and the table is left as it was
     */
    public static void initExtensions(String extras) {
        String checked = checkExtras(extras);
        TABLE.writeLock().lock();
        try {
            NativeLibrary.load();
            jniInitExtensions(READ_PICTURES + checked);
            tableBuilt = true;
        } finally {
            TABLE.writeLock().unlock();
        }
    }

    /** The list the native takes: known optional names in lower case, each with its comma. */
    static String checkExtras(String extras) {
        if (extras == null || extras.isEmpty()) return "";
        if (!extras.endsWith(",")) {
            throw new IllegalArgumentException("extensions \"" + extras
                    + "\" must each be followed by a comma, the last one too; " + accepted());
        }
        StringBuilder out = new StringBuilder();
        List<String> unknown = new ArrayList<>();
        for (String item : extras.substring(0, extras.length() - 1).split(",", -1)) {
            String name = item.trim().toLowerCase(Locale.ROOT);
            if (OPTIONAL.contains(name)) {
                out.append(name).append(',');
            } else if (!COMMON.contains(name)) {
                unknown.add("\"" + item + "\"");
            }
        }
        if (!unknown.isEmpty()) {
            throw new IllegalArgumentException("unknown extension " + String.join(", ", unknown)
                    + " in \"" + extras + "\"; " + accepted());
        }
        return out.toString();
    }

    private static String accepted() {
        return "accepted: " + String.join(", ", OPTIONAL) + ", each followed by a comma (always listed: "
                + String.join(", ", COMMON) + ")";
    }

    /** Builds the default table once, unless someone initialised it through this class. */
    private static void ensureTable() {
        if (tableBuilt) return;
        TABLE.writeLock().lock();
        try {
            if (!tableBuilt) {
                NativeLibrary.load();
                jniInitExtensions(READ_PICTURES);
                tableBuilt = true;
            }
        } finally {
            TABLE.writeLock().unlock();
        }
    }

    // ---- Listings ---------------------------------------------------------------------------

    /**
     * The picture listing of a folder: its pictures, and on request its videos, hidden
     * names and sub-folders, in directory order or by modification time. With a sort
     * value, sub-folders (in directory order) come first, then files by time. Builds the
     * default media type table first when nothing has built one through this class.
     *
     * @param folder the folder
     * @param flags {@link #SCAN_DIRS}, {@link #SCAN_HIDDEN}, {@link #SCAN_VIDEOS},
     *     {@link #SCAN_NOMEDIA} and a sort value
     * @return the listing; empty when the folder holds nothing to list, or ".nomedia" under
     *     {@link #SCAN_NOMEDIA}
     * @throws java.nio.file.NoSuchFileException when the folder does not exist
     * @throws java.nio.file.NotDirectoryException when it is no folder
     * @throws java.nio.file.AccessDeniedException when the process may not list it
     * @throws IOException when it cannot be opened for another reason
     */
    public static Listing listPictures(String folder, int flags) throws IOException {
        Objects.requireNonNull(folder, "folder");
        ensureTable();
        String text;
        TABLE.readLock().lock();
        try {
            NativeLibrary.load();
            text = jniScanPictures(folder, flags);
        } finally {
            TABLE.readLock().unlock();
        }
        if (text == null) FileChecks.checkFolder(folder);
        return Listing.parse(text);
    }

    /**
     * As {@link #listPictures(String, int)}.
     *
     * @param folder the folder, a path of the default file system
     * @param flags as for {@link #listPictures(String, int)}
     * @return the listing
     * @throws IOException as for {@link #listPictures(String, int)}
     */
    public static Listing listPictures(Path folder, int flags) throws IOException {
        return listPictures(FileChecks.nativePath(folder), flags);
    }

    /**
     * As {@link #listPictures(String, int)}.
     *
     * @param folder the folder
     * @param flags as for {@link #listPictures(String, int)}
     * @return the listing
     * @throws IOException as for {@link #listPictures(String, int)}
     */
    public static Listing listPictures(File folder, int flags) throws IOException {
        return listPictures(folder.getPath(), flags);
    }

    /**
     * The sub-folder listing of a folder, links to folders followed, in directory order or
     * by modification time.
     *
     * @param folder the folder
     * @param flags {@link #SCAN_HIDDEN} and a sort value; the other flags change nothing
     * @return the listing; empty when the folder holds no sub-folder
     * @throws java.nio.file.NoSuchFileException when the folder does not exist
     * @throws java.nio.file.NotDirectoryException when it is no folder
     * @throws java.nio.file.AccessDeniedException when the process may not list it
     * @throws IOException when it cannot be opened for another reason
     */
    public static Listing listFolders(String folder, int flags) throws IOException {
        Objects.requireNonNull(folder, "folder");
        NativeLibrary.load();
        String text = jniScanFolders(folder, flags);
        if (text == null) FileChecks.checkFolder(folder);
        return Listing.parse(text);
    }

    /**
     * As {@link #listFolders(String, int)}.
     *
     * @param folder the folder, a path of the default file system
     * @param flags as for {@link #listFolders(String, int)}
     * @return the listing
     * @throws IOException as for {@link #listFolders(String, int)}
     */
    public static Listing listFolders(Path folder, int flags) throws IOException {
        return listFolders(FileChecks.nativePath(folder), flags);
    }

    /**
     * As {@link #listFolders(String, int)}.
     *
     * @param folder the folder
     * @param flags as for {@link #listFolders(String, int)}
     * @return the listing
     * @throws IOException as for {@link #listFolders(String, int)}
     */
    public static Listing listFolders(File folder, int flags) throws IOException {
        return listFolders(folder.getPath(), flags);
    }

    /**
     * The modification time of a file or folder, links followed, in whole seconds since
     * 1970-01-01 UTC. The library gives 32 bits, read here as unsigned: times from 1970 to
     * early 2106 come out right (a file dated 2040 is not negative); a time before 1970
     * reads as one late in that range, and one after 2106 wraps round.
     *
     * @param path the file
     * @return the time, 0 to 2^32 - 1
     * @throws java.nio.file.NoSuchFileException when there is no such file
     * @throws java.nio.file.AccessDeniedException when a folder on the way may not be searched
     * @throws IOException when its time cannot be read for another reason
     */
    public static long lastModifiedSeconds(String path) throws IOException {
        Objects.requireNonNull(path, "path");
        NativeLibrary.load();
        int t = jniGetFileTime(path);
        // 0 is also the native's failure value: a file that exists is truly dated 1970.
        if (t == 0) FileChecks.checkExists(path);
        return Integer.toUnsignedLong(t);
    }

    /**
     * As {@link #lastModifiedSeconds(String)}.
     *
     * @param path the file, a path of the default file system
     * @return the time in seconds
     * @throws IOException as for {@link #lastModifiedSeconds(String)}
     */
    public static long lastModifiedSeconds(Path path) throws IOException {
        return lastModifiedSeconds(FileChecks.nativePath(path));
    }

    /**
     * As {@link #lastModifiedSeconds(String)}.
     *
     * @param file the file
     * @return the time in seconds
     * @throws IOException as for {@link #lastModifiedSeconds(String)}
     */
    public static long lastModifiedSeconds(File file) throws IOException {
        return lastModifiedSeconds(file.getPath());
    }

    /**
     * The natives' picture listing of {@code folder}, parsed. Superseded by
     * {@link #listPictures(Path, int)}, which builds the default media type table when
     * nobody has and tells a missing folder from an empty one.
     *
     * @param folder the folder
     * @param flags as for {@link #listPictures(String, int)}
     * @return the listing; empty when the native gives null, for whatever reason
     */
    public static Listing scanPictures(Path folder, int flags) {
        NativeLibrary.load();
        return Listing.parse(jniScanPictures(folder.toString(), flags));
    }

    /**
     * The natives' sub-folder listing of {@code folder}, parsed. Superseded by
     * {@link #listFolders(Path, int)}, which tells a missing folder from an empty one.
     *
     * @param folder the folder
     * @param flags as for {@link #listFolders(String, int)}
     * @return the listing; empty when the native gives null, for whatever reason
     */
    public static Listing scanFolders(Path folder, int flags) {
        NativeLibrary.load();
        return Listing.parse(jniScanFolders(folder.toString(), flags));
    }

    /**
     * The natives' modification time of {@code path} (links followed). Superseded by
     * {@link #lastModifiedSeconds(Path)}: this gives the 32 bits signed, so a file dated
     * after January 2038 is negative.
     *
     * @param path the file
     * @return seconds since the epoch, signed 32 bits; 0 on failure
     */
    public static int fileTime(Path path) {
        NativeLibrary.load();
        return jniGetFileTime(path.toString());
    }

    /** What a listed entry is. */
    public enum Kind {
        /** A picture file, by its extension; the letter {@code I}. */
        PICTURE('I'),
        /** A video file, by its extension; the letter {@code V}. */
        VIDEO('V'),
        /** A folder; the letter {@code D}. */
        DIRECTORY('D');

        /** The letter after the newline in the listing text. */
        public final char letter;

        Kind(char letter) {
            this.letter = letter;
        }

        static Kind of(char letter) {
            for (Kind k : values()) {
                if (k.letter == letter) return k;
            }
            throw new IllegalArgumentException("unknown kind letter '" + letter + "'");
        }
    }

    /** One line of a listing: the kind and the name within the folder. */
    public static final class Entry {
        private final Kind kind;
        private final String name;

        /**
         * An entry.
         *
         * @param kind what it is
         * @param name its name within the folder
         */
        public Entry(Kind kind, String name) {
            this.kind = Objects.requireNonNull(kind);
            this.name = Objects.requireNonNull(name);
        }

        /**
         * What the entry is.
         *
         * @return its kind
         */
        public Kind kind() {
            return kind;
        }

        /**
         * The entry's name within the folder, exactly as the directory gives it.
         *
         * @return the name, without any path
         */
        public String name() {
            return name;
        }

        /**
         * Equal when the kind and the name are.
         *
         * @param o another object
         * @return true for an entry of the same kind and name
         */
        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Entry)) return false;
            Entry e = (Entry) o;
            return kind == e.kind && name.equals(e.name);
        }

        /**
         * A hash of the kind and the name.
         *
         * @return the hash
         */
        @Override
        public int hashCode() {
            return kind.hashCode() * 31 + name.hashCode();
        }

        /**
         * The kind letter and the name, such as {@code I a.jpg}.
         *
         * @return the text
         */
        @Override
        public String toString() {
            return kind.letter + " " + name;
        }
    }

    /**
     * A parsed listing text: the entries in listing order and the count the text ends with.
     * For a picture listing the count is the number of files (directories are not counted);
     * for a folder listing, the number of folders.
     */
    public static final class Listing {
        /** What a null listing text stands for: nothing listed. */
        public static final Listing EMPTY = new Listing(Collections.emptyList(), 0);

        private final List<Entry> entries;
        private final int count;

        private Listing(List<Entry> entries, int count) {
            this.entries = entries;
            this.count = count;
        }

        /**
         * The entries in listing order.
         *
         * @return the entries, unmodifiable
         */
        public List<Entry> entries() {
            return entries;
        }

        /**
         * The count the listing text ends with.
         *
         * @return for a picture listing the number of files (directories not counted), for a
         *     folder listing the number of folders
         */
        public int count() {
            return count;
        }

        /**
         * Whether nothing was listed.
         *
         * @return true when there is no entry
         */
        public boolean isEmpty() {
            return entries.isEmpty();
        }

        /**
         * Reads a listing text as the natives return it.
         *
         * @param text the text, or null
         * @return the listing; {@link #EMPTY} for null
         * @throws IllegalArgumentException when {@code text} is not a listing text
         */
        public static Listing parse(String text) {
            if (text == null) return EMPTY;
            int last = text.lastIndexOf('\n');
            if (!text.startsWith("\n") || last < 0) {
                throw new IllegalArgumentException("not a listing text");
            }
            int count;
            try {
                count = Integer.parseInt(text.substring(last + 1));
            } catch (NumberFormatException e) {
                throw new IllegalArgumentException("listing text without a count", e);
            }
            List<Entry> entries = new ArrayList<>();
            // Each line starts at a newline and runs to the next one; the line after the
            // last newline is the count.
            for (int at = 0; at < last; ) {
                int next = text.indexOf('\n', at + 1);
                if (next - at < 2) throw new IllegalArgumentException("empty line in a listing text");
                entries.add(new Entry(Kind.of(text.charAt(at + 1)), text.substring(at + 2, next)));
                at = next;
            }
            return new Listing(Collections.unmodifiableList(entries), count);
        }

        /**
         * The entries and the count, for reading in a log.
         *
         * @return the text
         */
        @Override
        public String toString() {
            return entries + " count " + count;
        }
    }
}
