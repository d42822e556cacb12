#include "Workloads.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/GifParser.h"
#include "scanner/FileType.h"
#include "scanner/ListingCore.h"
#include "support/Alloc.h"
#include "support/String.h"

namespace zelt {
namespace growthbench {
namespace {

std::vector<dirent> s_Entries;

// The listing's directory reader over s_Entries: regular files, so no status is read.
class MemoryDirectory {
 public:
  explicit MemoryDirectory(const char*) {}
  bool IsOpen() const { return true; }
  dirent* Next() { return next_ < s_Entries.size() ? &s_Entries[next_++] : nullptr; }
  int StatAt(const char*, struct stat*) { return -1; }
  void Close() {}

 private:
  size_t next_ = 0;
};

}  // namespace

void MakeFolder(int32_t entries) {
  InitFileTypes(nullptr);
  s_Entries.assign(size_t(entries), dirent{});
  for (int32_t i = 0; i < entries; ++i) {
    dirent& e = s_Entries[size_t(i)];
    e.d_type = DT_REG;
    // A phone camera's names, 28 bytes: IMG_20260101_00000001_MP.jpg
    std::snprintf(e.d_name, sizeof e.d_name, "IMG_20260101_%08d_MP.jpg", int(i));
  }
}

int64_t ListFolder(bool presized) {
  StringT<char> text;
  // Each line is a 2-byte kind and the 28-byte name; the count ends the text.
  if (presized) text.InitCapacity(int32_t(s_Entries.size() * 31 + 64));
  ScanPicturesIn<MemoryDirectory>("/photos", 0, &text);
  return text.length;
}

int32_t CountFrames(const uint8_t* data, uint32_t size, bool presized, int32_t frames) {
  GifParser gif;
  if (presized) {
    gif.frames.items = static_cast<int*>(Calloc(size_t(frames), sizeof(int)));
    if (gif.frames.items != nullptr) gif.frames.capacity = frames;
  }
  return gif.Parse(data, size) ? gif.frames.count : 0;
}

}  // namespace growthbench
}  // namespace zelt
