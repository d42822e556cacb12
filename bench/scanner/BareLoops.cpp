/*
 * Walks a folder with readdir in three ways and builds the folders to walk. The two time-ordered
 * loops share one template that gathers, sorts and counts; they differ only in the callable passed
 * in, which fills a stat either from the whole path or from the bare name relative to the open
 * directory. Nothing is kept between calls.
 */
#include "BareLoops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace scanbench {

int BareReaddir(const char* folder) {
  DIR* d = opendir(folder);
  if (d == nullptr) return -1;
  int files = 0;
  size_t bytes = 0;
  while (dirent* e = readdir(d)) {
    // The sum feeds the return value, so the names are really read; "." and ".." count towards it
    // too.
    bytes += std::strlen(e->d_name);
    files += e->d_type == DT_REG;
  }
  closedir(d);
  return bytes == 0 ? 0 : files;
}

namespace {

// readdir, one status per regular file (by `Stat`), and a sort newest first of (time,
// name) kept in one flat arena.
template <class Stat>
int ReaddirTimeSort(const char* folder, Stat statOf) {
  DIR* d = opendir(folder);
  if (d == nullptr) return -1;
  struct Item {
    int64_t time;
    uint32_t offset, length;
  };
  std::vector<Item> items;
  std::string names;
  char path[4096];
  size_t base = std::strlen(folder);
  // 257 is a slash, a name of up to 255 bytes and its NUL, so a folder path may have at most 3839
  // bytes.
  if (base + 257 > sizeof path) {
    closedir(d);
    return -1;
  }
  std::memcpy(path, folder, base);
  if (base == 0 || path[base - 1] != '/') path[base++] = '/';
  while (dirent* e = readdir(d)) {
    if (e->d_type != DT_REG) continue;
    size_t len = std::strlen(e->d_name);
    struct stat st;
    // A file whose status fails stays in the count with time 0.
    int64_t time = statOf(d, path, base, e->d_name, len, &st) == 0 ? int64_t(st.st_mtime) : 0;
    // An offset, not a pointer, because the arena may move as it grows.
    items.push_back({time, uint32_t(names.size()), uint32_t(len)});
    names.append(e->d_name, len);
  }
  closedir(d);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.time > b.time; });
  return int(items.size());
}

}  // namespace

int BareReaddirStatSort(const char* folder) {
  // The name written after the folder's path in one reused buffer, stat of the whole path.
  return ReaddirTimeSort(folder, [](DIR*, char* path, size_t base, const char* name, size_t len, struct stat* st) {
    // The extra byte is the NUL, which cuts off what a longer earlier name left behind.
    std::memcpy(path + base, name, len + 1);
    return stat(path, st);
  });
}

int BareReaddirFstatatSort(const char* folder) {
  return ReaddirTimeSort(folder, [](DIR* d, char*, size_t, const char* name, size_t, struct stat* st) {
    return fstatat(dirfd(d), name, st, 0);
  });
}

bool MakeBenchFolder(const char* parent, int entries) {
  // Fails on an existing folder, so old entries never mix with new ones.
  if (mkdir(parent, 0755) != 0) return false;
  std::string path;
  for (int i = 0; i < entries; ++i) {
    char name[64];
    int kind = i % 100;
    if (kind < 90) {
      std::snprintf(name, sizeof name, "IMG_20240101_%06d.jpg", i);
    } else if (kind < 95) {
      std::snprintf(name, sizeof name, "VID_20240101_%06d.mp4", i);
    } else if (kind < 99) {
      std::snprintf(name, sizeof name, "notes_%06d.txt", i);
    } else {
      std::snprintf(name, sizeof name, "Album %06d", i);
    }
    path = std::string(parent) + "/" + name;
    if (kind == 99) {
      if (mkdir(path.c_str(), 0755) != 0) return false;
    } else {
      int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) return false;
      close(fd);
    }
    // Times in a shuffled order, so that a sort has work to do.
    int64_t t = 1600000000 + int64_t((uint32_t(i) * 2654435761u) % 100000000u);
    // The product wraps at 32 bits: i = 1 gives 1654435761, i = 2 gives 1613904226.
    timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
  }
  return true;
}

}  // namespace scanbench
