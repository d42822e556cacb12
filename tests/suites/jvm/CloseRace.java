import com.tarquo.Korvane.ExifParser;

import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Readers on many threads call the value natives on one handle while another thread
 * closes it and opens the file again, for a fixed time. Run in a JVM with the library
 * built under AddressSanitizer, a close that frees a parser another call still reads
 * ends the process with the sanitizer's report; without it, every result must still be
 * the file's real value or the failure value (null, 0).
 *
 *   java -cp korvane.jar:. -Dkorvane.library=libzeltjni4.so CloseRace SECONDS THREADS
 */
public final class CloseRace {
    private static final int TAG_MAKE = 0x010F;
    private static final int TAG_X_RESOLUTION = 0x011A;
    private static final int TAG_IMAGE_WIDTH = 0x0100;
    private static final int THUMBNAIL_BYTES = 48 * 1024;

    public static void main(String[] args) throws Exception {
        long millis = (long) (Double.parseDouble(args[0]) * 1000);
        int readers = Integer.parseInt(args[1]);
        Path dir = Files.createTempDirectory("zelt-close-race");
        Path file = dir.resolve("race.jpg");
        try {
            Files.write(file, jpeg());
            System.exit(run(file.toString(), millis, readers));
        } finally {
            Files.deleteIfExists(file);
            Files.deleteIfExists(dir);
        }
    }

    private static int run(String path, long millis, int readers) throws InterruptedException {
        int first = ExifParser.jniOpen(path, true);
        if (first == 0) {
            System.out.println("close-race: the test file did not open");
            return 1;
        }
        final long size = ExifParser.jniGetImageSize(first);
        final byte[] thumb = ExifParser.jniGetThumbnail(first);
        final byte[] make = (byte[]) ExifParser.jniGetValue(first, TAG_MAKE, false);
        final Object xres = ExifParser.jniGetValue(first, TAG_X_RESOLUTION, false);
        final Object width = ExifParser.jniGetValue(first, TAG_IMAGE_WIDTH, false);
        if (size == 0 || thumb == null || thumb.length != THUMBNAIL_BYTES || make == null
                || !Double.valueOf(72.0).equals(xres) || !Integer.valueOf(640).equals(width)) {
            System.out.println("close-race: the test file reads wrong before any race");
            return 1;
        }

        AtomicInteger current = new AtomicInteger(first);
        AtomicBoolean stop = new AtomicBoolean();
        AtomicLong real = new AtomicLong(), failed = new AtomicLong(), wrong = new AtomicLong();
        AtomicLong cycles = new AtomicLong();
        Thread[] threads = new Thread[readers + 1];
        for (int t = 0; t < readers; ++t) {
            threads[t] = new Thread(() -> {
                while (!stop.get()) {
                    int h = current.get();
                    count(ExifParser.jniGetThumbnail(h), thumb, real, failed, wrong);
                    count(ExifParser.jniGetValue(h, TAG_MAKE, false), make, real, failed, wrong);
                    count(ExifParser.jniGetValue(h, TAG_X_RESOLUTION, false), xres, real, failed, wrong);
                    count(ExifParser.jniGetValue(h, TAG_IMAGE_WIDTH, false), width, real, failed, wrong);
                    long s = ExifParser.jniGetImageSize(h);
                    count(s == 0 ? null : s, size, real, failed, wrong);
                }
            });
        }
        // Closes the handle the readers are using, then opens the file again. Every other
        // round closes before the new handle is published, so that readers also meet a
        // handle that is already closed.
        threads[readers] = new Thread(() -> {
            boolean closeFirst = false;
            while (!stop.get()) {
                int old = current.get();
                if (closeFirst) ExifParser.jniClose(old);
                int fresh = ExifParser.jniOpen(path, true);
                if (fresh == 0) {
                    wrong.incrementAndGet();
                    System.out.println("close-race: the file no longer opens");
                    stop.set(true);
                    break;
                }
                current.set(fresh);
                if (!closeFirst) ExifParser.jniClose(old);
                closeFirst = !closeFirst;
                cycles.incrementAndGet();
                Thread.yield();
            }
        });
        for (Thread t : threads) t.start();
        Thread.sleep(millis);
        stop.set(true);
        for (Thread t : threads) t.join();
        ExifParser.jniClose(current.get());

        System.out.printf("close-race: %d close-and-reopen cycles, %d real results, %d failure values, %d wrong%n",
                cycles.get(), real.get(), failed.get(), wrong.get());
        if (wrong.get() != 0) return 1;
        // A run in which no call met a closed handle, or none got through, raced nothing.
        if (real.get() == 0 || failed.get() == 0 || cycles.get() < 100) {
            System.out.println("close-race: the calls and the closes did not overlap enough to tell");
            return 1;
        }
        return 0;
    }

