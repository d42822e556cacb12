package com.tarquo.Korvane;

import static com.tarquo.Korvane.FolderScanner.SCAN_DIRS;
import static com.tarquo.Korvane.FolderScanner.SCAN_NOMEDIA;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.time.Instant;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The listing wrappers: extras checked before the natives see them, a folder that cannot
 * be listed told from an empty one, and file times past 2038. The table's state from the
 * start is FolderListingFreshTest's.
 */
class FolderListingTest {
    @TempDir Path dir;

    @Test
    void extrasAreCheckedAndNormalised() {
        String[][] accepted = {
            {null, ""},
            {"", ""},
            {"mov,", "mov,"},
            {"MOV, webm,", "mov,webm,"}, // any case, spaces around names
            {"jpg,mov,", "mov,"}, // a default extension named again changes nothing
            {"mpo,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,", "mpo,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,"},
        };
        for (String[] row : accepted) assertEquals(row[1], FolderScanner.checkExtras(row[0]), "extras " + row[0]);

        String[][] refused = {
            // extras, a part the message must hold
            {"heic,tiff,mov,mpo", "followed by a comma, the last one too"},
            {"mov", "followed by a comma"},
            {"tiff,heic,raw,mov,mpo,", "unknown extension \"tiff\", \"raw\""},
            {"mov,,", "unknown extension \"\""},
            {"m ov,", "unknown extension \"m ov\""},
        };
        for (String[] row : refused) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> FolderScanner.initExtensions(row[0]), row[0]);
            assertTrue(e.getMessage().contains(row[1]), e.getMessage());
            assertTrue(e.getMessage().contains("accepted: mpo, heic, heif, avif, webp, asf, divx, flv, k3g, mov, rm, rmvb, skm, ts, webm, wmv"),
                    e.getMessage());
        }
        assertEquals(15, FolderScanner.defaultExtensions().size());
        assertEquals(16, FolderScanner.optionalExtensions().size());
    }

    @Test
    void aFolderThatCannotBeListedIsAnException() throws IOException {
        Path empty = Files.createDirectory(dir.resolve("empty"));
        Path file = Files.createFile(dir.resolve("a.jpg"));
        Path hidden = Files.createDirectory(dir.resolve("hidden"));
        Files.createFile(hidden.resolve("b.jpg"));
        Files.createFile(hidden.resolve(".nomedia"));
        Path missing = dir.resolve("missing");

        assertThrows(NoSuchFileException.class, () -> FolderScanner.listPictures(missing, 0));
        assertThrows(NoSuchFileException.class, () -> FolderScanner.listFolders(missing.toString(), 0));
        assertThrows(NoSuchFileException.class, () -> FolderScanner.listPictures("", 0), "the empty path");
        assertThrows(NotDirectoryException.class, () -> FolderScanner.listPictures(file.toFile(), 0));
        assertThrows(NotDirectoryException.class, () -> FolderScanner.listFolders(file, 0));
        assertThrows(FileSystemException.class, () -> FolderScanner.listPictures(dir + "\u0000", 0));
        // An empty folder, one with nothing to list and one marked .nomedia list nothing.
        assertTrue(FolderScanner.listPictures(empty, SCAN_DIRS).isEmpty());
        assertTrue(FolderScanner.listFolders(empty.toFile(), 0).isEmpty());
        assertTrue(FolderScanner.listPictures(hidden, SCAN_NOMEDIA).isEmpty());
        assertEquals("[I b.jpg] count 1", FolderScanner.listPictures(hidden.toString(), 0).toString());
        // The superseded form still gives an empty listing for a missing folder.
        assertTrue(FolderScanner.scanPictures(missing, 0).isEmpty());
    }

    @Test
    void fileTimesReadUnsigned() throws IOException {
        long in2040 = Instant.parse("2040-01-01T00:00:00Z").getEpochSecond(); // past 2^31 - 1
        Path late = Files.createFile(dir.resolve("late.jpg"));
        Path early = Files.createFile(dir.resolve("early.jpg"));
        Path epoch = Files.createFile(dir.resolve("epoch.jpg"));
        Files.setLastModifiedTime(late, FileTime.from(in2040, TimeUnit.SECONDS));
        Files.setLastModifiedTime(early, FileTime.from(1_000_000_000L, TimeUnit.SECONDS));
        Files.setLastModifiedTime(epoch, FileTime.from(0, TimeUnit.SECONDS));

        assertEquals(in2040, FolderScanner.lastModifiedSeconds(late));
        assertEquals(in2040, FolderScanner.lastModifiedSeconds(late.toString()));
        assertEquals(in2040, FolderScanner.lastModifiedSeconds(late.toFile()));
        assertTrue(FolderScanner.fileTime(late) < 0, "the superseded form: signed 32 bits");
        assertEquals(1_000_000_000L, FolderScanner.lastModifiedSeconds(early));
        assertEquals(0L, FolderScanner.lastModifiedSeconds(epoch), "a file dated 1970 exists");
        assertThrows(NoSuchFileException.class, () -> FolderScanner.lastModifiedSeconds(dir.resolve("missing")));
        assertThrows(NoSuchFileException.class, () -> FolderScanner.lastModifiedSeconds(""));
    }
}
