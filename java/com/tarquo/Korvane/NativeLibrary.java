package com.tarquo.Korvane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Finds and loads {@code libzeltjni4.so}, the natives of {@link ExifParser},
 * {@link FolderScanner} and {@link GifMovie}. The classes load it on first use; {@link #load}
 * may also be called directly, to fail early with a clear message.
 *
 * <p>The library is looked for in this order, and the first that loads wins:
 * <ol>
 * <li>the file named by the system property {@code korvane.library}; a relative path is taken
 *     from the working folder (the {@code user.dir} property);</li>
 * <li>{@code java.library.path}, through {@link System#loadLibrary}: an Android app's own
 *     native library folder, or any folder the JVM was told to search;</li>
 * <li>the copy inside the korvane jar for this platform,
 *     {@code META-INF/native/<os>-<arch>/libzeltjni4.so} (for example {@code linux-x86_64}),
 *     copied once per process to a file of its own, readable by this user only, in a new
 *     private folder under {@code java.io.tmpdir}, and loaded from there. The copy is deleted
 *     as soon as it is loaded where the system allows that (Linux does), else when the JVM
 *     exits.</li>
 * </ol>
 *
 * <p>When no way loads the library, {@link #load} throws an {@link UnsatisfiedLinkError} that
 * names the platform and says what each way found. Nothing is remembered of a failure: a later
 * call, after the property is set or the file is put in place, tries again.
 */
public final class NativeLibrary {
    /** The system property that names the library file. */
    public static final String PROPERTY = "korvane.library";

    private static final String NAME = "zeltjni4";

    private static volatile boolean loaded;
    private static String loadedFrom;

    private NativeLibrary() {}

    /**
     * Loads the library unless it is loaded already. Safe to call from any thread, any number
     * of times; after a failure the next call tries every way again.
     *
     * @throws UnsatisfiedLinkError when no way loads it; the message names the platform and
     *         what each of the three ways found
     */
    public static void load() {
        if (!loaded) {
            loadOnce();
        }
    }

    /**
     * Loads the library as {@link #load} does, and reports a failure as false instead of
     * throwing. The classes with natives call this while they are initialised: an error
     * thrown there would leave them unusable for the rest of the process.
     */
    static boolean tryLoad() {
        try {
            load();
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }

    /**
     * Where the library was loaded from: {@code "korvane.library <file>"},
     * {@code "java.library.path"} or {@code "jar <resource>"}; null while it is not loaded.
     *
     * @return the way that loaded the library, or null
     */
    public static synchronized String loadedFrom() {
        return loadedFrom;
    }

    /**
     * This JVM's platform as the jar names its folders: {@code linux-x86_64},
     * {@code linux-aarch64}, {@code linux-x86}, {@code linux-arm}, or the system's own
     * {@code os.name} and {@code os.arch} in lower case for others.
     *
     * @return the platform name
     */
    public static String platform() {
        return os(System.getProperty("os.name", "")) + "-" + arch(System.getProperty("os.arch", ""));
    }

    private static String os(String name) {
        String n = name.toLowerCase(Locale.ROOT);
        if (n.startsWith("linux")) return "linux";
        if (n.startsWith("mac") || n.startsWith("darwin")) return "macos";
        if (n.startsWith("windows")) return "windows";
        return n.replace(" ", "");
    }

    private static String arch(String name) {
        String a = name.toLowerCase(Locale.ROOT);
        switch (a) {
            case "amd64":
            case "x86_64":
                return "x86_64";
            case "aarch64":
            case "arm64":
                return "aarch64";
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                return "x86";
            default:
                return a.startsWith("arm") ? "arm" : a;
        }
    }

    private static synchronized void loadOnce() {
        if (loaded) return;
        String platform = platform();
        String fileName = System.mapLibraryName(NAME);
        List<String> tried = new ArrayList<>();
        List<Throwable> causes = new ArrayList<>();

        String fromProperty = fromProperty(tried, causes);
        if (fromProperty != null) {
            done(PROPERTY + " " + fromProperty);
            return;
        }
        try {
            System.loadLibrary(NAME);
            done("java.library.path");
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add("java.library.path: " + e.getMessage());
            causes.add(e);
        }
        String resource = "META-INF/native/" + platform + "/" + fileName;
        if (fromJar(resource, fileName, tried, causes)) {
            done("jar " + resource);
            return;
        }

        StringBuilder message = new StringBuilder();
        message.append("lib").append(NAME).append(" could not be loaded for ").append(platform)
                .append("; tried, in order:");
        for (int i = 0; i < tried.size(); i++) {
            message.append("\n  ").append(i + 1).append(". ").append(tried.get(i));
        }
        message.append("\nSet the system property ").append(PROPERTY).append(" to the ")
                .append(fileName).append(" file (a relative path is taken from the working folder),")
                .append(" put its folder on java.library.path, or put a korvane jar built for ")
                .append(platform).append(" on the class path.");
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.toString());
        if (!causes.isEmpty()) {
            error.initCause(causes.get(0));
            for (int i = 1; i < causes.size(); i++) {
                error.addSuppressed(causes.get(i));
            }
        }
        throw error;
    }

    private static void done(String from) {
        loadedFrom = from;
        loaded = true;
    }

    /** The absolute file loaded by the property, or null (with the reason added to tried). */
    private static String fromProperty(List<String> tried, List<Throwable> causes) {
        String value = System.getProperty(PROPERTY);
        if (value == null || value.isEmpty()) {
            tried.add("the system property " + PROPERTY + ": not set");
            return null;
        }
        File file = new File(value);
        if (!file.isAbsolute()) {
            // System.load takes absolute paths only; the working folder is what a relative
            // path on a command line means.
            file = new File(System.getProperty("user.dir", ""), value);
        }
        String path = file.toPath().toAbsolutePath().normalize().toString();
        if (!file.isFile()) {
            tried.add("the system property " + PROPERTY + "=" + value + ": no file " + path);
            return null;
        }
        try {
            System.load(path);
            return path;
        } catch (UnsatisfiedLinkError e) {
            tried.add("the system property " + PROPERTY + "=" + value + ": " + e.getMessage());
            causes.add(e);
            return null;
        }
    }

    private static boolean fromJar(String resource, String fileName, List<String> tried,
                                   List<Throwable> causes) {
        Path dir = null;
        Path copy = null;
        try (InputStream in = NativeLibrary.class.getResourceAsStream("/" + resource)) {
            if (in == null) {
                tried.add("the jar: no " + resource + " on the class path");
                return false;
            }
            dir = privateFolder();
            copy = dir.resolve(fileName);
            try {
                Files.createFile(copy, PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rw-------")));
            } catch (UnsupportedOperationException e) {
                Files.createFile(copy);  // not a POSIX file system; the folder is private
            }
            try (OutputStream out = Files.newOutputStream(copy, StandardOpenOption.WRITE)) {
                byte[] buffer = new byte[64 * 1024];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    out.write(buffer, 0, n);
                }
            }
            System.load(copy.toAbsolutePath().toString());
        } catch (IOException | RuntimeException | UnsatisfiedLinkError e) {
            // The system loader's message says it all; a file system exception's is a path.
            String why = e instanceof UnsatisfiedLinkError ? e.getMessage() : e.toString();
            // What the system loader says of a file system mounted noexec.
            boolean noexec = why != null && why.contains("failed to map segment");
            tried.add("the jar's " + resource + (copy == null ? " could not be copied: "
                            : e instanceof UnsatisfiedLinkError ? ", copied to " + copy + ": "
                            : " could not be copied to " + copy + ": ") + why
                    + (noexec ? " (the temporary folder does not allow libraries to be loaded"
                                + " from it: point java.io.tmpdir at another)" : ""));
            causes.add(e);
            remove(copy, dir);
            return false;
        }
        // The loaded mapping outlives the file on Linux and macOS, so nothing is left behind
        // even when the JVM is killed; elsewhere the file goes when the JVM exits.
        remove(copy, dir);
        return true;
    }

    private static Path privateFolder() throws IOException {
        try {
            return Files.createTempDirectory("korvane-", PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwx------")));
        } catch (UnsupportedOperationException e) {
            return Files.createTempDirectory("korvane-");
        }
    }

    private static void remove(Path copy, Path dir) {
        if (dir == null) return;
        try {
            if (copy != null) Files.deleteIfExists(copy);
            Files.deleteIfExists(dir);
        } catch (IOException | SecurityException e) {
            // The JVM deletes in the reverse order of these calls: the file, then its folder.
            dir.toFile().deleteOnExit();
            if (copy != null) copy.toFile().deleteOnExit();
        }
    }
}
