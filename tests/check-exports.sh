#!/usr/bin/env bash
# Fails when the shared object exports a defined symbol other than a JNI native.
set -euo pipefail
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
natives=$(grep -E '^Java_com_tarquo_Korvane_' <<<"$defined" || true)
others=$(grep -v -E '^Java_com_tarquo_Korvane_' <<<"$defined" || true)
if [ -n "$others" ]; then
  echo "exported besides the natives:"; echo "$others"; exit 1
fi
count=$(grep -c . <<<"$natives" || true)
[ "$count" -eq 15 ] || { echo "have $count natives exported, want 15:"; echo "$natives"; exit 1; }
echo "exports: the 15 natives only"
