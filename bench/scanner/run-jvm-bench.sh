#!/usr/bin/env bash
# Runs the JVM side of the listing benchmark: the natives against File.listFiles,
# Files.newDirectoryStream and a listFiles + lastModified sort, and against the bare loops
# through JNI. CMake's target scanner_jvm_bench calls it with the built files:
#   run-jvm-bench.sh <korvane.jar> <libzeltjni4.so> <libzelt_scanbench_jni.so> [entries ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
jar=$(abs "$1") lib=$(abs "$2") benchlib=$(abs "$3")
shift 3
javac=${JAVAC:-javac}
java=${JAVA:-java}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$javac" -encoding UTF-8 -Xlint:all -Werror -d "$out" -cp "$jar" "$here/java/ScanBench.java"
exec "$java" -Dkorvane.library="$lib" -Dscanbench.library="$benchlib" -cp "$out:$jar" ScanBench "$@"
