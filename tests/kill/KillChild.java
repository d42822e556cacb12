import com.tarquo.Korvane.ExifParser;
import java.io.RandomAccessFile;

/**
 * The JVM half of a kill experiment: opens a photo for writing through the natives as the
 * gallery does, by path ({@code jniOpen}) or by descriptor ({@code jniOpenFD}), says "go"
 * on stdout, rotates it by 90 degrees and says how long that took in microseconds.
 */
public final class KillChild {
    public static void main(String[] args) throws Exception {
        String how = args[0];
        String path = args[1];
        RandomAccessFile file = null;
        int handle;
        if (how.equals("path")) {
            handle = ExifParser.jniOpen(path, false);
        } else {
            file = new RandomAccessFile(path, "rw");
            handle = ExifParser.jniOpenFD(file.getFD(), false);
        }
        if (handle == 0) System.exit(2);
        System.out.println("go");
        System.out.flush();
        long t0 = System.nanoTime();
        boolean ok = ExifParser.jniSetDegrees(handle, 90);
        long t1 = System.nanoTime();
        System.out.println((ok ? "done " : "failed ") + (t1 - t0) / 1000);
        System.out.flush();
        ExifParser.jniClose(handle);
        if (file != null) file.close();
        System.exit(ok ? 0 : 1);
    }
}
