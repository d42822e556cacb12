import com.tarquo.Korvane.GifMovie;
import com.tarquo.Korvane.NativeLibrary;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * One case of the library loader, in a JVM of its own (run.sh starts one per case):
 *
 * <pre>
 * LoaderCheck loaded WAY              load() must succeed, and loadedFrom() must be WAY
 * LoaderCheck fails FIX GIF TEXT...   load() must throw an UnsatisfiedLinkError whose message
 *                                     holds every TEXT, and again on a second call, and so must
 *                                     GifMovie.frames (twice); then, with
 *                                     korvane.library set to FIX, load() must succeed and GIF
 *                                     must parse
 * </pre>
 *
 * "{platform}" in WAY or TEXT stands for NativeLibrary.platform().
 */
public final class LoaderCheck {
    public static void main(String[] args) throws Exception {
        String platform = NativeLibrary.platform();
        if (args[0].equals("loaded")) {
            NativeLibrary.load();
            String want = args[1].replace("{platform}", platform);
            String got = NativeLibrary.loadedFrom();
            if (!want.equals(got)) fail("loaded from " + got + ", expected " + want);
            System.out.println("loaded from " + got);
            return;
        }
        for (int attempt = 1; attempt <= 2; attempt++) {
            try {
                NativeLibrary.load();
                fail("attempt " + attempt + ": load() succeeded from " + NativeLibrary.loadedFrom());
            } catch (UnsatisfiedLinkError e) {
                String message = e.getMessage();
                for (int i = 3; i < args.length; i++) {
                    String text = args[i].replace("{platform}", platform);
                    if (!message.contains(text)) {
                        fail("attempt " + attempt + ": the message lacks \"" + text + "\":\n" + message);
                    }
                }
                if (attempt == 1) System.out.println(message);
            }
        }
        // The wrapper reports the same error and stays usable: no class is left broken by
        // a failed initializer.
        byte[] gif = Files.readAllBytes(Paths.get(args[2]));
        for (int attempt = 1; attempt <= 2; attempt++) {
            try {
                GifMovie.frames(gif);
                fail("attempt " + attempt + ": GifMovie.frames ran without the library");
            } catch (UnsatisfiedLinkError e) {
                if (!e.getMessage().contains(platform)) fail("GifMovie.frames: " + e);
            }
        }
        System.setProperty("korvane.library", args[1]);
        NativeLibrary.load();
        int frames = GifMovie.frames(Files.readAllBytes(Paths.get(args[2]))).size();
        if (frames == 0) fail("no frame read after loading");
        System.out.println("after setting korvane.library: loaded from " + NativeLibrary.loadedFrom()
                + ", " + frames + " frames read");
    }

    private static void fail(String why) {
        System.out.println("FAIL: " + why);
        System.exit(1);
    }
}
