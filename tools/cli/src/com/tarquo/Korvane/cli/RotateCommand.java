package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.ExifParser;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code rotate FILE.jpg... DEGREES}: the gallery's rotate button, through jniSetDegrees. */
final class RotateCommand {
    private RotateCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane rotate FILE.jpg|DIR... DEGREES [--dry-run] [--drop-mirror]",
            "       korvane rotate FILE.jpg|DIR... --by TURN [--dry-run] [--drop-mirror]",
            "",
            "Stores DEGREES (0, 90, 180 or 270, clockwise; -90 is 270) as the EXIF orientation",
            "of each FILE.jpg, in place, or turns it by TURN (90, 180 or 270 clockwise; -90 is",
            "270) from the rotation it has. A DIR stands for every JPEG of its tree, walked as",
            "index walks it. The pixels are not touched: viewers turn the picture when they show",
            "it. The new rotation is then read back from the file with a fresh open.",
            "",
            "  --by TURN      turn from the current rotation instead of setting one",
            "  --dry-run      say what would be stored, and store nothing",
            "  --drop-mirror  accepted for scripts of earlier versions, which refused a mirrored",
            "                 photo without it; it changes nothing now",
            "",
            "An orientation can also mirror the picture (EXIF values 2, 4, 5 and 7): a horizontal",
            "flip, then a turn. A mirrored photo keeps its mirror and takes the new turn (90",
            "is stored as 7, 180 as 4, 270 as 5, 0 as 2).",
            "",
            "Exit status: 0 rotated and read back (or, with --dry-run, all could be), 1 a FILE is",
            "missing, not a JPEG, not writable or could not be changed, 2 usage",
            "(DEGREES or TURN not a multiple of 90).",
            "");

    static int run(String[] argv, int from, PrintStream out, PrintStream err) throws UsageException, ToolException {
        Args a = Args.parse("rotate", argv, from, Set.of("--help", "--dry-run", "--drop-mirror"), Set.of("--by"));
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        String by = a.value("--by");
        List<String> ops;
        int degrees;
        if (by != null) {
            ops = a.operands(1, Integer.MAX_VALUE);
            degrees = normalise(by, "--by");
        } else {
            List<String> all = a.operands(2, Integer.MAX_VALUE);
            degrees = normalise(all.get(all.size() - 1), "DEGREES");
            ops = all.subList(0, all.size() - 1);
        }
        boolean relative = by != null, dryRun = a.has("--dry-run");
        long failures = Targets.each("rotate", ops, out, err, new Targets.Action() {
            @Override
            public void file(String shown, Path path) throws ToolException {
                rotate(shown, relative, degrees, dryRun, out);
            }
        });
        return failures > 0 ? 1 : 0;
    }

    private static void rotate(String file, boolean relative, int degrees, boolean dryRun, PrintStream out)
            throws ToolException {
        Path path = Checks.readableFile(file);
        String name = path.toString();
        int before = currentDegrees(name);
        // The library reads other containers too, but writes only a JPEG. Asked after the
        // open, which finishes a rotation a killed process left and restores the SOI.
        if (before < 0 || !Checks.startsLikeJpeg(path)) throw new ToolException(file + ": " + notRotated(path));
        String mirror = Orientation.mirrorName(storedOrientation(name));
        int target = relative ? (before + degrees) % 360 : degrees;
        String was = "was " + before + (mirror == null ? "" : ", " + mirror);
        if (dryRun) {
            String what = mirror == null ? "" : ", the mirror kept";
            out.println(Table.printable(file) + ": would store rotation " + target + " (" + was + what + ")");
            return;
        }
        if (!Files.isWritable(path)) throw new ToolException(file + ": " + notRotated(path));
        ExifParser jpeg;
        try {
            jpeg = ExifParser.open(name, false);
        } catch (IOException e) {
            throw new ToolException(file + ": " + notRotated(path));
        }
        try (ExifParser p = jpeg) {
            if (!p.setDegrees(target)) {
                throw new ToolException(file + ": the new orientation could not be written");
            }
        }
        // Read back through a fresh open, as the gallery's next visit to the folder would.
        int after = currentDegrees(name);
        if (after != target) {
            if (after < 0) throw new ToolException(file + ": wrote " + target + " but the file no longer reads as a JPEG");
            throw new ToolException(file + ": wrote " + target + " but reads back " + after);
        }
        out.println(Table.printable(file) + ": rotation " + after + " (" + was
                + (mirror == null ? "" : "; the mirror kept") + ")");
    }

    /** DEGREES as 0, 90, 180 or 270. The native would store anything else as 0, silently. */
    static int normalise(String s, String what) throws UsageException {
        int d;
        try {
            d = Integer.parseInt(s.trim());
        } catch (NumberFormatException e) {
            throw new UsageException("rotate", what + " must be a whole number, not '" + s + "'");
        }
        if (d % 90 != 0) {
            throw new UsageException("rotate", what + " must be a multiple of 90, not " + d);
        }
        return Math.floorMod(d, 360);
    }

    private static String notRotated(Path path) {
        if (!Checks.startsLikeJpeg(path)) {
            String container = Checks.readContainer(Checks.head(path, 12));
            return container != null ? "a " + container + " file: only a JPEG is rotated" : "not a JPEG (no SOI marker)";
        }
        if (!Files.isWritable(path)) return "permission denied (not writable)";
        return "JPEG header cut short or damaged; not rotated";
    }

    /** The EXIF orientation as stored, 1 to 8; 0 without one. */
    private static int storedOrientation(String name) {
        try (ExifParser p = ExifParser.open(name, true)) {
            return p.orientation();
        } catch (IOException e) {
            return 0;
        }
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
