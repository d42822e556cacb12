#!/usr/bin/env python3
"""The korvane tool run as a process, the way a user runs it: through the launcher at the
repository's root, on the shipped sample tree and on temporary trees.

Values are checked against independent readers: exiftool for every JPEG fact (size,
orientation, dates, camera, GPS, thumbnail bytes), djpeg for the pixels a rotation must
leave alone, and the frame tables of the sample GIFs as giftext reads them (written out
below). Every run has -Xcheck:jni on, and a JNI warning fails the test that made it.

usage: test_cli.py BUILD_DIR    (the build folder holding libzeltjni4.so and the jars)
"""
import json
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(ROOT, "samples")
KORVANE = os.path.join(ROOT, "korvane")
BUILD = None  # set from argv in main

# Frame tables of the sample GIFs: (delay in hundredths, disposal) per Graphic Control
# Extension that precedes an image, as giftext 5.2.1 prints them.
GIF_FRAMES = {
    "Trips/Animations/wuffs-red-blue.gif": [(10, 1), (20, 1), (30, 1), (40, 1)],
    "Trips/Animations/im-anim-vardelay.gif": [(100, 1), (100, 1), (10, 1), (100, 1)],
    "Trips/Animations/giflib-porsche-87a.gif": [],  # GIF87a: no Graphic Control Extension
    "Stickers/igif-anim-gr.gif": [(1, 0), (10000, 0)],
}
# A mirrored orientation is a horizontal flip, then a clockwise turn.
DEGREES = {1: 0, 6: 90, 3: 180, 8: 270, 2: 0, 7: 90, 4: 180, 5: 270}


def korvane(*args, env=None, cwd=ROOT, user=None, stderr_tty=False):
    """Runs ./korvane; returns (status, stdout, stderr) as text."""
    e = dict(os.environ)
    e.update({"KORVANE_BUILD_DIR": BUILD, "KORVANE_NO_BUILD": "1",
              "KORVANE_JAVA_OPTS": "-Xcheck:jni", "TZ": "UTC"})
    if env:
        e.update(env)
    cmd = [KORVANE, *args]
    if user is not None:
        cmd = ["setpriv", "--reuid", str(user), "--regid", str(user), "--clear-groups", *cmd]
    if stderr_tty:
        master, slave = pty.openpty()
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=slave, env=e, cwd=cwd)
        os.close(slave)
        chunks = []
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO once the child has closed its end
                break
            if not data:
                break
            chunks.append(data)
        out = p.stdout.read()
        p.stdout.close()
        p.wait()
        os.close(master)
        return p.returncode, out.decode("utf-8"), b"".join(chunks).decode("utf-8", "replace")
    p = subprocess.run(cmd, capture_output=True, env=e, cwd=cwd)
    err = p.stderr.decode("utf-8", "replace")
    if "WARNING in native method" in err or "FATAL ERROR in native method" in err:
        raise AssertionError("-Xcheck:jni reported a problem for %s:\n%s" % (args, err))
    return p.returncode, p.stdout.decode("utf-8"), err


def korvane_env(env=None):
    e = dict(os.environ)
    e.update({"KORVANE_BUILD_DIR": BUILD, "KORVANE_NO_BUILD": "1",
              "KORVANE_JAVA_OPTS": "-Xcheck:jni", "TZ": "UTC"})
    if env:
        e.update(env)
    return e


