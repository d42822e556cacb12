// One entry collected for a time-sorted listing.
#pragma once

#include <cstdint>

namespace zelt {

struct FileItem {
  const char* kind;    // a kind marker of FileType.h
  int32_t time;        // modification time, seconds since 1970 (st_mtime), 0 when unknown
  int32_t nameLength;  // bytes of name, terminator not counted
  char name[256];      // the entry name as the directory gave it (at most 255 bytes)

  // qsort comparators over an array of FileItem pointers. They compare rather than
  // subtract: the difference of two 32-bit times (1901 against 2038) does not fit in
  // an int, and a wrapped sign would misorder the list.
  static int CompareByTimeASC(const void* a, const void* b);
  static int CompareByTimeDESC(const void* a, const void* b);
};

}  // namespace zelt
