#!/usr/bin/env bash
# Each libFuzzer target for a short fixed time (ZELT_FUZZ_SECONDS, 45 by default), as
# many at once as there are cores, on the AddressSanitizer + UndefinedBehaviorSanitizer
# tree of 10-asan-ubsan.sh. A crash, a leak, a hang or a broken invariant fails the
# suite; the input is kept under build-sanitize/fuzz/findings/artifacts/<target>/ and the
# last lines of the fuzzer's log say what went wrong. fuzz/run.sh runs one target for
# as long as wanted.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sanitize.sh"
"$sanitize_root/tools/install-deps.sh" build fuzz || exit 1
build=${ZELT_SANITIZE_BUILD_DIR:-$sanitize_root/build-sanitize}
seconds=${ZELT_FUZZ_SECONDS:-45}
targets=(fuzz_jpeg fuzz_gif fuzz_rebuild fuzz_extensions fuzz_webp fuzz_png fuzz_heif fuzz_repair)
start=$(date +%s)
sanitize_build "$build" address,undefined,fuzzer-no-link fuzzers zelt_fixtures || exit 1
echo "fuzz: built in $(( $(date +%s) - start )) s"

logs="$build/fuzz/findings/logs"
mkdir -p "$logs"
parallel=$(nproc)
[ "$parallel" -gt ${#targets[@]} ] && parallel=${#targets[@]}
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
start=$(date +%s)
running=0
for t in "${targets[@]}"; do
  "$sanitize_root/fuzz/run.sh" "$build" "$t" "$seconds" >"$logs/$t.log" 2>&1 &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
done
wait
echo "fuzz: ran in $(( $(date +%s) - start )) s"

passed=0 failed=0
for t in "${targets[@]}"; do
  log="$logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # libFuzzer prints its final statistics only after a clean end of the time allowed.
  if grep -q '^Done [0-9]* runs' "$log" && ! grep -qE '^(==[0-9]+==ERROR|SUMMARY: )' "$log"; then
    passed=$((passed + 1))
    echo "fuzz: $t: ${execs:-?} executions, no finding"
  else
    failed=$((failed + 1))
    echo "fuzz: $t: FAILED after ${execs:-?} executions; the end of $log:"
    tail -n 30 "$log"
    ls "$build/fuzz/findings/artifacts/$t/" 2>/dev/null | sed 's/^/  kept input: /'
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
