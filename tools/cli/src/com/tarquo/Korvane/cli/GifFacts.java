package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.GifMovie;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/** The frame table of one GIF, as the gallery's movie view gets it: the whole file to jniParse. */
final class GifFacts {
    /**
     * The native walks a GIF held in memory, so the tool loads the file whole, as the gallery
     * does. A file larger than this is no animation a gallery would play, and loading it on
     * every worker thread at once could exhaust the heap: it is reported instead.
     */
    static final long MAX_BYTES = 64L << 20;

    /** Per frame: delay in hundredths of a second (bits 0-15), disposal (bits 16-18). */
    int[] frames = new int[0];
    /** Why nothing could be read, or null. */
    String error;

    int frameCount() {
        return frames.length;
    }

    static int delayHundredths(int entry) {
        return entry & 0xFFFF;
    }

    static int disposal(int entry) {
        return (entry >>> 16) & 7;
    }

    /** Sum of the delays in milliseconds (a delay counts in hundredths of a second, GIF89a 23). */
    long durationMs() {
        long sum = 0;
        for (int f : frames) sum += delayHundredths(f);
        return sum * 10;
    }

    /** The disposal method's meaning, GIF89a section 23 (c) iv. */
    static String disposalName(int method) {
        switch (method) {
            case 0:
                return "not specified";
            case 1:
                return "do not dispose";
            case 2:
                return "restore background";
            case 3:
                return "restore previous";
            default:
                return "reserved (" + method + ")";
        }
    }

    static GifFacts read(Path path) {
        GifFacts g = new GifFacts();
        byte[] bytes;
        try {
            long size = Files.size(path);
            if (size > MAX_BYTES) {
                g.error = "too large to load (" + size + " bytes; the limit is " + MAX_BYTES + ")";
                return g;
            }
            try (InputStream in = Files.newInputStream(path)) {
                bytes = in.readNBytes((int) MAX_BYTES + 1);
            }
        } catch (IOException e) {
            g.error = "cannot be read";
            return g;
        }
        if (!Checks.startsLikeGif(bytes)) {
            g.error = "not a GIF (no GIF87a or GIF89a signature)";
            return g;
        }
        int[] table = GifMovie.jniParse(bytes);
        // Null for a GIF with no Graphic Control Extension: a still picture, no frames to time.
        if (table != null) g.frames = table;
        return g;
    }
}
