#!/usr/bin/env bash
# `korvane index` on a tree of 10,000 files, against a plain-Java walk of the same tree
# that reads every entry's attributes and no metadata (bench/cli/TreeWalk.java).
#
#   bench/cli/index-bench.sh [--runs N] [--files N] [--keep]
#
# The tree: 10 folders of 10 sub-folders of 100 files each (by default), real photos and
# GIFs of the sample tree copied (not linked, so every file has its own inode): per 10
# files, 7 JPEGs with EXIF (two rotated, two with GPS), 1 JPEG without EXIF, 2 animated
# GIFs. Every figure is the median of N runs (default 7) after one warm-up run, so the
# page cache is warm for both sides: this measures the work, not the disk.
#
# Reported, for each: the wall time of the whole process (JVM start included) and the
# time of the walk alone as the process itself measures it, in files per second. The
# JVM's start alone is measured as `korvane index` of an empty folder, the library's and
# the file system's share by the same native calls without the tool (NativesOnly.java).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=7 files=10000 keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--runs N] [--files N] [--keep]" >&2; exit 2 ;;
  esac
done
[ $((files % 100)) -eq 0 ] || { echo "--files must be a multiple of 100" >&2; exit 2; }

# Build what is missing through the launcher, then time it as it is.
"$root/korvane" --help >/dev/null
export KORVANE_NO_BUILD=1
build=${KORVANE_BUILD_DIR:-$root/build}
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
javac=$(sed -n 's/^Java_JAVAC_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-bench.XXXXXX")
[ $keep -eq 1 ] || trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree" "$work/empty" "$work/classes"
"$javac" -d "$work/classes" "$here/TreeWalk.java"
"$javac" -d "$work/classes" -cp "$build/korvane.jar" "$here/NativesOnly.java"

s=$root/samples
mix=("$s/sony-cyber3-o6.jpg" "$s/Trips/canon-s330-mm.jpg" "$s/Trips/fuji-s1pro-gps.jpg"
     "$s/Trips/samsung-i9000-o6.jpg" "$s/pixel6-ultrahdr.jpg" "$s/htc-desire-gps.jpg"
     "$s/.thumbnails/hopper-o3.jpg" "$s/Trips/cjpeg-baseline.jpg"
     "$s/Trips/Animations/wuffs-red-blue.gif" "$s/Trips/Animations/im-anim-vardelay.gif")
per_top=$((files / 100 / 10)) # sub-folders per top folder, 100 files each
[ $per_top -ge 1 ] || per_top=1
n=0
for t in $(seq -w 1 10); do
  for u in $(seq -w 1 $per_top); do
    d="$tree/album$t/day$u"
    mkdir -p "$d"
    for i in $(seq -w 0 99); do
      [ $n -lt "$files" ] || break 3
      src=${mix[$((n % 10))]}
      cp "$src" "$d/IMG_$i.${src##*.}"
      n=$((n + 1))
    done
  done
done
folders=$(find "$tree" -type d | wc -l)
echo "tree: $n files in $folders folders, $(du -sh "$tree" | cut -f1), under $work"
echo "machine: $(nproc) cores; $("$java" -version 2>&1 | head -1)"

now() { date +%s%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# run NAME CMD...: runs CMD once to warm up and then $runs times; the command prints its
# own walk time on the line matched by the awk program in $inner (empty: none).
bench() {
  local name=$1 inner=$2
  shift 2
  "$@" >/dev/null 2>&1
  local walls=() ins=()
  for _ in $(seq "$runs"); do
    local t0 t1 out
    t0=$(now)
    out=$("$@" 2>&1 >/dev/null || true)
    t1=$(now)
    walls+=("$(( (t1 - t0) / 1000 ))")
    [ -n "$inner" ] && ins+=("$(awk "$inner" <<<"$out")")
  done
  local wall in
  wall=$(printf '%s\n' "${walls[@]}" | median)
  if [ -n "$inner" ]; then in=$(printf '%s\n' "${ins[@]}" | median); else in=; fi
  printf '%-44s wall %8.1f ms' "$name" "$(awk "BEGIN {print $wall / 1000}")"
  if [ -n "$inner" ]; then
    printf '  %7.0f files/s   walk alone %7.1f ms  %8.0f files/s' \
      "$(awk "BEGIN {print $n / ($wall / 1e6)}")" "$(awk "BEGIN {print $in * 1000}")" \
      "$(awk "BEGIN {print $n / $in}")"
  fi
  printf '\n'
}

cores=$(nproc)
stats='/^indexed/ {print $(NF-5)}'        # "... in S s: R files/s (T threads)"
floor='{print $6}'                        # "files N folders M seconds S ..."
# TreeWalk writes its line to stdout; bench keeps stderr, so send it there.
walk() { "$java" -Xshare:auto -cp "$work/classes" TreeWalk "$@" 1>&2; }
natives() {
  "$java" -Xshare:auto -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Dkorvane.library="$build/libzeltjni4.so" \
    -cp "$build/korvane.jar:$work/classes" NativesOnly "$@" 1>&2
}

bench "JVM start: korvane index of an empty folder" "" "$root/korvane" index "$work/empty"
bench "korvane index --json, $cores threads" "$stats" "$root/korvane" index "$tree" --json --stats
bench "korvane index (table), $cores threads" "$stats" "$root/korvane" index "$tree" --stats
bench "korvane index --json --jobs 4" "$stats" "$root/korvane" index "$tree" --json --stats --jobs 4
bench "korvane index --json --jobs 1" "$stats" "$root/korvane" index "$tree" --json --stats --jobs 1
bench "the same natives alone, 1 thread" "$floor" natives "$tree"
bench "plain Java: Files.walkFileTree + attributes" "$floor" walk visit "$tree"
bench "plain Java: Files.walk + readAttributes" "$floor" walk walk "$tree"
