#!/usr/bin/env bash
# Builds the C++ suite for another processor with Debian's cross compilers and
# runs it under qemu-user (i386 natively where the kernel runs 32-bit x86):
#   aarch64  64-bit ARM, the arm64-v8a phones
#   armhf    32-bit ARM, the armeabi-v7a phones (pointers of 32 bits)
#   i386     32-bit x86, the x86 emulator images (pointers of 32 bits)
#   s390x    big-endian, where a number loaded from a file as a word instead of
#            read byte by byte in its format's order comes out wrong
# Usage: tests/cross.sh ARCH
# Installs what it lacks with apt-get, builds GoogleTest from Debian's source
# package and then zelt_tests and libzeltjni4.so for ARCH in build-cross-ARCH/ of
# the checkout (ZELT_CROSS_BUILD_DIR overrides), checks that the shared object
# exports nothing but JNI natives, runs the suite, and ends with its counts.
set -euo pipefail

usage() { echo "usage: $0 aarch64|s390x|i386|armhf" >&2; exit 2; }
[ $# -eq 1 ] || usage
arch=$1
case $arch in
  aarch64) triple=aarch64-linux-gnu;   qemu=qemu-aarch64 ;;
  s390x)   triple=s390x-linux-gnu;     qemu=qemu-s390x ;;
  i386)    triple=i686-linux-gnu;      qemu=qemu-i386 ;;
  armhf)   triple=arm-linux-gnueabihf; qemu=qemu-arm ;;
  *) usage ;;
esac

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELT_CROSS_BUILD_DIR:-$src/build-cross-$arch}
toolchain=$src/cmake/toolchains/$triple.cmake
sysroot=/usr/$triple
jobs=$(nproc)
# A hung test must not hold CI until its own limit.
run_timeout=${ZELT_CROSS_TIMEOUT:-600}

step() { printf '== %s: %s (at %ds)\n' "$arch" "$*" "$SECONDS"; }

# --- packages --------------------------------------------------------------
# What the host build and its tests need (CMake, a JDK, header-only libraries,
# which Debian's cross compilers also find in /usr/include) comes from the
# project's own list. Then the cross compiler, which brings the target's libc
# and libstdc++ (the ...-cross packages under /usr/<triple>), and qemu-user
# without its binfmt registration (a recommendation, left out: the script
# starts qemu itself).
"$src/tools/install-deps.sh" build
packages=(g++-"$triple" qemu-user googletest file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -o APT::Get::Assume-Yes=true)
  # Stale or absent package lists make the first try fail at once; refresh then.
  if ! "${apt[@]}" install --no-install-recommends "${missing[@]}"; then
    "${apt[@]}" update
    "${apt[@]}" install --no-install-recommends "${missing[@]}"
  fi
fi

# --- GoogleTest for the target ---------------------------------------------
# Debian ships GoogleTest as source for exactly this: built once per build folder.
gtest_prefix=$build/gtest
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  step "building GoogleTest"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$build/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# --- the suite -------------------------------------------------------------
# -O1 without NDEBUG: quick to compile, quick enough under emulation. The Java
# classes are compiled by the build machine's javac, which also writes the JNI
# headers that the natives include; they hold no processor-dependent code.
step "building zelt_tests and libzeltjni4.so"
cmake -S "$src" -B "$build/zelt" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" \
  -DZELT_BUILD_JAVA=ON -DZELT_BUILD_TESTS=ON >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build/zelt" -j"$jobs" --target zelt_tests zeltjni4

tests_bin=$build/zelt/tests/zelt_tests
lib=$build/zelt/libzeltjni4.so
file_desc=$(file -b "$tests_bin" 2>/dev/null || true)
[ -z "$file_desc" ] || step "zelt_tests: ${file_desc%%, BuildID*}"

# Only the JNI natives may leave the shared object on any target: the target's
# own nm reads its ELF (the host's may not know the machine). Which natives, and
# how many, the host build's exported-symbols test checks.
step "exports of libzeltjni4.so"
exports=$("$triple-nm" -D --defined-only "$lib" | awk '{print $3}')
others=$(grep -v -E '^Java_com_tarquo_Korvane_' <<<"$exports" || true)
if [ -n "$others" ]; then
  echo "libzeltjni4.so exports besides the natives:"; echo "$others"; exit 1
fi
echo "exports: $(grep -c . <<<"$exports" || true) symbols, all JNI natives"

runner=("$qemu" -L "$sysroot")
how="under $qemu"
if [ "$arch" = i386 ] && "$sysroot/lib/ld-linux.so.2" --version >/dev/null 2>&1; then
  # The kernel runs 32-bit x86 itself; qemu-i386 hangs in forked children
  # (cmake/toolchains/i686-linux-gnu.cmake says more).
  runner=("$sysroot/lib/ld-linux.so.2" --library-path "$sysroot/lib")
  how="natively through the target's dynamic loader"
fi
step "running zelt_tests $how"
log=$build/zelt_tests.log
set +e
timeout "$run_timeout" "${runner[@]}" "$tests_bin" --gtest_color=no >"$log" 2>&1
rc=$?
set -e
# The per-test lines are in the log; failures, skips with their reasons and the
# runner's summary are shown.
grep -v -E '^\[ RUN      \]|^\[       OK \]|^\[----------\]|^$' "$log" || true

passed=$(grep -c -E '^\[       OK \] .* \([0-9]+ ms\)$' "$log" || true)
failed=$(grep -c -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" || true)
skipped=$(grep -c -E '^\[  SKIPPED \] .* \([0-9]+ ms\)$' "$log" || true)
if [ "$rc" -ne 0 ] && ! grep -q -E '^\[==========\] .* ran\.' "$log"; then
  # Crashed or timed out mid-run: the test that was running counts as failed.
  last=$(grep -E '^\[ RUN      \]' "$log" | tail -n 1 | cut -c14-)
  [ "$rc" -eq 124 ] && why="timed out after ${run_timeout}s" || why="ended with status $rc"
  echo "zelt_tests $why in ${last:-startup}"
  failed=$((failed + 1))
elif [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
  # A status of failure with no test failed (a failure outside any test, say)
  # must not read as a clean run.
  echo "zelt_tests ended with status $rc after its summary"
  failed=1
fi
echo "$arch: $passed passed, $failed failed, $skipped skipped"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
