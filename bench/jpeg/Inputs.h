// The input sets of the header-read figure, made once into a work folder and listed there
// (<work>/<set>.list, one path a line) so that the C++ and the JVM benchmarks read the
// very same files.
#pragma once

#include <string>
#include <vector>

namespace zeltbench {

struct InputSet {
  std::string name;                // the last part of each benchmark name
  std::vector<std::string> files;  // absolute paths
};

struct InputSources {
  std::string cameraDir;    // the real camera files kept with the benchmark
  std::string testDataDir;  // the repository's test data, searched for JPEGs
  std::string corpusDir;    // the shared sample corpus; used only where it exists
};

// Makes (or finds already made) every set under `work`: "camera" (the camera files),
// "large" (5 to 20 MB files with those cameras' headers), "testdata" and, where the
// corpus exists, "corpus" (its camera files) and "webp", "png", "heif", "avif" (the
// files of those folders that the parser opens). A set with no file is left out. Messages
// go to stderr; false when a set that must exist could not be made.
bool MakeInputs(const std::string& work, const InputSources& sources, std::vector<InputSet>* sets);

}  // namespace zeltbench
