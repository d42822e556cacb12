// A PNG from the fuzzer's bytes: see ContainerFuzz.h for what is checked.
#include "ContainerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzContainer(data, size, zelt::ImageFormat::kPng, INT32_MAX);
  return 0;
}
