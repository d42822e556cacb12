package com.tarquo.Korvane;

import static com.tarquo.Korvane.FolderScanner.SCAN_DIRS;
import static com.tarquo.Korvane.FolderScanner.SCAN_SORT_TIME_ASC;
import static com.tarquo.Korvane.FolderScanner.SCAN_VIDEOS;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A listing through the wrapper in a JVM where nobody built the media type table: the
 * wrapper builds the default one, where the raw natives would list no file at all.
 */
@Tag("fresh-jvm")
class FolderListingFreshTest {
    @Test
    void theFirstListingBuildsTheDefaultTable(@TempDir Path dir) throws IOException {
        String[] names = {"a.jpg", "b.MP4", "c.mov", "d.mpo", "e.heic", "f.WebP", "g.tiff"};
        for (int i = 0; i < names.length; i++) {
            Files.setLastModifiedTime(Files.createFile(dir.resolve(names[i])), FileTime.from(i + 1, TimeUnit.SECONDS));
        }
        Files.createDirectory(dir.resolve("sub"));
        int flags = SCAN_DIRS | SCAN_VIDEOS | SCAN_SORT_TIME_ASC; // sorted, so the text is fixed

        // The pictures the parser reads are on by default through the wrapper.
        assertEquals("[D sub, I a.jpg, V b.MP4, I e.heic, I f.WebP] count 4",
                FolderScanner.listPictures(dir, flags).toString());
        FolderScanner.initExtensions("mov,");
        assertEquals("[D sub, I a.jpg, V b.MP4, V c.mov, I e.heic, I f.WebP] count 5",
                FolderScanner.listPictures(dir, flags).toString());
        assertEquals("\nDsub\nIa.jpg\nVb.MP4\nVc.mov\nIe.heic\nIf.WebP\n5",
                FolderScanner.jniScanPictures(dir.toString(), flags), "the natives see the same table");
    }
}
