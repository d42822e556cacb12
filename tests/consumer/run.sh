#!/usr/bin/env bash
# Builds and runs the consumer project (src/) the way a user of the jar would: compiled
# against korvane-<version>.jar only, run from a folder of its own with only that jar and
# its own classes on the class path, no korvane.library property and the JVM's default
# java.library.path, so the shared object must come out of the jar.
# usage: run.sh JAVAC JAVA VERSIONED_JAR TEST_DATA_DIR CORPUS_DIR OUT_DIR
set -uo pipefail
javac=$1 java=$2
jar=$(realpath -m "$3") data=$(realpath -m "$4") corpus=$(realpath -m "$5") out=$(realpath -m "$6")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$out" && mkdir -p "$out/classes" "$out/work" "$out/tmp" || exit 1
mapfile -t sources < <(find "$here/src" -name '*.java' | sort)
"$javac" -encoding UTF-8 -Xlint:all -Werror --release 8 -Xlint:-options -cp "$jar" \
  -d "$out/classes" "${sources[@]}" || exit 1
cd "$out/work" || exit 1
# A temporary folder of its own shows that the extracted copy is not left behind.
env -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS -u LD_LIBRARY_PATH \
  "$java" -Xcheck:jni -Djava.io.tmpdir="$out/tmp" -cp "$jar:$out/classes" example.Consumer \
  "$data" "$corpus" "$out/work" 2>&1 | tee "$out/consumer.log"
status=${PIPESTATUS[0]}
if grep -E -q 'WARNING in native method|FATAL ERROR in native method' "$out/consumer.log"; then
  echo "-Xcheck:jni reported problems"; status=1
fi
left=$(find "$out/tmp" -mindepth 1 | head -n 5)
if [ -n "$left" ]; then
  echo "the extracted library was left behind:"; echo "$left"; status=1
fi
exit "$status"
