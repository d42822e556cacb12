#!/usr/bin/env python3
"""What the build packs for a Java project to depend on: korvane-VERSION.jar with the
classes, the version in its manifest, LICENSE and NOTICE and a working shared object for
each processor named (its ELF header's machine is checked); the sources and Javadoc jars;
the POM's coordinates. korvane.jar must hold the same classes.

usage: check-package.py BUILD_DIR VERSION JAVA_SOURCE_DIR ARCH...
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

ELF_MACHINES = {"x86_64": 62, "aarch64": 183, "x86": 3, "arm": 40, "s390x": 22}
# Devices with 16 KiB pages map a segment only where it starts on such a page.
PAGE_ALIGNMENT = 16384
PT_LOAD = 1
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def manifest(jar):
    text = jar.read("META-INF/MANIFEST.MF").decode("utf-8")
    return dict(re.findall(r"^([\w-]+): (.*?)\r?$", text, re.M))


def load_segments(elf):
    """(p_offset, p_vaddr, p_align) of each PT_LOAD program header, ELF32 or ELF64,
    either byte order; None when the headers lie outside the file."""
    wide, order = elf[4] == 2, "little" if elf[5] == 1 else "big"

    def u(at, n):
        return int.from_bytes(elf[at:at + n], order)

    if wide:
        phoff, phentsize, phnum = u(32, 8), u(54, 2), u(56, 2)
        fields = ((8, 8), (16, 8), (48, 8))  # p_offset, p_vaddr, p_align
    else:
        phoff, phentsize, phnum = u(28, 4), u(42, 2), u(44, 2)
        fields = ((4, 4), (8, 4), (28, 4))
    if phoff + phentsize * phnum > len(elf):
        return None
    segments = []
    for i in range(phnum):
        at = phoff + i * phentsize
        if u(at, 4) == PT_LOAD:
            segments.append(tuple(u(at + off, n) for off, n in fields))
    return segments


def page_problems(segments):
    """What keeps the segments from loading where pages are 16 KiB."""
    if not segments:
        return ["no LOAD segment"]
    found = []
    for i, (offset, vaddr, align) in enumerate(segments):
        if align < PAGE_ALIGNMENT or align & (align - 1):
            found.append(f"LOAD {i} aligned to {align:#x}, expected at least {PAGE_ALIGNMENT:#x}")
        elif offset % align != vaddr % align:
            found.append(f"LOAD {i} at offset {offset:#x} maps to {vaddr:#x}, not congruent modulo {align:#x}")
    return found


def main():
    build, version, src = sys.argv[1:4]
    arches = sys.argv[4:]
    base = os.path.join(build, f"korvane-{version}")
    with zipfile.ZipFile(base + ".jar") as jar, \
            zipfile.ZipFile(os.path.join(build, "korvane.jar")) as bare:
        names = set(jar.namelist())
        m = manifest(jar)
        check(m.get("Implementation-Version") == version, f"jar manifest version {m.get('Implementation-Version')}")
        check(m.get("Implementation-Title") == "Korvane", "jar manifest title")
        check(manifest(bare).get("Implementation-Version") == version, "korvane.jar manifest version")
        classes = {n for n in bare.namelist() if n.endswith(".class")}
        check(classes and classes <= names, f"classes missing: {sorted(classes - names)}")
        for legal in ("META-INF/LICENSE", "META-INF/NOTICE"):
            check(legal in names, f"{legal} missing")
        natives = sorted(n for n in names if n.startswith("META-INF/native/") and not n.endswith("/"))
        want = [f"META-INF/native/linux-{a}/libzeltjni4.so" for a in arches]
        check(natives == sorted(want), f"natives {natives}, expected {sorted(want)}")
        for arch, entry in zip(arches, want):
            if entry not in names:
                continue
            elf = jar.read(entry)
            machine = int.from_bytes(elf[18:20], "little" if elf[5] == 1 else "big")
            check(elf[:4] == b"\x7fELF" and machine == ELF_MACHINES.get(arch),
                  f"{entry}: ELF machine {machine}, expected {ELF_MACHINES.get(arch)}")
            check(b"Java_com_tarquo_Korvane_ExifParser_jniOpen" in elf, f"{entry}: no natives")
            segments = load_segments(elf)
            check(segments is not None, f"{entry}: program headers outside the file")
            for problem in page_problems(segments or []):
                check(False, f"{entry}: {problem}")
    with zipfile.ZipFile(base + "-sources.jar") as jar:
        names = set(jar.namelist())
        for root, _, files in os.walk(src):
            for f in files:
                if f.endswith(".java"):
                    rel = os.path.relpath(os.path.join(root, f), src).replace(os.sep, "/")
                    check(rel in names, f"sources jar lacks {rel}")
    with zipfile.ZipFile(base + "-javadoc.jar") as jar:
        names = set(jar.namelist())
        for page in ("index.html", "com/tarquo/Korvane/NativeLibrary.html",
                     "com/tarquo/Korvane/ExifParser.html", "com/tarquo/Korvane/package-summary.html"):
            check(page in names, f"javadoc jar lacks {page}")
    ns = {"m": "http://maven.apache.org/POM/4.0.0"}
    pom = ET.parse(base + ".pom").getroot()
    coords = [pom.findtext(f"m:{k}", namespaces=ns) for k in ("groupId", "artifactId", "version", "packaging")]
    check(coords == ["com.tarquo", "korvane", version, "jar"], f"POM coordinates {coords}")
    check(pom.findtext("m:licenses/m:license/m:name", namespaces=ns) == "Apache License, Version 2.0",
          "POM licence")
    for p in problems:
        print("FAIL:", p)
    print(f"package {version}: linux-{{{', '.join(arches)}}}, "
          + ("as expected" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
