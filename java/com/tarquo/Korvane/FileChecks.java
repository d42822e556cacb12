package com.tarquo.Korvane;

import com.tarquo.Korvane.JpegOpenException.Problem;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.ProviderMismatchException;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * Why a native said no. The natives report every failure as 0 or null, so after one the
 * wrapper looks at the file itself, asking the questions in the order that names the
 * first real cause. Nothing here runs on the road of a call that succeeds.
 */
final class FileChecks {
    private FileChecks() {}

    /** What the failed open needed of the file. */
    enum Need {
        /** The header up to the start of scan, or an EXIF block. */
        HEADER,
        /** An EXIF block. */
        EXIF,
        /** The whole header, and the right to write. */
        ROTATION
    }

    /** The string the natives get for a path of the default file system. */
    static String nativePath(Path path) {
        if (path.getFileSystem() != FileSystems.getDefault()) {
            // Another provider's path (a zip file system, say) would name some other file.
            throw new ProviderMismatchException("not a path of the default file system: " + path);
        }
        return path.toString();
    }

    private static Path pathOf(String name) throws IOException {
        // Paths.get("") is the working folder, which the natives never open.
        if (name.isEmpty()) throw new NoSuchFileException(name, null, "an empty path names no file");
        try {
            return Paths.get(name);
        } catch (InvalidPathException e) {
            throw new FileSystemException(name, null, "not a usable path: " + e.getReason());
        }
    }

    /** The attributes of `p`, links followed, or the exception that names why there are none. */
    private static BasicFileAttributes attributes(String name, Path p) throws IOException {
        try {
            return Files.readAttributes(p, BasicFileAttributes.class);
        } catch (NoSuchFileException e) {
            throw withReason(new NoSuchFileException(name, null, "no such file or folder"), e);
        } catch (AccessDeniedException e) {
            throw withReason(new AccessDeniedException(name, null, "no permission to reach it"), e);
        }
    }

    private static <T extends IOException> T withReason(T fresh, IOException cause) {
        fresh.initCause(cause);
        return fresh;
    }

    /** True when an open failed because the process or the system had no descriptor left. */
    static boolean noDescriptorLeft(FileSystemException e) {
        // EMFILE and ENFILE, as the platform's C library words them.
        String reason = e.getReason();
        return reason != null && reason.contains("Too many open files");
    }

    /** The exception for a JPEG at `path` that the natives would not open for `need`. */
    static IOException explainJpeg(String path, Need need) {
        try {
            Path p = pathOf(path);
            BasicFileAttributes a = attributes(path, p);
            if (!a.isRegularFile()) {
                return new JpegOpenException(path, Problem.NOT_REGULAR_FILE, a.isDirectory()
                        ? "a folder, not a regular file" : "not a regular file (a device, pipe or socket)");
            }
            if (need == Need.ROTATION && !Files.isWritable(p)) {
                return new AccessDeniedException(path, null, "no permission to write it, which a rotation needs");
            }
            Head head;
            try (FileChannel ch = FileChannel.open(p, StandardOpenOption.READ)) {
                head = Head.walk(ch);
            } catch (AccessDeniedException e) {
                return withReason(new AccessDeniedException(path, null, "no permission to read it"), e);
            } catch (FileSystemException e) {
                if (!noDescriptorLeft(e)) throw e;
                return withReason(new JpegOpenException(path, Problem.NO_DESCRIPTOR_LEFT,
                        "no file descriptor left to open it with (" + e.getReason() + ")"), e);
            }
            return head.failure(path, need);
        } catch (IOException e) {
            return e;
        }
    }

    /** The exception for a descriptor the natives would not open for `need`. */
    static IOException explainDescriptor(FileDescriptor descriptor, Need need) {
        if (markedByCutShortRotation(descriptor)) {
            return new JpegOpenException("descriptor", Problem.INTERRUPTED_ROTATION, interrupted(need));
        }
        // A descriptor has no name to look it up by: say what the natives need instead.
        String what = need == Need.EXIF ? "found no EXIF block" : need == Need.ROTATION
                ? "could read no whole JPEG header" : "could read no picture header";
        String not = need == Need.HEADER ? "not a JPEG, HEIF, AVIF, WebP or PNG" : "not a JPEG";
        return new JpegOpenException("descriptor", Problem.UNREADABLE, "the library " + what
                + " through it (" + not + ", cut short, damaged, or not open for reading)");
    }

