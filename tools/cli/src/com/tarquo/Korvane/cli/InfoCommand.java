package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.ExifParser;
import com.tarquo.Korvane.ExifTags;
import com.tarquo.Korvane.FolderScanner;
import com.tarquo.Korvane.ImageFormat;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/** {@code info FILE.jpg...}: everything the library holds of each JPEG. */
final class InfoCommand {
    private InfoCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane info FILE.jpg|DIR... [--json] [--thumbnail OUT.jpg]",
            "",
            "Shows the image size and rotation of each FILE.jpg, every EXIF and GPS tag the",
            "library holds for it (by name where the tag is a standard one, else by number), and",
            "the embedded thumbnail's size. HEIF, AVIF, WebP and PNG files are shown the same",
            "way, with their format. A DIR stands for every such file of its tree, walked as",
            "index walks it.",
            "",
            "  --json               one JSON object per file and line, the fields of index --json",
            "  --thumbnail OUT.jpg  save the embedded thumbnail's bytes as stored in OUT.jpg",
            "                       (one FILE only)",
            "",
            "The library hands out tag values of the types BYTE, SHORT, LONG, RATIONAL, their",
            "signed forms, FLOAT, DOUBLE and ASCII; entries of type UNDEFINED (MakerNote,",
            "ExifVersion and the like) have no value through it and are not shown. Orientation",
            "and the thumbnail's place are held as the rotation and the thumbnail, not as tags.",
            "Exit status: 0 shown, 1 a FILE is missing, unreadable or not a JPEG (or it has no",
            "thumbnail to save), 2 usage.",
            "");

    /** The tag numbers probed: every 16-bit number, since the natives cannot list what they hold. */
    private static final int TAG_NUMBERS = 1 << 16;

    static int run(String[] argv, int from, PrintStream out, PrintStream err) throws UsageException, ToolException {
        Args a = Args.parse("info", argv, from, Set.of("--help", "--json"), Set.of("--thumbnail"));
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(1, Integer.MAX_VALUE);
        String thumbOut = a.value("--thumbnail");
        boolean json = a.has("--json");
        if (thumbOut != null && (ops.size() > 1 || Files.isDirectory(Checks.path(ops.get(0))))) {
            throw new UsageException("info", "--thumbnail saves the thumbnail of one FILE");
        }
        if (thumbOut != null && json) throw new UsageException("info", "--thumbnail and --json do not go together");
        boolean[] first = {true};
        long failures = Targets.each("info", ops, out, err, new Targets.Action() {
            @Override
            public void file(String shown, Path path) throws ToolException {
                if (json) {
                    json(shown, path, out);
                    return;
                }
                Path p = Checks.readableFile(shown);
                // Each file's facts are built whole before a line is printed, so a failure
                // leaves nothing of it on stdout.
                ByteArrayOutputStream buf = new ByteArrayOutputStream();
                PrintStream one = new PrintStream(buf, false, StandardCharsets.UTF_8);
                try {
                    show(shown, p, thumbOut, one);
                } finally {
                    one.flush();
                    if (buf.size() > 0) {
                        if (!first[0]) out.println();
                        first[0] = false;
                        out.write(buf.toByteArray(), 0, buf.size());
                    }
                }
            }
        });
        return failures > 0 ? 1 : 0;
    }

    /** The file's record as index --json writes it; one that cannot be read is a record with its error. */
    private static void json(String shown, Path path, PrintStream out) throws ToolException {
        Path p = path;
        String problem = null;
        try {
            p = Checks.readableFile(shown);
        } catch (ToolException e) {
            problem = e.getMessage();
        }
        IndexCommand.Record r = new IndexCommand.Record();
        Path name = p == null ? null : p.getFileName();
        r.name = name == null ? shown : name.toString();
        r.kind = FolderScanner.Kind.PICTURE;
        r.format = IndexCommand.format(r.name);
        r.path = p;
        if (problem == null) {
            r.jpeg = JpegFacts.read(p.toString());
        } else {
            r.pathError = problem.startsWith(shown + ": ") ? problem.substring(shown.length() + 2) : problem;
        }
        Path parent = p == null ? null : p.getParent();
        Walker.Folder f = new Walker.Folder(parent == null ? Paths.get("") : parent,
                parent == null ? "." : parent.toString(), null, 0);
        StringBuilder sb = new StringBuilder(320);
        if (r.path == null) r.name = shown;
        IndexCommand.jsonLine(f, r, sb);
        byte[] line = sb.toString().getBytes(StandardCharsets.UTF_8);
        out.write(line, 0, line.length);
        if (r.error() != null) {
            throw new ToolException(shown + ": " + (r.jpeg != null && r.jpeg.error != null ? r.jpeg.error : r.pathError));
        }
    }

    private static void show(String file, Path path, String thumbOut, PrintStream out) throws ToolException {
        ExifParser jpeg;
        try {
            jpeg = ExifParser.open(path.toString(), true);
        } catch (IOException e) {
            jpeg = null;
        }
        if (jpeg == null) {
            // No EXIF block: only the header's size and the rotation's default remain.
            try (FileInputStream in = new FileInputStream(path.toFile());
                 ExifParser p = ExifParser.open(in.getFD(), false)) {
                out.println("file        " + Table.printable(file) + " (" + bytes(path) + " bytes)");
                out.println("size        " + p.width() + " x " + p.height());
                out.println("rotation    " + p.degrees());
                out.println("EXIF        none: the file holds no EXIF block");
                out.println("thumbnail   none");
            } catch (IOException e) {
                throw new ToolException(file + ": " + JpegFacts.whyNot(path.toString()));
            }
            if (thumbOut != null) throw new ToolException(file + ": no thumbnail to save");
            return;
        }
        try (ExifParser p = jpeg) {
            out.println("file        " + Table.printable(file) + " (" + bytes(path) + " bytes)");
            ImageFormat format = p.format();
            if (format != null && format != ImageFormat.JPEG) out.println("format      " + formatName(format));
            out.println("size        " + p.width() + " x " + p.height());
            out.println("rotation    " + p.degrees());
            String mirror = Orientation.mirrorName(p.orientation());
            if (mirror != null) out.println("flipped     yes: orientation " + p.orientation() + ", " + mirror);
            byte[] thumb = p.thumbnail();
            out.println("thumbnail   " + (thumb == null ? "none" : describeThumbnail(thumb)));
            printTags(p, false, out);
            printTags(p, true, out);
            if (thumbOut != null) {
                if (thumb == null) throw new ToolException(file + ": no thumbnail to save");
                save(thumb, thumbOut);
                out.println("saved the thumbnail to " + Table.printable(thumbOut));
            }
        }
    }

    static String formatName(ImageFormat f) {
        switch (f) {
            case WEBP:
                return "WebP";
            default:
                return f.name();
        }
    }

    private static long bytes(Path path) {
        try {
            return Files.size(path);
        } catch (IOException e) {
            return -1;
        }
    }

    private static void printTags(ExifParser p, boolean gps, PrintStream out) {
        Table t = new Table("tag", "name", "value");
        int count = 0;
        for (int tag = 0; tag < TAG_NUMBERS; tag++) {
            Object v = p.value(tag, gps);
            if (v == null) continue;
            count++;
            String name = ExifTags.name(tag, gps);
            t.add(String.format("0x%04X", tag), name == null ? "" : name, valueText(p, tag, gps, v));
        }
        out.println();
        out.println((gps ? "GPS tags (" : "EXIF tags (") + count + ")" + (count == 0 ? ": none" : ""));
        if (count > 0) t.print(out, "  ");
    }

    static String valueText(ExifParser p, int tag, boolean gps, Object v) {
        if (v instanceof byte[]) return '"' + ascii((byte[]) v) + '"';
        if (v instanceof Integer) return v.toString();
        double d = (Double) v;
        // A value of three or more reals (a GPS coordinate or time, a lens's range) shows the
        // first three; the natives give no more than that.
        double[] three = p.getTriple(tag, gps);
        String s = number(d);
        if (three != null) {
            s = number(three[0]) + " " + number(three[1]) + " " + number(three[2]);
            if (gps && (tag == ExifTags.GPS_LATITUDE || tag == ExifTags.GPS_LONGITUDE)) {
                Double signed = tag == ExifTags.GPS_LATITUDE ? p.latitude() : p.longitude();
                if (signed != null) s += String.format(Locale.ROOT, "  (%.6f)", signed);
            }
        }
        return s;
    }

    /** The bytes before the first NUL, trailing blanks dropped, read as UTF-8 (EXIF ASCII is 7-bit). */
    static String ascii(byte[] b) {
        int end = 0;
        while (end < b.length && b[end] != 0) end++;
        while (end > 0 && b[end - 1] == ' ') end--;
        return Table.printable(new String(b, 0, end, StandardCharsets.UTF_8));
    }

    static String number(double d) {
        if (d == Math.rint(d) && Math.abs(d) < 1e15) return Long.toString((long) d);
        String s = String.format(Locale.ROOT, "%.6f", d);
        s = s.replaceAll("0+$", "");
        return s.endsWith(".") ? s.substring(0, s.length() - 1) : s;
    }

    /**
     * The thumbnail's byte length and, when it is a JPEG whose header the library can walk,
     * its pixel size. The natives read files only, so the bytes go through a temporary file.
     */
    static String describeThumbnail(byte[] thumb) {
        String s = thumb.length + " bytes";
        File tmp = null;
        try {
            tmp = File.createTempFile("korvane-thumb", ".jpg");
            Files.write(tmp.toPath(), thumb);
            try (FileInputStream in = new FileInputStream(tmp);
                 ExifParser t = ExifParser.open(in.getFD(), false)) {
                s += ", JPEG " + t.width() + " x " + t.height();
            } catch (IOException e) {
                s += ", not a JPEG the library can read";
            }
        } catch (IOException e) {
            // The size in bytes is still worth showing.
        } finally {
            if (tmp != null && !tmp.delete()) tmp.deleteOnExit();
        }
        return s;
    }

    /**
     * Writes through a temporary file beside OUT and renames it over OUT, so that OUT is
     * never left half written. The temporary file is made like any new file (the umask
     * decides its mode), not with a temporary file's private mode.
     */
    private static void save(byte[] bytes, String outName) throws ToolException {
        Path target = Checks.path(outName).toAbsolutePath();
        Path tmp = target.resolveSibling("." + target.getFileName() + ".korvane-part");
        try {
            try {
                Files.write(tmp, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
                Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } finally {
                Files.deleteIfExists(tmp);
            }
        } catch (NoSuchFileException e) {
            throw new ToolException(outName + ": cannot write the thumbnail (no such folder: "
                    + (target.getParent() == null ? "/" : target.getParent()) + ")");
        } catch (AccessDeniedException e) {
            throw new ToolException(outName + ": cannot write the thumbnail (permission denied)");
        } catch (FileSystemException e) {
            throw new ToolException(outName + ": cannot write the thumbnail ("
                    + (e.getReason() != null ? e.getReason() : e.getMessage()) + ")");
        } catch (IOException e) {
            throw new ToolException(outName + ": cannot write the thumbnail (" + e.getMessage() + ")");
        }
    }
}
