#!/usr/bin/env bash
# Processes killed in the middle of a rotation. A child rotates a fresh copy of a 19.4 MB
# photo (one without EXIF, one with EXIF but no Orientation entry: both take the road that
# moves the rest of the file) and is sent SIGKILL at a random moment of the call, warm and
# with the file's pages evicted; the library then opens the file once (read-write by
# path, as a gallery does before rotating again), and it must be byte for byte the
# original or the rotated photo; after the gallery's next rotation of it by path, it
# must be alone in its folder.
#
#   ZELT_KILL_COUNT     kills per photo, cache state and child (default 40)
#   ZELT_KILL_CHILDREN  which children (tests/kill/kill_run.py): "move" drives the in-place
#                       road from the C++ core; "path" and "fd" are a JVM calling jniOpen or
#                       jniOpenFD and jniSetDegrees, as the gallery does: by path
#                       a new file renamed over the photo, by descriptor the move in
#                       place (default: all three)
#   ZELT_KILL_SEED      the random delays' seed (default: the time, printed)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/tools/install-deps.sh" build || exit 1
build=${ZELT_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" --target zeltjni4 zelt_java zelt_kill_child >/dev/null || exit 1
# On the build's own file system: a tmpfs keeps no pages to evict.
work="$build/kill-work"
rm -rf "$work"
start=$(date +%s)
args=(--build "$build" --workdir "$work" --kills "${ZELT_KILL_COUNT:-40}"
      --children "${ZELT_KILL_CHILDREN:-move,path,fd}")
[ -n "${ZELT_KILL_SEED:-}" ] && args+=(--seed "$ZELT_KILL_SEED")
python3 "$root/tests/kill/kill_run.py" "${args[@]}"
status=$?
echo "kill: ran in $(( $(date +%s) - start )) s"
# Damaged files are kept for a look; otherwise nothing stays.
[ $status -eq 0 ] && rm -rf "$work"
exit $status
