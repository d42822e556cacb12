// The one growth rule shared by every growable list and text of the library.
#pragma once

#include <cstdint>

namespace zelt {

// New capacity for a container of `capacity` units that needs room for `needed`:
// small containers grow by 256 units, middling ones double, large ones grow by 8192,
// and a single request bigger than that step is met exactly. Returns -1 when the
// result would not fit in a signed 32-bit count (the caller treats it as a failed
// allocation); the sum is formed in 64 bits so that it cannot wrap first.
inline int32_t GrowCapacity(int32_t capacity, int32_t needed) {
  int32_t step = capacity < 256 ? 256 : (capacity <= 8192 ? capacity : 8192);
  int64_t grown = int64_t{capacity} + step;
  if (grown < needed) grown = needed;
  return grown > INT32_MAX ? -1 : static_cast<int32_t>(grown);
}

// Byte size of `count` elements of `size` bytes, or 0 when it does not fit in size_t
// (possible on 32-bit targets, where 2^31 elements of 8 bytes exceed the address space).
inline size_t StorageBytes(int32_t count, size_t size) {
  uint64_t bytes = uint64_t(uint32_t(count)) * size;
  return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

}  // namespace zelt
