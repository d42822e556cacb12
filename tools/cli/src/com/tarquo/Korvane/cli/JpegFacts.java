package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.ExifParser;
import com.tarquo.Korvane.ExifTags;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;

/** What a gallery shows of one JPEG, read through the natives as the gallery reads it. */
final class JpegFacts {
    /** True when the library took an EXIF block (a read-only open succeeded). */
    boolean exif;
    int width;
    int height;
    /** 0, 90, 180 or 270. */
    int degrees;
    /** Shown flipped horizontally before the turn of {@code degrees} (orientation 2, 4, 5, 7). */
    boolean flipped;
    /** "YYYY-MM-DD HH:MM:SS" when the stored date has that form, else the stored text. */
    String taken;
    /** The tag the date came from: "DateTimeOriginal" or "DateTime". */
    String takenTag;
    /**
     * The date as an ISO 8601 local date-time, "YYYY-MM-DDTHH:MM:SS", with the offset from UTC
     * appended ("+01:00") when the file records one; null when no date could be read as one.
     */
    String takenIso;
    String make;
    String model;
    /** Signed decimal degrees, south and west negative; null without position or reference. */
    Double latitude;
    Double longitude;
    /** Why nothing could be read, or null. */
    String error;

    /**
     * Reads {@code path}. A gallery opens read-only, which succeeds only where the file holds
     * an EXIF block. A JPEG without one still has a size, which a read-write open would
     * report, but opening a user's photo for writing just to read it is the wrong habit:
     * the tool hands the natives a read-only descriptor with {@code readOnly} false instead,
     * which asks for the whole header up to the start of scan and can write nothing.
     */
    static JpegFacts read(String path) {
        JpegFacts f = new JpegFacts();
        ExifParser jpeg;
        try {
            jpeg = ExifParser.open(path, true);
        } catch (IOException e) {
            jpeg = null;
        }
        if (jpeg != null) {
            try (ExifParser p = jpeg) {
                // A JPEG opens read-only by its EXIF block; the other containers with or without one.
                f.exif = p.hasExif();
                f.fill(p);
                f.readTags(p);
            }
            return f;
        }
        try (FileInputStream in = new FileInputStream(path);
             ExifParser p = ExifParser.open(in.getFD(), false)) {
            f.fill(p);
        } catch (IOException e) {
            f.error = whyNot(path);
        }
        return f;
    }

    private void fill(ExifParser p) {
        width = p.width();
        height = p.height();
        degrees = p.degrees();
        flipped = p.isFlipped();
    }

    /** EXIF 2.31 offset tags (4.6.5): the time zone of DateTimeOriginal and of DateTime. */
    static final int OFFSET_TIME = 0x9010;
    static final int OFFSET_TIME_ORIGINAL = 0x9011;

    private void readTags(ExifParser p) {
        // The first tag that holds a date wins; scanners and editors often write only the
        // file's change date (TIFF 6.0 DateTime).
        String original = p.getString(ExifTags.DATE_TIME_ORIGINAL, false);
        String changed = null;
        String iso = isoDate(original, p, OFFSET_TIME_ORIGINAL);
        if (iso != null) {
            takenTag = "DateTimeOriginal";
        } else {
            changed = p.getString(ExifTags.DATE_TIME, false);
            iso = isoDate(changed, p, OFFSET_TIME);
            if (iso != null) takenTag = "DateTime";
        }
        takenIso = iso;
        if (takenTag != null) {
            taken = exifDate(takenTag.equals("DateTime") ? changed : original);
        } else {
            // No date in a form a program could read: the tables show the text as stored.
            taken = exifDate(original);
            takenTag = "DateTimeOriginal";
            if (taken == null) {
                taken = exifDate(changed);
                takenTag = taken == null ? null : "DateTime";
            }
        }
        make = blankToNull(p.getString(ExifTags.MAKE, false));
        model = blankToNull(p.getString(ExifTags.MODEL, false));
        latitude = p.latitude();
        longitude = p.longitude();
    }

