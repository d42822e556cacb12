package com.tarquo.Korvane;

import static com.tarquo.Korvane.FolderScanner.SCAN_DIRS;
import static com.tarquo.Korvane.FolderScanner.SCAN_SORT_TIME_ASC;
import static com.tarquo.Korvane.FolderScanner.SCAN_VIDEOS;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The media type table from the load of the library on: it is process-wide and only ever
 * grows, so this class needs a JVM in which nothing has built it yet.
 */
@Tag("fresh-jvm")
class FolderScannerFreshTest {
    static void file(Path dir, String name, long seconds) throws IOException {
        Files.setLastModifiedTime(Files.createFile(dir.resolve(name)), FileTime.from(seconds, TimeUnit.SECONDS));
    }

    @Test
    void tableStartsEmptyAndKeepsWhatEachCallTurnsOn(@TempDir Path dir) throws IOException {
        file(dir, "a.jpg", 1);
        file(dir, "b.mov", 2);
        file(dir, "c.flv", 3);
        file(dir, "d.mpo", 4);
        file(dir, "e.mp4", 5);
        file(dir, "f.heic", 6);
        Files.createDirectory(dir.resolve("sub"));
        String path = dir.toString();
        int flags = SCAN_DIRS | SCAN_VIDEOS | SCAN_SORT_TIME_ASC; // sorted, so the text is fixed

        // Before any initialisation no file is anything; folders are still listed.
        assertNull(FolderScanner.jniScanPictures(path, SCAN_VIDEOS));
        assertEquals("\nDsub\n0", FolderScanner.jniScanPictures(path, flags));

        String[][] steps = {
            // extras, the listing after the call
            {null, "\nDsub\nIa.jpg\nVe.mp4\n2"},
            {"mov", "\nDsub\nIa.jpg\nVe.mp4\n2"}, // no comma after it
            {"MOV,FLV,", "\nDsub\nIa.jpg\nVe.mp4\n2"}, // capitals do not match
            {"flv,mov", "\nDsub\nIa.jpg\nVc.flv\nVe.mp4\n3"}, // the last one lacks its comma
            {"", "\nDsub\nIa.jpg\nVc.flv\nVe.mp4\n3"}, // what was turned on stays on
            {"mpo,mov,", "\nDsub\nIa.jpg\nVb.mov\nVc.flv\nId.mpo\nVe.mp4\n5"},
            {"mpo,mov,", "\nDsub\nIa.jpg\nVb.mov\nVc.flv\nId.mpo\nVe.mp4\n5"}, // repeated: each key twice
            {null, "\nDsub\nIa.jpg\nVb.mov\nVc.flv\nId.mpo\nVe.mp4\n5"}, // heic is off until named
            {"heic,", "\nDsub\nIa.jpg\nVb.mov\nVc.flv\nId.mpo\nVe.mp4\nIf.heic\n6"},
        };
        for (String[] step : steps) {
            FolderScanner.jniInitExtensions(step[0]);
            assertEquals(step[1], FolderScanner.jniScanPictures(path, flags), "after extras " + step[0]);
        }
    }
}
