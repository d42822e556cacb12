// One entry collected for a time-sorted listing.
#pragma once

#include <cstdint>

namespace zelt {

// A modification time as the file system gives it (st_mtim); 0 when unknown.
struct FileTime {
  int64_t seconds;      // since 1970, negative before
  int32_t nanoseconds;  // 0 to 999,999,999; 0 where the file system keeps whole seconds
};

// Held by value in the listing's item list, its name in the list's name text, so that a
// listing of 100,000 files makes no allocation per file and the sort moves 32-byte
// records that hold their key rather than chasing a pointer per comparison.
struct FileItem {
  const char* kind;     // a kind marker of FileType.h
  int64_t time;         // modification time, seconds since 1970 (st_mtime), 0 when unknown
  int32_t nanoseconds;  // and the part of a second below it
  int32_t nameLength;   // bytes of the name, terminator not counted (at most 255)
  int32_t nameAt;       // offset of the name in the item list's name text

  // qsort comparators over an array of FileItem, by the whole time: seconds, then
  // nanoseconds. Only the order uses it; nothing of the time reaches the text. A time
  // cut to 32 bits would put a file dated after 2038 before 1970. They compare rather
  // than subtract, since a difference of two times need not fit in an int.
  static int CompareByTimeASC(const void* a, const void* b);
  static int CompareByTimeDESC(const void* a, const void* b);
};

static_assert(sizeof(FileItem) <= 32, "a record qsort moves whole, with no sort of pointers to it");

}  // namespace zelt
