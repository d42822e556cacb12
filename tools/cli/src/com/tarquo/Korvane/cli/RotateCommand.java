package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.ExifParser;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code rotate FILE.jpg DEGREES}: the gallery's rotate button, through jniSetDegrees. */
final class RotateCommand {
    private RotateCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane rotate FILE.jpg DEGREES",
            "",
            "Stores DEGREES (0, 90, 180 or 270, clockwise; -90 is 270) as the EXIF orientation",
            "of FILE.jpg, in place. The pixels are not touched: viewers turn the picture when they",
            "show it. The new rotation is then read back from the file with a fresh open.",
            "",
            "Exit status: 0 rotated and read back, 1 FILE is missing, not a JPEG, not writable or",
            "could not be changed, 2 usage (DEGREES not a multiple of 90).",
            "");

    static int run(String[] argv, int from, PrintStream out) throws UsageException, ToolException {
        Args a = Args.parse("rotate", argv, from, Set.of("--help"), Set.of());
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(2, 2);
        String file = ops.get(0);
        int degrees = normalise(ops.get(1));
        Path path = Checks.readableFile(file);
        String name = path.toString();

        int before = currentDegrees(name);
        if (before < 0) throw new ToolException(file + ": " + notRotated(path));
        ExifParser jpeg;
        try {
            jpeg = ExifParser.open(name, false);
        } catch (IOException e) {
            throw new ToolException(file + ": " + notRotated(path));
        }
        try (ExifParser p = jpeg) {
            if (!p.setDegrees(degrees)) {
                throw new ToolException(file + ": the new orientation could not be written");
            }
        }
        // Read back through a fresh open, as the gallery's next visit to the folder would.
        int after = currentDegrees(name);
        if (after != degrees) {
            if (after < 0) throw new ToolException(file + ": wrote " + degrees + " but the file no longer reads as a JPEG");
            throw new ToolException(file + ": wrote " + degrees + " but reads back " + after);
        }
        out.println(Table.printable(file) + ": rotation " + after + " (was " + before + ")");
        return 0;
    }

    /** DEGREES as 0, 90, 180 or 270. The native would store anything else as 0, silently. */
    static int normalise(String s) throws UsageException {
        int d;
        try {
            d = Integer.parseInt(s.trim());
        } catch (NumberFormatException e) {
            throw new UsageException("rotate", "DEGREES must be a whole number, not '" + s + "'");
        }
        if (d % 90 != 0) {
            throw new UsageException("rotate", "DEGREES must be a multiple of 90, not " + d);
        }
        return Math.floorMod(d, 360);
    }

    private static String notRotated(Path path) {
        if (!Checks.startsLikeJpeg(path)) return "not a JPEG (no SOI marker)";
        if (!Files.isWritable(path)) return "permission denied (not writable)";
        return "JPEG header cut short or damaged; not rotated";
    }

    /** The rotation the file holds now: 0 without an EXIF block; -1 when its header cannot be walked. */
    private static int currentDegrees(String name) {
        try (ExifParser p = ExifParser.open(name, true)) {
            return p.degrees();
        } catch (IOException e) {
            // No EXIF block: the rotation is the default, provided the header can be walked.
        }
        try (FileInputStream in = new FileInputStream(name);
             ExifParser p = ExifParser.open(in.getFD(), false)) {
            return p.degrees();
        } catch (IOException e) {
            return -1;
        }
    }
}