    /**
     * {@code stored} as "YYYY-MM-DDTHH:MM:SS[+HH:MM]", or null when it is no date. EXIF
     * writes "YYYY:MM:DD HH:MM:SS"; some editors write ISO 8601 itself, dashes and a "T",
     * perhaps with fractions of a second (dropped) and an offset ("Z" is given as "+00:00").
     * Without an offset in the text, the offset tag's "+HH:MM" is appended when it holds one.
     */
    static String isoDate(String stored, ExifParser p, int offsetTag) {
        String s = blankToNull(stored);
        if (s == null || s.length() < 19) return null;
        char ds = s.charAt(4);
        if (!(ds == ':' || ds == '-') || s.charAt(7) != ds || !(s.charAt(10) == ' ' || s.charAt(10) == 'T')
                || s.charAt(13) != ':' || s.charAt(16) != ':' || !digits(s, 0, 4) || !digits(s, 5, 7)
                || !digits(s, 8, 10) || !digits(s, 11, 13) || !digits(s, 14, 16) || !digits(s, 17, 19)) {
            return null;
        }
        int month = num(s, 5), day = num(s, 8), hour = num(s, 11), minute = num(s, 14), second = num(s, 17);
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
        String date = s.substring(0, 4) + '-' + s.substring(5, 7) + '-' + s.substring(8, 10) + 'T' + s.substring(11, 19);
        int at = 19;
        if (at < s.length() && s.charAt(at) == '.') {
            at++;
            while (at < s.length() && Character.isDigit(s.charAt(at))) at++;
        }
        String rest = s.substring(at).strip();
        if (rest.isEmpty()) {
            String offset = p == null ? null : offset(p.getString(offsetTag, false));
            return offset == null ? date : date + offset;
        }
        if (rest.equals("Z")) return date + "+00:00";
        String offset = offset(rest.length() == 5 ? rest.substring(0, 3) + ':' + rest.substring(3) : rest);
        return offset == null ? null : date + offset;
    }

    /** An offset from UTC as EXIF 2.31 writes it, "+HH:MM" or "-HH:MM", or null. */
    static String offset(String s) {
        s = blankToNull(s);
        if (s == null || s.length() != 6 || (s.charAt(0) != '+' && s.charAt(0) != '-') || s.charAt(3) != ':'
                || !digits(s, 1, 3) || !digits(s, 4, 6) || num(s, 1) > 23 || num(s, 4) > 59) {
            return null;
        }
        return s;
    }

    private static int num(String s, int at) {
        return (s.charAt(at) - '0') * 10 + (s.charAt(at + 1) - '0');
    }

    /** Why neither open took the file; asked only after both failed. */
    static String whyNot(String path) {
        java.nio.file.Path p;
        try {
            p = Paths.get(path);
        } catch (RuntimeException e) {
            return "not a usable path";
        }
        String tooLong = Checks.tooLongToOpen(p);
        if (tooLong != null) return tooLong;
        byte[] head = Checks.head(p, 2);
        if (head == null) return Files.isReadable(p) ? "cannot be read" : "permission denied";
        String container = Checks.readContainer(head.length >= 2 ? Checks.head(p, 12) : head);
        if (container != null) return container + " header cut short or damaged";
        if (!Checks.startsLikeJpeg(p)) return "not a JPEG (no SOI marker)";
        return "JPEG header cut short or damaged";
    }

    /** "Make Model", or the model alone when it already starts with the maker's name. */
    String camera() {
        if (make == null) return model;
        if (model == null) return make;
        String firstWord = make.split(" ", 2)[0];
        if (model.regionMatches(true, 0, firstWord, 0, firstWord.length())) return model;
        return make + " " + model;
    }

    boolean hasPosition() {
        return latitude != null && longitude != null;
    }

    static String blankToNull(String s) {
        if (s == null) return null;
        String t = s.strip();
        return t.isEmpty() ? null : t;
    }

    /**
     * EXIF 2.3 (4.6.5) stores dates as "YYYY:MM:DD HH:MM:SS" and an unknown one as blanks
     * or as zeros with the colons kept; those read as no date. A date in that form is given
     * as "YYYY-MM-DD HH:MM:SS"; anything else is passed on as stored.
     */
    static String exifDate(String s) {
        s = blankToNull(s);
        if (s == null) return null;
        boolean known = false;
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c != ' ' && c != ':' && c != '0') {
                known = true;
                break;
            }
        }
        if (!known) return null;
        if (s.length() >= 19 && digits(s, 0, 4) && s.charAt(4) == ':' && digits(s, 5, 7)
                && s.charAt(7) == ':' && digits(s, 8, 10) && s.charAt(10) == ' '
                && digits(s, 11, 13) && s.charAt(13) == ':' && digits(s, 14, 16)
                && s.charAt(16) == ':' && digits(s, 17, 19)) {
            return s.substring(0, 4) + '-' + s.substring(5, 7) + '-' + s.substring(8, 10)
                    + s.substring(10, 19);
        }
        return s;
    }

    private static boolean digits(String s, int from, int to) {
        for (int i = from; i < to; i++) {
            char c = s.charAt(i);
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
}
