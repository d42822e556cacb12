// ArrayT: a growable array of plain elements, copied bytewise and never constructed
// or destroyed. A failed growth empties the array (its old storage is freed) and the
// caller goes on appending from the empty state.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/Alloc.h"
#include "support/Growth.h"

namespace zelt {

template <typename T>
struct ArrayT {
  int32_t capacity = 0;  // elements the storage holds
  int32_t count = 0;     // elements in use, 0 <= count <= capacity
  T* items = nullptr;    // null while capacity is 0

  // constexpr, so that a static instance is zero before any code runs.
  constexpr ArrayT() = default;

  // Zero-filled storage for `initial` elements; on failure the array stays empty and
  // the first Add allocates by the growth rule.
  explicit ArrayT(int32_t initial) {
    if (initial <= 0) return;
    items = static_cast<T*>(Calloc(static_cast<size_t>(initial), sizeof(T)));
    if (items != nullptr) capacity = initial;
  }

  ~ArrayT() { Release(); }

  ArrayT(const ArrayT&) = delete;
  ArrayT& operator=(const ArrayT&) = delete;

  // Makes room for one more element. False: the growth failed and the array is now
  // empty.
  bool Reserve1() {
    if (count + 1 <= capacity) return true;
    int32_t grown = GrowCapacity(capacity, count + 1);
    size_t bytes = grown < 0 ? 0 : StorageBytes(grown, sizeof(T));
    T* moved = bytes == 0 ? nullptr : static_cast<T*>(Realloc(items, bytes));
    if (moved == nullptr) {
      Release();
      return false;
    }
    items = moved;
    capacity = grown;
    return true;
  }

  // Appends `value` at index count; false when the growth failed (nothing stored,
  // the array emptied).
  bool Add(const T& value) {
    if (!Reserve1()) return false;
    std::memcpy(static_cast<void*>(&items[count]), &value, sizeof(T));
    ++count;
    return true;
  }

  // Fits the storage to count; a failed shrink keeps the old storage.
  void Shrink() {
    if (capacity <= count) return;
    if (count == 0) {
      Release();
      return;
    }
    T* fitted = static_cast<T*>(Realloc(items, StorageBytes(count, sizeof(T))));
    if (fitted == nullptr) return;
    items = fitted;
    capacity = count;
  }

  void Release() {
    Free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
  }
};

}  // namespace zelt
