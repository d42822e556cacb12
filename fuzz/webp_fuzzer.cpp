// A WebP from the fuzzer's bytes: see ContainerFuzz.h for what is checked.
#include "ContainerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // VP8X: 24 bits of width minus one.
  fuzz::FuzzContainer(data, size, zelt::ImageFormat::kWebp, int64_t{1} << 24);
  return 0;
}
