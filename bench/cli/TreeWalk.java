import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Locale;
import java.util.stream.Stream;

/**
 * The floor that `korvane index` is measured against: a plain-Java walk of the same tree
 * that reads every entry's attributes (type, size, time) and no metadata at all.
 *
 *   java TreeWalk walk DIR    Files.walk, then Files.readAttributes for each path
 *   java TreeWalk visit DIR   Files.walkFileTree, whose visitor gets the attributes
 *
 * Prints "files N folders M seconds S" for the walk alone (the JVM's start not counted).
 */
public final class TreeWalk {
    public static void main(String[] args) throws IOException {
        Path root = Paths.get(args[1]);
        long start = System.nanoTime();
        long[] counts = new long[3]; // files, folders, bytes (so the attributes are used)
        if (args[0].equals("walk")) {
            try (Stream<Path> paths = Files.walk(root)) {
                paths.forEach(p -> {
                    try {
                        BasicFileAttributes a = Files.readAttributes(p, BasicFileAttributes.class);
                        if (a.isDirectory()) counts[1]++;
                        else if (a.isRegularFile()) counts[0]++;
                        counts[2] += a.size() + a.lastModifiedTime().toMillis() % 2;
                    } catch (IOException e) {
                        throw new java.io.UncheckedIOException(e);
                    }
                });
            }
        } else {
            Files.walkFileTree(root, new SimpleFileVisitor<Path>() {
                @Override
                public FileVisitResult preVisitDirectory(Path dir, BasicFileAttributes a) {
                    counts[1]++;
                    return FileVisitResult.CONTINUE;
                }

                @Override
                public FileVisitResult visitFile(Path file, BasicFileAttributes a) {
                    if (a.isRegularFile()) counts[0]++;
                    counts[2] += a.size() + a.lastModifiedTime().toMillis() % 2;
                    return FileVisitResult.CONTINUE;
                }
            });
        }
        double s = (System.nanoTime() - start) / 1e9;
        System.out.printf(Locale.ROOT, "files %d folders %d seconds %.6f (bytes %d)%n", counts[0], counts[1], s, counts[2]);
    }
}
