#!/usr/bin/env bash
# The C++ suite under valgrind's memcheck, on the ordinary build (gcc, no sanitizer):
# reads of uninitialised memory, which AddressSanitizer does not see, and leaks, with a
# second allocator and no instrumentation of our own. Left out: the sweeps over every
# prefix and bit flip of real files, the deaths after every change of a rotation and the
# corpus round trips (*Sweep*, *Hostile*,
# SetOrientationCorpus.*), which take minutes under memcheck and run under
# AddressSanitizer in 10-asan-ubsan.sh; and the two races of flushed rotations against
# busy threads on one file or handle (TwoHandles.FromTwoThreads*,
# Concurrency.ARotationKeeps*), which memcheck, running one thread at a time, drags past
# ten minutes: they run under AddressSanitizer there and under ThreadSanitizer in
# 20-tsan.sh. Left out too, and run under AddressSanitizer: the writers that wait in the
# kernel for another open's lock (FileWriteLock.AWriterWaiting*), which never ends under
# memcheck: a thread waiting in F_OFD_SETLKW keeps the one that would release the lock
# from running.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$root/tools/install-deps.sh" build memcheck || exit 1
build=${ZELT_BUILD_DIR:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
log="$build/valgrind-build.log"
cmake --build "$build" -j "$(nproc)" --target zelt_tests >"$log" 2>&1 || { cat "$log"; exit 1; }
start=$(date +%s)
valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --suppressions="$here/lib/valgrind.supp" \
  "$build/tests/zelt_tests" --gtest_brief=1 --gtest_filter='-*Sweep*:*Hostile*:SetOrientationCorpus.*:TwoHandles.FromTwoThreads*:Concurrency.ARotationKeeps*:FileWriteLock.AWriterWaiting*'
status=$?
echo "valgrind: ran in $(( $(date +%s) - start )) s"
exit $status
