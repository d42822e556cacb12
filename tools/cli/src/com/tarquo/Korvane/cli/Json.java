package com.tarquo.Korvane.cli;

/** Writes one JSON object (RFC 8259) field by field into a line of text. */
final class Json {
    private final StringBuilder sb;
    private boolean first = true;

    Json(StringBuilder sb) {
        this.sb = sb;
        sb.append('{');
    }

    Json field(String name, String value) {
        key(name);
        if (value == null) sb.append("null");
        else quote(sb, value);
        return this;
    }

    Json field(String name, long value) {
        key(name);
        sb.append(value);
        return this;
    }

    Json field(String name, boolean value) {
        key(name);
        sb.append(value);
        return this;
    }

    /** A number, or null when unknown. */
    Json field(String name, Long value) {
        key(name);
        if (value == null) sb.append("null");
        else sb.append(value.longValue());
        return this;
    }

    Json field(String name, Integer value) {
        return field(name, value == null ? null : Long.valueOf(value));
    }

    Json field(String name, Boolean value) {
        key(name);
        sb.append(value == null ? "null" : value.toString());
        return this;
    }

    Json field(String name, Double value) {
        key(name);
        // JSON has no NaN or infinity; a position that is neither is no position.
        if (value == null || value.isNaN() || value.isInfinite()) sb.append("null");
        else sb.append(value.doubleValue());
        return this;
    }

    void end() {
        sb.append('}');
    }

    private void key(String name) {
        if (!first) sb.append(',');
        first = false;
        quote(sb, name);
        sb.append(':');
    }

    static void quote(StringBuilder sb, String s) {
        sb.append('"');
        int plain = 0;
        while (plain < s.length() && !needsEscape(s.charAt(plain))) plain++;
        // Nearly every name and tag text is plain: one copy of the whole.
        sb.append(s, 0, plain);
        for (int i = plain; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '"':
                    sb.append("\\\"");
                    break;
                case '\\':
                    sb.append("\\\\");
                    break;
                case '\n':
                    sb.append("\\n");
                    break;
                case '\r':
                    sb.append("\\r");
                    break;
                case '\t':
                    sb.append("\\t");
                    break;
                default:
                    // The other controls, and lone surrogates (a name's bytes that were not
                    // UTF-8 never reach here: the listings leave such names out).
                    if (c < 0x20 || (Character.isSurrogate(c) && !pairedSurrogate(s, i))) {
                        sb.append("\\u").append(HEX[c >> 12]).append(HEX[(c >> 8) & 15])
                                .append(HEX[(c >> 4) & 15]).append(HEX[c & 15]);
                    } else {
                        sb.append(c);
                    }
            }
        }
        sb.append('"');
    }

    private static final char[] HEX = "0123456789abcdef".toCharArray();

    private static boolean needsEscape(char c) {
        return c < 0x20 || c == '"' || c == '\\' || (c >= Character.MIN_SURROGATE && c <= Character.MAX_SURROGATE);
    }

    private static boolean pairedSurrogate(String s, int i) {
        char c = s.charAt(i);
        if (Character.isHighSurrogate(c)) {
            return i + 1 < s.length() && Character.isLowSurrogate(s.charAt(i + 1));
        }
        return i > 0 && Character.isHighSurrogate(s.charAt(i - 1));
    }
}