    /**
     * The mark a rotation cut short leaves in place of the SOI (FF D8), FF 00, before the
     * photo's first segment: a move in place writes the bytes after the SOI last, so they
     * begin with a marker in every state it can be cut short in. FF 00 before anything
     * else is no photo of ours.
     */
    private static boolean isMark(byte[] b, int n) {
        return n >= 4 && (b[0] & 0xFF) == 0xFF && b[1] == 0 && (b[2] & 0xFF) == 0xFF
                && (b[3] & 0xFF) >= 0xC0 && (b[3] & 0xFF) != 0xFF;
    }

    /** Whether the file of `descriptor` begins with that mark; false when it cannot be read. */
    static boolean markedByCutShortRotation(FileDescriptor descriptor) {
        // A positional read, which leaves the caller's file position where it was. The
        // stream is not closed: the descriptor stays the caller's.
        @SuppressWarnings("resource")
        FileChannel ch = new FileInputStream(descriptor).getChannel();
        ByteBuffer first = ByteBuffer.allocate(4);
        try {
            while (first.hasRemaining() && ch.read(first, first.position()) > 0) {
                // a short read: ask again for the rest
            }
        } catch (IOException | RuntimeException e) {
            return false; // not open for reading, or no file behind it: nothing to say
        }
        return isMark(first.array(), first.position());
    }

    private static String interrupted(Need need) {
        return need == Need.ROTATION
                ? "a rotation of it was cut short and could not be put right (no record of this"
                        + " library's in the file, no room to finish it, or no right to write it)"
                : "a rotation of it was cut short and is not finished: opening it for rotation"
                        + " (ExifParser.openForRotation) puts it right";
    }

    /**
     * Throws what makes `folder` unlistable: missing, not a folder, or not to be opened.
     * Returns normally for a folder that opens, whose empty listing is then the truth.
     */
    static void checkFolder(String folder) throws IOException {
        Path p = pathOf(folder);
        if (!attributes(folder, p).isDirectory()) throw new NotDirectoryException(folder);
        // Opening it is the question; what it holds was the native's to list.
        try {
            Files.newDirectoryStream(p).close();
        } catch (AccessDeniedException e) {
            throw withReason(new AccessDeniedException(folder, null, "no permission to list it"), e);
        }
    }

    /** Checks `path` after a file time of 0: throws when the file cannot be reached. */
    static void checkExists(String path) throws IOException {
        attributes(path, pathOf(path));
    }

    /** What the first bytes and the segment walk of a JPEG say, read as the natives read it. */
    static final class Head {
        /** Why the file is no JPEG, or null when it starts with SOI. */
        String notJpeg;
        /** What is wrong with a PNG or WebP the natives refused, or null for any other file. */
        String damaged;
        /** An APP1 segment that starts with the EXIF signature was met before the scan. */
        boolean exif;
        /** The walk reached the start of scan. */
        boolean scan;
        /** The file begins with the mark of a rotation cut short. */
        boolean interrupted;

        // The walk's small reads are served from one window of the file, refilled where a
        // read falls outside it: a header of many segments costs a few reads, not hundreds.
        private final FileChannel ch;
        private final ByteBuffer window = ByteBuffer.allocate(8192);
        private long windowAt = -1;

        private Head(FileChannel ch) {
            this.ch = ch;
        }

        /** Up to `length` bytes at `at` into `into`; fewer at the end of the file. */
        private int read(byte[] into, int length, long at) throws IOException {
            if (windowAt < 0 || at < windowAt || at + length > windowAt + window.limit()) {
                window.clear();
                while (window.hasRemaining() && ch.read(window, at + window.position()) >= 0) {
                    // a short read: ask again for the rest
                }
                window.flip();
                windowAt = at;
            }
            int n = (int) Math.max(0, Math.min(length, windowAt + window.limit() - at));
            System.arraycopy(window.array(), (int) (at - windowAt), into, 0, n);
            return n;
        }

