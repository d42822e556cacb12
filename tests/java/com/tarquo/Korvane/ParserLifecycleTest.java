package com.tarquo.Korvane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;

/** Closing from any thread, twice, while others read; and the net under dropped parsers. */
class ParserLifecycleTest {
    static final Path PHOTO = Paths.get(System.getProperty("korvane.testdata"), "jpeg", "rec-land-6.jpg");

    static int openDescriptors() throws IOException {
        Path fds = Paths.get("/proc/self/fd");
        Assumptions.assumeTrue(Files.isDirectory(fds), "no /proc/self/fd here");
        try (Stream<Path> s = Files.list(fds)) {
            return (int) s.count();
        }
    }

    @Test
    void closeRacesReadersAndItselfWithoutHarm() throws Exception {
        int before = openDescriptors();
        ExecutorService pool = Executors.newFixedThreadPool(6);
        try {
            for (int round = 0; round < 200; round++) {
                ExifParser jpeg = ExifParser.openForReading(PHOTO);
                CyclicBarrier start = new CyclicBarrier(6);
                List<Future<String>> results = new ArrayList<>();
                for (int t = 0; t < 6; t++) {
                    boolean closer = t < 2;
                    results.add(pool.submit(() -> {
                        start.await();
                        if (closer) {
                            jpeg.close();
                            jpeg.close();
                            return "";
                        }
                        // Each answer is the file's or the closed parser's, never anything else.
                        for (int i = 0; i < 200; i++) {
                            int d = jpeg.degrees(), w = jpeg.width();
                            String make = jpeg.getString(ExifTag.MAKE);
                            if (d != 90 && d != 0 || w != 1200 && w != 0) return "degrees " + d + " width " + w;
                            if (make != null && make.isEmpty()) return "make '" + make + "'";
                        }
                        return "";
                    }));
                }
                for (Future<String> r : results) assertEquals("", r.get(), "round " + round);
                assertFalse(jpeg.isOpen());
                assertEquals(0, jpeg.degrees());
                jpeg.close();
            }
        } finally {
            pool.shutdown();
        }
        assertEquals(before, openDescriptors(), "every descriptor closed once");
    }

    @Test
    void parsersNeverClosedAreReleased() throws Exception {
        int before = openDescriptors();
        ExifParser kept = ExifParser.openForReading(PHOTO);
        for (int i = 0; i < 2000; i++) {
            // Dropped without close: only the safety net can give the descriptor back.
            assertEquals(90, ExifParser.openForReading(PHOTO).degrees());
        }
        int settled = openDescriptors();
        for (int i = 0; i < 400 && settled > before + 1; i++) {
            System.gc();
            Thread.sleep(10);
            settled = openDescriptors();
        }
        assertTrue(settled <= before + 1, "descriptors " + before + " before, " + settled + " after the drops");
        // A parser still in use is left alone, however often the collector runs.
        assertTrue(kept.isOpen());
        assertEquals(90, kept.degrees());
        kept.close();
        assertEquals(before, openDescriptors());
    }
}
