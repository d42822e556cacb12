#!/usr/bin/env bash
# The Android API check over the wrapper's sources (check-api.py says how it works), and a
# proof that it catches what it must: misuse/ holds Java 8 API that Android lacks, a member
# the allowlist does not know, and Java 11 API.
# usage: run.sh JAVAC JAVAP JAVA_SOURCE_DIR OUT_DIR
set -uo pipefail
javac=$1 javap=$2 src=$3 out=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=(python3 "$here/check-api.py" "$javac" "$javap" "$here/api-26.txt")
mapfile -t sources < <(find "$src" -name '*.java' | sort)
status=0

"${check[@]}" "$out/wrapper" "${sources[@]}" || status=1

# expect NAME PATTERN... : the check must fail on the misuse file, printing every pattern.
expect() {
  local name=$1; shift
  local log
  if log=$("${check[@]}" "$out/$name" "$here/misuse/$name.java" 2>&1); then
    echo "misuse/$name.java passed the check:"; echo "$log"; status=1; return
  fi
  for pattern in "$@"; do
    grep -q -F -- "$pattern" <<<"$log" ||
      { echo "misuse/$name.java: the check did not say: $pattern"; echo "$log"; status=1; }
  done
}
expect Desktop "java/lang/management/ManagementFactory: Android has no such API" \
  "java/util/zip/CRC32: not in the allowlist"
expect Newer "isBlank" "missing on Android 8.0 (API level 26)"
[ $status -eq 0 ] && echo "Android API check: the wrapper uses API level 26 or lower only; the misuse cases fail as they must"
exit $status
