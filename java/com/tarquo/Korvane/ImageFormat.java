package com.tarquo.Korvane;

/**
 * The container of a file an {@link ExifParser} has open, told by the file's first bytes
 * (never by its name). Every one gives the size, the rotation and the EXIF values it holds;
 * only a JPEG is ever written.
 */
public enum ImageFormat {
    /** JPEG (JFIF or EXIF): the rotation is its EXIF orientation, and may be written. */
    JPEG,
    /**
     * HEIF other than AVIF (HEIC from phones, mostly): the rotation is the primary item's
     * own transformation, which viewers apply; an EXIF orientation inside is not applied again.
     */
    HEIF,
    /** AVIF: as {@link #HEIF}. */
    AVIF,
    /** WebP: the rotation is the EXIF orientation of its EXIF chunk. */
    WEBP,
    /** PNG: the rotation is the EXIF orientation of its eXIf chunk. */
    PNG;

    private static final ImageFormat[] BY_CODE = values();

    /** The format of the natives' code (its ordinal), or null for -1 or a code not known. */
    static ImageFormat ofCode(int code) {
        return code >= 0 && code < BY_CODE.length ? BY_CODE[code] : null;
    }
}
