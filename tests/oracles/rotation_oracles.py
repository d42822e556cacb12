#!/usr/bin/env python3
"""Every JPEG of the corpus rotated to 90 degrees and back, by path and by descriptor,
judged against the original by tools that are not ours:

  exiftool -a -G1 -n -b  every tag in the same directory with the same value (binary
                         values, the thumbnail among them, compared whole), but Orientation;
  exiftool -validate     no warning the original did not have;
  exiv2                  the same keys;
  metadata-extractor     the same directories, tags and descriptions;
  djpeg                  the same pixels.

A file the library refuses to rotate must be left byte for byte. Each tool runs once per
folder of copies, so the whole takes seconds.

usage: rotation_oracles.py JAR LIBRARY CORPUS_DIR WORK_DIR
Exit 77 (skipped) where the corpus or a tool is missing.
"""
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
METADATA_EXTRACTOR = ["/usr/share/java/metadata-extractor.jar", "/usr/share/java/xmpcore.jar"]
ROADS = ("path", "fd")


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


def exiftool_json(files, *options):
    out = run(["exiftool", "-j", "-a", "-G1:4", *options, *files]).stdout
    return {os.path.basename(r["SourceFile"]): r for r in json.loads(out or b"[]")}


def tag_multiset(record, drop):
    """(group, tag, value) of every tag, duplicates kept, without exiftool's copy numbers."""
    out = collections.Counter()
    for key, value in record.items():
        if key == "SourceFile":
            continue
        group, _, tag = key.partition(":")
        tag = re.sub(r"^Copy\d+:", "", tag)
        if drop(group, tag):
            continue
        out[(group, tag, json.dumps(value, sort_keys=True))] += 1
    return out


def shown(counter):
    return "\n".join("    %s:%s = %s" % k[:3] for k in sorted(counter.elements()))[:3000]


