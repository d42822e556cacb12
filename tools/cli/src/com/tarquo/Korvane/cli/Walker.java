package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.FolderScanner;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;
import java.util.PriorityQueue;
import java.util.TreeSet;
import java.util.concurrent.PriorityBlockingQueue;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Walks a photo tree as a gallery does and hands each folder's files to a sink in name
 * order, each folder before its sub-folders, as soon as that folder and every folder before
 * it are done. Listings and per-file reads run on a pool of threads; the sink is called
 * by one of them at a time, one folder after the other in that order, so the output is
 * the same whatever the number of threads.
 *
 * <p>Memory stays flat however large the tree: only folders between the one being handed
 * out and the look-ahead limits hold their listings and results, and a folder that has
 * been handed out lets go of them. Folders are listed a little ahead (their names only)
 * and read just ahead of the one being handed out, while fewer than {@link #maxFiles}
 * files come before them; the very next folder is always listed and read, so a huge
 * folder far ahead cannot pile up results, and nothing can stall the walk.
 */
final class Walker {
    /** What is read of each listed file, on a pool thread. */
    interface Reader {
        Object read(Folder f, FolderScanner.Entry e);
    }

    /** Takes the folders in order: called by one thread at a time, each call seeing the last one's writes. */
    interface Sink {
        /** Results {@code from} to {@code to} of {@code f}, in order; called until all are handed out. */
        void files(Folder f, int from, int to) throws IOException;

        /** {@code f} is done: every file was handed out, or it has a note instead. */
        void end(Folder f) throws IOException;
    }

    /** One folder of the tree. */
    static final class Folder {
        /** Null only when the name cannot be passed on under this locale (see note). */
        final Path path;
        /** The path as shown. */
        final String label;
        final Folder parent;
        /** Its place among its parent's sub-folders, and its depth: the name order, without strings. */
        final int index;
        final int depth;
        Object fileKey;
        /** Sub-folders in name order, once listed; an entry is dropped once walked past. */
        Folder[] children;
        /** Listed files in name order, and what was read of each (null once handed out). */
        List<FolderScanner.Entry> entries = Collections.emptyList();
        Object[] results = new Object[0];
        /** Why the folder has no listing, or null: ".nomedia", an unreadable folder, a loop. */
        String note;
        /** True when the note is a failure (the exit status says so). */
        boolean failed;
        /** Any state a sink keeps while it takes the folder's files in turn. */
        Object sinkState;

        // Walker state, under the walker's lock.
        private boolean listed;
        private boolean counted;
        private boolean reading;
        private boolean[] batchDone;
        private int handedBatches;

        Folder(Path path, String label, Folder parent, int index) {
            this.path = path;
            this.label = label != null ? label : path.toString();
            this.parent = parent;
            this.index = index;
            this.depth = parent == null ? 0 : parent.depth + 1;
        }

        String name() {
            int slash = label.lastIndexOf('/');
            return slash < 0 ? label : label.substring(slash + 1);
        }
    }

    /** Files per task: large enough to amortise a task, small enough to spread a big folder. */
    static final int BATCH = 16;

    final AtomicLong folders = new AtomicLong();
    final AtomicLong files = new AtomicLong();
    private final int folderFlags;
    private final int pictureFlags;
    private final Reader reader;
    private final int maxFolders;
    /** Listings that may run before a folder that is to be listed. */
    private final int maxListings;
    private final int maxFiles;
    private final ThreadPoolExecutor pool;
    /**
     * Threads that only bring the first page of each file ahead into the page cache, twice
     * as many as the readers, started once reads are seen to wait on the device: on a tree
     * that is not cached, the device answers many requests in flight faster than one per
     * core, while the parsing wants no more threads than cores; the readers then find the
     * pages there. A cached tree never starts them, and pays one timed read per batch.
     * Under the walker's lock; null until started.
     */
    private ThreadPoolExecutor prefetchPool;
    private final int fetchers;
    /** Files read before a timed read counts: the first batch of every thread. */
    private final long warmUpFiles;
    private volatile boolean prefetching;
    /** Slow first reads of a batch less fast ones, never below 0. */
    private int slowReads;

    private final PriorityQueue<Folder> unlisted = new PriorityQueue<>(11, new Comparator<Folder>() {
        @Override
        public int compare(Folder a, Folder b) {
            return order(a, b);
        }
    });
    /** The folders listed, or being listed, and not yet handed out, in folder order. */
    private final TreeSet<Folder> waiting = new TreeSet<>(unlisted.comparator());
    /** The next folder to hand out; null when the walk is over. */
    private Folder cursor;
    /** Names listed and not yet handed out. */
    private long waitingFiles;
    private Throwable crash;

    Walker(int jobs, int folderFlags, int pictureFlags, Reader reader) {
        this.folderFlags = folderFlags;
        this.pictureFlags = pictureFlags;
        this.reader = reader;
        // Enough work ahead to keep every thread busy while the next folder is being
        // handed out, and no more: what waits here is what memory holds.
        this.maxFolders = Math.max(64, 2 * jobs);
        this.maxListings = Math.max(2, jobs / 2);
        this.maxFiles = Math.max(4096, 8 * BATCH * jobs);
        this.pool = new ThreadPoolExecutor(jobs, jobs, 1, TimeUnit.MINUTES, new PriorityBlockingQueue<Runnable>(),
                threads("walk-"));
        this.fetchers = Math.min(256, 2 * jobs);
        this.warmUpFiles = (long) jobs * BATCH;
    }

    private static ThreadFactory threads(String name) {
        return new ThreadFactory() {
            private int n;

            @Override
            public synchronized Thread newThread(Runnable r) {
                Thread t = new Thread(r, name + ++n);
                // An abandoned walk (the output closed) must not keep the JVM up.
                t.setDaemon(true);
                return t;
            }
        };
    }

    /** Folder order: name order, each folder before its sub-folders. */
    static int order(Folder a, Folder b) {
        if (a == b) return 0;
        Folder x = a, y = b;
        while (x.depth > y.depth) x = x.parent;
        while (y.depth > x.depth) y = y.parent;
        if (x == y) return a.depth < b.depth ? -1 : 1; // one holds the other
        while (x.parent != y.parent) {
            x = x.parent;
            y = y.parent;
        }
        return Integer.compare(x.index, y.index);
    }

    static Object fileKey(Path p) {
        try {
            return Files.readAttributes(p, BasicFileAttributes.class).fileKey();
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** Walks the tree under {@code root} (shown as {@code label}); returns when the sink has had everything. */
    void walk(Path root, String label, Sink sink) throws IOException {
        Folder top = new Folder(root, label, null, 0);
        top.fileKey = fileKey(root);
        this.sink = sink;
        try {
            synchronized (this) {
                cursor = top;
                unlisted.add(top);
                pump();
                while (cursor != null && crash == null && writeFailure == null) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        throw new IOException("interrupted");
                    }
                }
                if (writeFailure != null) throw writeFailure;
                if (crash != null) throw new IllegalStateException("a walk task failed", crash);
            }
        } finally {
            pool.shutdownNow();
            synchronized (this) {
                if (prefetchPool != null) prefetchPool.shutdownNow();
            }
        }
    }

    private Sink sink;
    /** True while a thread hands folders to the sink; one at a time, in order. */
    private boolean draining;
    private IOException writeFailure;

    /**
     * Hands to the sink whatever is ready at the cursor. The thread that finished the work
     * the cursor waited for does it, rather than a thread of its own: a printing thread
     * among many busy ones would get the processor too rarely, and the window would fill
     * behind it. A thread that finds another one handing out returns at once; that one
     * looks again before it stops, so nothing ready is left waiting.
     */
    private void drain() {
        synchronized (this) {
            if (draining) return;
            draining = true;
        }
        while (true) {
            Folder f;
            int from, to;
            boolean end;
            synchronized (this) {
                f = cursor;
                from = to = 0;
                end = false;
                boolean ready = false;
                if (f != null && f.listed && writeFailure == null) {
                    int b = f.handedBatches;
                    while (b < f.batchDone.length && f.batchDone[b]) b++;
                    if (b > f.handedBatches || b == f.batchDone.length) {
                        from = f.handedBatches * BATCH;
                        to = Math.min(f.entries.size(), b * BATCH);
                        f.handedBatches = b;
                        end = b == f.batchDone.length;
                        ready = true;
                    }
                }
                if (!ready) {
                    draining = false;
                    return;
                }
            }
            try {
                if (to > from) sink.files(f, from, to);
                for (int i = from; i < to; i++) f.results[i] = null;
                if (end) sink.end(f);
            } catch (IOException e) {
                synchronized (this) {
                    writeFailure = e;
                    draining = false;
                    notifyAll();
                }
                return;
            }
            synchronized (this) {
                waitingFiles -= to - from;
                if (end) {
                    if (f.counted) waiting.remove(f);
                    f.entries = Collections.emptyList();
                    f.results = null;
                    f.sinkState = null;
                    cursor = next(f);
                    if (cursor == null) notifyAll();
                    pump();
                }
            }
        }
    }

    /** The folder after {@code f} in folder order, letting go of the ones walked past. */
    private static Folder next(Folder f) {
        if (f.children.length > 0) return f.children[0];
        for (Folder x = f; x.parent != null; x = x.parent) {
            Folder[] siblings = x.parent.children;
            siblings[x.index] = null;
            if (x.index + 1 < siblings.length) return siblings[x.index + 1];
        }
        return null;
    }

    /**
     * Lists what the limits allow, earliest first, the cursor's folder always; then starts
     * the reads that may start. Under the lock.
     *
     * <p>The listing limits count the folders waiting before the candidate in folder order,
     * not all of them, and the listings still running before it: folders are found in the
     * order their parents' listings end, and a folder found early may lie far ahead of
     * ones not found yet, inside a listing still running. Counting those far ones would
     * keep the ones the cursor needs next from being listed until the walk reaches them;
     * not waiting for the listings before them would fill the window with them. A listed
     * folder holds only its names; an overall cap bounds how many such folders wait.
     */
    private void pump() {
        while (!unlisted.isEmpty()) {
            Folder f = unlisted.peek();
            if (f != cursor) {
                if (waiting.size() >= 8 * maxFolders || waitingFiles >= 8L * maxFiles) break;
                int before = 0, unfinished = 0;
                for (Folder w : waiting.headSet(f)) {
                    if (++before >= maxFolders || (!w.listed && ++unfinished >= maxListings)) break;
                }
                if (before >= maxFolders || unfinished >= maxListings) break;
            }
            unlisted.poll();
            f.counted = true;
            waiting.add(f);
            pool.execute(new ListTask(f));
        }
        schedule();
    }

    /**
     * Starts the reads of listed folders in folder order from the cursor on, while fewer
     * than {@link #maxFiles} files come before them: results, which are what memory holds,
     * are made only just ahead of the cursor.
     */
    private void schedule() {
        long before = 0;
        Folder gap = unlisted.peek();
        for (Folder w : waiting) {
            if (w != cursor && before >= maxFiles) return;
            // Only what follows the cursor without a gap: a folder not listed yet may
            // hold any number of files and folders before the next one.
            if (!w.listed || (gap != null && order(w, gap) > 0)) return;
            if (w.listed && !w.reading) {
                w.reading = true;
                for (int b = 0; b < w.batchDone.length; b++) {
                    pool.execute(new BatchTask(w, b * BATCH));
                    if (prefetching) prefetchPool.execute(new PrefetchTask(w, b * BATCH));
                }
            }
            before += w.entries.size();
        }
    }

    private synchronized void failed(Throwable t) {
        // A walk task that throws is a fault of the tool; the walk stops and says so.
        if (crash == null) crash = t;
        notifyAll();
    }

    /**
     * Pool tasks run listings first, then files, each earliest folder first: a listing is
     * short and brings the work of a whole folder into the window (which bounds how far
     * ahead they go), so threads never wait for one behind a queue of reads.
     */
    private abstract static class Task implements Runnable, Comparable<Task> {
        final Folder folder;
        final int from;

        Task(Folder folder, int from) {
            this.folder = folder;
            this.from = from;
        }

        @Override
        public int compareTo(Task o) {
            if ((from < 0) != (o.from < 0)) return from < 0 ? -1 : 1;
            int c = order(folder, o.folder);
            return c != 0 ? c : Integer.compare(from, o.from);
        }
    }

    private final class ListTask extends Task {
        ListTask(Folder f) {
            super(f, -1);
        }

        @Override
        public void run() {
            try {
                list(folder);
            } catch (Throwable t) {
                failed(t);
            }
        }
    }

    private final class BatchTask extends Task {
        BatchTask(Folder f, int from) {
            super(f, from);
        }

        @Override
        public void run() {
            try {
                Folder f = folder;
                int to = Math.min(f.entries.size(), from + BATCH);
                if (!prefetching && to > from) probe(f, from);
                for (int i = from; i < to; i++) {
                    f.results[i] = reader.read(f, f.entries.get(i));
                    files.incrementAndGet();
                }
                boolean next;
                synchronized (Walker.this) {
                    f.batchDone[from / BATCH] = true;
                    next = f == cursor;
                }
                if (next) drain();
            } catch (Throwable t) {
                failed(t);
            }
        }
    }

    /** What the header walk reads first; the kernel's readahead brings a little more. */
    private static final int PREFETCH_BYTES = 8192;
    /**
     * A read from the page cache takes tens of microseconds from Java, a hundred or so while
     * the code is still interpreted; one that waits on a device, several hundred once many
     * are in flight (measured on the benchmark's tree: 20 µs against 400 at the median).
     */
    private static final long CACHED_NANOS = 200_000;
    /** Slow reads, net of fast ones, that show the tree is not cached. */
    private static final int SLOW_READS_TO_PREFETCH = 8;
    private static final ThreadLocal<ByteBuffer> PREFETCH_BUFFER = new ThreadLocal<ByteBuffer>() {
        @Override
        protected ByteBuffer initialValue() {
            return ByteBuffer.allocateDirect(PREFETCH_BYTES);
        }
    };

    /** Reads the start of a file into the page cache; returns how long it took. */
    private static long fetch(Path folder, FolderScanner.Entry e) {
        long start = System.nanoTime();
        try (FileChannel ch = FileChannel.open(folder.resolve(e.name()), StandardOpenOption.READ)) {
            ByteBuffer buf = PREFETCH_BUFFER.get();
            buf.clear();
            ch.read(buf, 0);
        } catch (IOException | RuntimeException x) {
            // Only a hint: the reader meets the same file and says what is wrong.
        }
        return System.nanoTime() - start;
    }

    /**
     * Times the first read of a batch, which the reader then finds cached, and starts the
     * prefetch once reads wait on the device. A few slow reads among fast ones (a thread
     * put off the processor, the first calls of a fresh JVM) are not enough.
     */
    private void probe(Folder f, int at) {
        long took = fetch(f.path, f.entries.get(at));
        // The first batch of each thread meets a fresh JVM: classes loaded, code not yet
        // compiled, milliseconds on a cached tree too.
        if (files.get() < warmUpFiles) return;
        boolean slow = took > CACHED_NANOS;
        synchronized (this) {
            slowReads = Math.max(0, slowReads + (slow ? 1 : -1));
            if (prefetching || slowReads < SLOW_READS_TO_PREFETCH) return;
            prefetchPool = new ThreadPoolExecutor(fetchers, fetchers, 1, TimeUnit.MINUTES,
                    new PriorityBlockingQueue<Runnable>(), threads("fetch-"));
            prefetching = true;
            for (Folder w : waiting) {
                if (!w.reading) continue;
                for (int b = 0; b < w.batchDone.length; b++) {
                    if (!w.batchDone[b]) prefetchPool.execute(new PrefetchTask(w, b * BATCH));
                }
            }
        }
    }

    private final class PrefetchTask extends Task {
        private final Path folderPath;
        private final List<FolderScanner.Entry> entries;

        PrefetchTask(Folder f, int from) {
            super(f, from);
            folderPath = f.path;
            entries = f.entries;
        }

        @Override
        public void run() {
            synchronized (Walker.this) {
                // Read already: nothing left to bring in.
                if (folder.batchDone[from / BATCH]) return;
            }
            int to = Math.min(entries.size(), from + BATCH);
            for (int i = from; i < to; i++) {
                // A batch whose first file is cached is left to the readers: part of the
                // tree may be in the page cache.
                if (fetch(folderPath, entries.get(i)) < CACHED_NANOS && i == from) return;
            }
        }
    }

    private void list(Folder f) {
        FolderScanner.Listing subs = FolderScanner.scanFolders(f.path, folderFlags);
        FolderScanner.Listing pics = FolderScanner.scanPictures(f.path, pictureFlags);
        if (pics.isEmpty()) explainEmpty(f, subs.isEmpty());
        folders.incrementAndGet();

        List<String> names = new ArrayList<>(subs.entries().size());
        for (FolderScanner.Entry e : subs.entries()) names.add(e.name());
        Collections.sort(names);
        Folder[] children = new Folder[names.size()];
        List<Folder> toList = new ArrayList<>(children.length);
        for (int i = 0; i < children.length; i++) {
            String name = names.get(i);
            Folder c;
            try {
                c = new Folder(f.path.resolve(name), null, f, i);
            } catch (InvalidPathException e) {
                c = new Folder(null, f.label + "/" + name, f, i);
                c.note = "its name cannot be passed on under this locale (" + e.getReason() + ")";
                c.failed = true;
            }
            children[i] = c;
            if (c.note == null && (c.note = Checks.tooLongToList(c.path)) != null) c.failed = true;
            if (c.note == null) {
                c.fileKey = fileKey(c.path);
                if (leadsBack(c)) c.note = "a link back to a folder above it, not followed";
            }
            if (c.note != null) {
                c.children = new Folder[0];
                c.batchDone = new boolean[0];
                c.listed = true;
            } else {
                toList.add(c);
            }
        }

        List<FolderScanner.Entry> entries = new ArrayList<>(pics.entries());
        entries.sort(BY_NAME);
        int batches = (entries.size() + BATCH - 1) / BATCH;
        boolean next;
        synchronized (this) {
            f.children = children;
            f.entries = entries;
            f.results = new Object[entries.size()];
            f.batchDone = new boolean[batches];
            f.listed = true;
            waitingFiles += entries.size();
            unlisted.addAll(toList);
            pump();
            next = f == cursor;
        }
        if (next) drain();
    }

    private static final Comparator<FolderScanner.Entry> BY_NAME = new Comparator<FolderScanner.Entry>() {
        @Override
        public int compare(FolderScanner.Entry a, FolderScanner.Entry b) {
            return a.name().compareTo(b.name());
        }
    };

    /** Tells an empty folder from one that could not be listed or holds a .nomedia marker. */
    private void explainEmpty(Folder f, boolean noSubfolders) {
        if ((pictureFlags & FolderScanner.SCAN_NOMEDIA) != 0 && Files.exists(f.path.resolve(".nomedia"))) {
            f.note = "left out: holds .nomedia";
            return;
        }
        if (noSubfolders) {
            String problem = Checks.folderProblem(f.path);
            if (problem != null) {
                f.note = problem;
                f.failed = true;
            }
        }
    }

    private static boolean leadsBack(Folder c) {
        if (c.fileKey == null) return false;
        for (Folder up = c.parent; up != null; up = up.parent) {
            if (c.fileKey.equals(up.fileKey)) return true;
        }
        return false;
    }
}
