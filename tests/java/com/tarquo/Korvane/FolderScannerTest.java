package com.tarquo.Korvane;

import static com.tarquo.Korvane.FolderScanner.SCAN_DIRS;
import static com.tarquo.Korvane.FolderScanner.SCAN_HIDDEN;
import static com.tarquo.Korvane.FolderScanner.SCAN_NOMEDIA;
import static com.tarquo.Korvane.FolderScanner.SCAN_SORT_TIME_ASC;
import static com.tarquo.Korvane.FolderScanner.SCAN_SORT_TIME_DESC;
import static com.tarquo.Korvane.FolderScanner.SCAN_VIDEOS;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.tarquo.Korvane.FolderScanner.Entry;
import com.tarquo.Korvane.FolderScanner.Kind;
import com.tarquo.Korvane.FolderScanner.Listing;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The listing texts through the real natives, for folders built in each test. Directory
 * order is whatever the file system yields; the expected texts take it from
 * {@link Files#newDirectoryStream}, which reads the same directory the same way.
 */
class FolderScannerTest {
    static final int EVERYTHING = SCAN_DIRS | SCAN_HIDDEN | SCAN_VIDEOS;

    @BeforeAll
    static void buildTable() {
        // mov and mpo on; webm stays off.
        FolderScanner.jniInitExtensions("mov,mpo,");
    }

    /** Builds a folder's entries; {@code outside} is a sibling for link targets. */
    interface Layout {
        void build(Path dir, Path outside) throws IOException;
    }

    static Path file(Path dir, String name, long seconds) throws IOException {
        Path p = Files.createFile(dir.resolve(name));
        Files.setLastModifiedTime(p, FileTime.from(seconds, TimeUnit.SECONDS));
        return p;
    }

    static Path file(Path dir, String name) throws IOException {
        return Files.createFile(dir.resolve(name));
    }

    static Path folder(Path dir, String name, long seconds) throws IOException {
        Path p = Files.createDirectory(dir.resolve(name));
        Files.setLastModifiedTime(p, FileTime.from(seconds, TimeUnit.SECONDS));
        return p;
    }

    static void link(Path dir, String name, String target) throws IOException {
        Files.createSymbolicLink(dir.resolve(name), Path.of(target));
    }

    static final Layout MIXED = (d, o) -> {
        file(d, "a.jpg");
        file(d, "b.PNG");
        file(d, "c.txt");
        file(d, "noext");
        file(d, "v.mp4");
        file(d, "m.mov");
        file(d, "w.webm"); // an optional extension that was not asked for
        folder(d, "sub", 0);
        file(d, ".h.jpg");
        folder(d, ".hdir", 0);
        file(d, ".jpg"); // the leading dot is also the last one
        link(d, "link.jpg", "a.jpg");
        link(d, "linkdir", "sub");
        link(d, "broken.jpg", "missing.jpg");
    };

    static final Layout NOMEDIA_FILE = (d, o) -> {
        file(d, "a.jpg");
        folder(d, "sub", 0);
        file(d, ".nomedia");
    };

    static final Layout NOMEDIA_FOLDER = (d, o) -> {
        file(d, "a.jpg");
        folder(d, ".nomedia", 0);
    };

    static final Layout EXTENSIONS = (d, o) -> {
        for (String n : new String[] {
            "UPPER.JPG", "Mixed.JpEg", "img.JPS", "y.wbmp", "z.bmp", "q.gif", "r.mpo", "a.b.c.png",
            "CLIP.MP4", "3d.3GPP", ".jpg", "..jpg",
            "five.jpegs", "clip.mpeg4", "trail.jpg.", "a.jpg.txt", "nodot", "x.", "s.jp", "t.jpe",
            "u.jp g", ".hidden", "...",
        }) {
            file(d, n);
        }
    };

    static final Layout SORTED = (d, o) -> {
        file(d, "old.jpg", -2_000_000_000L); // 1906: a subtraction against 2033 overflows
        file(d, "first.mov", -1);
        file(d, "mid.png", 1_000_000_000L);
        file(d, ".hid.jpg", 1_500_000_000L);
        file(d, "recent.jpg", 1_700_000_000L);
        file(d, "new.mp4", 2_000_000_000L);
        folder(d, "sub1", 5);
        folder(d, "sub2", 3);
    };

    static final Layout DIRS_ONLY = (d, o) -> {
        folder(d, "x", 0);
        folder(d, "y", 0);
    };

    static final Layout EMPTY = (d, o) -> {};

    static final Layout NOTHING_LISTABLE = (d, o) -> {
        file(d, "c.txt");
        link(d, "link.jpg", "c.txt");
        link(d, "linkdir", o.toString());
    };

    static final Layout FOLDERS = (d, o) -> {
        folder(d, "sub1", 300);
        folder(d, "sub2", 100);
        folder(d, ".hid", 200);
        file(d, "file.jpg", 50);
        file(d, ".nomedia");
        Path target = folder(o, "target", 400);
        link(d, "dirlink", target.toString());
        link(d, "filelink", "file.jpg");
        link(d, "broken", "missing");
    };

    /** One listing: the layout, the flags, and the lines it must give. */
    static final class Want {
        final List<String> directoryOrder; // "K name", in the folder's own order
        final List<String> sorted; // "K name", after those, in exactly this order

        Want(List<String> directoryOrder, List<String> sorted) {
            this.directoryOrder = directoryOrder;
            this.sorted = sorted;
        }

        @Override
        public String toString() {
            return directoryOrder + " then " + sorted;
        }
    }

    static Want lines(String... l) {
        return new Want(Arrays.asList(l), List.of());
    }

    static Want sorted(List<String> dirs, String... files) {
        return new Want(dirs, Arrays.asList(files));
    }

    static final Want NULL = lines();

    static Stream<Arguments> pictureCases() {
        List<String> mixedAll = List.of("I a.jpg", "I b.PNG", "V v.mp4", "V m.mov", "D sub",
                "I .h.jpg", "D .hdir", "I .jpg");
        List<String> subs = List.of("D sub1", "D sub2");
        return Stream.of(
                Arguments.of("pictures only", MIXED, 0, lines("I a.jpg", "I b.PNG")),
                Arguments.of("with dirs", MIXED, SCAN_DIRS, lines("I a.jpg", "I b.PNG", "D sub")),
                Arguments.of("with hidden", MIXED, SCAN_HIDDEN,
                        lines("I a.jpg", "I b.PNG", "I .h.jpg", "I .jpg")),
                Arguments.of("with videos", MIXED, SCAN_VIDEOS,
                        lines("I a.jpg", "I b.PNG", "V v.mp4", "V m.mov")),
                Arguments.of("nomedia without a marker", MIXED, SCAN_NOMEDIA, lines("I a.jpg", "I b.PNG")),
                Arguments.of("everything", MIXED, EVERYTHING, new Want(mixedAll, List.of())),
                Arguments.of("high bits ignored", MIXED, EVERYTHING | 0xFFFFFF00, new Want(mixedAll, List.of())),

                Arguments.of(".nomedia file honoured", NOMEDIA_FILE, SCAN_NOMEDIA, NULL),
                Arguments.of(".nomedia file, everything", NOMEDIA_FILE, EVERYTHING | SCAN_NOMEDIA, NULL),
                Arguments.of(".nomedia file, sorted", NOMEDIA_FILE, SCAN_NOMEDIA | SCAN_SORT_TIME_ASC, NULL),
                Arguments.of(".nomedia file not listed", NOMEDIA_FILE, EVERYTHING, lines("I a.jpg", "D sub")),
                Arguments.of(".nomedia folder honoured", NOMEDIA_FOLDER, SCAN_NOMEDIA | SCAN_DIRS, NULL),
                Arguments.of(".nomedia folder is a hidden folder", NOMEDIA_FOLDER, EVERYTHING,
                        lines("I a.jpg", "D .nomedia")),
                Arguments.of(".nomedia folder not a folder to show", NOMEDIA_FOLDER, SCAN_DIRS, lines("I a.jpg")),

                Arguments.of("extensions", EXTENSIONS, 0, lines("I UPPER.JPG", "I Mixed.JpEg", "I img.JPS",
                        "I y.wbmp", "I z.bmp", "I q.gif", "I r.mpo", "I a.b.c.png")),
                Arguments.of("extensions, hidden and videos", EXTENSIONS, SCAN_HIDDEN | SCAN_VIDEOS,
                        lines("I UPPER.JPG", "I Mixed.JpEg", "I img.JPS", "I y.wbmp", "I z.bmp", "I q.gif",
                                "I r.mpo", "I a.b.c.png", "V CLIP.MP4", "V 3d.3GPP", "I .jpg", "I ..jpg")),

                Arguments.of("oldest first, dirs first", SORTED, SCAN_DIRS | SCAN_VIDEOS | SCAN_SORT_TIME_ASC,
                        sorted(subs, "I old.jpg", "V first.mov", "I mid.png", "I recent.jpg", "V new.mp4")),
                Arguments.of("newest first, dirs first", SORTED, SCAN_DIRS | SCAN_VIDEOS | SCAN_SORT_TIME_DESC,
                        sorted(subs, "V new.mp4", "I recent.jpg", "I mid.png", "V first.mov", "I old.jpg")),
                Arguments.of("sort value 0x30 is newest first", SORTED, SCAN_VIDEOS | 0x30,
                        sorted(List.of(), "V new.mp4", "I recent.jpg", "I mid.png", "V first.mov", "I old.jpg")),
                Arguments.of("sort value 0xF0 with hidden", SORTED, SCAN_VIDEOS | SCAN_HIDDEN | 0xF0,
                        sorted(List.of(), "V new.mp4", "I recent.jpg", "I .hid.jpg", "I mid.png", "V first.mov",
                                "I old.jpg")),
                Arguments.of("oldest first, pictures only", SORTED, SCAN_SORT_TIME_ASC,
                        sorted(List.of(), "I old.jpg", "I mid.png", "I recent.jpg")),
                Arguments.of("oldest first, high bits ignored", SORTED, SCAN_SORT_TIME_ASC | 0x7FFFFF00,
                        sorted(List.of(), "I old.jpg", "I mid.png", "I recent.jpg")),

                Arguments.of("only folders", DIRS_ONLY, SCAN_DIRS, lines("D x", "D y")),
                Arguments.of("only folders, sorted", DIRS_ONLY, SCAN_DIRS | SCAN_SORT_TIME_DESC, lines("D x", "D y")),
                Arguments.of("only folders, not asked for", DIRS_ONLY, SCAN_VIDEOS | SCAN_HIDDEN, NULL),
                Arguments.of("empty folder", EMPTY, EVERYTHING, NULL),
                Arguments.of("empty folder, sorted", EMPTY, EVERYTHING | SCAN_SORT_TIME_ASC, NULL),
                Arguments.of("nothing listable", NOTHING_LISTABLE, EVERYTHING, NULL));
    }

    static Stream<Arguments> folderCases() {
        return Stream.of(
                Arguments.of("folders and links to folders", FOLDERS, 0, lines("D sub1", "D sub2", "D dirlink")),
                Arguments.of("with hidden", FOLDERS, SCAN_HIDDEN,
                        lines("D sub1", "D sub2", "D .hid", "D dirlink")),
                Arguments.of("picture flags change nothing", FOLDERS, SCAN_DIRS | SCAN_VIDEOS | SCAN_NOMEDIA,
                        lines("D sub1", "D sub2", "D dirlink")),
                Arguments.of("oldest first", FOLDERS, SCAN_SORT_TIME_ASC,
                        sorted(List.of(), "D sub2", "D sub1", "D dirlink")),
                Arguments.of("newest first with hidden", FOLDERS, SCAN_SORT_TIME_DESC | SCAN_HIDDEN,
                        sorted(List.of(), "D dirlink", "D sub1", "D .hid", "D sub2")),
                Arguments.of("sort value 0x40 is newest first", FOLDERS, 0x40,
                        sorted(List.of(), "D dirlink", "D sub1", "D sub2")),
                Arguments.of("no sub-folder", EXTENSIONS, EVERYTHING, NULL),
                Arguments.of("links only to files and nowhere", NOTHING_LISTABLE, 0, lines("D linkdir")),
                Arguments.of("empty folder", EMPTY, SCAN_HIDDEN, NULL));
    }

    /** The listing text {@code want} stands for in {@code dir}, or null when it lists nothing. */
    static String expected(Path dir, Want want, boolean countFolders) throws IOException {
        Map<String, Character> kinds = new LinkedHashMap<>();
        for (String l : want.directoryOrder) kinds.put(l.substring(2), l.charAt(0));
        StringBuilder text = new StringBuilder();
        int count = 0;
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir)) {
            for (Path p : entries) {
                String name = p.getFileName().toString();
                Character kind = kinds.remove(name);
                if (kind == null) continue;
                text.append('\n').append(kind).append(name);
                if (countFolders || kind != 'D') count++;
            }
        }
        assertTrue(kinds.isEmpty(), "the case names entries its folder lacks: " + kinds);
        for (String l : want.sorted) {
            text.append('\n').append(l.charAt(0)).append(l.substring(2));
            if (countFolders || l.charAt(0) != 'D') count++;
        }
        return text.length() == 0 ? null : text.append('\n').append(count).toString();
    }

    static Path build(Path tmp, Layout layout) throws IOException {
        Path dir = Files.createDirectory(tmp.resolve("listed"));
        layout.build(dir, Files.createDirectory(tmp.resolve("outside")));
        return dir;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("pictureCases")
    void picturesListing(String name, Layout layout, int flags, Want want, @TempDir Path tmp) throws IOException {
        Path dir = build(tmp, layout);
        String text = expected(dir, want, false);
        assertEquals(text, FolderScanner.jniScanPictures(dir.toString(), flags), "without a trailing slash");
        assertEquals(text, FolderScanner.jniScanPictures(dir + "/", flags), "with a trailing slash");
        assertEquals(Listing.parse(text).entries(), FolderScanner.scanPictures(dir, flags).entries());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("folderCases")
    void foldersListing(String name, Layout layout, int flags, Want want, @TempDir Path tmp) throws IOException {
        Path dir = build(tmp, layout);
        String text = expected(dir, want, true);
        assertEquals(text, FolderScanner.jniScanFolders(dir.toString(), flags), "without a trailing slash");
        assertEquals(text, FolderScanner.jniScanFolders(dir + "/", flags), "with a trailing slash");
        assertEquals(Listing.parse(text).count(), FolderScanner.scanFolders(dir, flags).count());
    }

    @Test
    void fileTime(@TempDir Path tmp) throws IOException {
        Path old = file(tmp, "old.jpg", -2_000_000_000L);
        Path sub = folder(tmp, "sub", 123_456);
        Path link = tmp.resolve("link");
        Files.createSymbolicLink(link, old);
        assertEquals(-2_000_000_000, FolderScanner.jniGetFileTime(old.toString()), "before 1970");
        assertEquals(123_456, FolderScanner.jniGetFileTime(sub.toString()), "a folder");
        assertEquals(-2_000_000_000, FolderScanner.jniGetFileTime(link.toString()), "a link: its target's time");
        assertEquals(-2_000_000_000, FolderScanner.fileTime(link));
        assertEquals(0, FolderScanner.jniGetFileTime(tmp.resolve("missing").toString()));
        assertEquals(0, FolderScanner.jniGetFileTime(old + "/x"));
        assertEquals(0, FolderScanner.jniGetFileTime(null));
        assertEquals(0, FolderScanner.jniGetFileTime(""));
        assertEquals(0, FolderScanner.jniGetFileTime(old + "\u0000"), "an encoded NUL must not cut the path");
    }

    /** A file dated after 2038 sorts as the newest; its file time stays the native's 32 bits. */
    @Test
    void timeOrderPast2038(@TempDir Path tmp) throws IOException {
        long y2040 = 2_208_988_800L;
        file(tmp, "old.jpg", -2_000_000_000L);
        file(tmp, "now.jpg", 1_700_000_000L);
        file(tmp, "far.jpg", y2040);
        folder(tmp, "d2040", y2040);
        folder(tmp, "d2001", 1_000_000_000L);
        assertEquals("\nIfar.jpg\nInow.jpg\nIold.jpg\n3", FolderScanner.jniScanPictures(tmp.toString(), SCAN_SORT_TIME_DESC));
        assertEquals("\nIold.jpg\nInow.jpg\nIfar.jpg\n3", FolderScanner.jniScanPictures(tmp.toString(), SCAN_SORT_TIME_ASC));
        assertEquals("\nDd2040\nDd2001\n2", FolderScanner.jniScanFolders(tmp.toString(), SCAN_SORT_TIME_DESC));
        assertEquals((int) y2040, FolderScanner.jniGetFileTime(tmp.resolve("far.jpg").toString()));
    }

    @Test
    void badPathsGiveNull(@TempDir Path tmp) throws IOException {
        Path dir = build(tmp, MIXED);
        String good = FolderScanner.jniScanPictures(dir.toString(), EVERYTHING);
        assertTrue(good != null && good.endsWith("\n6"), good);
        String[] bad = {
            null,
            "",
            dir.resolve("missing").toString(),
            dir.resolve("a.jpg").toString(), // a file given as a folder
            dir.resolve("a.jpg") + "/",
            dir.resolve("a.jpg/sub").toString(),
            dir + "/" + "x".repeat(300), // a name longer than any file system allows
            dir + "/x".repeat(3000), // longer than PATH_MAX
            dir + "\u0000", // Java's NUL (C0 80) must not end the path early
            dir + "/\uD800", // a lone surrogate names no file
        };
        for (String path : bad) {
            String shown = path == null ? null : path.substring(0, Math.min(path.length(), 120));
            assertNull(FolderScanner.jniScanPictures(path, EVERYTHING), "pictures of " + shown);
            assertNull(FolderScanner.jniScanPictures(path, EVERYTHING | SCAN_SORT_TIME_ASC), "sorted " + shown);
            assertNull(FolderScanner.jniScanFolders(path, SCAN_HIDDEN), "folders of " + shown);
            assertNull(FolderScanner.jniScanFolders(path, SCAN_SORT_TIME_DESC), "sorted folders of " + shown);
        }
        assertTrue(FolderScanner.scanPictures(dir.resolve("missing"), 0).isEmpty());
        assertEquals(good, FolderScanner.jniScanPictures(dir + "//", EVERYTHING), "a doubled slash");
    }

    @Test
    void unreadableFolderGivesNull(@TempDir Path tmp) throws IOException {
        assumeFalse("root".equals(System.getProperty("user.name")),
                "root opens every folder whatever its mode; scanner_test covers this as uid 65534");
        Path dir = build(tmp, MIXED);
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("---------"));
        try {
            assertNull(FolderScanner.jniScanPictures(dir.toString(), EVERYTHING));
            assertNull(FolderScanner.jniScanFolders(dir.toString(), EVERYTHING));
        } finally {
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
        }
    }

    @Test
    void longestNames(@TempDir Path tmp) throws IOException {
        String ascii = "a".repeat(251) + ".jpg";
        String dirName = "d".repeat(255);
        file(tmp, ascii, 20);
        folder(tmp, dirName, 10);
        assertEquals("\nD" + dirName + "\nI" + ascii + "\n1",
                FolderScanner.jniScanPictures(tmp.toString(), SCAN_DIRS | SCAN_SORT_TIME_ASC));
        assertEquals("\nD" + dirName + "\n1", FolderScanner.jniScanFolders(tmp.toString(), SCAN_SORT_TIME_ASC));
    }

    /** Runs a shell command in {@code dir}: names given as bytes, whatever the JVM's file encoding. */
    static void sh(Path dir, String script) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("sh", "-c", script).directory(dir.toFile()).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), script + ": " + out);
    }

    @Test
    void namesBeyondAsciiAndNamesJavaCannotHold(@TempDir Path tmp) throws Exception {
        // printf writes the bytes; touch gives each file the time 1234567890.
        String[] made = {
            "\\360\\237\\230\\200.jpg", // U+1F600, a grinning face
            "caf\\303\\251.jpg",
            "\\346\\227\\245\\346\\234\\254.png",
            "bad\\377.jpg", // not UTF-8
            "nul\\300\\200.jpg", // the overlong NUL that modified UTF-8 uses
            "two\\nIlines.jpg", // a newline would make up a line "Ilines.jpg"
            "\\355\\240\\275\\355\\270\\200.jpg", // U+1F600 as surrogate halves: not UTF-8
        };
        StringBuilder script = new StringBuilder("set -e\n");
        for (String m : made) script.append("touch -d @1234567890 \"$(printf '").append(m).append("')\"\n");
        script.append("mkdir \"$(printf '\\360\\237\\223\\267')\" && touch \"$(printf '\\360\\237\\223\\267')/a.jpg\"\n");
        script.append("mkdir \"$(printf 'bad\\377dir')\"\n");
        sh(tmp, script.toString());

        String smile = "\uD83D\uDE00.jpg";
        String camera = "\uD83D\uDCF7";
        List<String> want = List.of(smile, "caf\u00E9.jpg", "\u65E5\u672C.png");
        Listing listing = FolderScanner.scanPictures(tmp, SCAN_DIRS);
        List<String> names = new ArrayList<>();
        for (Entry e : listing.entries()) {
            if (e.kind() != Kind.DIRECTORY) names.add(e.name());
        }
        names.sort(null);
        List<String> sortedWant = new ArrayList<>(want);
        sortedWant.sort(null);
        assertEquals(sortedWant, names, "the good names, exactly as Java names them");
        assertEquals(3, listing.count());
        assertTrue(listing.entries().contains(new Entry(Kind.DIRECTORY, camera)), listing.toString());
        assertEquals(4, listing.entries().size(), "the folder with a bad name is left out: " + listing);

        // The same names through the time-sorted path (all at one time: compare as sets).
        List<String> sortedNames = new ArrayList<>();
        for (Entry e : FolderScanner.scanPictures(tmp, SCAN_SORT_TIME_DESC).entries()) sortedNames.add(e.name());
        sortedNames.sort(null);
        assertEquals(sortedWant, sortedNames);
        assertEquals("\nD" + camera + "\n1", FolderScanner.jniScanFolders(tmp.toString(), SCAN_SORT_TIME_ASC));

        // Each listed name leads back to its file, through the same path conversion.
        for (String n : want) {
            assertEquals(1234567890, FolderScanner.jniGetFileTime(tmp + "/" + n), n);
        }
        if ("UTF-8".equals(System.getProperty("sun.jnu.encoding"))) {
            for (String n : want) assertTrue(Files.exists(tmp.resolve(n)), n);
        }
        // A folder whose own path holds a character beyond U+FFFF.
        assertEquals("\nIa.jpg\n1", FolderScanner.jniScanPictures(tmp + "/" + camera, 0));
        assertEquals("\nIa.jpg\n1", FolderScanner.jniScanPictures(tmp + "/" + camera + "/", SCAN_SORT_TIME_ASC));
    }

    @Test
    void severalThreadsAtOnceGetTheSameTexts(@TempDir Path tmp) throws Exception {
        Layout[] layouts = {MIXED, SORTED, FOLDERS, EXTENSIONS, NOMEDIA_FILE};
        int[] flagsList = {0, EVERYTHING, EVERYTHING | SCAN_SORT_TIME_ASC, EVERYTHING | SCAN_SORT_TIME_DESC,
            EVERYTHING | SCAN_NOMEDIA};
        List<String> paths = new ArrayList<>();
        for (int i = 0; i < layouts.length; i++) {
            Path root = Files.createDirectory(tmp.resolve("case" + i));
            paths.add(build(root, layouts[i]).toString());
        }
        List<String> want = new ArrayList<>();
        for (String p : paths) {
            for (int f : flagsList) {
                want.add(FolderScanner.jniScanPictures(p, f) + "|" + FolderScanner.jniScanFolders(p, f)
                        + "|" + FolderScanner.jniGetFileTime(p + "/sub1"));
            }
        }
        int threads = 8;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        CountDownLatch start = new CountDownLatch(1);
        try {
            List<Future<Integer>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                final int offset = t;
                results.add(pool.submit(() -> {
                    start.await();
                    int wrong = 0;
                    for (int round = 0; round < 400; round++) {
                        int i = (round + offset * 7) % want.size();
                        String p = paths.get(i / flagsList.length);
                        int f = flagsList[i % flagsList.length];
                        String got = FolderScanner.jniScanPictures(p, f) + "|" + FolderScanner.jniScanFolders(p, f)
                                + "|" + FolderScanner.jniGetFileTime(p + "/sub1");
                        if (!got.equals(want.get(i))) wrong++;
                    }
                    return wrong;
                }));
            }
            start.countDown();
            for (Future<Integer> r : results) assertEquals(0, (int) r.get(60, TimeUnit.SECONDS));
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void parsedListing() {
        Listing l = Listing.parse("\nIa.jpg\nDx\nVb.mp4\n2");
        assertEquals(List.of(new Entry(Kind.PICTURE, "a.jpg"), new Entry(Kind.DIRECTORY, "x"),
                new Entry(Kind.VIDEO, "b.mp4")), l.entries());
        assertEquals(2, l.count());
        assertEquals(0, Listing.parse("\nDx\nDy\n0").count());
        assertEquals(2, Listing.parse("\nDx\nDy\n0").entries().size());
        assertTrue(Listing.parse(null).isEmpty());
        assertEquals(0, Listing.parse(null).count());
        for (String bad : new String[] {"", "a.jpg\n1", "\nIa.jpg", "\nXa.jpg\n1", "\n\nIa.jpg\n1", "\n7x"}) {
            assertThrows(IllegalArgumentException.class, () -> Listing.parse(bad), bad);
        }
    }
}
