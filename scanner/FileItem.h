// One entry collected for a time-sorted listing.
#pragma once

#include <cstdint>

namespace zelt {

// A modification time as the file system gives it (st_mtim); 0 when unknown.
struct FileTime {
  int64_t seconds;      // since 1970, negative before
  int32_t nanoseconds;  // 0 to 999,999,999; 0 where the file system keeps whole seconds
};

struct FileItem {
  const char* kind;    // a kind marker of FileType.h
  int64_t time;        // modification time, seconds since 1970 (st_mtime), 0 when unknown
  int32_t nanoseconds;  // and the part of a second below it
  int32_t nameLength;  // bytes of name, terminator not counted
  char name[256];      // the entry name as the directory gave it (at most 255 bytes)

  // qsort comparators over an array of FileItem pointers, by the whole time: seconds,
  // then nanoseconds. Only the order uses it; nothing of the time reaches the text. A
  // time cut to 32 bits would put a file dated after 2038 before 1970. They compare
  // rather than subtract, since a difference of two times need not fit in an int.
  static int CompareByTimeASC(const void* a, const void* b);
  static int CompareByTimeDESC(const void* a, const void* b);
};

}  // namespace zelt
