#!/usr/bin/env bash
# The tests that run the library on many threads at once, built with ThreadSanitizer:
# a data race between calls the library allows to overlap fails the suite. The rest of
# the C++ suite is single-threaded and runs under the other sanitizers.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/sanitize.sh"
"$sanitize_root/tools/install-deps.sh" build fuzz || exit 1
build=${ZELT_TSAN_BUILD_DIR:-$sanitize_root/build-tsan}
start=$(date +%s)
sanitize_build "$build" thread zelt_tests || exit 1
echo "tsan: built in $(( $(date +%s) - start )) s"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
start=$(date +%s)
# Concurrency.*: tests/cpp/concurrency_test.cpp; *Threads*, *Changing*: the listing
# tests that run threads of their own.
"$build/tests/zelt_tests" --gtest_brief=1 --gtest_filter='Concurrency.*:*Threads*:*Changing*'
status=$?
echo "tsan: ran in $(( $(date +%s) - start )) s"
exit $status
