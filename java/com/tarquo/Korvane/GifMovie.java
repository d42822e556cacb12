package com.tarquo.Korvane;

/** Frame timing of an animated GIF held in memory. */
public final class GifMovie {
    static {
        NativeLibrary.load();
    }

    private GifMovie() {}

    /**
     * The frame table: per frame, the delay in hundredths of a second in bits 0 to 15 and the
     * disposal method in bits 16 to 18. Null when the bytes hold no timed frame.
     */
    public static native int[] jniParse(byte[] gif);
}
