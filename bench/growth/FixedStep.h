// Included before every source of the "before" build: the growth rule as it was, a fixed
// step of 8192 units past 8192, in place of today's. The whole build lives in a renamed
// namespace (zelt is a macro there), so its containers and the library's never meet.
#pragma once

#include <cstdint>

#include "support/Growth.h"

namespace zelt {

inline int32_t GrowCapacityFixedStep(int32_t capacity, int32_t needed) {
  int32_t step = capacity < 256 ? 256 : (capacity <= 8192 ? capacity : 8192);
  int64_t grown = int64_t{capacity} + step;
  if (grown < needed) grown = needed;
  return grown > INT32_MAX ? -1 : static_cast<int32_t>(grown);
}

}  // namespace zelt

#define GrowCapacity GrowCapacityFixedStep
