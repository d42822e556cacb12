package com.tarquo.Korvane.cli;

/** Words for a mirrored EXIF orientation (2, 4, 5, 7), as the tool prints it. */
final class Orientation {
    private Orientation() {}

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
}
