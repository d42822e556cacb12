// The listing algorithms, written once over a directory reader so that a test can hand
// them entries whose d_type is DT_UNKNOWN, as some file systems (older XFS, some
// network and FUSE mounts) report it. The library instantiates them with
// PosixDirectory only (Listing.cpp).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cstdint>

#include "scanner/FileItem.h"
#include "scanner/FileType.h"
#include "scanner/Listing.h"
#include "support/Array.h"
#include "support/DirPath.h"
#include "support/String.h"

namespace zelt {

// opendir, readdir and closedir, closed on every way out, and the status of an entry
// read relative to the open folder.
class PosixDirectory {
 public:
  explicit PosixDirectory(const char* path) : dir_(opendir(path)) {}
  ~PosixDirectory() { Close(); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  bool IsOpen() const { return dir_ != nullptr; }
  // The next entry, or null at the end (or on a read error, which also ends it).
  dirent* Next() { return readdir(dir_); }
  // stat of the entry `name` of this folder, links followed, as stat of the folder's
  // path and the name would give it. Relative to the open folder, the kernel resolves
  // one name instead of every component of the path again for each entry, and a
  // folder renamed meanwhile is still the one being listed.
  int StatAt(const char* name, struct stat* st) { return fstatat(dirfd(dir_), name, st, 0); }
  void Close() {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = nullptr;
  }

 private:
  DIR* dir_;
};

namespace listing {

// The longest name a directory entry holds (NAME_MAX); PrepareDirPath leaves room for
// it and its terminator after the slash.
constexpr size_t kMaxNameBytes = 255;

inline bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Byte length of `name` in the listing text, or -1 when the text cannot carry it: it
// is not strict UTF-8 (Java could not name the file to open it), or it holds a
// newline, which would end its line early and make up a line of its own.
int32_t JavaNameLength(const char* name, int32_t len);

// Appends a kind marker and `name` (len bytes, javaLen of them once converted) as one
// line. A line goes in whole or not at all: when the text cannot grow it is emptied
// (the rule of the containers) and this line is lost with the others. Returns 1, or 0
// when the growth failed.
int AppendLine(StringT<char>* text, const char* kind, const char* name, int32_t len,
               int32_t javaLen);

// The picture or video marker for a regular file named `name`, or null when its
// extension is not in the table or is a video's without SCAN_VIDEOS.
const char* KindOfFile(const char* name, size_t len, int flags);

// st_mtime of `path` cut to 32 bits, or 0 when stat fails.
int32_t TimeOf(const char* path);

// The modification time of a status as the file system gives it: seconds as wide as
// the platform's time_t (a time after 2038 stays after 2038 where time_t has 64 bits)
// and the nanoseconds, for the time sort.
inline FileTime TimeOfStatus(const struct stat& st) {
  return {int64_t(st.st_mtim.tv_sec), int32_t(st.st_mtim.tv_nsec)};
}

// The modification time of the entry `name` of the open folder `dir`, or 0 when its
// status cannot be read.
template <class Directory>
FileTime TimeOfEntry(Directory& dir, const char* name) {
  struct stat st;
  return dir.StatAt(name, &st) == 0 ? TimeOfStatus(st) : FileTime{0, 0};
}

// The item list of one listing: the items and the text of their names, freed on every
// way out.
struct ItemList {
  ArrayT<FileItem> list;
  StringT<char> names;  // each item's name at its nameAt, NUL-separated

