package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The frame table of real GIFs through the native, and what the wrapper makes of it. */
class GifMovieTest {
    static final Path DATA = Paths.get(System.getProperty("korvane.testdata"), "gif");

    static int entry(int delay, int disposal) {
        return delay | disposal << 16;
    }

    static int[] repeat(int entry, int n) {
        int[] t = new int[n];
        Arrays.fill(t, entry);
        return t;
    }

    static byte[] read(String name) throws IOException {
        return Files.readAllBytes(DATA.resolve(name));
    }

    /** Tables as giftext reads the same files (the corpus reference). */
    static Stream<Arguments> realFiles() {
        return Stream.of(
                Arguments.of("giflib-fire.gif", repeat(entry(5, 1), 33)),
                Arguments.of("wuffs-red-blue.gif",
                        new int[] {entry(10, 1), entry(20, 1), entry(30, 1), entry(40, 1)}),
                Arguments.of("pil-transp-dispose.gif", new int[] {entry(10, 1), entry(50, 2), entry(50, 1)}),
                // Two Graphic Control Extensions before one image: the first governs.
                Arguments.of("wuffs-two-gce.gif", new int[] {entry(20, 0)}),
                Arguments.of("pil-comments.gif",
                        new int[] {entry(0, 1), entry(100, 3), entry(100, 3), entry(100, 3), entry(100, 3)}),
                // An XMP Application Extension between extension and image is stepped over.
                Arguments.of("igif-beacon-xmp.gif", new int[] {entry(0, 1), entry(0, 1)}),
                // Cut inside the fourth image: its extension, read before the cut, counts.
                Arguments.of("its-trunc-in-lct.gif",
                        new int[] {entry(140, 2), entry(150, 2), entry(138, 2), entry(145, 2)}));
    }

    @ParameterizedTest
    @MethodSource("realFiles")
    void realFilesGiveTheirTable(String name, int[] want) throws IOException {
        assertArrayEquals(want, GifMovie.jniParse(read(name)));
        List<GifMovie.Frame> frames = GifMovie.read(DATA.resolve(name));
        assertEquals(want.length, frames.size());
        long total = 0;
        for (int i = 0; i < want.length; i++) {
            assertEquals(want[i], frames.get(i).entry());
            total += 10L * (want[i] & 0xFFFF);
        }
        assertEquals(total, GifMovie.durationMillis(frames));
    }

    @Test
    void decodedFrames() throws IOException {
        List<GifMovie.Frame> frames = GifMovie.read(DATA.resolve("pil-transp-dispose.gif"));
        assertEquals("[100 ms DO_NOT_DISPOSE, 500 ms RESTORE_TO_BACKGROUND, 500 ms DO_NOT_DISPOSE]",
                frames.toString());
        assertEquals(1100, GifMovie.durationMillis(frames));
        GifMovie.Frame f = frames.get(1);
        assertEquals(50, f.delayCentiseconds());
        assertEquals(500, f.delayMillis());
        assertEquals(2, f.disposalMethod());
        assertEquals(GifMovie.Disposal.RESTORE_TO_BACKGROUND, f.disposal());

        // Packed byte 0x08 (disposal 2) and delay bytes 0A 00: 10 | 2 << 16.
        GifMovie.Frame example = new GifMovie.Frame(131082);
        assertEquals(100, example.delayMillis());
        assertEquals(GifMovie.Disposal.RESTORE_TO_BACKGROUND, example.disposal());
        GifMovie.Frame reserved = new GifMovie.Frame(entry(65535, 5));
        assertEquals(655350, reserved.delayMillis());
        assertEquals(GifMovie.Disposal.RESERVED, reserved.disposal());
        assertEquals(5, reserved.disposalMethod());
        assertEquals("655350 ms RESERVED(5)", reserved.toString());
        assertEquals(GifMovie.Disposal.UNSPECIFIED, new GifMovie.Frame(entry(3, 0)).disposal());
        assertEquals(GifMovie.Disposal.RESTORE_TO_PREVIOUS, new GifMovie.Frame(entry(3, 3)).disposal());
    }

    static Stream<Arguments> nullResults() throws IOException {
        byte[] good = read("pil-transp-dispose.gif");
        byte[] v88 = good.clone();
        v88[4] = '8';
        return Stream.of(
                Arguments.of("empty array", new byte[0]),
                Arguments.of("12 bytes of a good file", Arrays.copyOf(good, 12)),
                Arguments.of("version 88a", v88),
                Arguments.of("not a GIF", read("its-bad-sig.gif")),
                Arguments.of("GIF87a still without timing", read("giflib-porsche-87a.gif")),
                Arguments.of("screen only", Arrays.copyOf(good, 13)));
    }

    @ParameterizedTest
    @MethodSource("nullResults")
    void nullResults(String why, byte[] gif) {
        assertNull(GifMovie.jniParse(gif), why);
        assertTrue(GifMovie.frames(gif).isEmpty(), why);
    }

    @Test
    void nullArray() {
        assertNull(GifMovie.jniParse(null));
    }

