// The gallery's thumbnail pass over one JPEG, done four ways: the floor (open, one read
// of the header bytes, close), our parser, libexif and Exiv2. Each reads the same values
// into a HeaderValues, so the figure compares equal work and a setup check can compare
// the answers.
#pragma once

#include <cstdint>
#include <string>

namespace zeltbench {

struct HeaderValues {
  int width = 0;        // from the frame header (libexif: PixelXDimension, see the .cpp)
  int height = 0;
  int orientation = 0;  // EXIF Orientation 1..8, 0 = none
  std::string make;     // trailing NULs and spaces trimmed
  std::string model;
  bool hasLatitude = false;
  double latitude[3] = {0, 0, 0};  // degrees, minutes, seconds
};

// The bytes the floor reads: one read() of this many from offset 0.
constexpr uint32_t kFloorReadBytes = 64 * 1024;

// Each returns false when the file could not be read as a JPEG with EXIF (the floor:
// when open or read failed). `out` may then be partly filled.
bool ReadFloor(const char* path, HeaderValues* out);
bool ReadZelt(const char* path, HeaderValues* out);
bool ReadLibexif(const char* path, HeaderValues* out);
bool ReadExiv2(const char* path, HeaderValues* out);

// Silences Exiv2's warnings on odd files; call once before ReadExiv2.
void QuietExiv2();

}  // namespace zeltbench
