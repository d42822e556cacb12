/**
 * JPEG header and EXIF reading, EXIF rotation on disk, media folder listings and GIF frame
 * timing, through the native library {@code libzeltjni4.so}.
 *
 * <p>{@link com.tarquo.Korvane.ExifParser} reads and rotates JPEG files,
 * {@link com.tarquo.Korvane.ExifTags} names their tags, {@link com.tarquo.Korvane.FolderScanner}
 * lists media folders and {@link com.tarquo.Korvane.GifMovie} reads GIF frame timing. Each class
 * holds the natives as the gallery calls them (the static {@code jni...} methods, which report
 * failure as 0, false or null and never throw) and a wrapper over them.
 * {@link com.tarquo.Korvane.NativeLibrary} finds and loads the library: on Android from the
 * app's native library folder, on a desktop JVM from the korvane jar itself.
 *
 * <p>The classes run on Android 8.0 (API level 26) and later, and on any Java 8 or later JVM.
 */
package com.tarquo.Korvane;
