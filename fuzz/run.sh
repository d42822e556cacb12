#!/usr/bin/env bash
# Runs one fuzz target of a WITH_FUZZ build for a while:
#
#   fuzz/run.sh <build folder> <target> <seconds> [libFuzzer flags...]
#   fuzz/run.sh build-sanitize fuzz_jpeg 14400 -jobs=8 -workers=8   # four hours, 8 processes
#
# Targets: fuzz_jpeg, fuzz_gif, fuzz_rebuild, fuzz_extensions, fuzz_webp, fuzz_png, fuzz_heif, fuzz_repair. The seeds are written
# afresh from the sample corpus beside the checkout (ZELT_CORPUS_DIR overrides it) and
# the fixture builder; what the fuzzer finds is kept in <build>/fuzz/findings/corpus/<target>,
# so that a later run goes on from there, and crashes land in
# <build>/fuzz/findings/artifacts/<target>/. Replay one with <build>/fuzz/<target>_replay.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
if [ $# -lt 3 ]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
target=$2
seconds=$3
shift 3
corpus_src=${ZELT_CORPUS_DIR:-$root/../shared/corpus}

# Per target: seed kind, dictionary, longest input, and where its seeds come from.
sources=()
case $target in
  fuzz_jpeg) kind=jpeg dict=jpeg.dict max_len=131072 sources=("$corpus_src/jpeg" "$build/fixtures") ;;
  fuzz_rebuild) kind=rebuild dict=jpeg.dict max_len=65536 sources=("$corpus_src/jpeg" "$build/fixtures") ;;
  fuzz_gif) kind=gif dict=gif.dict max_len=65536 sources=("$corpus_src/gif") ;;
  fuzz_extensions) kind=extensions dict=extensions.dict max_len=512 ;;
  fuzz_webp) kind=webp dict=webp.dict max_len=65536 sources=("$corpus_src/webp") ;;
  fuzz_png) kind=png dict=png.dict max_len=65536 sources=("$corpus_src/png") ;;
  fuzz_heif) kind=heif dict=heif.dict max_len=131072 sources=("$corpus_src/heif" "$corpus_src/avif") ;;
  fuzz_repair) kind=repair dict= max_len=256 ;;
  *) echo "run.sh: unknown target $target" >&2; exit 2 ;;
esac
present=()
for s in "${sources[@]}"; do [ -e "$s" ] && present+=("$s"); done

work=$build/fuzz/findings
seeds=$work/seeds/$kind
corpus=$work/corpus/$target
artifacts=$work/artifacts/$target
mkdir -p "$corpus" "$artifacts" "$seeds"
"$build/fuzz/fuzz_seeds" "$kind" "$seeds" "${present[@]}" >/dev/null

# -timeout: an input that takes this long is a hang (the walks are bounded, so none
# should come near it). New inputs go to the first folder; the seeds stay as written.
exec "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
  ${dict:+-dict="$here/$dict"} -artifact_prefix="$artifacts/" -print_final_stats=1 "$@" \
  "$corpus" "$seeds"
