#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks for the given purpose:
#   build  the library, its Java classes and the C++ and JVM tests (with their oracles:
#          exiftool, djpeg, exiv2, metadata-extractor; and mkfs.btrfs for the full
#          copy-on-write disk of the rotation tests)
#   bench  the benchmarks and the alternatives they are measured against
#   fuzz   the libFuzzer targets
#   memcheck  valgrind, for the C++ suite under memcheck
# Without root it only names what is missing.
set -euo pipefail
want=(cmake ninja-build g++ junit5 libgtest-dev libgmock-dev nlohmann-json3-dev
      libimage-exiftool-perl libjpeg-turbo-progs gifsicle python3 tmux btrfs-progs)
# Any JDK of 11 or later will do; take Debian's default only when there is none.
command -v javac >/dev/null 2>&1 || want+=(default-jdk-headless)
for purpose in "$@"; do
  case $purpose in
    build) want+=(exiv2 libmetadata-extractor-java) ;;
    bench) want+=(libbenchmark-dev libgif-dev libexif-dev libexiv2-dev zlib1g-dev exiv2 hyperfine libmetadata-extractor-java time) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    memcheck) want+=(valgrind) ;;
    *) echo "install-deps: unknown purpose $purpose" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# An old package list may not know the names; refresh it once when an install fails.
apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null; }
