// The one growth rule shared by every growable list and text of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelt {

// New capacity for a container of `capacity` units that needs room for `needed`:
// small containers grow by 256 units, middling ones double, and past 8192 they grow by
// half their capacity, never by less than 8192; a single request bigger than that step
// is met exactly. Past 8192 the step is proportional, not fixed: a fixed step makes n
// units cost n^2/2/step bytes of copying wherever realloc cannot grow in place (an
// allocator without mremap copies every time), 62 GB for a listing of a million names.
// A capacity that would pass INT32_MAX is cut to it, so that a request that fits is
// still met; -1 only when nothing fits (never, as needed is itself a signed 32-bit
// count, but the caller treats it as a failed allocation). Sums are formed in 64 bits
// so that they cannot wrap first.
inline int32_t GrowCapacity(int32_t capacity, int32_t needed) {
  int32_t step;
  if (capacity < 256) {
    step = 256;
  } else if (capacity <= 8192) {
    step = capacity;
  } else {
    step = capacity / 2 > 8192 ? capacity / 2 : 8192;
  }
  int64_t grown = int64_t{capacity} + step;
  if (grown < needed) grown = needed;
  if (grown > INT32_MAX) grown = INT32_MAX;
  return grown < needed ? -1 : static_cast<int32_t>(grown);
}

// Byte size of `count` elements of `size` bytes, or 0 when it does not fit in size_t
// (possible on 32-bit targets, where 2^31 elements of 8 bytes exceed the address space).
inline size_t StorageBytes(int32_t count, size_t size) {
  uint64_t bytes = uint64_t(uint32_t(count)) * size;
  return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

}  // namespace zelt
