package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.GifMovie;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.List;

/** The frame table of one GIF, as the gallery's movie view gets it: the whole file to jniParse. */
final class GifFacts {
    /**
     * The native walks a GIF held in memory, so the tool loads the file whole, as the gallery
     * does. A file larger than this is no animation a gallery would play, and loading it on
     * every worker thread at once could exhaust the heap: it is reported instead.
     */
    static final long MAX_BYTES = 64L << 20;

    /** The frame table in file order; empty for a still GIF (no Graphic Control Extension). */
    List<GifMovie.Frame> frames = Collections.emptyList();
    /** Why nothing could be read, or null. */
    String error;

    int frameCount() {
        return frames.size();
    }

    /** Sum of the delays in milliseconds, as stored. */
    long durationMs() {
        return GifMovie.durationMillis(frames);
    }

    /** The disposal method's meaning in words, GIF89a section 23 (c) iv. */
    static String disposalName(GifMovie.Frame f) {
        switch (f.disposal()) {
            case UNSPECIFIED:
                return "not specified";
            case DO_NOT_DISPOSE:
                return "do not dispose";
            case RESTORE_TO_BACKGROUND:
                return "restore background";
            case RESTORE_TO_PREVIOUS:
                return "restore previous";
            default:
                return "reserved";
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
                // Bounded even if the file grew after its size was read.
                bytes = in.readNBytes((int) MAX_BYTES);
            }
        } catch (AccessDeniedException e) {
            g.error = "permission denied";
            return g;
        } catch (IOException e) {
            String tooLong = Checks.tooLongToOpen(path);
            g.error = tooLong != null ? tooLong : "cannot be read";
            return g;
        }
        if (!Checks.startsLikeGif(bytes)) {
            g.error = "not a GIF (no GIF87a or GIF89a signature)";
            return g;
        }
        g.frames = GifMovie.frames(bytes);
        return g;
    }
}
