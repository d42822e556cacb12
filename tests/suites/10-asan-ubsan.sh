#!/usr/bin/env bash
# The whole C++ suite built with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer and run: any read or write out of bounds, use after free,
# leak at exit, or undefined operation fails it. The tree is shared with 40-fuzz.sh
# (same flags, plus the libFuzzer coverage hooks), so the fuzzers build on top of it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sanitize.sh"
"$sanitize_root/tools/install-deps.sh" build fuzz || exit 1
build=${ZELT_SANITIZE_BUILD_DIR:-$sanitize_root/build-sanitize}
start=$(date +%s)
sanitize_build "$build" address,undefined,fuzzer-no-link zelt_tests zelt_fixtures || exit 1
echo "asan-ubsan: built in $(( $(date +%s) - start )) s"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_invalid_pointer_pairs=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
start=$(date +%s)
"$build/tests/zelt_tests" --gtest_brief=1
status=$?
echo "asan-ubsan: ran in $(( $(date +%s) - start )) s"
exit $status
