package com.tarquo.Korvane;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Frame timing of an animated GIF held in memory: the delay and disposal method of every
 * frame, read from the file's Graphic Control Extensions (GIF89a section 23) without
 * decoding any image.
 *
 * <pre>
 * List&lt;GifMovie.Frame&gt; frames = GifMovie.frames(bytes);   // empty: no timed frame
 * long total = GifMovie.durationMillis(frames);
 * for (GifMovie.Frame f : frames) show(f.delayMillis(), f.disposal());
 * </pre>
 *
 * <p>{@link #jniParse} is the native as the gallery calls it. Any number of calls may run at
 * once on different threads.
 */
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

    /** What a decoder does with a frame's area before the next frame (GIF89a section 23). */
    public enum Disposal {
        /** 0: no disposal specified; decoders treat it as {@link #DO_NOT_DISPOSE}. */
        UNSPECIFIED,
        /** 1: the frame is left in place. */
        DO_NOT_DISPOSE,
        /** 2: the frame's area is restored to the background colour. */
        RESTORE_TO_BACKGROUND,
        /** 3: the frame's area is restored to what was there before it. */
        RESTORE_TO_PREVIOUS,
        /** 4 to 7: "to be defined" in GIF89a; {@link Frame#disposalMethod()} keeps the number. */
        RESERVED;

        /** The disposal of a method number 0 to 7. */
        public static Disposal of(int method) {
            switch (method) {
                case 0: return UNSPECIFIED;
                case 1: return DO_NOT_DISPOSE;
                case 2: return RESTORE_TO_BACKGROUND;
                case 3: return RESTORE_TO_PREVIOUS;
                default: return RESERVED;
            }
        }
    }

    /** One entry of the frame table. */
    public static final class Frame {
        private final int entry;

        /** The frame of a raw table entry as {@link #jniParse} returns it. */
        public Frame(int entry) {
            this.entry = entry & 0x7FFFF;
        }

        /** The raw entry: delay in bits 0 to 15, disposal method in bits 16 to 18. */
        public int entry() {
            return entry;
        }

        /** The delay as stored, in hundredths of a second (0 to 65535). */
        public int delayCentiseconds() {
            return entry & 0xFFFF;
        }

        /**
         * The delay in milliseconds, exactly as stored. Many players show delays of 0 or 1
         * hundredths as 100 ms; that choice is left to the caller.
         */
        public int delayMillis() {
            return delayCentiseconds() * 10;
        }

        /** The disposal method number, 0 to 7. */
        public int disposalMethod() {
            return (entry >>> 16) & 7;
        }

        public Disposal disposal() {
            return Disposal.of(disposalMethod());
        }

        @Override
        public boolean equals(Object o) {
            return o instanceof Frame && ((Frame) o).entry == entry;
        }

        @Override
        public int hashCode() {
            return entry;
        }

        /** For example {@code 100 ms RESTORE_TO_BACKGROUND}; reserved methods show their number. */
        @Override
        public String toString() {
            Disposal d = disposal();
            return delayMillis() + " ms " + (d == Disposal.RESERVED ? "RESERVED(" + disposalMethod() + ")" : d.name());
        }
    }

    /** The frame table of {@code gif} decoded, in file order; empty when it holds no timed frame. */
    public static List<Frame> frames(byte[] gif) {
        int[] table = jniParse(gif);
        if (table == null) return Collections.emptyList();
        List<Frame> frames = new ArrayList<>(table.length);
        for (int entry : table) frames.add(new Frame(entry));
        return Collections.unmodifiableList(frames);
    }

    /**
     * The frame table of the GIF file at {@code path}; empty when it holds no timed frame.
     *
     * @throws IOException when the file cannot be read
     */
    public static List<Frame> read(Path path) throws IOException {
        return frames(Files.readAllBytes(path));
    }

    /** The sum of the frames' delays in milliseconds, as stored. */
    public static long durationMillis(List<Frame> frames) {
        long total = 0;
        for (Frame f : frames) total += f.delayMillis();
        return total;
    }
}
