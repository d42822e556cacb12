package com.tarquo.Korvane;

/**
 * Loads {@code libzeltjni4.so} once. On Android the app's own library path finds it; on a
 * desktop JVM the system property {@code korvane.library} may name the file instead.
 */
final class NativeLibrary {
    private NativeLibrary() {}

    private static boolean loaded;

    static synchronized void load() {
        if (loaded) return;
        String explicit = System.getProperty("korvane.library");
        if (explicit != null && !explicit.isEmpty()) {
            System.load(explicit);
        } else {
            System.loadLibrary("zeltjni4");
        }
        loaded = true;
    }
}
