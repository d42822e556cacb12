#!/usr/bin/env bash
# javadoc -Xdoclint:all over the Java classes: any warning or error fails. (javadoc stops
# counting at 100 warnings unless told otherwise; every one is shown here.)
# usage: check-javadoc.sh JAVADOC JAVA_SOURCE_DIR OUT_DIR
set -uo pipefail
javadoc=$1 src=$2 out=$3
rm -rf "$out"
log=$("$javadoc" -Xdoclint:all -Xmaxwarns 100000 -Xmaxerrs 100000 -quiet -encoding UTF-8 \
        -d "$out" -sourcepath "$src" -subpackages com.tarquo.Korvane 2>&1)
rc=$?
warnings=$(grep -c -E ': (warning|error)[: ]' <<<"$log" || true)
if [ $rc -ne 0 ] || [ "$warnings" -ne 0 ]; then
  echo "$log"
  echo "javadoc -Xdoclint:all: $warnings warnings and errors (exit status $rc)"
  exit 1
fi
echo "javadoc -Xdoclint:all: no warning"
