#!/usr/bin/env bash
# Compiles the JUnit tests and runs them in a JVM with -Xcheck:jni. The checker's
# warnings ("WARNING in native method", "FATAL ERROR in native method") fail the run even
# when every test passed.
set -uo pipefail
javac=$1 java=$2 jar=$3 lib=$4 src=$5 out=$6 corpus=$7 data=$8
fixtures=${9:-}  # folder of make_fixtures' files
junit=${JUNIT_STANDALONE:-/usr/share/java/junit-platform-console-standalone.jar}
[ -f "$junit" ] || { echo "JUnit 5 is missing: apt-get install junit5"; exit 1; }
rm -rf "$out" && mkdir -p "$out/classes"
mapfile -t sources < <(find "$src" -name '*.java' | sort)
"$javac" -encoding UTF-8 -Xlint:all -Werror -d "$out/classes" -cp "$jar:$junit" "${sources[@]}" || exit 1
log="$out/junit.log"
# Each test class that must run alone in a fresh JVM (it tests process-wide state from
# the start) is tagged "fresh-jvm" and gets its own run.
run() {
  "$java" -Xcheck:jni -Dkorvane.library="$lib" -Dkorvane.corpus="$corpus" -Dkorvane.testdata="$data" -Dkorvane.fixtures="$fixtures" \
    -jar "$junit" -cp "$out/classes:$jar" --disable-banner --details=summary --fail-if-no-tests \
    --disable-ansi-colors "$@" 2>&1 | tee -a "$log"
  return "${PIPESTATUS[0]}"
}
: >"$log"
status=0
run --scan-classpath --exclude-tag fresh-jvm || status=1
if grep -rqs '@Tag("fresh-jvm")' "$src"; then
  for cls in $(grep -rls '@Tag("fresh-jvm")' "$src" | sed "s|^$src/||; s|\.java$||; s|/|.|g"); do
    run --select-class "$cls" || status=1
  done
fi
if grep -E -q 'WARNING in native method|FATAL ERROR in native method' "$log"; then
  echo "-Xcheck:jni reported problems:"; grep -E -A3 'WARNING in native method|FATAL ERROR' "$log" | head -40
  status=1
fi
exit $status
