#!/usr/bin/env bash
# The library loader's order and its error when nothing fits, one JVM per case (a loaded
# library stays loaded for the JVM's life). Each case runs from a working folder of its
# own, so relative paths are taken from there.
# usage: run.sh JAVAC JAVA VERSIONED_JAR CLASSES_ONLY_JAR SHARED_OBJECT TEST_DATA_DIR OUT_DIR
set -uo pipefail
javac=$1 java=$2
jar=$(realpath -m "$3") bare=$(realpath -m "$4") lib=$(realpath -m "$5")
data=$(realpath -m "$6") out=$(realpath -m "$7")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$out" && mkdir -p "$out/classes" "$out/cwd" "$out/tmp" || exit 1
"$javac" -encoding UTF-8 -Xlint:all -Werror -cp "$jar" -d "$out/classes" "$here/LoaderCheck.java" || exit 1
cwd=$out/cwd
rel=$(realpath -m --relative-to="$cwd" "$lib")
gif=$data/gif/wuffs-red-blue.gif
status=0
# run NAME CLASSPATH_JAR JVM_OPTIONS... -- CHECK_ARGS...
run() {
  local name=$1 cp=$2; shift 2
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  echo "== $name"
  if ! (cd "$cwd" && env -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS -u LD_LIBRARY_PATH \
        "$java" -Djava.io.tmpdir="$out/tmp" "${opts[@]}" -cp "$cp:$out/classes" LoaderCheck "$@"); then
    echo "FAILED: $name"; status=1
  fi
}
# First the property, with a relative path taken from the working folder...
run "korvane.library, relative" "$jar" -Dkorvane.library="$rel" -- loaded "korvane.library $lib"
# ...then java.library.path...
run "java.library.path" "$jar" -Djava.library.path="$(dirname "$lib")" -- loaded "java.library.path"
# ...then the jar's own copy; a property naming no file falls through to it.
run "the jar's copy" "$jar" -- loaded "jar META-INF/native/{platform}/libzeltjni4.so"
run "a missing file, then the jar" "$jar" -Dkorvane.library=missing.so -- \
  loaded "jar META-INF/native/{platform}/libzeltjni4.so"
# Nothing fits: a jar without a shared object, a property naming no file. One error names
# the platform and the three ways; setting the property then loads the library.
run "nothing fits, then the property" "$bare" -Dkorvane.library=missing.so -- \
  fails "$rel" "$gif" "could not be loaded for {platform}" \
  "korvane.library=missing.so: no file $cwd/missing.so" "java.library.path: no zeltjni4 in java.library.path" \
  "the jar: no META-INF/native/{platform}/libzeltjni4.so on the class path"
# The jar's copy cannot be written: the reason is said, and the property still works after.
run "no temporary folder" "$jar" -Djava.io.tmpdir="$out/missing" -- \
  fails "$rel" "$gif" "the jar's META-INF/native/{platform}/libzeltjni4.so could not be copied: java.nio.file.NoSuchFileException: $out/missing/korvane-"
# A file that is no shared object: the system loader's reason is passed on.
run "not a shared object" "$bare" -Dkorvane.library="$data/gif/ATTRIBUTION.md" -- \
  fails "$rel" "$gif" "korvane.library=$data/gif/ATTRIBUTION.md:" "ELF"
left=$(find "$out/tmp" -mindepth 1 | head -n 5)
if [ -n "$left" ]; then
  echo "the extracted library was left behind:"; echo "$left"; status=1
fi
[ $status -eq 0 ] && echo "loader: every case as expected"
exit $status