    private static void count(Object got, Object want, AtomicLong real, AtomicLong failed, AtomicLong wrong) {
        if (got == null) {
            failed.incrementAndGet();
        } else if (got instanceof byte[] ? Arrays.equals((byte[]) got, (byte[]) want) : got.equals(want)) {
            real.incrementAndGet();
        } else {
            wrong.incrementAndGet();
        }
    }

    // A baseline JPEG header around a little-endian EXIF block: IFD0 with ImageWidth
    // (SHORT, in the entry), Make (ASCII) and XResolution (RATIONAL), and IFD1 pointing at
    // a large thumbnail, so that copying it out takes long enough for a close to land in
    // the middle.
    static byte[] jpeg() {
        ByteArrayOutputStream tiff = new ByteArrayOutputStream();
        int ifd0 = 8, ifd0Entries = 3;
        int ifd1 = ifd0 + 2 + 12 * ifd0Entries + 4, ifd1Entries = 2;
        int data = ifd1 + 2 + 12 * ifd1Entries + 4;
        byte[] makeText = "Race Camera Works\0".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        int makeAt = data, xresAt = makeAt + makeText.length, thumbAt = xresAt + 8;
        tiff.writeBytes(new byte[] {'I', 'I', 42, 0});
        le32(tiff, ifd0);
        le16(tiff, ifd0Entries);
        entry(tiff, TAG_IMAGE_WIDTH, 3, 1, 640);
        entry(tiff, TAG_MAKE, 2, makeText.length, makeAt);
        entry(tiff, TAG_X_RESOLUTION, 5, 1, xresAt);
        le32(tiff, ifd1);
        le16(tiff, ifd1Entries);
        entry(tiff, 0x0201, 4, 1, thumbAt);
        entry(tiff, 0x0202, 4, 1, THUMBNAIL_BYTES);
        le32(tiff, 0);
        tiff.writeBytes(makeText);
        le32(tiff, 72);
        le32(tiff, 1);
        byte[] thumbnail = new byte[THUMBNAIL_BYTES];
        for (int i = 0; i < thumbnail.length; ++i) thumbnail[i] = (byte) (i * 31 + 7);
        tiff.writeBytes(thumbnail);

        byte[] payload = tiff.toByteArray();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.writeBytes(new byte[] {(byte) 0xFF, (byte) 0xD8});
        segment(out, 0xE1, concat("Exif\0\0".getBytes(java.nio.charset.StandardCharsets.US_ASCII), payload));
        segment(out, 0xC0, new byte[] {8, 0x01, (byte) 0xE0, 0x02, (byte) 0x80, 1, 1, 0x11, 0});
        segment(out, 0xDA, new byte[] {1, 1, 0, 0, 0x3F, 0});
        out.writeBytes(new byte[] {0x12, 0x34, (byte) 0xFF, (byte) 0xD9});
        return out.toByteArray();
    }

    private static void entry(ByteArrayOutputStream out, int tag, int type, int count, int value) {
        le16(out, tag);
        le16(out, type);
        le32(out, count);
        le32(out, value);
    }

    private static void segment(ByteArrayOutputStream out, int marker, byte[] payload) {
        out.write(0xFF);
        out.write(marker);
        out.write((payload.length + 2) >> 8);
        out.write(payload.length + 2);
        out.writeBytes(payload);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] c = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, c, a.length, b.length);
        return c;
    }

    private static void le16(ByteArrayOutputStream out, int v) {
        out.write(v);
        out.write(v >> 8);
    }

    private static void le32(ByteArrayOutputStream out, int v) {
        le16(out, v);
        le16(out, v >> 16);
    }
}
