package com.tarquo.Korvane;

/**
 * Fast listings of one media folder.
 *
 * <p>Call {@link #jniInitExtensions} once, before any picture listing; the table it builds
 * is process-wide. Listings, folder listings and file times may then run on any number of
 * threads at once.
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
}
