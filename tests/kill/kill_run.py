#!/usr/bin/env python3
"""Kills a process in the middle of rotating a large photo, many times, and counts what
the kills left.

Each round copies a photo afresh (evicting its pages first for the cold rounds), starts a
child that rotates it, waits until the child says it is about to call (or, for a tool
that says nothing, until it starts), sends SIGKILL after a random delay within the time
an uninterrupted call takes, and then has the library open the file once, read-write by
path as a gallery does before it rotates a photo again (that open repairs a move in place
cut short). The file must then be byte for byte the original or the result of an
uninterrupted rotation. The library then rotates it once more by path, as the gallery's
next rotation would, on whichever road that photo now takes (growing again for the
original, the 12-byte entry for the rotated one); that rotation removes a new file a kill
left beside the photo after naming it, so that nothing else may then be left in its
folder: a leftover is never kept past the next rotation of its photo.

Children:
  move      zelt_kill_child: the library's in-place road, driven from its C++ core
  path, fd  a JVM calling the natives as the gallery does: jniOpen(path, false) or
            jniOpenFD(descriptor, false), then jniSetDegrees(handle, 90)
  exiv2     exiv2 -M"set Exif.Image.Orientation Short 6"
  exiftool  exiftool -overwrite_original -Orientation#=6

Prints one line per configuration and a total; exits 1 when any of ours left a damaged
file or a stray file (the other tools are only counted).
"""
import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

OURS = ("move", "path", "fd")


def make_noise_jpeg(out, width, height, seed):
    """A JPEG of random pixels: no EXIF, about 0.9 byte a pixel at quality 90."""
    rng = random.Random(seed)
    ppm = out + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(rng.randbytes(width * height * 3))
    with open(out + ".tmp", "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90", ppm], stdout=f, check=True)
    os.unlink(ppm)
    os.replace(out + ".tmp", out)


def exif_without_orientation():
    """An APP1 EXIF payload, little-endian: IFD0 with Make and Software, no Orientation."""
    make, software = b"Zelt kill test\0", b"kill_run.py\0"
    entries = 2
    ifd_end = 8 + 2 + 12 * entries + 4
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", entries)
    tiff += struct.pack("<HHII", 0x010F, 2, len(make), ifd_end)
    tiff += struct.pack("<HHII", 0x0131, 2, len(software), ifd_end + len(make))
    tiff += struct.pack("<I", 0) + make + software
    return b"Exif\0\0" + tiff


def make_inputs(cache):
    """The two photos, made once and kept in the build folder."""
    os.makedirs(cache, exist_ok=True)
    plain = os.path.join(cache, "noexif.jpg")
    if not os.path.exists(plain):
        make_noise_jpeg(plain, 5400, 4000, 13)
    withexif = os.path.join(cache, "exif-no-orientation.jpg")
    if not os.path.exists(withexif):
        data = open(plain, "rb").read()
        payload = exif_without_orientation()
        app1 = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
        with open(withexif + ".tmp", "wb") as f:
            f.write(data[:2] + app1 + data[2:])
        os.replace(withexif + ".tmp", withexif)
    return {"noexif": plain, "exif": withexif}


class Child:
    def __init__(self, kind, build, workdir):
        self.kind = kind
        self.build = build
        self.workdir = workdir
        self.signals = kind in OURS  # says "go" right before the call

    def command(self, photo):
        if self.kind == "move":
            return [os.path.join(self.build, "tests", "kill", "zelt_kill_child"), "rotate", photo]
        if self.kind in ("path", "fd"):
            cp = os.pathsep.join([os.path.join(self.build, "korvane.jar"), self.workdir])
            lib = os.path.join(self.build, "libzeltjni4.so")
            return ["java", "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-Dkorvane.library=" + lib,
                    "-cp", cp, "KillChild", self.kind, photo]
        if self.kind == "exiv2":
            return ["exiv2", "-M", "set Exif.Image.Orientation Short 6", photo]
        if self.kind == "exiftool":
            return ["exiftool", "-q", "-overwrite_original", "-Orientation#=6", photo]
        raise ValueError(self.kind)

    def start(self, photo):
        """Starts the child; returns it once it is about to call (or has started)."""
        p = subprocess.Popen(self.command(photo), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             cwd=os.path.dirname(photo))
        if self.signals:
            line = p.stdout.readline()
            if line.strip() != b"go":
                p.kill()
                p.wait()
                raise RuntimeError("%s child did not start: %r" % (self.kind, line))
        return p

    def run(self, photo):
        """An uninterrupted call: its time in seconds."""
        t0 = time.monotonic()
        p = self.start(photo)
        out = p.stdout.read()
        status = p.wait()
        t1 = time.monotonic()
        if status != 0:
            raise RuntimeError("%s child failed (%d): %r" % (self.kind, status, out))
        if self.signals:
            return int(out.split()[1]) / 1e6  # "done MICROSECONDS", timed by the child
        return t1 - t0


