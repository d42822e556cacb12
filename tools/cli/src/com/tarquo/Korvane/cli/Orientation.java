package com.tarquo.Korvane.cli;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The EXIF Orientation value itself (1 to 8), which the natives do not give: they turn it
 * into degrees, and a mirrored orientation (2, 4, 5, 7) reads as 0 degrees, the same as a
 * plain one. Rotating such a photo through them stores a plain rotation and the mirror is
 * gone, so {@code rotate} must see the value first; and the library lists no Orientation
 * tag (it holds it as the rotation). So the tool reads this one entry itself, from the
 * first EXIF APP1 segment's IFD0, as the library does, and trusts nothing in the file:
 * every offset is tested against the bytes read before it is used.
 */
final class Orientation {
    private Orientation() {}

    /** ITU-T T.81 B.1.1.3 markers, and the TIFF 6.0 numbers used here. */
    private static final int kMarkerSOS = 0xDA;
    private static final int kMarkerEOI = 0xD9;
    private static final int kMarkerAPP1 = 0xE1;
    private static final int kTagOrientation = 0x0112;
    private static final int kTypeShort = 3;
    /** Enough for the segments before the EXIF block and the block itself (at most 65535 bytes). */
    private static final int HEAD = 1 << 18;

    /** "mirrored horizontally" and the like, for a mirrored value; null for a plain one. */
    static String mirrorName(int v) {
        switch (v) {
            case 2:
                return "mirrored horizontally";
            case 4:
                return "mirrored vertically";
            case 5:
                return "mirrored horizontally and turned 270 degrees";
            case 7:
                return "mirrored horizontally and turned 90 degrees";
            default:
                return null;
        }
    }

    /** The clockwise turn within a mirrored value (TIFF 6.0 Orientation; 4 is 2 turned 180). */
    static int mirroredTurn(int v) {
        switch (v) {
            case 4:
                return 180;
            case 5:
                return 270;
            case 7:
                return 90;
            default:
                return 0;
        }
    }

    /** The Orientation value of IFD0, 1 to 8; 0 when the file has none, or none in range, or cannot be read. */
    static int read(Path path) {
        byte[] b;
        try (InputStream in = Files.newInputStream(path)) {
            b = in.readNBytes(HEAD);
        } catch (IOException e) {
            return 0;
        }
        return inJpeg(b, b.length);
    }

    static int inJpeg(byte[] b, int len) {
        if (len < 4 || u8(b, 0) != 0xFF || u8(b, 1) != 0xD8) return 0;
        int at = 2;
        while (at < len) {
            if (u8(b, at) != 0xFF) return 0;
            // Fill bytes: any number of 0xFF before a marker (T.81 B.1.1.2).
            while (at < len && u8(b, at) == 0xFF) at++;
            if (at >= len) return 0;
            int marker = u8(b, at++);
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue; // no length
            if (marker == kMarkerSOS || marker == kMarkerEOI) return 0;
            if (len - at < 2) return 0;
            int segment = u16(b, at, true);
            // The length counts its own two bytes (T.81 B.1.1.4).
            if (segment < 2 || segment > len - at) return 0;
            int payload = at + 2, size = segment - 2;
            if (marker == kMarkerAPP1 && size >= 6 && b[payload] == 'E' && b[payload + 1] == 'x'
                    && b[payload + 2] == 'i' && b[payload + 3] == 'f' && b[payload + 4] == 0 && b[payload + 5] == 0) {
                return inTiff(b, payload + 6, size - 6);
            }
            at += segment;
        }
        return 0;
    }

    /** IFD0's Orientation in a TIFF structure of {@code size} bytes at {@code base}; offsets count from base. */
    static int inTiff(byte[] b, int base, int size) {
        if (size < 8) return 0;
        boolean motorola;
        if (b[base] == 'M' && b[base + 1] == 'M') motorola = true;
        else if (b[base] == 'I' && b[base + 1] == 'I') motorola = false;
        else return 0;
        if (u16(b, base + 2, motorola) != 42) return 0;
        long ifd = u32(b, base + 4, motorola);
        // The count's two bytes must lie inside: size - 2 cannot wrap, size is at least 8.
        if (ifd > size - 2) return 0;
        int at = (int) ifd;
        int count = u16(b, base + at, motorola);
        at += 2;
        // Each entry is 12 bytes; the count is checked against what is left, in 64 bits.
        if ((long) count * 12 > size - at) return 0;
        for (int i = 0; i < count; i++, at += 12) {
            int p = base + at;
            if (u16(b, p, motorola) != kTagOrientation) continue;
            if (u16(b, p + 2, motorola) != kTypeShort || u32(b, p + 4, motorola) < 1) return 0;
            int v = u16(b, p + 8, motorola); // a SHORT sits in the first two bytes of the value field
            return v >= 1 && v <= 8 ? v : 0;
        }
        return 0;
    }

    private static int u8(byte[] b, int at) {
        return b[at] & 0xFF;
    }

    private static int u16(byte[] b, int at, boolean motorola) {
        int x = u8(b, at), y = u8(b, at + 1);
        return motorola ? x << 8 | y : y << 8 | x;
    }

    private static long u32(byte[] b, int at, boolean motorola) {
        long hi = u16(b, at, motorola), lo = u16(b, at + 2, motorola);
        return motorola ? hi << 16 | lo : lo << 16 | hi;
    }
}
