// The files named on a fuzz tool's command line: a file stands for itself, a folder for
// every file below it (dot-names skipped), in name order so that runs repeat.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {

// `tool` names the caller in the one line said about a path that cannot be read; null
// says nothing.
inline void CollectFiles(const std::string& path, std::vector<std::string>* files,
                         const char* tool = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (tool != nullptr) std::fprintf(stderr, "%s: cannot read %s\n", tool, path.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) CollectFiles(path + "/" + name, files, tool);
}

}  // namespace fuzz
