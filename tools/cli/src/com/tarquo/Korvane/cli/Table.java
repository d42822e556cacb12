package com.tarquo.Korvane.cli;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

/** A plain-text table: columns as wide as their widest cell, numbers aligned right. */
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
        for (int i = 0; i < header.length; i++) width[i] = header[i].length();
        for (String[] r : rows) {
            for (int i = 0; i < r.length; i++) width[i] = Math.max(width[i], r[i].length());
        }
        StringBuilder sb = new StringBuilder();
        line(sb, indent, header, width);
        for (String[] r : rows) line(sb, indent, r, width);
        out.print(sb);
    }

    private void line(StringBuilder sb, String indent, String[] cells, int[] width) {
        int start = sb.length();
        sb.append(indent);
        for (int i = 0; i < cells.length; i++) {
            if (i > 0) sb.append("  ");
            int pad = width[i] - cells[i].length();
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
