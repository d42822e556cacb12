package com.tarquo.Korvane.cli;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

/**
 * A plain-text table: columns as wide as their widest cell on a terminal, numbers aligned
 * right.
 */
final class Table {
    private final String[] header;
    private final boolean[] right;
    private final List<String[]> rows = new ArrayList<>();

    /** A header name starting with '>' makes its column right-aligned (the '>' is dropped). */
    Table(String... header) {
        this.header = new String[header.length];
        this.right = new boolean[header.length];
        for (int i = 0; i < header.length; i++) {
            right[i] = header[i].startsWith(">");
            this.header[i] = right[i] ? header[i].substring(1) : header[i];
        }
    }

    void add(Object... cells) {
        String[] row = new String[header.length];
        for (int i = 0; i < row.length; i++) {
            row[i] = i < cells.length && cells[i] != null ? printable(cells[i].toString()) : "";
        }
        rows.add(row);
    }

    boolean isEmpty() {
        return rows.isEmpty();
    }

    void print(PrintStream out, String indent) {
        int[] width = new int[header.length];
        for (int i = 0; i < header.length; i++) width[i] = width(header[i]);
        for (String[] r : rows) {
            for (int i = 0; i < r.length; i++) width[i] = Math.max(width[i], width(r[i]));
        }
        StringBuilder sb = new StringBuilder();
        line(sb, indent, header, width);
        for (String[] r : rows) line(sb, indent, r, width);
        out.print(sb);
    }

    /** Column widths once a streamed table has printed its head; null before. */
    private int[] streamWidth;

    /**
     * Prints the rows added so far of a table whose rows arrive over time. The columns are
     * sized by the first {@code lookahead} rows (all of them when fewer come): a table that
     * short prints exactly as {@link #print} would. Once its head is out, a later cell that
     * is wider widens its column from that row on. {@code last} says no row will follow.
     */
    void stream(PrintStream out, String indent, int lookahead, boolean last) {
        if (streamWidth == null) {
            if (rows.size() < lookahead && !last) return;
            streamWidth = new int[header.length];
            for (int i = 0; i < header.length; i++) streamWidth[i] = width(header[i]);
            for (String[] r : rows) {
                for (int i = 0; i < r.length; i++) streamWidth[i] = Math.max(streamWidth[i], width(r[i]));
            }
            StringBuilder sb = new StringBuilder();
            line(sb, indent, header, streamWidth);
            out.print(sb);
        }
        StringBuilder sb = new StringBuilder();
        for (String[] r : rows) {
            for (int i = 0; i < r.length; i++) streamWidth[i] = Math.max(streamWidth[i], width(r[i]));
            line(sb, indent, r, streamWidth);
        }
        rows.clear();
        out.print(sb);
    }

    private void line(StringBuilder sb, String indent, String[] cells, int[] width) {
        int start = sb.length();
        sb.append(indent);
        for (int i = 0; i < cells.length; i++) {
            if (i > 0) sb.append("  ");
            int pad = width[i] - width(cells[i]);
            if (right[i]) sb.append(" ".repeat(pad)).append(cells[i]);
            else if (i < cells.length - 1) sb.append(cells[i]).append(" ".repeat(pad));
            else sb.append(cells[i]);
        }
        // No trailing blanks when the last columns are empty.
        int end = sb.length();
        while (end > start && sb.charAt(end - 1) == ' ') end--;
        sb.setLength(end);
        sb.append('\n');
    }

    /**
     * The columns a terminal gives {@code s}: two for East Asian wide and full-width
     * characters and for emoji shown as pictures, none for combining marks, joiners and
     * variation selectors, one for the rest. The ranges follow Unicode's East Asian Width
     * property (UAX #11, W and F) and Emoji_Presentation, as terminals' wcwidth tables do.
     */
    static int width(String s) {
        int w = 0;
        for (int i = 0; i < s.length(); ) {
            int c = s.codePointAt(i);
            i += Character.charCount(c);
            if (c < 0x300) {
                w++;
                continue;
            }
            int type = Character.getType(c);
            if (type == Character.NON_SPACING_MARK || type == Character.ENCLOSING_MARK
                    || type == Character.FORMAT || c == 0x200B) {
                continue;
            }
            w += wide(c) ? 2 : 1;
        }
        return w;
    }

