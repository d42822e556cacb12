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
        // A missing library is reported by the first call that needs it, and a later call
        // tries again: a throwing initializer would make the class unusable for good.
        NativeLibrary.tryLoad();
    }

    private GifMovie() {}

    /**
     * The frame table of a whole GIF file in memory, read from the Graphic Control
     * Extension before each image; the bytes are left as they were.
     *
     * @param gif the file's bytes
     * @return per frame, the delay in hundredths of a second in bits 0 to 15 and the
     *     disposal method in bits 16 to 18; null when the bytes are no GIF87a or GIF89a file,
     *     12 bytes or shorter, or hold no Graphic Control Extension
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

        /**
         * The disposal of a method number.
         *
         * @param method the number, 0 to 7 (bits 16 to 18 of a table entry)
         * @return its disposal; {@link #RESERVED} for 4 to 7 and anything else
         */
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

        /**
         * The frame of a raw table entry as {@link #jniParse} returns it.
         *
         * @param entry the entry; bits above 18 are dropped
         */
        public Frame(int entry) {
            this.entry = entry & 0x7FFFF;
        }

        /**
         * The raw entry.
         *
         * @return the delay in bits 0 to 15, the disposal method in bits 16 to 18
         */
        public int entry() {
            return entry;
        }

        /**
         * The delay as stored.
         *
         * @return hundredths of a second, 0 to 65535
         */
        public int delayCentiseconds() {
            return entry & 0xFFFF;
        }

        /**
         * The delay in milliseconds, exactly as stored. Many players show delays of 0 or 1
         * hundredths as 100 ms; that choice is left to the caller.
         *
         * @return milliseconds, 0 to 655350
         */
        public int delayMillis() {
            return delayCentiseconds() * 10;
        }

        /**
         * The disposal method number.
         *
         * @return 0 to 7
         */
        public int disposalMethod() {
            return (entry >>> 16) & 7;
        }

        /**
         * What a decoder does with the frame's area before the next frame.
         *
         * @return the disposal of {@link #disposalMethod()}
         */
        public Disposal disposal() {
            return Disposal.of(disposalMethod());
        }

        /**
         * Equal when the entries are.
         *
         * @param o another object
         * @return true for a frame of the same delay and disposal method
         */
        @Override
        public boolean equals(Object o) {
            return o instanceof Frame && ((Frame) o).entry == entry;
        }

        /**
         * The entry as the hash.
         *
         * @return the hash
         */
        @Override
        public int hashCode() {
            return entry;
        }

        /**
         * The delay and the disposal, for reading in a log.
         *
         * @return for example {@code 100 ms RESTORE_TO_BACKGROUND}; reserved methods show
         *     their number
         */
        @Override
        public String toString() {
            Disposal d = disposal();
            return delayMillis() + " ms " + (d == Disposal.RESERVED ? "RESERVED(" + disposalMethod() + ")" : d.name());
        }
    }

    /**
     * The frame table of a GIF file in memory, decoded.
     *
     * @param gif the file's bytes
     * @return the frames in file order, unmodifiable; empty when the bytes hold no timed frame
     */
    public static List<Frame> frames(byte[] gif) {
        NativeLibrary.load();
        int[] table = jniParse(gif);
        if (table == null) return Collections.emptyList();
        List<Frame> frames = new ArrayList<>(table.length);
        for (int entry : table) frames.add(new Frame(entry));
        return Collections.unmodifiableList(frames);
    }

    /**
     * The frame table of a GIF file, read whole into memory.
     *
     * @param path the file
     * @return the frames in file order, unmodifiable; empty when the file holds no timed frame
     * @throws IOException when the file cannot be read
     */
    public static List<Frame> read(Path path) throws IOException {
        return frames(Files.readAllBytes(path));
    }

    /**
     * How long the frames play, by their delays as stored.
     *
     * @param frames the frames
     * @return the sum of their delays in milliseconds
     */
    public static long durationMillis(List<Frame> frames) {
        long total = 0;
        for (Frame f : frames) total += f.delayMillis();
        return total;
    }
}
