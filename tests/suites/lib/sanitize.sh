# Sourced by the sanitizer and fuzz suites: configures and builds one clang build tree
# with sanitizers, separate from the main build.
#
#   sanitize_build <folder> <-fsanitize value> <target>...
#
# clang unless sanitize_cc and sanitize_cxx name other compilers (a library that a JVM
# loads is built with gcc, whose ASan runtime can be preloaded into the JVM).
# -O1 keeps the sanitizers' reports exact while running several times faster than -O0;
# frame pointers give whole stacks. Every sanitizer finding aborts the run (no recovery).
# The JNI headers come from javac -h, so the Java classes are compiled there too; the
# JUnit tests are not run in these trees (a JVM does not load a sanitized library
# without preloading the runtime; 15-jvm-asan.sh does that for one program).

sanitize_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

sanitize_build() {
  local dir=$1 sanitizers=$2
  shift 2
  local flags="-fsanitize=$sanitizers -fno-sanitize-recover=all -fno-omit-frame-pointer"
  local extra=()
  case $sanitizers in *fuzzer-no-link*) extra+=(-DWITH_FUZZ=ON) ;; esac
  CC=${sanitize_cc:-clang} CXX=${sanitize_cxx:-clang++} cmake -S "$sanitize_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "${extra[@]}" >/dev/null || return 1
  # The compiler's lines only when something fails.
  local log="$dir/sanitize-build.log"
  cmake --build "$dir" -j "$(nproc)" --target "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}
