// Runs a fuzz body over files without libFuzzer: each argument is a file, or a folder
// whose files are run in name order. Built as <target>_replay beside every fuzzer, so a
// crash file or a whole corpus can be replayed with any compiler, under a debugger or
// valgrind:
//
//   build/fuzz/fuzz_jpeg_replay crash-1234 seeds/jpeg/
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FileWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) fuzz::CollectFiles(argv[i], &files, "replay");
  std::vector<uint8_t> bytes;
  size_t ran = 0;
  for (const std::string& file : files) {
    if (!ReadFile(file, &bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
      return 1;
    }
    // The engine never hands over a null pointer; an empty vector's data() may be one.
    uint8_t empty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
    ++ran;
  }
  std::printf("replay: %zu inputs ran\n", ran);
  return ran == files.size() && !files.empty() ? 0 : 1;
}