def fresh_copy(src, folder, cold):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    dst = os.path.join(folder, "photo.jpg")
    shutil.copyfile(src, dst)
    if cold:
        fd = os.open(dst, os.O_RDONLY)
        os.fsync(fd)  # dirty pages are not dropped
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    return dst


def open_once(build, photo, what="open"):
    subprocess.run([os.path.join(build, "tests", "kill", "zelt_kill_child"), what, photo],
                   stdout=subprocess.DEVNULL, check=True)


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--children", default="move")
    ap.add_argument("--photos", default="noexif,exif")
    ap.add_argument("--caches", default="warm,cold")
    ap.add_argument("--kills", type=int, default=20, help="kills per configuration")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--workdir", default=None)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)

    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    print("kill: seed %d" % seed)
    photos = make_inputs(os.path.join(args.build, "kill-inputs"))
    work = args.workdir or tempfile.mkdtemp(prefix="zelt-kill-")
    os.makedirs(work, exist_ok=True)
    folder = os.path.join(work, "photos")
    os.makedirs(folder, exist_ok=True)
    expect_dir = os.path.join(work, "expected")
    os.makedirs(expect_dir, exist_ok=True)

    if any(k in ("path", "fd") for k in args.children.split(",")):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["javac", "-cp", os.path.join(args.build, "korvane.jar"), "-d", work,
                        os.path.join(here, "KillChild.java")], check=True)
    bad_ours = 0
    total = dict.fromkeys(("kills", "marked", "original", "rotated", "damaged", "stray"), 0)
    for kind in args.children.split(","):
        child = Child(kind, args.build, work)
        for photo_name in args.photos.split(","):
            src = photos[photo_name]
            original = open(src, "rb").read()
            for cache in args.caches.split(","):
                cold = cache == "cold"
                # The uninterrupted result, and the time a call takes.
                times = []
                expected = None
                for _ in range(3):
                    dst = fresh_copy(src, folder, cold)
                    times.append(child.run(dst))
                    got = open(dst, "rb").read()
                    if expected is not None and got != expected:
                        raise RuntimeError("%s: two uninterrupted rotations differ" % kind)
                    expected = got
                if expected == original:
                    raise RuntimeError("%s: the rotation changed nothing" % kind)
                call = median(times)
                counts = dict.fromkeys(total, 0)
                for _ in range(args.kills):
                    dst = fresh_copy(src, folder, cold)
                    p = child.start(dst)
                    delay = rng.uniform(0, call)
                    time.sleep(delay)
                    p.send_signal(signal.SIGKILL)
                    p.stdout.close()
                    p.wait()
                    counts["kills"] += 1
                    with open(dst, "rb") as f:
                        if f.read(2) == b"\xff\x00":
                            counts["marked"] += 1  # killed in the middle of the move
                    open_once(args.build, dst)
                    after = open(dst, "rb").read()
                    if after == original:
                        counts["original"] += 1
                    elif after == expected:
                        counts["rotated"] += 1
                    else:
                        counts["damaged"] += 1
                        if kind in OURS and args.workdir is not None and counts["damaged"] <= 3:
                            keep = os.path.join(work, "damaged-%s-%s-%s-%d.jpg" % (
                                kind, photo_name, cache, counts["damaged"]))
                            shutil.copyfile(dst, keep)
                    if after in (original, expected):
                        open_once(args.build, dst, "next")
                    if sorted(os.listdir(folder)) != ["photo.jpg"]:
                        counts["stray"] += 1
                print("kill: %-8s %-6s %-4s call %7.1f ms  kills %3d (mid-move %3d)  original %3d  "
                      "rotated %3d  damaged %3d  stray files %3d" % (
                          kind, photo_name, cache, call * 1e3, counts["kills"], counts["marked"],
                          counts["original"], counts["rotated"],
                                                        counts["damaged"], counts["stray"]))
                sys.stdout.flush()
                for k in total:
                    total[k] += counts[k]
                if kind in OURS:
                    bad_ours += counts["damaged"] + counts["stray"]
    print("kill: total kills %d (mid-move %d), original %d, rotated %d, damaged %d, stray files %d"
          % tuple(total[k] for k in ("kills", "marked", "original", "rotated", "damaged", "stray")))
    if args.workdir is None:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if bad_ours else 0


if __name__ == "__main__":
    sys.exit(main())
