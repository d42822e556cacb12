#include "formats/Formats.h"

#include "exif/SegmentReader.h"
#include "formats/Heif.h"
#include "formats/Png.h"
#include "formats/WebP.h"

namespace zelt {
namespace {

// Enough for every signature: a PNG's 8 bytes, RIFF's 12, an ftyp box with its major
// brand and several compatible ones.
constexpr uint32_t kHeadSize = 64;

}  // namespace

bool ReadOtherFormat(ExifParser& p) {
  uint8_t head[kHeadSize];
  long got = ReadFullyAt(p.fd, head, kHeadSize, 0);
  if (got <= 0) return false;
  size_t n = size_t(got);
  if (SniffPng(head, n)) {
    p.format = ImageFormat::kPng;
    return ReadPngHeader(p, head, n);
  }
  if (SniffWebp(head, n)) {
    p.format = ImageFormat::kWebp;
    return ReadWebpHeader(p, head, n);
  }
  switch (SniffHeif(head, n)) {
    case HeifBrand::kHeic:
      p.format = ImageFormat::kHeif;
      return ReadHeifHeader(p, head, n);
    case HeifBrand::kAvif:
      p.format = ImageFormat::kAvif;
      return ReadHeifHeader(p, head, n);
    case HeifBrand::kNone:
      break;
  }
  return false;
}

}  // namespace zelt
