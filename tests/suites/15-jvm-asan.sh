#!/usr/bin/env bash
# The close race in a real JVM: libzeltjni4.so built with AddressSanitizer (gcc, so that
# its runtime can be preloaded into the java process), and tests/suites/jvm/CloseRace.java
# run for a few seconds: readers on many threads call the value natives on one handle
# while another thread closes it and opens the file again. A use after free, or any
# other report, aborts the JVM and fails the suite; so does a result that is neither the
# file's value nor the failure value.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sanitize.sh"
"$sanitize_root/tools/install-deps.sh" build || exit 1
build=${ZELT_JVM_ASAN_BUILD_DIR:-$sanitize_root/build-jvm-asan}
seconds=${ZELT_CLOSE_RACE_SECONDS:-5}
readers=${ZELT_CLOSE_RACE_THREADS:-6}

runtime=$(gcc -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
  echo "jvm-asan: skipped: gcc has no AddressSanitizer runtime (libasan.so) here"
  exit 0
fi
runtime=$(readlink -f "$runtime")

start=$(date +%s)
sanitize_cc=gcc sanitize_cxx=g++ sanitize_build "$build" address zeltjni4 zelt_java || exit 1
echo "jvm-asan: built in $(( $(date +%s) - start )) s"
out="$build/close-race"
rm -rf "$out" && mkdir -p "$out"
javac -encoding UTF-8 -Xlint:all -Werror -d "$out" -cp "$build/korvane.jar" "$here/jvm/CloseRace.java" || exit 1

# The JVM takes SIGSEGV for its own null checks and safepoints, so ASan must leave that
# signal alone; the JVM's own allocations are never freed at exit, so no leak check.
export ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1:log_path=$out/asan
log="$out/run.log"
start=$(date +%s)
LD_PRELOAD=$runtime java -XX:ErrorFile="$out/hs_err_%p.log" -Dkorvane.library="$build/libzeltjni4.so" \
  -cp "$build/korvane.jar:$out" CloseRace "$seconds" "$readers" >"$log" 2>&1
status=$?
echo "jvm-asan: ran in $(( $(date +%s) - start )) s"
cat "$log"
if compgen -G "$out/asan.*" >/dev/null; then
  echo "jvm-asan: AddressSanitizer reported:"
  cat "$out"/asan.*
  exit 1
fi
if [ $status -ne 0 ]; then
  # A crash the JVM caught itself (a wild pointer ASan did not see) leaves its log.
  compgen -G "$out/hs_err_*.log" >/dev/null && head -40 "$out"/hs_err_*.log
  echo "jvm-asan: the close race failed (exit status $status)"
  exit 1
fi
