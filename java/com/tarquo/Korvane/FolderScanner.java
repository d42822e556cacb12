package com.tarquo.Korvane;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * Fast listings of one media folder.
 *
 * <p>Call {@link #jniInitExtensions} once, before any picture listing; the table it builds
 * is process-wide. Listings, folder listings and file times may then run on any number of
 * threads at once.
 *
 * <p>The natives return the listing text: one line per entry, each a newline, a kind letter
 * ({@code I} picture, {@code V} video, {@code D} directory) and the entry's name, then a
 * newline and the number of file lines. {@link Listing#parse} reads it:
 *
 * <pre>
 * FolderScanner.jniInitExtensions("mov,webm,");
 * FolderScanner.Listing listing = FolderScanner.scanPictures(folder,
 *         FolderScanner.SCAN_DIRS | FolderScanner.SCAN_VIDEOS | FolderScanner.SCAN_SORT_TIME_DESC);
 * for (FolderScanner.Entry e : listing.entries()) { ... e.kind() ... e.name() ... }
 * </pre>
 *
 * <p>Names that Java could not use to reach the file (bytes that are not UTF-8) and names
 * holding a newline are left out of every listing.
 */
public final class FolderScanner {
    static {
        NativeLibrary.load();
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

    /** Builds the media type table; {@code extras} names optional extensions, each followed by a comma. */
    public static native void jniInitExtensions(String extras);
    /** The picture listing text, or null when nothing is listed. */
    public static native String jniScanPictures(String folderPath, int flags);
    /** The sub-folder listing text, or null when there is no sub-folder. */
    public static native String jniScanFolders(String folderPath, int flags);
    /** Modification time in seconds since the epoch; 0 on failure. */
    public static native int jniGetFileTime(String path);

    /** The picture listing of {@code folder}; empty when the native gives null. */
    public static Listing scanPictures(Path folder, int flags) {
        return Listing.parse(jniScanPictures(folder.toString(), flags));
    }

    /** The sub-folder listing of {@code folder}; empty when the native gives null. */
    public static Listing scanFolders(Path folder, int flags) {
        return Listing.parse(jniScanFolders(folder.toString(), flags));
    }

    /** Modification time of {@code path} in seconds since the epoch (links followed); 0 on failure. */
    public static int fileTime(Path path) {
        return jniGetFileTime(path.toString());
    }

    /** What a listed entry is. */
    public enum Kind {
        PICTURE('I'),
        VIDEO('V'),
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

        public Entry(Kind kind, String name) {
            this.kind = Objects.requireNonNull(kind);
            this.name = Objects.requireNonNull(name);
        }

        public Kind kind() {
            return kind;
        }

        public String name() {
            return name;
        }

        @Override
        public boolean equals(Object o) {
            if (!(o instanceof Entry)) return false;
            Entry e = (Entry) o;
            return kind == e.kind && name.equals(e.name);
        }

        @Override
        public int hashCode() {
            return kind.hashCode() * 31 + name.hashCode();
        }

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

        /** The entries in listing order; unmodifiable. */
        public List<Entry> entries() {
            return entries;
        }

        public int count() {
            return count;
        }

        public boolean isEmpty() {
            return entries.isEmpty();
        }

        /**
         * Reads a listing text as the natives return it; null gives {@link #EMPTY}.
         *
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

        @Override
        public String toString() {
            return entries + " count " + count;
        }
    }
}
