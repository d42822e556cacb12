// The media type table: which file-name extensions the picture listing takes, and as
// what. One process-wide sorted array of packed extension keys, searched with integer
// comparisons only, so classifying a file costs one packing and a few compares.
#pragma once

#include <cstdint>

#include "support/Array.h"

namespace zelt {

// Kind markers. Each is at once a file's type and the prefix of its line in a listing
// text, and exists once: kinds are told apart by the marker's address.
extern const char kKindPicture[];    // "\nI"
extern const char kKindVideo[];      // "\nV"
extern const char kKindDirectory[];  // "\nD"

struct FileType {
  uint32_t key;      // packed extension, see MakeExtKey
  const char* kind;  // kKindPicture or kKindVideo

  // qsort comparator: key of a minus key of b. No key in the table has a byte of 0x80
  // or more, so both keys are below 2^31 and the difference cannot overflow.
  static int Compare(const void* a, const void* b);
};

// Empty at load; extended, sorted and shrunk by each initialisation; freed at unload.
// Written only by InitFileTypes and its parts, which the caller keeps apart from every
// listing; listings only read it, so it needs no lock.
extern ArrayT<FileType> s_FileTypes;

// Packs up to the first four bytes of `ext` (the part after the dot), each OR 0x20 so
// that ASCII capitals count as lower case, byte i at bits 8i..8i+7; "" gives 0.
uint32_t MakeExtKey(const char* ext);

// The entry of s_FileTypes whose key is `key`, or null.
const FileType* FindFileType(uint32_t key);

// The three steps of an initialisation, split so that the native can borrow Java's
// characters only for the middle one.
void AddCommonFileTypes();
// `extras` may be null. An optional extension is turned on when it occurs, in lower
// case and followed by a comma, anywhere in `extras` (plain substring search).
void AddOptionalFileTypes(const char* extras);
// Sorts the table by key and fits its storage to its count.
void SortFileTypes();

// All three steps.
void InitFileTypes(const char* extras);

}  // namespace zelt
