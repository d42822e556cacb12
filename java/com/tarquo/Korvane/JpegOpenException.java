package com.tarquo.Korvane;

import java.nio.file.FileSystemException;

/**
 * A JPEG that could not be opened, with the reason found by looking at the file after the
 * library declined it.
 *
 * <p>Where Java has an exception of its own for the cause, that one is thrown instead:
 * {@link java.nio.file.NoSuchFileException} for a missing file and
 * {@link java.nio.file.AccessDeniedException} for one the process may not read (or, for a
 * rotation, write). This class covers the rest; {@link #problem()} says which case it is
 * and {@link #getMessage()} names the file and the cause.
 */
public final class JpegOpenException extends FileSystemException {
    private static final long serialVersionUID = 1L;

    /** What was wrong with the file. */
    public enum Problem {
        /** A folder, device, pipe or socket: only regular files are opened. */
        NOT_REGULAR_FILE,
        /** The file does not begin with a JPEG's start-of-image marker (a GIF, an empty file...). */
        NOT_JPEG,
        /** A JPEG without an EXIF block, opened by a call that needs one. */
        NO_EXIF,
        /**
         * A JPEG whose header is cut short or damaged before the start of scan, or whose EXIF
         * block the reader refused, where the call needed it.
         */
        DAMAGED,
        /**
         * A rotation of the file was cut short (its process died in the middle of moving the
         * file's bytes): until it is finished or undone the file is neither the old picture nor
         * the new one, and is not read. Opening it for rotation puts it right.
         */
        INTERRUPTED_ROTATION,
        /** The process had no file descriptor left to open the file with. */
        NO_DESCRIPTOR_LEFT,
        /**
         * None of the above could be found: the file changed while it was read, memory ran
         * out, or (for a descriptor) there was no file to look at.
         */
        UNREADABLE
    }

    /** What was wrong with the file. */
    private final Problem problem;

    /**
     * An exception for one file.
     *
     * @param file the file as the caller named it, or a word for what was opened instead
     * @param problem what was wrong
     * @param reason the cause in words, for the message
     */
    public JpegOpenException(String file, Problem problem, String reason) {
        super(file, null, reason);
        this.problem = problem;
    }

    /**
     * What was wrong with the file.
     *
     * @return the case
     */
    public Problem problem() {
        return problem;
    }
}
