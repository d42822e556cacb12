#!/usr/bin/env python3
"""Checks that the wrapper's classes use only Java API that Android 8.0 (API level 26) has.

No Android SDK is needed. Two steps:

1. The sources are compiled with javac --release 8, into a folder of this check's own,
   whatever release the build uses: Android 26's library is a subset of Java 8's, so any API
   of Java 9 or later (List.of, String.isBlank, InputStream.readAllBytes, Path.of...) fails
   to compile here.
2. Every class and every method and field of another package that the class files refer to
   (their constant pools, read with javap -v, and every type in their descriptors and
   signatures) must have a line in the allowlist (api-26.txt beside this file) whose API
   level is 26 or lower. The allowlist is written by hand from Android's API reference
   (developer.android.com/reference: "Added in API level N" on each class and member), one
   line per class or member with its level. "Class.*" stands for every Java 8 member of a
   class (and the class itself) and "package/**" for every class of a package and their members, where Android
   took them whole (java.nio.file and java.time at 26); an exact line wins over a pattern.
   Lines with a higher level record what Android 26 lacks, so a use of them fails with the
   level it would need; "absent" marks Java 8 API that Android never had; "desugared" marks
   what the Android build (D8) rewrites before anything reaches a device (the lambda
   bootstrap).

A reference missing from the list fails the check with the exact line to add once its API
level has been looked up.

usage: check-api.py JAVAC JAVAP ALLOWLIST OUT_DIR SOURCE...
"""
import os
import re
import subprocess
import sys

MIN_API = 26
OWN_PACKAGE = "com/tarquo/Korvane/"


def load_allowlist(path):
    levels = {}
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split()
        if len(parts) != 2 or not (parts[1].isdigit() or parts[1] in ("desugared", "absent")):
            sys.exit(f"{path}:{number}: expected 'REFERENCE LEVEL', got: {raw.rstrip()}")
        levels[parts[0]] = parts[1]
    return levels


def level_of(ref, levels):
    """The allowlist's level for a class or member: exact line, Class.*, then package/**."""
    if ref in levels:
        return levels[ref]
    owner = re.split(r"[.(:]", ref, 1)[0]
    if owner + ".*" in levels:
        return levels[owner + ".*"]
    package = owner
    while "/" in package:
        package = package.rsplit("/", 1)[0]
        if package + "/**" in levels:
            return levels[package + "/**"]
    return None


TYPE_IN_DESCRIPTOR = re.compile(r"L([A-Za-z_$][\w$/]*)[;<]")
CONSTANT = re.compile(r"^\s*#\d+ = (\w+)\s+(.*?)\s*(?://\s*(.*))?$")


def references(javap_output):
    """(classes, members) referred to by one class file's javap -v output."""
    classes, members = set(), set()
    for line in javap_output.splitlines():
        m = CONSTANT.match(line)
        if not m:
            continue
        kind, value, comment = m.group(1), m.group(2), m.group(3) or ""
        if kind == "Class":
            name = comment.strip().strip('"')
            array = re.fullmatch(r"\[+L(.+);", name)
            if array:
                name = array.group(1)
            if not name.startswith("["):
                classes.add(name)
        elif kind in ("Methodref", "InterfaceMethodref", "Fieldref"):
            owner_member = comment.strip()
            owner, _, rest = owner_member.partition(".")
            if owner.startswith('"['):
                continue  # clone() of an array
            owner = owner.strip('"')
            name, _, desc = rest.partition(":")
            name = name.strip('"')
            members.add(f"{owner}.{name}{desc}" if kind != "Fieldref" else f"{owner}.{name}")
            classes.add(owner)
        elif kind == "Utf8" and value[:1] in ("(", "L", "[", "<"):
            # Descriptors and generic signatures; other strings are text.
            for t in TYPE_IN_DESCRIPTOR.findall(value):
                classes.add(t)
    return classes, members


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    javac, javap, allowlist_path, out = sys.argv[1:5]
    sources = sys.argv[5:]
    os.makedirs(out, exist_ok=True)
    for root, _, files in os.walk(out):
        for f in files:
            if f.endswith(".class"):
                os.remove(os.path.join(root, f))
    step = subprocess.run([javac, "-encoding", "UTF-8", "-nowarn", "-Xlint:none",
                           "--release", "8", "-d", out] + sources,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if step.returncode != 0:
        print(step.stdout)
        print("The wrapper does not compile against Java 8's library (--release 8): the API "
              "named above is missing on Android 8.0 (API level 26).")
        return 1

    class_files = sorted(os.path.join(r, f) for r, _, fs in os.walk(out)
                         for f in fs if f.endswith(".class"))
    levels = load_allowlist(allowlist_path)
    problems = {}
    used = set()
    for cf in class_files:
        listing = subprocess.run([javap, "-v", "-p", cf], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, check=True).stdout
        classes, members = references(listing)
        where = os.path.relpath(cf, out)
        for ref in sorted(classes | members):
            if ref.startswith(OWN_PACKAGE):
                continue
            used.add(ref)
            level = level_of(ref, levels)
            if level is None:
                problems.setdefault(ref, (f"not in the allowlist: look up its API level and add "
                                          f"the line '{ref} LEVEL' to {os.path.basename(allowlist_path)}",
                                          []))[1].append(where)
            elif level == "absent":
                problems.setdefault(ref, ("Android has no such API", []))[1].append(where)
            elif level != "desugared" and int(level) > MIN_API:
                problems.setdefault(ref, (f"needs API level {level}; the minimum is {MIN_API}",
                                          []))[1].append(where)
    for ref, (why, files) in sorted(problems.items()):
        print(f"{ref}: {why} (used by {', '.join(sorted(set(files)))})")
    print(f"{len(class_files)} class files, {len(used)} references to other packages, "
          f"{len(problems)} not available on API level {MIN_API}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
