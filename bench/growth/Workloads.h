// The work whose containers grow: a picture listing of a folder of n entries and the
// frame table of a GIF. Workloads.cpp is built twice, once over the library's growth
// rule and once over the fixed step it replaced (FixedStep.h renames the namespace), so
// that one run shows both.
#pragma once

#include <cstdint>

namespace zelt {
namespace growthbench {

// Builds the names of a folder of `entries` JPEG files, held in memory so that only the
// listing's own work is timed, not the file system's.
void MakeFolder(int32_t entries);
// The picture listing of that folder in directory order; returns the text's length.
// `presized`: the text gets all its room at once, as no growth rule can do better.
int64_t ListFolder(bool presized);
// The frame table of the GIF at `data`; returns the number of frames.
int32_t CountFrames(const uint8_t* data, uint32_t size, bool presized, int32_t frames);

}  // namespace growthbench
}  // namespace zelt