  ItemList() = default;
  ~ItemList() { Clear(); }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  // Appends an item for `name` (len bytes). When the list or the name text cannot grow,
  // everything collected so far is dropped, this item too; the caller goes on with the
  // next entry.
  void Add(const char* kind, FileTime time, const char* name, size_t len);
  void Clear();
};

// Sorts the items by time (oldest first for SCAN_SORT_TIME_ASC, newest first for any
// other non-zero sort value), appends their lines, counts them and deletes them.
void AppendItems(ItemList* items, int sortField, StringT<char>* text, int32_t* count);

// Ends a non-empty text with "\n" and the count.
void AppendCount(StringT<char>* text, int32_t count);

}  // namespace listing

template <class Directory>
void ScanPicturesIn(const char* folderPath, int flags, StringT<char>* text) {
  using namespace listing;
  flags &= 0xFF;
  StringT<char> pathBuf;
  char* append = PrepareDirPath(folderPath, &pathBuf);
  if (append == nullptr) return;
  if ((flags & SCAN_NOMEDIA) != 0) {
    std::memcpy(append, ".nomedia", sizeof ".nomedia");
    if (access(pathBuf.buffer, F_OK) == 0) return;  // a marker of any kind
  }
  *append = 0;

  const int sortField = flags & SCAN_SORT_MASK;
  text->InitCapacity(4096);
  int32_t count = 0;
  ItemList items;
  Directory dir(pathBuf.buffer);
  if (dir.IsOpen()) {
    while (const dirent* entry = dir.Next()) {
      const char* name = entry->d_name;
      if (name[0] == '.' && ((flags & SCAN_HIDDEN) == 0 || IsDotOrDotDot(name))) continue;
      size_t len = std::strlen(name);
      if (len > kMaxNameBytes) continue;
      // The type comes from the entry alone: links, devices, pipes, sockets and
      // entries of unknown type are never listed, so no status is read to find out.
      if (entry->d_type == DT_DIR) {
        if ((flags & SCAN_DIRS) == 0) continue;
        int32_t javaLen = JavaNameLength(name, int32_t(len));
        // Directory lines go in at once, also in a time-sorted listing, and are not counted.
        if (javaLen >= 0) AppendLine(text, kKindDirectory, name, int32_t(len), javaLen);
        continue;
      }
      if (entry->d_type != DT_REG) continue;
      const char* kind = KindOfFile(name, len, flags);
      if (kind == nullptr) continue;
      int32_t javaLen = JavaNameLength(name, int32_t(len));
      if (javaLen < 0) continue;
      if (sortField == 0) {
        // Counted even when the text could not grow: the count says how many files
        // the folder holds, the lines what could be carried.
        AppendLine(text, kind, name, int32_t(len), javaLen);
        ++count;
        continue;
      }
      items.Add(kind, TimeOfEntry(dir, name), name, len);
    }
    dir.Close();
  }
  AppendItems(&items, sortField, text, &count);
  AppendCount(text, count);
}

template <class Directory>
void ScanFoldersIn(const char* folderPath, int flags, StringT<char>* text) {
  using namespace listing;
  flags &= 0xFF;
  StringT<char> pathBuf;
  char* append = PrepareDirPath(folderPath, &pathBuf);
  if (append == nullptr) return;

  const int sortField = flags & SCAN_SORT_MASK;
  text->InitCapacity(4096);
  int32_t count = 0;
  ItemList items;
  Directory dir(pathBuf.buffer);
  if (dir.IsOpen()) {
    while (const dirent* entry = dir.Next()) {
      const char* name = entry->d_name;
      // The name rules come before the type, so that hidden links cost no stat.
      if (name[0] == '.' && ((flags & SCAN_HIDDEN) == 0 || IsDotOrDotDot(name))) continue;
      size_t len = std::strlen(name);
      if (len > kMaxNameBytes) continue;
      int32_t javaLen = JavaNameLength(name, int32_t(len));
      if (javaLen < 0) continue;
      struct stat st;
      bool haveStatus = false;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // The status follows the link: a link to a folder is a folder, a dangling one
        // is not.
        if (dir.StatAt(name, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        haveStatus = true;
      } else if (entry->d_type != DT_DIR) {
        continue;
      }
      if (sortField == 0) {
        AppendLine(text, kKindDirectory, name, int32_t(len), javaLen);
        ++count;
        continue;
      }
      FileTime time = haveStatus ? TimeOfStatus(st) : TimeOfEntry(dir, name);
      items.Add(kKindDirectory, time, name, len);
    }
    dir.Close();
  }
  AppendItems(&items, sortField, text, &count);
  AppendCount(text, count);
}

}  // namespace zelt