    /** Pairs of first and last code points of the ranges that take two columns, in order. */
    private static final int[] WIDE = {
        0x1100, 0x115F, 0x231A, 0x231B, 0x2329, 0x232A, 0x23E9, 0x23EC, 0x23F0, 0x23F0, 0x23F3, 0x23F3,
        0x25FD, 0x25FE, 0x2614, 0x2615, 0x2648, 0x2653, 0x267F, 0x267F, 0x2693, 0x2693, 0x26A1, 0x26A1,
        0x26AA, 0x26AB, 0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26CE, 0x26D4, 0x26D4, 0x26EA, 0x26EA,
        0x26F2, 0x26F3, 0x26F5, 0x26F5, 0x26FA, 0x26FA, 0x26FD, 0x26FD, 0x2705, 0x2705, 0x270A, 0x270B,
        0x2728, 0x2728, 0x274C, 0x274C, 0x274E, 0x274E, 0x2753, 0x2755, 0x2757, 0x2757, 0x2795, 0x2797,
        0x27B0, 0x27B0, 0x27BF, 0x27BF, 0x2B1B, 0x2B1C, 0x2B50, 0x2B50, 0x2B55, 0x2B55, 0x2E80, 0x303E,
        0x3041, 0x33FF, 0x3400, 0x4DBF, 0x4E00, 0x9FFF, 0xA000, 0xA4CF, 0xA960, 0xA97F, 0xAC00, 0xD7A3,
        0xF900, 0xFAFF, 0xFE10, 0xFE19, 0xFE30, 0xFE6F, 0xFF00, 0xFF60, 0xFFE0, 0xFFE6,
        0x16FE0, 0x16FE4, 0x17000, 0x18CFF, 0x1B000, 0x1B2FF, 0x1F004, 0x1F004, 0x1F0CF, 0x1F0CF,
        0x1F18E, 0x1F18E, 0x1F191, 0x1F19A, 0x1F200, 0x1F251, 0x1F260, 0x1F265, 0x1F300, 0x1F320,
        0x1F32D, 0x1F335, 0x1F337, 0x1F37C, 0x1F37E, 0x1F393, 0x1F3A0, 0x1F3CA, 0x1F3CF, 0x1F3D3,
        0x1F3E0, 0x1F3F0, 0x1F3F4, 0x1F3F4, 0x1F3F8, 0x1F43E, 0x1F440, 0x1F440, 0x1F442, 0x1F4FC,
        0x1F4FF, 0x1F53D, 0x1F54B, 0x1F54E, 0x1F550, 0x1F567, 0x1F57A, 0x1F57A, 0x1F595, 0x1F596,
        0x1F5A4, 0x1F5A4, 0x1F5FB, 0x1F64F, 0x1F680, 0x1F6C5, 0x1F6CC, 0x1F6CC, 0x1F6D0, 0x1F6D2,
        0x1F6D5, 0x1F6D7, 0x1F6DC, 0x1F6DF, 0x1F6EB, 0x1F6EC, 0x1F6F4, 0x1F6FC, 0x1F7E0, 0x1F7EB,
        0x1F7F0, 0x1F7F0, 0x1F90C, 0x1F93A, 0x1F93C, 0x1F945, 0x1F947, 0x1F9FF, 0x1FA70, 0x1FAFF,
        0x20000, 0x2FFFD, 0x30000, 0x3FFFD,
    };

    private static boolean wide(int c) {
        int lo = 0, hi = WIDE.length / 2 - 1;
        while (lo <= hi) {
            int mid = (lo + hi) >>> 1;
            if (c < WIDE[2 * mid]) hi = mid - 1;
            else if (c > WIDE[2 * mid + 1]) lo = mid + 1;
            else return true;
        }
        return false;
    }

    /**
     * Text from a file (a name, an EXIF string) made safe for a terminal: control characters,
     * an escape sequence's first byte among them, become '?'.
     */
    static String printable(String s) {
        for (int i = 0; i < s.length(); i++) {
            if (Character.isISOControl(s.charAt(i))) {
                StringBuilder sb = new StringBuilder(s.length());
                for (int j = 0; j < s.length(); j++) {
                    char c = s.charAt(j);
                    sb.append(Character.isISOControl(c) ? '?' : c);
                }
                return sb.toString();
            }
        }
        return s;
    }
}