def main():
    jar, library, corpus, work = sys.argv[1:5]
    jpegs = os.path.join(corpus, "jpeg")
    if not os.path.isdir(jpegs):
        skip("no corpus at " + jpegs)
    for tool in ("exiftool", "exiv2", "djpeg", "java", "javac"):
        if shutil.which(tool) is None:
            skip(tool + " missing (tools/install-deps.sh build)")
    if not all(os.path.isfile(j) for j in METADATA_EXTRACTOR):
        skip("metadata-extractor missing (tools/install-deps.sh build)")

    shutil.rmtree(work, ignore_errors=True)
    classes = os.path.join(work, "classes")
    os.makedirs(classes)
    cp = ":".join([jar] + METADATA_EXTRACTOR)
    built = run(["javac", "-encoding", "UTF-8", "-d", classes, "-cp", cp, os.path.join(HERE, "RotationOracle.java")])
    if built.returncode != 0:
        sys.exit("javac failed:\n" + built.stderr.decode())
    java = ["java", "-Xcheck:jni", "-Dkorvane.library=" + library, "-cp", classes + ":" + cp, "RotationOracle"]

    names = sorted(n for n in os.listdir(jpegs) if n.lower().endswith(".jpg"))
    dirs = {d: os.path.join(work, d) for d in ("orig",) + ROADS}
    for d in dirs.values():
        os.makedirs(d)
        for n in names:
            shutil.copyfile(os.path.join(jpegs, n), os.path.join(d, n))

    failures = []
    rotated = set(names)
    for road in ROADS:
        r = run(java + ["rotate", road] + [os.path.join(dirs[road], n) for n in names])
        if r.returncode != 0 or b"WARNING in native method" in r.stderr + r.stdout:
            sys.exit("the rotation run failed:\n" + (r.stdout + r.stderr).decode()[-3000:])
        for line in r.stdout.decode().splitlines():
            path, how = line.split("\t")
            name = os.path.basename(path)
            if how != "rotated":
                rotated.discard(name)
                if open(path, "rb").read() != open(os.path.join(dirs["orig"], name), "rb").read():
                    failures.append("%s by %s: %s, yet the file changed" % (name, road, how))
                elif how == "refused":
                    print("refused by %s, left as it was: %s" % (road, name))
    rotated = sorted(rotated)
    print("rotated by both roads: %d of %d" % (len(rotated), len(names)))
    if len(rotated) < 80:
        failures.append("only %d files rotated" % len(rotated))

    def files(d):
        return [os.path.join(dirs[d], n) for n in rotated]

    # exiftool: every tag, in its own directory, with its value. Orientation is what the
    # rotation writes; a file that had no EXIF gains the byte order of its new block.
    def changed_by_design(group, tag):
        return (group in ("System", "ExifTool") or tag == "Orientation" or
                (group, tag) in (("File", "FileSize"),))
    tags = {d: exiftool_json(files(d), "-n", "-b") for d in dirs}

    def had_exif(n):
        return "File:ExifByteOrder" in tags["orig"].get(n, {})
    for n in rotated:
        want = tag_multiset(tags["orig"].get(n, {}), changed_by_design)
        for road in ROADS:
            have = tag_multiset(tags[road].get(n, {}), changed_by_design)
            if not had_exif(n):
                have = collections.Counter({k: v for k, v in have.items() if k[:2] != ("File", "ExifByteOrder")})
            if have != want:
                failures.append("%s by %s, exiftool: only before:\n%s\n  only after:\n%s" %
                                (n, road, shown(want - have), shown(have - want)))
            if tags[road].get(n, {}).get("IFD0:Orientation") is None:
                failures.append("%s by %s: exiftool reads no Orientation in IFD0" % (n, road))

    # exiftool -validate: nothing new. A new block holds IFD0 with the Orientation entry
    # alone, without the four entries EXIF requires of IFD0 (the resolution and the
    # chroma positioning, which the file never stated).
    missing_required = re.compile(r"^Missing required JPEG IFD0 tag 0x(011a|011b|0128|0213) ")
    def warnings(record):
        return collections.Counter(v for k, v in record.items() if re.sub(r":Copy\d+", "", k) in
                                   ("ExifTool:Warning", "ExifTool:Error"))
    valid = {d: exiftool_json(files(d), "-validate", "-warning", "-error") for d in dirs}
    for n in rotated:
        before = warnings(valid["orig"].get(n, {}))
        for road in ROADS:
            new = warnings(valid[road].get(n, {})) - before
            if not had_exif(n):
                new = collections.Counter({w: c for w, c in new.items() if not missing_required.match(w)})
            if new:
                failures.append("%s by %s, exiftool -validate: new %s" % (n, road, sorted(new)))

    # exiv2: the same keys, Orientation aside.
    def exiv2_keys(d):
        out = collections.defaultdict(collections.Counter)
        text = run(["exiv2", "-q", "-Pk"] + files(d), cwd=dirs[d]).stdout.decode("utf-8", "replace")
        single = len(rotated) == 1
        for line in text.splitlines():
            parts = line.split()
            if not parts:
                continue
            name, key = (rotated[0], parts[0]) if single else (os.path.basename(parts[0]), parts[-1])
            if not key.endswith(".Orientation"):
                out[name][key] += 1
        return out
    keys = {d: exiv2_keys(d) for d in dirs}
    for n in rotated:
        for road in ROADS:
            if keys[road][n] != keys["orig"][n]:
                failures.append("%s by %s, exiv2 keys: only before %s, only after %s" %
                                (n, road, sorted(keys["orig"][n] - keys[road][n]),
                                 sorted(keys[road][n] - keys["orig"][n])))

    # metadata-extractor: the same directories, tags and descriptions.
    def extracted(d):
        out = collections.defaultdict(collections.Counter)
        r = run(java + ["dump"] + files(d))
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            path, directory, tag, description = (line.split("\t") + ["", "", ""])[:4]
            if directory == "File" or tag == "Orientation":
                continue
            out[os.path.basename(path)][(directory, tag, description)] += 1
        return out
    read = {d: extracted(d) for d in dirs}
    for n in rotated:
        for road in ROADS:
            if read[road][n] != read["orig"][n]:
                failures.append("%s by %s, metadata-extractor: only before %s, only after %s" %
                                (n, road, sorted(read["orig"][n] - read[road][n])[:10],
                                 sorted(read[road][n] - read["orig"][n])[:10]))

    # djpeg: the same pixels, or the same failure.
    def decoded(path):
        r = run(["djpeg", "-pnm", path])
        return r.returncode, hashlib.sha256(r.stdout).hexdigest()
    for n in rotated:
        want = decoded(os.path.join(dirs["orig"], n))
        for road in ROADS:
            if decoded(os.path.join(dirs[road], n)) != want:
                failures.append("%s by %s: djpeg decodes other pixels" % (n, road))

    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("every rotated file reads the same to exiftool, exiv2, metadata-extractor and djpeg")


if __name__ == "__main__":
    main()