def korvane_measured(*args):
    """Runs ./korvane reading its stdout as it comes; returns (status, stdout, stderr, peak
    resident memory in KiB, seconds to the first line, seconds to the end). The launcher
    execs the JVM, so the child's own peak is the JVM's."""
    t0 = time.monotonic()
    p = subprocess.Popen([KORVANE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=korvane_env(), cwd=ROOT)
    first = p.stdout.readline()
    t_first = time.monotonic() - t0
    rest = p.stdout.read()
    err = p.stderr.read()
    _, code, usage = os.wait4(p.pid, 0)
    t_end = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(code)
    p.stdout.close()
    p.stderr.close()
    return (p.returncode, (first + rest).decode("utf-8"), err.decode("utf-8", "replace"), usage.ru_maxrss,
            t_first, t_end)


# The mix of a photo tree, per ten files: rotated, plain and GPS JPEGs, one without EXIF, two GIFs.
MIX = ["sony-cyber3-o6.jpg", "Trips/canon-s330-mm.jpg", "Trips/fuji-s1pro-gps.jpg", "Trips/samsung-i9000-o6.jpg",
       "pixel6-ultrahdr.jpg", "htc-desire-gps.jpg", ".thumbnails/hopper-o3.jpg", "Trips/cjpeg-baseline.jpg",
       "Trips/Animations/wuffs-red-blue.gif", "Trips/Animations/im-anim-vardelay.gif"]
_linked = {}


def linked_tree(files):
    """A tree of `files` files in folders of 100, made once per run: hard links of ten
    sample copies, so that a big tree costs directory entries only."""
    if files in _linked:
        return _linked[files]
    root = tempfile.mkdtemp(prefix="korvane-cli-big-")
    os.chmod(root, 0o755)
    import atexit
    atexit.register(subprocess.run, ["rm", "-rf", root], check=False)
    srcs = []
    os.mkdir(os.path.join(root, ".src"))  # hidden: not indexed
    for i, rel in enumerate(MIX):
        dst = os.path.join(root, ".src", "%d.%s" % (i, rel.rsplit(".", 1)[1]))
        shutil.copyfile(os.path.join(SAMPLES, rel), dst)
        srcs.append(dst)
    for i in range(files):
        d = os.path.join(root, "y%02d" % (i // 10000), "m%03d" % (i // 100 % 100))
        if i % 100 == 0:
            os.makedirs(d)
        src = srcs[i % 10]
        os.link(src, os.path.join(d, "IMG_%06d.%s" % (i, src.rsplit(".", 1)[1])))
    _linked[files] = root
    return root


def display_width(s):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)


# A GIF89a of one 1x1 frame shown for 10 hundredths: header, screen, one Graphic Control
# Extension (delay 10), one image descriptor, LZW data (min code size 2), trailer.
ONE_FRAME_GIF = (b"GIF89a\x01\x00\x01\x00\x00\x00\x00" + b"\x21\xf9\x04\x00\x0a\x00\x00\x00"
                 + b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00" + b"\x02\x02\x44\x01\x00" + b"\x3b")


def exiftool(path):
    """The facts the tool reports, as exiftool reads them (numbers unconverted, -n)."""
    out = subprocess.run(
        ["exiftool", "-j", "-n", "-File:ImageWidth", "-File:ImageHeight", "-IFD0:Orientation",
         "-EXIF:DateTimeOriginal", "-IFD0:ModifyDate", "-EXIF:OffsetTimeOriginal", "-EXIF:OffsetTime",
         "-IFD0:Make", "-IFD0:Model",
         "-Composite:GPSLatitude", "-Composite:GPSLongitude", "-ExposureTime", "-FNumber",
         "-ISO", path], capture_output=True, check=True).stdout
    return json.loads(out)[0]


def exif_date(s):
    return None if s is None else s[0:4] + "-" + s[5:7] + "-" + s[8:10] + s[10:19]


def iso_date(s, offset=None):
    """An EXIF date as the JSON gives it: ISO 8601, the offset appended when recorded."""
    return None if s is None else s[0:4] + "-" + s[5:7] + "-" + s[8:10] + "T" + s[11:19] + (offset or "")


# Every field of a JSON record, in order, as the help documents them.
JSON_FIELDS = ["path", "folder", "name", "kind", "format", "exif", "width", "height", "rotation", "flipped", "taken",
               "taken_tag", "make", "model", "camera", "latitude", "longitude", "frames", "duration_ms",
               "error", "skipped"]


def json_records(stdout, folders=False):
    """--json output: one object per line, nothing else, each with every field in order.
    The records of folders left out or unreadable are dropped unless asked for."""
    recs = []
    for line in stdout.splitlines():
        r = json.loads(line)
        if list(r) != JSON_FIELDS:
            raise AssertionError("fields %s, want %s" % (list(r), JSON_FIELDS))
        if folders or r["kind"] != "folder":
            recs.append(r)
    return recs


def sample_files(hidden=False, nomedia=False):
    """The sample tree's media files a gallery would index, by a plain Python walk."""
    found = set()
    for dirpath, dirnames, filenames in os.walk(SAMPLES):
        if not hidden:
            dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        if not nomedia and ".nomedia" in filenames:
            continue
        for f in filenames:
            if not hidden and f.startswith("."):
                continue
            if f.lower().rsplit(".", 1)[-1] in ("jpg", "jpeg", "gif"):
                found.add(os.path.relpath(os.path.join(dirpath, f), SAMPLES))
    return found


def decoded(path):
    return subprocess.run(["djpeg", "-ppm", path], capture_output=True, check=True).stdout


class Tree:
    """A temporary folder, removed at the end of the test."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="korvane-cli-")
        os.chmod(self.path, 0o755)
        # rm rather than shutil.rmtree, which recurses in Python and fails on a deep tree.
        test.addCleanup(subprocess.run, ["rm", "-rf", self.path], check=False)

    def copy(self, sample, rel):
        dst = os.path.join(self.path, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(os.path.join(SAMPLES, sample), dst)
        return dst

    def write(self, rel, data=b""):
        dst = os.path.join(self.path, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(data)
        return dst


class IndexTest(unittest.TestCase):
    def test_json_on_the_samples_matches_exiftool(self):
        status, out, err = korvane("index", "samples", "--json")
        self.assertEqual(status, 0, err)
        recs = json_records(out)
        paths = {os.path.relpath(r["path"], "samples") for r in recs}
        self.assertEqual(paths, sample_files())
        # The folder left out is a record of its own, in its place in name order.
        folders = [r for r in json_records(out, folders=True) if r["kind"] == "folder"]
        self.assertEqual([(r["path"], r["folder"], r["name"], r["skipped"], r["error"]) for r in folders],
                         [("samples/Stickers", "samples", "Stickers", "holds .nomedia", None)])
        for r in recs:
            rel = os.path.relpath(r["path"], "samples")
            with self.subTest(rel):
                self.assertEqual(r["folder"], os.path.dirname(r["path"]))
                self.assertEqual(r["name"], os.path.basename(rel))
                self.assertEqual(r["kind"], "picture")
                if r["format"] == "jpeg":
                    self.check_jpeg(r, exiftool(os.path.join(SAMPLES, rel)))
                else:
                    self.assertEqual(r["format"], "gif")
                    frames = GIF_FRAMES[rel]
                    self.assertEqual(r["frames"], len(frames))
                    self.assertEqual(r["duration_ms"], 10 * sum(d for d, _ in frames))
                    for k in ("exif", "width", "height", "rotation", "taken", "make", "camera", "error"):
                        self.assertIsNone(r[k], k)

    def check_jpeg(self, r, want):
        self.assertIsNone(r["error"])
        self.assertIsNone(r["frames"])
        self.assertEqual((r["width"], r["height"]), (want["ImageWidth"], want["ImageHeight"]))
        self.assertEqual(r["rotation"], DEGREES.get(want.get("Orientation", 1), 0))
        has_exif = "Make" in want or "ModifyDate" in want or "Orientation" in want
        self.assertEqual(r["exif"], has_exif)
        if "DateTimeOriginal" in want:
            self.assertEqual((r["taken"], r["taken_tag"]),
                             (iso_date(want["DateTimeOriginal"], want.get("OffsetTimeOriginal")), "DateTimeOriginal"))
        elif "ModifyDate" in want:
            self.assertEqual((r["taken"], r["taken_tag"]), (iso_date(want["ModifyDate"], want.get("OffsetTime")), "DateTime"))
        else:
            self.assertIsNone(r["taken"])
        self.assertEqual(r["make"], want.get("Make"))
        self.assertEqual(r["model"], want.get("Model"))
        for axis, tag in (("latitude", "GPSLatitude"), ("longitude", "GPSLongitude")):
            if tag in want:
                self.assertAlmostEqual(r[axis], want[tag], places=6)
            else:
                self.assertIsNone(r[axis])

    def test_dates_in_one_shape(self):
        # The same photo with its date entries rewritten in place (19 bytes each):
        # ISO 8601 as some editors store it, and two texts that are no date.
        with open(os.path.join(SAMPLES, "sony-cyber3-o6.jpg"), "rb") as f:
            data = f.read()
        stored = b"2001:11:27 18:33:44"
        self.assertGreater(data.count(stored), 0)
        t = Tree(self)
        cases = [("iso.jpg", b"2001-11-27T18:33:44", "2001-11-27T18:33:44"),
                 ("bad.jpg", b"2001:11:27 18:33:4x", None),
                 ("blank.jpg", b"    :  :     :  :  ", None)]
        for name, text, _ in cases:
            t.write(name, data.replace(stored, text))
        status, out, err = korvane("index", t.path, "--json")
        self.assertEqual(status, 0, err)
        recs = {r["name"]: r for r in json_records(out)}
        for name, _, want in cases:
            with self.subTest(name):
                self.assertEqual((recs[name]["taken"], recs[name]["taken_tag"]),
                                 (want, "DateTimeOriginal" if want else None))

    def test_hidden_and_nomedia_flags(self):
        status, out, err = korvane("index", "samples", "--json", "--hidden", "--no-nomedia")
        self.assertEqual(status, 0, err)
        recs = {os.path.relpath(r["path"], "samples"): r for r in json_records(out)}
        self.assertEqual(set(recs), sample_files(hidden=True, nomedia=True))
        self.assertEqual(recs[".thumbnails/hopper-o3.jpg"]["rotation"], 180)
        self.assertEqual(recs["Stickers/igif-anim-gr.gif"]["duration_ms"], 100010)

    def test_summary_table_of_the_samples(self):
        # No argument at all: the README's first command.
        status, out, err = korvane()
        self.assertEqual(status, 0, err)
        self.assertNotIn("\r", err)  # stderr is no terminal here: no progress line
        rows = {}
        for line in out.splitlines()[1:]:
            cells = line.split()
            if cells and (cells[0].startswith("samples") or cells[0] == "total"):
                rows[cells[0]] = cells
        # folder, pictures, videos, exif, gps, rotated, gifs, frames
        want = {
            "samples": [4, 0, 4, 3, 1, 0, 0],
            "samples/Trips": [4, 0, 3, 2, 1, 0, 0],
            "samples/Trips/Animations": [3, 0, 0, 0, 0, 3, 8],
            "total": [11, 0, 7, 5, 2, 3, 8],
        }
        for name, figures in want.items():
            self.assertEqual([int(c) for c in rows[name][1:8]], figures, name)
        self.assertIn("(left out: holds .nomedia)", out.split("samples/Stickers", 1)[1].splitlines()[0])
        self.assertEqual(out.splitlines()[-1], "3 folders, 8 JPEGs read; 1 folder with .nomedia left out "
                         "(--no-nomedia takes them); hidden names skipped (--hidden takes them)")
        self.assertNotIn(".thumbnails", out)
        self.assertIn("2001-11-27 .. 2024-05-07", rows["total"] and out)
        self.assertIn("4.10 s", " ".join(rows["total"]))

    def test_files_table_shows_each_file(self):
        status, out, err = korvane("index", "samples", "--files")
        self.assertEqual(status, 0, err)
        self.assertRegex(out, r"apple-iphone4-gps\.jpg +1296x968 +0 +2011-01-13 14:33:39 +Apple iPhone 4 +41\.85300 N, 12\.48883 E")
        self.assertRegex(out, r"fuji-s1pro-gps\.jpg +600x400 +0 .* 54\.98967 N, 1\.91417 W")
        self.assertRegex(out, r"cjpeg-baseline\.jpg +100x75 +0 +no EXIF block")
        self.assertRegex(out, r"wuffs-red-blue\.gif +4 frames, 1\.00 s")
        self.assertRegex(out, r"giflib-porsche-87a\.gif +still")

    def test_output_does_not_depend_on_the_threads(self):
        t = Tree(self)
        names = ["sony-cyber3-o6.jpg", "Trips/cjpeg-baseline.jpg", "Trips/Animations/wuffs-red-blue.gif",
                 "Trips/canon-s330-mm.jpg"]
        for d in range(12):
            for i in range(25):
                src = names[(d + i) % len(names)]
                t.copy(src, "f%02d/sub%d/%03d-%s" % (d, d % 3, i, os.path.basename(src)))
        outs = set()
        for jobs in ("1", "3", "16"):
            status, out, err = korvane("index", t.path, "--json", "--jobs", jobs)
            self.assertEqual(status, 0, err)
            outs.add(out)
        self.assertEqual(len(outs), 1)
        recs = json_records(outs.pop())
        self.assertEqual(len(recs), 300)
        self.assertEqual([r["path"] for r in recs], sorted(r["path"] for r in recs))
        _, text1, _ = korvane("index", t.path, "--jobs", "1")
        _, text16, _ = korvane("index", t.path, "--jobs=16")
        self.assertEqual(text1, text16)

    def test_links_are_followed_but_not_round_in_a_loop(self):
        t = Tree(self)
        t.copy("htc-desire-gps.jpg", "a/b/x.jpg")
        outside = Tree(self)
        outside.copy("sony-cyber3-o6.jpg", "y.jpg")
        os.symlink(os.path.join(t.path, "a"), os.path.join(t.path, "a", "b", "up"))
        os.symlink(outside.path, os.path.join(t.path, "a", "elsewhere"))
        os.symlink(os.path.join(t.path, "a", "b", "x.jpg"), os.path.join(t.path, "a", "link.jpg"))
        status, out, err = korvane("index", t.path, "--json")
        self.assertEqual(status, 0, err)
        paths = sorted(os.path.relpath(r["path"], t.path) for r in json_records(out))
        # A link to a picture is no picture to the listing (it lists regular files only).
        self.assertEqual(paths, ["a/b/x.jpg", "a/elsewhere/y.jpg"])
        loop = [r for r in json_records(out, folders=True) if r["kind"] == "folder"]
        self.assertEqual([(os.path.relpath(r["path"], t.path), r["skipped"]) for r in loop],
                         [("a/b/up", "a link back to a folder above it")])
        status, out, err = korvane("index", t.path)
        self.assertEqual(status, 0, err)
        self.assertRegex(out, r"a/b/up +\(a link back to a folder above it, not followed\)")
        self.assertIn("; 1 link back not followed;", out)

    def test_videos_and_other_pictures_are_listed_not_read(self):
        t = Tree(self)
        t.write("clip.mp4", b"\0\0\0\x18ftypmp42")
        t.write("phone.MOV", b"\0\0\0\x14ftypqt  ")
        t.write("web.webm", b"\x1a\x45\xdf\xa3")
        t.write("stream.ts", b"G")  # an optional type the tool does not turn on
        t.write("drawing.bmp", b"BM")  # a picture type the library does not read
        t.write("notes.txt", b"x")
        status, out, err = korvane("index", t.path, "--json")
        self.assertEqual(status, 0, err)
        got = {r["name"]: (r["kind"], r["format"]) for r in json_records(out)}
        self.assertEqual(got, {"clip.mp4": ("video", "mp4"), "phone.MOV": ("video", "mov"),
                               "web.webm": ("video", "webm"), "drawing.bmp": ("picture", "bmp")})
        self.assertEqual({r["width"] for r in json_records(out)}, {None})
        status, out, err = korvane("index", t.path, "--json", "--no-videos")
        self.assertEqual([r["name"] for r in json_records(out)], ["drawing.bmp"])

    def test_damaged_files_are_reported_per_file(self):
        t = Tree(self)
        good = t.copy("htc-desire-gps.jpg", "good.jpg")
        with open(good, "rb") as f:
            data = f.read()
        t.write("cut.jpg", data[:300])  # inside the EXIF block
        t.write("text.jpg", b"not a picture at all")
        t.write("empty.gif", b"")
        t.write("fake.gif", b"GIF89a")  # a signature and nothing else
        named = "".join("korvane: index: %s/%s: %s\n" % (t.path, n, why) for n, why in [
            ("cut.jpg", "JPEG header cut short or damaged"),
            ("empty.gif", "not a GIF (no GIF87a or GIF89a signature)"),
            ("text.jpg", "not a JPEG (no SOI marker)")])
        status, out, err = korvane("index", t.path, "--json")
        self.assertEqual((status, err), (1, named))
        recs = {r["name"]: r for r in json_records(out)}
        self.assertIsNone(recs["good.jpg"]["error"])
        self.assertEqual(recs["cut.jpg"]["error"], "JPEG header cut short or damaged")
        self.assertEqual(recs["text.jpg"]["error"], "not a JPEG (no SOI marker)")
        self.assertEqual((recs["text.jpg"]["exif"], recs["text.jpg"]["width"]), (False, None))
        self.assertEqual(recs["empty.gif"]["error"], "not a GIF (no GIF87a or GIF89a signature)")
        self.assertEqual((recs["fake.gif"]["frames"], recs["fake.gif"]["error"]), (0, None))
        status, out, err = korvane("index", t.path)
        self.assertEqual((status, err), (1, named))
        self.assertIn("3 unreadable (named on stderr)", out)
        # Done, with the problems reported: 0 when asked for.
        status, out2, err = korvane("index", t.path, "--exit-zero")
        self.assertEqual((status, out2, err), (0, out, named))

    def test_names_beyond_ascii_under_a_plain_locale(self):
        t = Tree(self)
        t.copy("sony-cyber3-o6.jpg", "Fotos/caf\u00e9 \U0001F4F7.jpg")
        env = {"LANG": "C", "LC_ALL": "", "LC_CTYPE": ""}
        status, out, err = korvane("index", t.path, "--json", env=env)
        self.assertEqual(status, 0, err)
        recs = json_records(out)
        self.assertEqual([r["name"] for r in recs], ["caf\u00e9 \U0001F4F7.jpg"])
        self.assertEqual(recs[0]["rotation"], 90)
        status, out, err = korvane("info", os.path.join(t.path, "Fotos", "caf\u00e9 \U0001F4F7.jpg"), env=env)
        self.assertEqual(status, 0, err)
        self.assertIn("rotation    90", out)

    def test_deep_tree(self):
        # Deeper than a worker thread's stack would allow if each folder waited for its
        # sub-folders on it; the path stays below PATH_MAX.
        t = Tree(self)
        depth = 1500
        path = t.path
        for _ in range(depth):
            path = os.path.join(path, "d")
            os.mkdir(path)
        shutil.copyfile(os.path.join(SAMPLES, "sony-cyber3-o6.jpg"), os.path.join(path, "deep.jpg"))
        status, out, err = korvane("index", t.path, "--json", "--stats")
        self.assertEqual(status, 0, err)
        recs = json_records(out)
        self.assertEqual([r["path"] for r in recs], [os.path.join(path, "deep.jpg")])
        self.assertEqual(recs[0]["rotation"], 90)
        self.assertRegex(err, r"^indexed 1 file in %d folders in [0-9.]+ s: \d+ files/s \(\d+ threads\)\n$" % (depth + 1))
        status, out, err = korvane("index", t.path, "--stats", "--jobs", "1")
        self.assertRegex(err, r"^indexed 1 file in %d folders in [0-9.]+ s: \d+ files/s \(1 thread\)\n$" % (depth + 1))

    def test_tree_deeper_than_the_path_limit(self):
        # 3,000 nested folders, a picture near the top and one at the bottom. The listing
        # opens a folder's path with a slash after it, so the first folder that is too
        # deep is the one of 4,095 bytes or of 4,096: both roots' parities, since the
        # 4,095-byte folder opens everywhere but in the listing and passed for empty.
        for pad in ("", "x"):
            with self.subTest(root_padding=pad):
                t = Tree(self)
                root = os.path.join(t.path, "r" + pad)
                os.mkdir(root)
                samples = {}
                for name in ("sony-cyber3-o6.jpg", "Trips/Animations/wuffs-red-blue.gif"):
                    with open(os.path.join(SAMPLES, name), "rb") as f:
                        samples[name[-3:]] = f.read()

                def put(dir_fd, name):
                    pic = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=dir_fd)
                    os.write(pic, samples[name[-3:]])
                    os.close(pic)

                fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
                first_unlisted = None
                try:
                    for depth in range(1, 3001):
                        os.mkdir("d", dir_fd=fd)
                        if first_unlisted is None and len(root.encode()) + 2 * depth >= 4095:
                            # The last folder listed: its files' paths are too long to open.
                            first_unlisted = (depth, len(root.encode()) + 2 * depth)
                            put(fd, "a.gif")
                            put(fd, "p.jpg")
                        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                        os.close(fd)
                        fd = below
                        if depth in (100, 3000):
                            put(fd, "p.jpg")
                finally:
                    os.close(fd)
                depth, path_bytes = first_unlisted
                unlisted = root + "/d" * depth
                last_listed = root + "/d" * (depth - 1)
                reachable = root + "/d" * 100 + "/p.jpg"
                why = "too deep to list: its path is %d bytes, more than the 4094 a listing can open" % path_bytes
                # Both names are 5 bytes after the slash.
                too_long = "too deep to open: its path is %d bytes, more than the 4095 the system takes" % (
                    path_bytes - 2 + 6)
                status, out, err = korvane("index", root, "--json", "--stats")
                self.assertEqual(status, 1, err[-300:])
                recs = json_records(out, folders=True)
                self.assertEqual([(r["path"], r["kind"], r["error"]) for r in recs],
                                 [(reachable, "picture", None), (last_listed + "/a.gif", "picture", too_long),
                                  (last_listed + "/p.jpg", "picture", too_long), (unlisted, "folder", why)])
                lines = err.splitlines()
                self.assertEqual(lines[:3], ["korvane: index: %s/a.gif: %s" % (last_listed, too_long),
                                             "korvane: index: %s/p.jpg: %s" % (last_listed, too_long),
                                             "korvane: index: %s: %s" % (unlisted, why)])
                # The root and the folders above the unlisted one: those it listed.
                self.assertRegex(lines[3], r"^indexed 3 files in %d folders " % depth)
                self.assertEqual(len(lines), 4, err[-300:])
                status, out, err = korvane("index", unlisted)
                self.assertEqual((status, out, err), (1, "", "korvane: index: %s: %s\n" % (unlisted, why)))

    def test_progress_line_only_on_a_terminal(self):
        t = Tree(self)
        for i in range(50):
            t.copy("Trips/cjpeg-baseline.jpg", "d%d/p.jpg" % i)
        status, out, err = korvane("index", t.path, "--json", stderr_tty=True)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"\rindexing: \d+ folders, \d+ files, \d+ files/s")
        self.assertTrue(err.endswith("\r\033[K"), repr(err[-40:]))
        self.assertEqual(len(json_records(out)), 50)  # stdout holds the records alone
        status, out, err = korvane("index", t.path, "--json", "--stats")
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"^indexed 50 files in 51 folders in [0-9.]+ s: \d+ files/s \(\d+ threads\)\n$")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root and setpriv to run the tool as a user that a folder shuts out")
    def test_folder_that_cannot_be_read(self):
        t = Tree(self)
        t.copy("htc-desire-gps.jpg", "open/x.jpg")
        t.copy("htc-desire-gps.jpg", "shut/y.jpg")
        os.chmod(os.path.join(t.path, "shut"), 0)
        nobody = 65534
        t.copy("htc-desire-gps.jpg", "open/z.jpg")
        t.copy("Trips/Animations/wuffs-red-blue.gif", "open/w.gif")
        for name in ("z.jpg", "w.gif"):
            os.chmod(os.path.join(t.path, "open", name), 0)
        status, out, err = korvane("index", t.path, "--json", user=nobody)
        self.assertEqual(status, 1, err)
        recs = json_records(out, folders=True)
        self.assertEqual([(os.path.relpath(r["path"], t.path), r["kind"], r["error"]) for r in recs],
                         [("open/w.gif", "picture", "permission denied"), ("open/x.jpg", "picture", None),
                          ("open/z.jpg", "picture", "permission denied"), ("shut", "folder", "permission denied")])
        self.assertEqual(err, "".join("korvane: index: %s/%s: permission denied\n" % (t.path, n)
                                      for n in ("open/w.gif", "open/z.jpg", "shut")))
        status, out, err = korvane("index", t.path, user=nobody)
        self.assertEqual(status, 1, err)
        self.assertIn("2 unreadable (named on stderr)", out)
        self.assertEqual(korvane("index", t.path, "--exit-zero", user=nobody)[0], 0)
        for args in (("index", os.path.join(t.path, "shut")), ("ls", os.path.join(t.path, "shut"))):
            status, out, err = korvane(*args, user=nobody)
            self.assertEqual((status, out), (1, ""), err)
            self.assertEqual(err, "korvane: %s: %s/shut: permission denied\n" % (args[0], t.path))


class LsTest(unittest.TestCase):
    def listing(self, out):
        """(kind, modified, name) rows of the table, and the count line."""
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["kind", "modified", "name"])
        rows = []
        for line in lines[1:-1]:
            kind, day, clock, name = line.split(None, 3)
            rows.append((kind, day + " " + clock, name))
        return rows, lines[-1]

    def test_flags_choose_what_is_listed(self):
        cases = [
            ((), {"apple-iphone4-gps.jpg", "htc-desire-gps.jpg", "pixel6-ultrahdr.jpg", "sony-cyber3-o6.jpg"},
             "4 files"),
            (("--dirs",), {"apple-iphone4-gps.jpg", "htc-desire-gps.jpg", "pixel6-ultrahdr.jpg",
                           "sony-cyber3-o6.jpg", "Trips", "Stickers"}, "4 files, 2 folders"),
            (("--dirs", "--hidden"), {"apple-iphone4-gps.jpg", "htc-desire-gps.jpg", "pixel6-ultrahdr.jpg",
                                      "sony-cyber3-o6.jpg", "Trips", "Stickers", ".thumbnails"},
             "4 files, 3 folders"),
            (("--folders",), {"Trips", "Stickers"}, "2 folders"),
        ]
        for flags, names, count in cases:
            with self.subTest(flags):
                status, out, err = korvane("ls", "samples", *flags)
                self.assertEqual(status, 0, err)
                rows, last = self.listing(out)
                self.assertEqual({r[2] for r in rows}, names)
                self.assertEqual(last, count)
                for kind, _, name in rows:
                    want = "folder" if os.path.isdir(os.path.join(SAMPLES, name)) else "picture"
                    self.assertEqual(kind, want, name)

    def test_sort_by_time_and_the_times_shown(self):
        t = Tree(self)
        base = 1_300_000_000
        for i, name in enumerate(["b.jpg", "a.gif", "d.mp4", "c.png"]):
            path = t.write(name)
            os.utime(path, (base + 1000 * i, base + 1000 * i))
        os.mkdir(os.path.join(t.path, "z"))
        os.utime(os.path.join(t.path, "z"), (base + 99, base + 99))
        status, out, err = korvane("ls", t.path, "--sort=old", "--videos", "--dirs")
        self.assertEqual(status, 0, err)
        rows, last = self.listing(out)
        # Every folder line comes first, then the files by time.
        self.assertEqual([r[2] for r in rows], ["z", "b.jpg", "a.gif", "d.mp4", "c.png"])
        self.assertEqual([r[0] for r in rows], ["folder", "picture", "picture", "video", "picture"])
        self.assertEqual(rows[1][1], time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(base)))
        self.assertEqual(last, "4 files, 1 folder")
        status, out, err = korvane("ls", t.path, "--sort", "new")
        rows, last = self.listing(out)
        self.assertEqual([r[2] for r in rows], ["c.png", "a.gif", "b.jpg"])
        self.assertEqual(last, "3 files")

    def test_nomedia_and_empty_folders(self):
        status, out, err = korvane("ls", "samples/Stickers", "--nomedia")
        self.assertEqual((status, out), (0, "samples/Stickers: nothing listed: it holds a .nomedia marker\n"), err)
        status, out, err = korvane("ls", "samples/Stickers")
        rows, last = self.listing(out)
        self.assertEqual([r[2] for r in rows], ["igif-anim-gr.gif"])
        t = Tree(self)
        status, out, err = korvane("ls", t.path)
        self.assertEqual((status, out), (0, t.path + ": nothing to list\n"), err)


class InfoTest(unittest.TestCase):
    def fields(self, out):
        """The 'name  value' lines of the head and the tag rows, by name."""
        head, tags = {}, {}
        for line in out.splitlines():
            if line.startswith("  0x"):
                parts = line.split(None, 2)
                tags[parts[1] if len(parts) == 3 else parts[0]] = parts[-1]
            elif line and not line.startswith(" ") and "  " in line:
                k, v = line.split(None, 1)
                head[k] = v
        return head, tags

    def test_values_match_exiftool(self):
        for rel in ["apple-iphone4-gps.jpg", "sony-cyber3-o6.jpg", "Trips/canon-s330-mm.jpg",
                    "Trips/fuji-s1pro-gps.jpg", "pixel6-ultrahdr.jpg"]:
            with self.subTest(rel):
                path = os.path.join("samples", rel)
                status, out, err = korvane("info", path)
                self.assertEqual(status, 0, err)
                head, tags = self.fields(out)
                want = exiftool(os.path.join(ROOT, path))
                self.assertEqual(head["file"], "%s (%d bytes)" % (path, os.path.getsize(os.path.join(ROOT, path))))
                self.assertEqual(head["size"], "%d x %d" % (want["ImageWidth"], want["ImageHeight"]))
                self.assertEqual(head["rotation"], str(DEGREES[want.get("Orientation", 1)]))
                self.assertEqual(tags["Make"], '"%s"' % want["Make"])
                self.assertEqual(tags["Model"], '"%s"' % want["Model"])
                self.assertEqual(tags["DateTimeOriginal"], '"%s"' % want["DateTimeOriginal"])
                if "ExposureTime" in want:
                    self.assertAlmostEqual(float(tags["ExposureTime"]), want["ExposureTime"], places=6)
                if "ISO" in want:
                    self.assertEqual(int(tags["ISOSpeedRatings"]), want["ISO"])
                if "GPSLatitude" in want:
                    self.assertAlmostEqual(float(tags["GPSLatitude"].split("(")[1].rstrip(")")),
                                           want["GPSLatitude"], places=5)
                    self.assertAlmostEqual(float(tags["GPSLongitude"].split("(")[1].rstrip(")")),
                                           want["GPSLongitude"], places=5)
                else:
                    self.assertIn("GPS tags (0): none", out)
                self.assertNotIn("Orientation", tags)  # held as the rotation, not as a tag

    def test_thumbnail_size_and_saved_bytes(self):
        t = Tree(self)
        src = os.path.join(SAMPLES, "Trips", "fuji-s1pro-gps.jpg")
        want = subprocess.run(["exiftool", "-b", "-ThumbnailImage", src], capture_output=True, check=True).stdout
        out_file = os.path.join(t.path, "thumb.jpg")
        status, out, err = korvane("info", src, "--thumbnail", out_file)
        self.assertEqual(status, 0, err)
        head, _ = self.fields(out)
        w, h = subprocess.run(["exiftool", "-s3", "-n", "-ImageWidth", "-ImageHeight", "-"], input=want,
                              capture_output=True, check=True).stdout.split()
        self.assertEqual(head["thumbnail"], "%d bytes, JPEG %s x %s" % (len(want), w.decode(), h.decode()))
        with open(out_file, "rb") as f:
            self.assertEqual(f.read(), want)
        self.assertEqual(stat.S_IMODE(os.stat(out_file).st_mode), 0o666 & ~self.umask())
        self.assertEqual(os.listdir(t.path), ["thumb.jpg"])  # no temporary file left behind
        # A photo without a thumbnail has none to save, and says so.
        status, out, err = korvane("info", "samples/apple-iphone4-gps.jpg", "--thumbnail", out_file + "2")
        self.assertEqual(status, 1)
        self.assertEqual(err, "korvane: info: samples/apple-iphone4-gps.jpg: no thumbnail to save\n")
        self.assertFalse(os.path.exists(out_file + "2"))
        # Into a folder that is not there: the reason is given.
        missing = os.path.join(t.path, "nope", "thumb.jpg")
        status, out, err = korvane("info", src, "--thumbnail", missing)
        self.assertEqual((status, err), (1, "korvane: info: %s: cannot write the thumbnail (no such folder: %s)\n"
                                         % (missing, os.path.dirname(missing))))

    @staticmethod
    def umask():
        m = os.umask(0)
        os.umask(m)
        return m

    def test_jpeg_without_exif(self):
        status, out, err = korvane("info", "samples/Trips/cjpeg-baseline.jpg")
        self.assertEqual(status, 0, err)
        head, tags = self.fields(out)
        self.assertEqual((head["size"], head["rotation"], tags), ("100 x 75", "0", {}))
        self.assertIn("EXIF        none", out)


class RotateTest(unittest.TestCase):
    def test_rotation_read_back_by_info_and_exiftool(self):
        # An in-place rewrite (the Sony has an Orientation entry) and two rebuilds (the HTC
        # has EXIF without one, the cjpeg file no EXIF block at all).
        for rel in ["sony-cyber3-o6.jpg", "htc-desire-gps.jpg", "Trips/cjpeg-baseline.jpg"]:
            t = Tree(self)
            path = t.copy(rel, os.path.basename(rel))
            pixels = decoded(path)
            before = exiftool(path)
            was = DEGREES[before.get("Orientation", 1)]
            for arg, want in [("90", 90), ("180", 180), ("270", 270), ("-90", 270), ("0", 0), ("450", 90)]:
                with self.subTest(rel=rel, degrees=arg):
                    status, out, err = korvane("rotate", path, arg)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(out, "%s: rotation %d (was %d)\n" % (path, want, was))
                    was = want
                    _, info, _ = korvane("info", path)
                    self.assertIn("\nrotation    %d\n" % want, info)
                    after = exiftool(path)
                    self.assertEqual(DEGREES[after["Orientation"]], want)
                    for k in ("DateTimeOriginal", "Make", "Model", "GPSLatitude", "GPSLongitude"):
                        self.assertEqual(after.get(k), before.get(k), k)
                    self.assertEqual(decoded(path), pixels)

    def test_refusals_leave_the_file_alone(self):
        t = Tree(self)
        path = t.copy("htc-desire-gps.jpg", "x.jpg")
        with open(path, "rb") as f:
            original = f.read()
        cases = [
            (("45",), 2, "korvane: rotate: DEGREES must be a multiple of 90, not 45\nTry 'korvane rotate --help'.\n"),
            (("ninety",), 2, "korvane: rotate: DEGREES must be a whole number, not 'ninety'\nTry 'korvane rotate --help'.\n"),
            ((), 2, "korvane: rotate: missing operand\nTry 'korvane rotate --help'.\n"),
        ]
        for args, code, message in cases:
            with self.subTest(args):
                status, out, err = korvane("rotate", path, *args)
                self.assertEqual((status, out, err), (code, "", message))
        cut = t.write("cut.jpg", original[:400])
        status, out, err = korvane("rotate", cut, "90")
        self.assertEqual((status, err), (1, "korvane: rotate: %s: JPEG header cut short or damaged; not rotated\n" % cut))
        with open(cut, "rb") as f:
            self.assertEqual(f.read(), original[:400])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), original)


class GifTest(unittest.TestCase):
    def test_frame_tables(self):
        names = {0: "not specified", 1: "do not dispose", 2: "restore background", 3: "restore previous"}
        for rel, frames in GIF_FRAMES.items():
            with self.subTest(rel):
                path = os.path.join("samples", rel)
                status, out, err = korvane("gif", path)
                self.assertEqual(status, 0, err)
                lines = out.splitlines()
                total = 10 * sum(d for d, _ in frames)
                self.assertEqual(lines[0], "%s: %d timed frame%s, %d ms" % (path, len(frames),
                                                                              "" if len(frames) == 1 else "s", total))
                if not frames:
                    self.assertEqual(len(lines), 1)
                    continue
                rows = [line.split(None, 3) for line in lines[2:-1]]
                self.assertEqual(rows, [[str(i + 1), str(10 * d), "ms", "%d %s" % (disp, names[disp])]
                                        for i, (d, disp) in enumerate(frames)])
                self.assertEqual(lines[-1].split(), ["total", str(total), "ms"])


class ScaleTest(unittest.TestCase):
    """A tree of 100,000 files against one of 10,000: the output streams in flat memory."""

    def test_memory_is_flat_and_the_first_line_comes_early(self):
        small, big = linked_tree(10_000), linked_tree(100_000)
        for form in (("--json",), ()):
            with self.subTest(form):
                runs = {}
                for n, tree in ((10_000, small), (100_000, big)):
                    status, out, err, peak, first, end = korvane_measured("index", tree, "--stats", *form)
                    self.assertEqual(status, 0, err)
                    walk = float(err.split(" s: ")[0].rsplit(" ", 1)[1])
                    runs[n] = (peak, first, end - walk, end, out)
                (peak_s, _, _, _, _), (peak_b, first_b, start_b, end_b, out_b) = runs[10_000], runs[100_000]
                # Ten times the files, about the same memory: what is held is the window of
                # folders in flight, never the tree (holding it cost 300 MB more here).
                self.assertLess(peak_b, peak_s * 1.25 + 20_000, "peak KiB: %d for 100k files, %d for 10k" % (peak_b, peak_s))
                # The walk started about `start_b` seconds in (the JVM's start before it);
                # its first line comes long before its end.
                walk_b = end_b - start_b
                self.assertLess(first_b - start_b, 0.5 * walk_b,
                                "first line %.2f s into a walk of %.2f s" % (first_b - start_b, walk_b))
                if form:
                    recs = json_records(out_b)
                    self.assertEqual(len(recs), 100_000)
                    self.assertEqual([r["path"] for r in recs], sorted(r["path"] for r in recs))
                else:
                    total = [line for line in out_b.splitlines() if line.startswith("total ")]
                    self.assertEqual(total[0].split()[1:8], ["100000", "0", "70000", "40000", "30000", "20000", "80000"])

    def test_a_closed_output_is_one_line_and_status_1(self):
        tree = linked_tree(10_000)
        p = subprocess.Popen([KORVANE, "index", tree, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=korvane_env(), cwd=ROOT)
        lines = [p.stdout.readline(), p.stdout.readline()]  # as | head -2 reads
        p.stdout.close()
        err = p.stderr.read().decode()
        self.assertEqual(p.wait(), 1)
        self.assertEqual([json.loads(x)["name"] for x in lines], ["IMG_000000.jpg", "IMG_000001.jpg"])
        self.assertEqual(err, "korvane: index: cannot write the output (Broken pipe)\n")
        for args in (("index", tree, "--json"), ("index", tree), ("info", "samples/htc-desire-gps.jpg"),
                     ("ls", "samples")):
            with self.subTest(args), open("/dev/full", "wb") as full:
                p = subprocess.run([KORVANE, *args], stdout=full, stderr=subprocess.PIPE, env=korvane_env(), cwd=ROOT)
                self.assertEqual((p.returncode, p.stderr.decode()),
                                 (1, "korvane: %s: cannot write the output (No space left on device)\n" % args[0]))


class TableTest(unittest.TestCase):
    def test_wide_names_plurals_and_hours(self):
        t = Tree(self)
        for folder in ("a", "\u65e5\u672c", "\U0001F600x", "e\u0301t\u00e9"):
            t.copy("htc-desire-gps.jpg", folder + "/p.jpg")
        gif = t.copy("Stickers/igif-anim-gr.gif", "long/g00.gif")
        for i in range(1, 37):  # 37 plays of 100.01 s: 3700.37 s
            os.link(gif, os.path.join(t.path, "long", "g%02d.gif" % i))
        t.write("one/frame.gif", ONE_FRAME_GIF)
        status, out, err = korvane("index", t.path, "--jobs", "1")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        # Every row's pictures figure ends in the header's column, as the terminal shows it.
        edge = display_width(lines[0][:lines[0].index("pictures") + len("pictures")])
        rows = lines[1:-1]
        self.assertEqual(len(rows), 8)
        for line in rows:
            label = line.split("  ", 1)[0]
            rest = line[len(label):]
            number = rest.lstrip(" ").split(" ", 1)[0]
            end = display_width(label) + (len(rest) - len(rest.lstrip(" "))) + len(number)
            self.assertEqual(end, edge, line)
        long_row = [line for line in rows if line.startswith(t.path + "/long ")][0]
        self.assertTrue(long_row.endswith(" 1:01:40"), long_row)
        self.assertRegex(lines[-1], r"^7 folders, 4 JPEGs read;")
        status, out, err = korvane("index", os.path.join(t.path, "one"), "--files")
        self.assertRegex(out, r"frame\.gif +1 frame, 0\.10 s\n")
        self.assertRegex(out.splitlines()[-1], r"^1 folder, 0 JPEGs read;")


class ManyFilesTest(unittest.TestCase):
    """info and rotate over several files and a folder, checked against exiftool."""

    def tree(self):
        t = Tree(self)
        files = [t.copy("sony-cyber3-o6.jpg", "c.jpg"), t.copy("htc-desire-gps.jpg", "many/a.jpg"),
                 t.copy("Trips/cjpeg-baseline.jpg", "many/sub/b.jpg"), t.copy("Trips/samsung-i9000-o6.jpg", "many/sub/d.jpg")]
        t.copy("Trips/Animations/wuffs-red-blue.gif", "many/sub/x.gif")  # not a JPEG: left alone
        return t, files

    def test_info_text_and_json(self):
        t, files = self.tree()
        operands = [files[0], os.path.join(t.path, "many")]
        status, out, err = korvane("info", *operands)
        self.assertEqual(status, 0, err)
        blocks = out.split("\nfile        ")
        self.assertEqual(len(blocks), len(files))
        for path, block in zip(files, blocks):
            want = exiftool(path)
            self.assertIn("%s (%d bytes)\n" % (path, os.path.getsize(path)), block)
            self.assertIn("\nsize        %d x %d\n" % (want["ImageWidth"], want["ImageHeight"]), block)
            self.assertIn("\nrotation    %d\n" % DEGREES[want.get("Orientation", 1)], block)
        status, out, err = korvane("info", "--json", *operands, os.path.join(t.path, "nope.jpg"))
        self.assertEqual((status, err), (1, "korvane: info: %s/nope.jpg: no such file\n" % t.path))
        recs = json_records(out)
        self.assertEqual([r["path"] for r in recs], files + [os.path.join(t.path, "nope.jpg")])
        for path, r in zip(files, recs):
            want = exiftool(path)
            self.assertEqual((r["folder"], r["name"]), (os.path.dirname(path), os.path.basename(path)))
            IndexTest.check_jpeg(self, r, want)
        self.assertEqual((recs[-1]["error"], recs[-1]["width"]), ("no such file", None))

    def test_rotate_by_and_dry_run(self):
        t, files = self.tree()
        before = {f: DEGREES[exiftool(f).get("Orientation", 1)] for f in files}
        bytes_before = {f: open(f, "rb").read() for f in files}
        status, out, err = korvane("rotate", files[0], os.path.join(t.path, "many"), "--by", "90", "--dry-run")
        self.assertEqual((status, err), (0, ""), err)
        self.assertEqual(out, "".join("%s: would store rotation %d (was %d)\n" % (f, (before[f] + 90) % 360, before[f])
                                      for f in files))
        self.assertEqual({f: open(f, "rb").read() for f in files}, bytes_before)
        status, out, err = korvane("rotate", files[0], os.path.join(t.path, "many"), "--by", "90")
        self.assertEqual((status, err), (0, ""), err)
        self.assertEqual(out, "".join("%s: rotation %d (was %d)\n" % (f, (before[f] + 90) % 360, before[f]) for f in files))
        for f in files:
            self.assertEqual(DEGREES[exiftool(f)["Orientation"]], (before[f] + 90) % 360, f)
            self.assertEqual(decoded(f), decoded(os.path.join(SAMPLES, {
                "c.jpg": "sony-cyber3-o6.jpg", "a.jpg": "htc-desire-gps.jpg", "b.jpg": "Trips/cjpeg-baseline.jpg",
                "d.jpg": "Trips/samsung-i9000-o6.jpg"}[os.path.basename(f)])))

    def test_by_from_every_orientation_and_the_mirror(self):
        # Orientation values as TIFF 6.0 defines them; the mirrored ones hold a turn too
        # (4 is 2 turned 180, 5 is 2 turned 270, 7 is 2 turned 90, as exiftool names them),
        # and keep their mirror through a rotation.
        turn = {1: 0, 2: 0, 3: 180, 4: 180, 5: 270, 6: 90, 7: 90, 8: 270}
        plain = {0: 1, 90: 6, 180: 3, 270: 8}
        mirrored = {0: 2, 90: 7, 180: 4, 270: 5}
        t = Tree(self)
        files = {}
        for v in range(1, 9):
            f = t.copy("sony-cyber3-o6.jpg", "o%d.jpg" % v)
            subprocess.run(["exiftool", "-q", "-n", "-overwrite_original", "-Orientation=%d" % v, f], check=True)
            files[v] = f
        for by in (90, 270):
            for extra in ([], ["--drop-mirror"]):  # an older script's flag changes nothing
                with self.subTest(by=by, extra=extra):
                    status, out, err = korvane("rotate", "--by", str(by), *extra, *files.values())
                    self.assertEqual((status, err), (0, ""))
                    for v, f in files.items():
                        kind = mirrored if v in (2, 4, 5, 7) else plain
                        self.assertEqual(exiftool(f)["Orientation"], kind[(turn[v] + by) % 360], v)
                        self.assertIn("%s: rotation %d (was %d" % (f, (turn[v] + by) % 360, turn[v]), out)
                        subprocess.run(["exiftool", "-q", "-n", "-overwrite_original", "-Orientation=%d" % v, f],
                                       check=True)
        status, out, err = korvane("rotate", files[5], "0")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(exiftool(files[5])["Orientation"], 2)
        self.assertIn("mirrored horizontally and turned 270 degrees; the mirror kept", out)
        motorola = t.copy("apple-iphone4-gps.jpg", "mm.jpg")  # big-endian TIFF
        subprocess.run(["exiftool", "-q", "-n", "-overwrite_original", "-Orientation=7", motorola], check=True)
        status, out, err = korvane("rotate", motorola, "--by", "90")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(exiftool(motorola)["Orientation"], 4)
        # info and --json show the flip.
        status, out, err = korvane("info", motorola)
        self.assertIn("\nrotation    180\nflipped     yes: orientation 4, mirrored vertically\n", out)
        status, out, err = korvane("info", "--json", motorola, files[1])
        self.assertEqual([(r["rotation"], r["flipped"]) for r in json_records(out)], [(180, True), (0, False)])


@unittest.skipUnless(shutil.which("tmux"), "needs tmux (tools/install-deps.sh build installs it)")
class TerminalTest(unittest.TestCase):
    """The progress line on a real terminal: a tmux pane of 32 and of 160 columns."""
    panes = 0

    def pane(self, cols):
        TerminalTest.panes += 1
        sock = "korvane-test-%d-%d" % (os.getpid(), TerminalTest.panes)
        tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
        subprocess.run(tmux + ["new-session", "-d", "-x", str(cols), "-y", "30", "-s", "t",
                               "env -i PATH=/usr/bin:/bin TERM=screen PS1='$ ' bash --norc --noprofile -i"],
                       check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], check=False)

        def capture():
            return subprocess.run(tmux + ["capture-pane", "-p", "-t", "t"], capture_output=True, check=True,
                                  text=True).stdout.splitlines()

        def send(*keys):
            subprocess.run(tmux + ["send-keys", "-t", "t", *keys], check=True)
        return capture, send

    def run_in_pane(self, cols, interrupt):
        capture, send = self.pane(cols)
        tree = linked_tree(100_000)
        send("clear; KORVANE_BUILD_DIR=%s KORVANE_NO_BUILD=1 %s index %s --json --jobs 1 >/dev/null; echo status=$?"
             % (BUILD, KORVANE, tree), "Enter")
        seen = []
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            rows = capture()
            seen += [r for r in rows if "indexing:" in r]
            if interrupt and seen:
                send("C-c")
                interrupt = False
            if any(r.startswith("status=") for r in rows):
                break
            time.sleep(0.05)
        rows = capture()
        return seen, rows

    def test_progress_fits_and_is_wiped(self):
        for cols in (32, 160):
            for interrupt in (False, True):
                with self.subTest(cols=cols, interrupt=interrupt):
                    seen, rows = self.run_in_pane(cols, interrupt)
                    self.assertTrue(seen, "no progress line was drawn")
                    for r in seen:
                        # The terminal's own echo of Ctrl-C ("^C") may follow the line.
                        r = r[:-2] if r.endswith("^C") else r[:-1] if r.endswith("^") else r
                        self.assertLess(len(r), cols, r)
                        if cols == 160:
                            self.assertRegex(r, r"^indexing: \d+ folders, \d+ files, \d+ files/s$")
                    status = [r for r in rows if r.startswith("status=")]
                    self.assertEqual(status, ["status=130" if interrupt else "status=0"], rows)
                    # Nothing of the line is left on screen, and the prompt starts its own row.
                    self.assertFalse([r for r in rows if "indexing" in r or "files/s" in r], rows)
                    self.assertEqual(rows[rows.index(status[0]) + 1], "$", rows)


CORPUS = os.path.join(os.path.dirname(ROOT), "shared", "corpus")


class FormatsTest(unittest.TestCase):
    """HEIF, AVIF, WebP and PNG files: listed by their extensions, read by their first
    bytes, their values against the formats reference of the corpus (independent tools)."""

    FILES = ["webp/mx-htc-desire-gps.webp", "webp/pil-hopper-o6.webp", "webp/mx-anim-lossy.webp",
             "png/mx-exif-after-idat.png", "webp/mx-nikon-p7000-o6-thumb.webp"]

    def setUp(self):
        ref = os.path.join(CORPUS, "reference-formats.json")
        if not os.path.isfile(ref):
            self.skipTest("no corpus at %s" % CORPUS)
        with open(ref) as f:
            self.ref = {r["file"]: r for r in json.load(f)["files"]}
        self.tree = Tree(self)
        for rel in self.FILES:
            shutil.copyfile(os.path.join(CORPUS, rel), os.path.join(self.tree.path, os.path.basename(rel)))
        # Named by what phones write; the bytes, not the name, tell the reader what it is.
        shutil.copyfile(os.path.join(CORPUS, "webp/pil-hopper-o3.webp"), os.path.join(self.tree.path, "Shot.HEIC"))

    def test_index_reads_them_as_the_tools_do(self):
        status, out, err = korvane("index", self.tree.path, "--json")
        self.assertEqual((status, err), (0, ""))
        recs = {r["name"]: r for r in json_records(out)}
        self.assertEqual(set(recs), {os.path.basename(r) for r in self.FILES} | {"Shot.HEIC"})
        for rel in self.FILES + ["webp/pil-hopper-o3.webp"]:
            name = "Shot.HEIC" if rel.endswith("o3.webp") else os.path.basename(rel)
            with self.subTest(name):
                want, have = self.ref[rel], recs[name]
                self.assertEqual((have["width"], have["height"], have["rotation"]),
                                 (want["width"], want["height"], want["rotation"]))
                self.assertEqual((have["make"], have["model"]), (want["make"], want["model"]))
                self.assertEqual(have["exif"], want["exif"])
                if want["gps_latitude"] is None:
                    self.assertIsNone(have["latitude"])
                else:
                    self.assertAlmostEqual(have["latitude"], want["gps_latitude"], places=9)
                    self.assertAlmostEqual(have["longitude"], want["gps_longitude"], places=9)
        self.assertEqual(recs["Shot.HEIC"]["format"], "heif")  # by its extension, as listed
        status, out, err = korvane("index", self.tree.path)
        self.assertEqual(status, 0, err)
        self.assertRegex(out.splitlines()[-1], r"^1 folder, 0 JPEGs and 6 other pictures \(HEIF, AVIF, WebP, PNG\) read;")
        self.assertRegex(out, r"\n%s +6 +0 +5 +1 +3 " % self.tree.path.replace("/", "\\/"))

    def test_info_and_ls_show_them(self):
        status, out, err = korvane("info", os.path.join(self.tree.path, "mx-nikon-p7000-o6-thumb.webp"))
        self.assertEqual(status, 0, err)
        head, tags = InfoTest.fields(None, out)
        want = self.ref["webp/mx-nikon-p7000-o6-thumb.webp"]
        self.assertEqual(head["format"], "WebP")
        self.assertEqual(head["size"], "%d x %d" % (want["width"], want["height"]))
        self.assertEqual(head["rotation"], str(want["rotation"]))
        self.assertTrue(head["thumbnail"].startswith("%d bytes" % want["thumbnail"]["length"]), head["thumbnail"])
        self.assertEqual(tags["Model"], '"%s"' % want["model"])
        status, out, err = korvane("info", self.tree.path, "--json")
        self.assertEqual(status, 0, err)
        self.assertEqual(len(json_records(out)), 6)
        status, out, err = korvane("ls", self.tree.path)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[-1], "6 files")
        self.assertIn("Shot.HEIC", out)

    def test_rotate_refuses_them_and_writes_nothing(self):
        path = os.path.join(self.tree.path, "pil-hopper-o6.webp")
        with open(path, "rb") as f:
            before = f.read()
        status, out, err = korvane("rotate", path, "90")
        self.assertEqual((status, out, err), (1, "", "korvane: rotate: %s: a WebP file: only a JPEG is rotated\n" % path))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        status, out, err = korvane("rotate", self.tree.path, "90")
        self.assertEqual((status, err), (1, "korvane: rotate: %s: no JPEG in this folder's tree\n" % self.tree.path))

    def test_a_damaged_header_is_named(self):
        self.tree.write("cut.png", b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR")
        status, out, err = korvane("index", self.tree.path, "--json")
        self.assertEqual((status, err), (1, "korvane: index: %s/cut.png: PNG header cut short or damaged\n" % self.tree.path))


class ErrorsTest(unittest.TestCase):
    def test_one_line_and_a_status_for_each_failure(self):
        t = Tree(self)
        t.write("a.txt", b"hello")
        txt = os.path.join(t.path, "a.txt")
        jpg = os.path.join(SAMPLES, "htc-desire-gps.jpg")
        cases = [
            (("info", "nope.jpg"), 1, "korvane: info: nope.jpg: no such file"),
            (("info", txt), 1, "korvane: info: %s: not a JPEG (no SOI marker)" % txt),
            (("info", t.path), 1, "korvane: info: %s: no JPEG, HEIF, AVIF, WebP or PNG in this folder's tree" % t.path),
            (("rotate", t.path, "90"), 1, "korvane: rotate: %s: no JPEG in this folder's tree" % t.path),
            (("rotate", "nope.jpg", "90"), 1, "korvane: rotate: nope.jpg: no such file"),
            (("rotate", txt, "90"), 1, "korvane: rotate: %s: not a JPEG (no SOI marker)" % txt),
            (("gif", jpg), 1, "korvane: gif: %s: not a GIF (no GIF87a or GIF89a signature)" % jpg),
            (("gif", "nope.gif"), 1, "korvane: gif: nope.gif: no such file"),
            (("ls", "nope"), 1, "korvane: ls: nope: no such folder"),
            (("ls", txt), 1, "korvane: ls: %s: not a folder" % txt),
            (("index", "nope"), 1, "korvane: index: nope: no such folder"),
            (("index", txt), 1, "korvane: index: %s: not a folder" % txt),
            (("frob",), 2, "korvane: unknown command 'frob'"),
            (("index", "--jobs", "0"), 2, "korvane: index: --jobs wants a whole number from 1 to 256, not '0'"),
            (("index", "--frob"), 2, "korvane: index: unknown option --frob"),
            (("index", "a", "b"), 2, "korvane: index: unexpected operand b"),
            (("ls",), 2, "korvane: ls: missing operand"),
            (("ls", "samples", "--sort=sideways"), 2, "korvane: ls: --sort wants old or new, not 'sideways'"),
            (("info", jpg, "--thumbnail"), 2, "korvane: info: --thumbnail needs a value"),
        ]
        for args, code, first in cases:
            with self.subTest(args):
                status, out, err = korvane(*args)
                self.assertEqual(status, code, err)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(lines[0], first)
                # A usage error points at the help; any other failure is the one line.
                self.assertEqual(len(lines), 2 if code == 2 else 1, err)

    def test_help(self):
        status, out, err = korvane("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: korvane [COMMAND]"))
        for cmd in ("index", "ls", "info", "rotate", "gif"):
            self.assertIn("  " + cmd + " ", out)
            with self.subTest(cmd):
                status, out1, err = korvane(cmd, "--help")
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out1.startswith("usage: korvane " + cmd), out1)
                status, out2, err = korvane("help", cmd)
                self.assertEqual((status, out2), (0, out1))
                status, out3, err = korvane(cmd, "-h")
                self.assertEqual((status, out3), (0, out1))

    def test_version_everywhere(self):
        import re
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            want = "korvane %s\n" % re.search(r"project\([^)]*VERSION\s+([0-9.]+)", f.read()).group(1)
        for args in (("--version",), ("index", "--version"), ("ls", "samples", "--version"),
                     ("info", "--version"), ("rotate", "x.jpg", "--version"), ("gif", "--version")):
            with self.subTest(args):
                self.assertEqual(korvane(*args), (0, want, ""))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop(1))
    for tool in ("exiftool", "djpeg"):
        if not shutil.which(tool):
            sys.exit("%s is missing: tools/install-deps.sh build installs it" % tool)
    unittest.main(verbosity=1)
