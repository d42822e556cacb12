#!/usr/bin/env bash
# The C++ suite on the phones' 64-bit ARM and on a big-endian processor, under qemu-user:
# the big-endian run is what shows every number in a file is decoded byte by byte.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
status=0
for arch in aarch64 s390x; do bash "$here/../cross.sh" "$arch" || status=1; done
exit $status
