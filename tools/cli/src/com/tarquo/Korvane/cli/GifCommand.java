package com.tarquo.Korvane.cli;

import com.tarquo.Korvane.GifMovie;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.List;
import java.util.Set;

/** {@code gif FILE.gif}: the frame table that the gallery's movie view times its frames by. */
final class GifCommand {
    private GifCommand() {}

    static final String HELP = String.join("\n",
            "usage: korvane gif FILE.gif",
            "",
            "Shows the frame table of FILE.gif: each frame's delay in milliseconds and its",
            "disposal method by name (GIF89a, Graphic Control Extension), and the total time.",
            "The delays are as stored: many players show a delay of 0 or 10 ms for longer.",
            "A GIF without any Graphic Control Extension is a still picture: 0 timed frames.",
            "",
            "Exit status: 0 shown, 1 FILE is missing, unreadable or not a GIF, 2 usage.",
            "");

    static int run(String[] argv, int from, PrintStream out) throws UsageException, ToolException {
        Args a = Args.parse("gif", argv, from, Set.of("--help"), Set.of());
        if (a.has("--help")) {
            out.print(HELP);
            return 0;
        }
        List<String> ops = a.operands(1, 1);
        String file = ops.get(0);
        Path path = Checks.readableFile(file);
        GifFacts g = GifFacts.read(path);
        if (g.error != null) throw new ToolException(file + ": " + g.error);

        out.println(Table.printable(file) + ": " + g.frameCount()
                + (g.frameCount() == 1 ? " timed frame, " : " timed frames, ") + g.durationMs() + " ms");
        if (g.frameCount() == 0) return 0;
        Table t = new Table(">frame", ">delay", "disposal");
        int n = 0;
        for (GifMovie.Frame f : g.frames) {
            t.add(++n, f.delayMillis() + " ms", f.disposalMethod() + " " + GifFacts.disposalName(f));
        }
        t.add("total", g.durationMs() + " ms", "");
        t.print(out, "");
        return 0;
    }
}
