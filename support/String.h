// StringT: a growable byte text that always ends with a NUL once text is added, so it
// can go to C string functions and to JNI as it stands. Same growth and failure rule
// as ArrayT.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/Alloc.h"
#include "support/Growth.h"

namespace zelt {

template <typename C>
struct StringT {
  int32_t capacity = 0;  // bytes of storage
  int32_t length = 0;    // bytes of text, terminator not counted
  C* buffer = nullptr;   // null until the first allocation

  constexpr StringT() = default;
  ~StringT() { Release(); }
  StringT(const StringT&) = delete;
  StringT& operator=(const StringT&) = delete;

  // Exact starting capacity for a fresh string; a failure leaves it empty, unreported.
  void InitCapacity(int32_t bytes) {
    if (buffer != nullptr || bytes <= 0) return;
    buffer = static_cast<C*>(Malloc(StorageBytes(bytes, sizeof(C))));
    if (buffer != nullptr) capacity = bytes;
  }

  // Grows so that `needed` units fit; false (and the string emptied) on failure.
  bool Ensure(int32_t needed) {
    if (needed <= capacity) return true;
    int32_t grown = GrowCapacity(capacity, needed);
    size_t bytes = grown < 0 ? 0 : StorageBytes(grown, sizeof(C));
    C* moved = bytes == 0 ? nullptr : static_cast<C*>(Realloc(buffer, bytes));
    if (moved == nullptr) {
      Release();
      return false;
    }
    buffer = moved;
    capacity = grown;
    return true;
  }

  // Appends n units from src; n == -1 takes the NUL-terminated string at src (null or
  // empty: nothing to do). Returns 1, or 0 when the storage failed to grow, in which
  // case the string is empty and stored nothing.
  int Add(const C* src, int n) {
    if (n == -1) {
      if (src == nullptr || src[0] == 0) return 1;
      size_t len = 0;
      while (src[len] != 0) ++len;
      if (len > size_t{INT32_MAX}) return 0;
      n = static_cast<int>(len);
    }
    if (n <= 0) return 1;
    // length + n + 1 in 64 bits: both are below 2^31, the sum may not be.
    int64_t needed = int64_t{length} + n + 1;
    if (needed > INT32_MAX) {
      Release();
      return 0;
    }
    if (!Ensure(static_cast<int32_t>(needed))) return 0;
    std::memcpy(buffer + length, src, static_cast<size_t>(n) * sizeof(C));
    length += n;
    buffer[length] = 0;
    return 1;
  }

  void Release() {
    Free(buffer);
    buffer = nullptr;
    length = 0;
    capacity = 0;
  }
};

}  // namespace zelt
