package com.tarquo.Korvane.cli;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The questions the natives cannot answer. They report every failure as 0 or null, so
 * "no such file", "permission denied" and "not a JPEG" all look alike from Java; the tool
 * asks the file system only after a native has failed (or, for the operands, once before
 * the work), so that each failure gets its own one-line message.
 */
final class Checks {
    private Checks() {}

    static Path path(String operand) throws ToolException {
        try {
            return Paths.get(operand);
        } catch (InvalidPathException e) {
            throw new ToolException(operand + ": not a usable path (" + e.getReason() + ")");
        }
    }

    /** A regular file that this process can read. */
    static Path readableFile(String operand) throws ToolException {
        Path p = path(operand);
        if (!Files.exists(p)) throw new ToolException(operand + ": no such file");
        if (Files.isDirectory(p)) throw new ToolException(operand + ": is a folder, not a file");
        if (!Files.isRegularFile(p)) throw new ToolException(operand + ": not a regular file");
        try {
            Files.newInputStream(p).close();
            return p;
        } catch (AccessDeniedException e) {
            throw new ToolException(operand + ": permission denied");
        } catch (IOException e) {
            throw new ToolException(operand + ": cannot be read (" + e.getMessage() + ")");
        }
    }

    /** A folder whose entries this process can list. */
    static Path readableFolder(String operand) throws ToolException {
        Path p = path(operand);
        // The length first: a path one byte past the limit would say "File name too long"
        // and name itself a second time, one a byte short would pass.
        String problem = tooLongToList(p);
        if (problem == null) problem = folderProblem(p);
        if (problem != null) throw new ToolException(operand + ": " + problem);
        return p;
    }

    /** Why {@code p} cannot be listed, or null when it can. */
    static String folderProblem(Path p) {
        try {
            Files.newDirectoryStream(p).close();
            return null;
        } catch (NoSuchFileException e) {
            return "no such folder";
        } catch (NotDirectoryException e) {
            return "not a folder";
        } catch (AccessDeniedException e) {
            return "permission denied";
        } catch (IOException e) {
            return "cannot be read (" + e.getMessage() + ")";
        }
    }

    /** Linux's PATH_MAX: the bytes of a path the kernel resolves, its terminator included. */
    static final int PATH_LIMIT = 4096;

    /**
     * Why {@code folder} is too deep to be listed, or null. The listing opens the folder's
     * path with a slash after it, so a path of {@code PATH_LIMIT - 1} bytes, which opens
     * everywhere else, lists nothing there; longer ones open nowhere. Either way the folder
     * would pass for an empty one, and the pictures below it would be missed unsaid.
     */
    static String tooLongToList(Path folder) {
        String s = folder.toString();
        // A char is at most three bytes of UTF-8 (a surrogate pair is two chars, four bytes).
        if (3L * s.length() + 1 < PATH_LIMIT - 1) return null;
        int bytes = s.getBytes(StandardCharsets.UTF_8).length;
        if (bytes + 1 < PATH_LIMIT) return null;
        return "too deep to list: its path is " + bytes + " bytes, more than the " + (PATH_LIMIT - 2)
                + " a listing can open";
    }

    /**
     * Why {@code file} cannot be opened for its length, or null: a path of {@code PATH_LIMIT}
     * bytes or more opens nowhere, and the questions asked of it afterwards (readable?)
     * would answer "permission denied".
     */
    static String tooLongToOpen(Path file) {
        String s = file.toString();
        if (3L * s.length() < PATH_LIMIT) return null;
        int bytes = s.getBytes(StandardCharsets.UTF_8).length;
        if (bytes < PATH_LIMIT) return null;
        return "too deep to open: its path is " + bytes + " bytes, more than the " + (PATH_LIMIT - 1)
                + " the system takes";
    }

    /** The first {@code n} bytes of a file (fewer when it is shorter), or null when unreadable. */
    static byte[] head(Path p, int n) {
        try (InputStream in = Files.newInputStream(p)) {
            return in.readNBytes(n);
        } catch (IOException e) {
            return null;
        }
    }

    /** True when the file starts with the SOI marker, FF D8 (ITU-T T.81 B.1.1.3). */
    static boolean startsLikeJpeg(Path p) {
        byte[] b = head(p, 2);
        return b != null && b.length == 2 && (b[0] & 0xFF) == 0xFF && (b[1] & 0xFF) == 0xD8;
    }

    /**
     * The name of a container the library reads besides JPEG that `b` (a file's first 12
     * bytes) starts like, or null: "PNG" (its signature), "WebP" (RIFF of WEBP), "HEIF" (an
     * ISO BMFF ftyp box; a video starts the same way, and is not read either).
     */
    static String readContainer(byte[] b) {
        if (b == null) return null;
        String s = new String(b, java.nio.charset.StandardCharsets.ISO_8859_1);
        if (s.startsWith("\u0089PNG\r\n\u001a\n")) return "PNG";
        if (s.length() >= 12 && s.startsWith("RIFF") && s.startsWith("WEBP", 8)) return "WebP";
        if (s.length() >= 8 && s.startsWith("ftyp", 4)) return "HEIF/AVIF";
        return null;
    }

    /** True when the file starts with a GIF signature and version, "GIF87a" or "GIF89a". */
    static boolean startsLikeGif(byte[] b) {
        return b != null && b.length >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F'
                && b[3] == '8' && (b[4] == '7' || b[4] == '9') && b[5] == 'a';
    }
}
