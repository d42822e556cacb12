import com.drew.imaging.ImageMetadataReader;
import com.drew.metadata.Directory;
import com.drew.metadata.Metadata;
import com.drew.metadata.Tag;
import com.tarquo.Korvane.ExifParser;
import java.io.File;
import java.io.RandomAccessFile;

/**
 * The JVM's half of the rotation oracle test (rotation_oracles.py): rotating photos by the
 * natives, by path or over a descriptor the caller opened, and what metadata-extractor
 * reads from a file.
 *
 * <pre>
 *   rotate path|fd FILE...   each file to 90 degrees, then back to its own turn, on one
 *                            handle; prints "FILE\trotated|refused|unopened"
 *   dump FILE...             prints "FILE\tdirectory\ttag\tdescription", one line a tag,
 *                            and "FILE\tdirectory\t(error)\tmessage" for its errors
 * </pre>
 */
public final class RotationOracle {
    public static void main(String[] args) throws Exception {
        StringBuilder out = new StringBuilder();
        if (args[0].equals("rotate")) {
            boolean byPath = args[1].equals("path");
            for (int i = 2; i < args.length; ++i) out.append(args[i]).append('\t').append(rotate(args[i], byPath)).append('\n');
        } else {
            for (int i = 1; i < args.length; ++i) dump(args[i], out);
        }
        System.out.print(out);
    }

    static String rotate(String file, boolean byPath) throws Exception {
        if (byPath) return rotate(ExifParser.jniOpen(file, false));
        try (RandomAccessFile rw = new RandomAccessFile(file, "rw")) {
            return rotate(ExifParser.jniOpenFD(rw.getFD(), false));
        }
    }

    static String rotate(int h) {
        if (h == 0) return "unopened";
        try {
            int back = ExifParser.jniGetDegrees(h);
            boolean ok = ExifParser.jniSetDegrees(h, 90) && ExifParser.jniSetDegrees(h, back);
            return ok ? "rotated" : "refused";
        } finally {
            ExifParser.jniClose(h);
        }
    }

    static void dump(String file, StringBuilder out) {
        Metadata m;
        try {
            m = ImageMetadataReader.readMetadata(new File(file));
        } catch (Exception e) {
            out.append(file).append("\t(none)\t(error)\t").append(e.getClass().getSimpleName()).append('\n');
            return;
        }
        for (Directory d : m.getDirectories()) {
            for (Tag t : d.getTags()) {
                out.append(file).append('\t').append(d.getName()).append('\t').append(t.getTagName()).append('\t')
                        .append(String.valueOf(t.getDescription()).replace('\n', ' ').replace('\t', ' ')).append('\n');
            }
            for (String e : d.getErrors()) {
                out.append(file).append('\t').append(d.getName()).append("\t(error)\t").append(e).append('\n');
            }
        }
    }
}