        static Head walk(FileChannel ch) throws IOException {
            Head h = new Head(ch);
            byte[] first = new byte[12];
            int n = h.read(first, first.length, 0);
            if (isMark(first, n)) {
                h.interrupted = true;
                return h;
            }
            if (n < 2 || (first[0] & 0xFF) != 0xFF || (first[1] & 0xFF) != 0xD8) {
                h.damaged = damagedContainer(first, n);
                h.notJpeg = describe(first, n);
                return h;
            }
            byte[] b = new byte[8];
            long pos = 2;
            // The natives' walk: at most 15 fill bytes before a marker, 65 segments.
            for (int segment = 0; segment < 65; segment++) {
                int code;
                int fill = 0;
                while (true) {
                    if (h.read(b, 1, pos++) != 1) return h;
                    code = b[0] & 0xFF;
                    if (code != 0xFF) break;
                    if (++fill == 16) return h;
                }
                if (h.read(b, 2, pos) != 2) return h;
                int length = (b[0] & 0xFF) << 8 | (b[1] & 0xFF);
                if (length < 2) return h;
                if (code == 0xDA) {
                    h.scan = true;
                    return h;
                }
                if (code == 0xD9) return h;
                boolean frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
                if (frame && (length - 2 < 8 || h.read(b, 8, pos + 2) != 8)) return h;
                if (code == 0xE1 && length - 2 >= 14 && h.read(b, 6, pos + 2) == 6
                        && new String(b, 0, 6, StandardCharsets.ISO_8859_1).equals("Exif\0\0")) {
                    h.exif = true;
                }
                pos += length;
            }
            return h;
        }

        /**
         * For a container the library reads besides JPEG, which reaches here only when its
         * own header is damaged past reading: what is wrong with it. Null for any other file.
         */
        static String damagedContainer(byte[] b, int n) {
            String s = new String(b, 0, n, StandardCharsets.ISO_8859_1);
            if (s.startsWith("\u0089PNG\r\n\u001a\n")) {
                return "a PNG file whose header is damaged (no IHDR chunk first, or no size in it)";
            }
            if (s.startsWith("RIFF") && s.startsWith("WEBP", 8)) {
                return "a WebP file whose header is damaged (no picture or VP8X chunk first, or no size in it)";
            }
            return null;
        }

        static String describe(byte[] b, int n) {
            String s = new String(b, 0, n, StandardCharsets.ISO_8859_1);
            if (n == 0) return "an empty file, not a JPEG";
            if (s.startsWith("GIF87a") || s.startsWith("GIF89a")) return "a GIF file, not a JPEG";
            if (s.startsWith("ftyp", 4)) {
                return "an ISO media file the library does not read (a video, or a HEIF or AVIF whose header is damaged)";
            }
            if (s.startsWith("II*\0") || s.startsWith("MM\0*")) return "a TIFF file, not a JPEG";
            return "not a JPEG: it does not begin with the start-of-image marker FF D8";
        }

        IOException failure(String path, Need need) {
            if (damaged != null) return new JpegOpenException(path, Problem.DAMAGED, damaged);
            if (interrupted) return new JpegOpenException(path, Problem.INTERRUPTED_ROTATION, interrupted(need));
            if (notJpeg != null) return new JpegOpenException(path, Problem.NOT_JPEG, notJpeg);
            if (need == Need.EXIF) {
                return exif
                        ? new JpegOpenException(path, Problem.DAMAGED, "its EXIF block is damaged: the reader refused it")
                        : new JpegOpenException(path, Problem.NO_EXIF,
                                "a JPEG without an EXIF block (ExifParser.openForReading reads its size)");
            }
            if (!scan) {
                return new JpegOpenException(path, Problem.DAMAGED,
                        "a JPEG whose header is cut short or damaged before the start of scan");
            }
            return new JpegOpenException(path, Problem.UNREADABLE,
                    "the library could not read its header, which looks whole (it changed while"
                            + " it was read, or memory ran out)");
        }
    }
}