    @Test
    void theCallersBytesAreLeftAsTheyWere() throws IOException {
        byte[] gif = read("igif-beacon-xmp.gif");
        byte[] before = gif.clone();
        assertNotNull(GifMovie.jniParse(gif));
        assertArrayEquals(before, gif);
    }

    /**
     * A GIF of about {@code megabytes} MB: one timed frame whose image data is full 255-byte
     * sub-blocks of zeros. The walk reads only their length bytes, so any payload byte may
     * change under it without changing the table. {@code payload[k]} is the offset of the
     * first payload byte of sub-block k.
     */
    static byte[] largeGif(int megabytes, int[][] payloadOut) {
        int subBlocks = megabytes * 1_000_000 / 256;
        byte[] gif = new byte[13 + 8 + 10 + 1 + subBlocks * 256 + 1 + 1];
        byte[] head = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0,
            0x21, (byte) 0xF9, 4, 2 << 2, 7, 0, 0, 0,  // disposal 2, delay 7
            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8};
        System.arraycopy(head, 0, gif, 0, head.length);
        int[] payload = new int[subBlocks];
        int at = head.length;
        for (int k = 0; k < subBlocks; k++) {
            gif[at] = (byte) 255;
            payload[k] = at + 1;
            at += 256;
        }
        gif[at++] = 0;
        gif[at] = 0x3B;
        payloadOut[0] = payload;
        return gif;
    }

    /**
     * What other Java threads write into the array while it is parsed stays written: the
     * native lends the array and gives it back unwritten, so a copy taken at the start
     * is never copied back over their writes.
     */
    @Test
    void writesOfOtherThreadsDuringAParseSurvive() throws Exception {
        int[][] payloadOut = new int[1][];
        byte[] gif = largeGif(32, payloadOut);
        int[] payload = payloadOut[0];
        int[] want = {entry(7, 2)};
        assertArrayEquals(want, GifMovie.jniParse(gif));
        // One payload byte in sub-blocks spread over the file, each written once, paced so
        // that the writes spread over many parses.
        int writes = 2000;
        int stride = payload.length / writes;
        java.util.concurrent.atomic.AtomicBoolean done = new java.util.concurrent.atomic.AtomicBoolean();
        Thread writer = new Thread(() -> {
            for (int i = 0; i < writes; i++) {
                gif[payload[i * stride] + i % 255] = (byte) 0x5A;
                long until = System.nanoTime() + 20_000;
                while (System.nanoTime() < until) Thread.onSpinWait();
            }
            done.set(true);
        });
        writer.start();
        int parses = 0;
        while (!done.get() || parses < 2) {
            assertArrayEquals(want, GifMovie.jniParse(gif), "parse " + parses);
            parses++;
        }
        writer.join();
        int lost = 0;
        for (int i = 0; i < writes; i++) lost += gif[payload[i * stride] + i % 255] == 0x5A ? 0 : 1;
        assertEquals(0, lost, lost + " of " + writes + " writes undone during " + parses + " parses");
    }

    /** Every prefix of a real file: null or the first entries of its table. */
    @Test
    void everyPrefix() throws IOException {
        byte[] gif = read("pil-comments.gif");
        int[] whole = GifMovie.jniParse(gif);
        assertNotNull(whole);
        for (int n = 0; n <= gif.length; n++) {
            int[] have = GifMovie.jniParse(Arrays.copyOf(gif, n));
            if (have == null) continue;
            assertTrue(have.length > 0 && have.length <= whole.length, "prefix " + n);
            assertArrayEquals(Arrays.copyOf(whole, have.length), have, "prefix " + n);
        }
    }

    /** Every single-bit flip of a real file: null or a table of well-formed entries. */
    @Test
    void everyBitFlip() throws IOException {
        byte[] gif = read("wuffs-red-blue.gif");
        for (int at = 0; at < gif.length; at++) {
            for (int bit = 0; bit < 8; bit++) {
                gif[at] ^= (byte) (1 << bit);
                int[] have = GifMovie.jniParse(gif);
                gif[at] ^= (byte) (1 << bit);
                if (have == null) continue;
                assertTrue(have.length > 0, "byte " + at + " bit " + bit);
                for (int e : have) assertEquals(0, e & ~0x7FFFF, "byte " + at + " bit " + bit);
            }
        }
    }

    @Test
    void manyThreadsAtOnce() throws Exception {
        byte[] fire = read("giflib-fire.gif");
        byte[] redBlue = read("wuffs-red-blue.gif");
        int[] fireWant = GifMovie.jniParse(fire);
        int[] redBlueWant = GifMovie.jniParse(redBlue);
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<Boolean>> runs = new ArrayList<>();
            for (int t = 0; t < 8; t++) {
                final boolean odd = (t & 1) != 0;
                runs.add(pool.submit(() -> {
                    for (int i = 0; i < 500; i++) {
                        byte[] gif = odd ? fire : redBlue;
                        if (!Arrays.equals(GifMovie.jniParse(gif), odd ? fireWant : redBlueWant)) return false;
                    }
                    return true;
                }));
            }
            for (Future<Boolean> r : runs) assertTrue(r.get());
        } finally {
            pool.shutdownNow();
        }
    }
}
