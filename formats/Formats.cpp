#include "formats/Formats.h"

#include <unistd.h>

#include <cerrno>

#include "formats/ContainerExif.h"
#include "formats/Heif.h"
#include "formats/Png.h"
#include "formats/WebP.h"

namespace zelt {
namespace {

// Every signature needs far less (a PNG's 8 bytes, RIFF's 12, an ftyp box with its
// brands), but the readers take this first window as their own: the first chunks of
// every file, and all of a small one's, cost no second read.
constexpr uint32_t kHeadSize = WindowReader::kHeadSize;

}  // namespace

bool ReadOtherFormat(ExifParser& p, const uint8_t* read, size_t readBytes) {
  uint8_t first[kHeadSize];
  // All of the caller's bytes: a reader's window takes the first of them, and what lies
  // in the rest (a HEIF's meta box, often its Exif item) is not read again.
  const uint8_t* head = read;
  size_t n = readBytes;
  if (head == nullptr || n == 0) {
    // One call: from a regular file a short count means its end, not a reason to ask again.
    ssize_t got;
    do {
      got = pread(p.fd, first, kHeadSize, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    head = first;
    n = size_t(got);
  }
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
