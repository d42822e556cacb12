#include "formats/ContainerExif.h"

#include <sys/stat.h>

#include <cerrno>

#include <cstring>
#include <limits>
#include <new>

#include "exif/FileIo.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kExifHeaderSize = 6;
// The TIFF header's 8 bytes: a shorter block cannot hold a directory.
constexpr uint32_t kTiffHeaderSize = 8;

}  // namespace

int64_t FileLength(const ExifParser& p) {
  if (p.knownFileSize >= 0) return p.knownFileSize;
  struct stat st;
  if (fstat(p.fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

void EnsureTagLists(ExifParser& p) {
  if (p.tags == nullptr) p.tags = new (std::nothrow) ArrayT<ExifTag>(64);
  if (p.gpsTags == nullptr) p.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  if (p.tags == nullptr || p.gpsTags == nullptr) p.readIncomplete = true;
}

bool TakeContainerExif(ExifParser& p, uint64_t at, uint64_t length) {
  if (length < kTiffHeaderSize || length > kMaxContainerExif) return false;
  // The chunk in one read, 6 bytes in, as the EXIF reader takes a block: "Exif\0\0", then
  // the TIFF header. A chunk that has the 6 bytes itself moves back over the room.
  uint32_t size = kExifHeaderSize + uint32_t(length);
  EnsureTagLists(p);
  uint8_t* block = static_cast<uint8_t*>(Malloc(size));
  if (block == nullptr) {
    p.readIncomplete = true;
    return false;
  }
  if (!PReadAll(p.fd, block + kExifHeaderSize, uint32_t(length), int64_t(at))) {
    Free(block);
    return false;
  }
  const bool prefixed = length >= kExifHeaderSize + kTiffHeaderSize &&
                        std::memcmp(block + kExifHeaderSize, kExifHeader, kExifHeaderSize) == 0;
  if (prefixed) {
    std::memmove(block, block + kExifHeaderSize, size_t(length));
    size = uint32_t(length);
  } else {
    std::memcpy(block, kExifHeader, kExifHeaderSize);
  }
  const uint64_t tiffAt = at + (prefixed ? kExifHeaderSize : 0);
  if (!p.TakeExifBlock(block, size)) return false;  // it freed the block
  // The reader's offsets count from 6 bytes before the TIFF header, as in an APP1
  // payload; a header at the file's first bytes would make that 0, which means none.
  // Only a JPEG's writer places anything by it, so past 4 GiB it is held at the most
  // the field holds rather than wrapped to a small number.
  uint64_t payloadAt = tiffAt > kExifHeaderSize ? tiffAt - kExifHeaderSize : 1;
  p.exifFileOffset = payloadAt > UINT32_MAX ? UINT32_MAX : uint32_t(payloadAt);
  return true;
}

}  // namespace zelt

namespace zelt {

WindowReader::WindowReader(int fd, const uint8_t* head, size_t n) : fd_(fd) {
  length_ = uint32_t(n < kWindowSize ? n : kWindowSize);
  std::memcpy(buf_, head, length_);
}

bool WindowReader::Read(uint64_t at, uint8_t* dst, uint32_t n) {
  // Where off_t is 32 bits (some 32-bit ABIs), offsets past what it holds are no file.
  if (n > kWindowSize || at > uint64_t(std::numeric_limits<off_t>::max()) - kWindowSize) {
    return PReadAll(fd_, dst, n, int64_t(at > uint64_t(INT64_MAX) ? INT64_MAX : at));
  }
  // at - start_ is only taken once at >= start_ is known, so it cannot wrap.
  bool inside = at >= start_ && at - start_ <= length_ && n <= length_ - (at - start_);
  if (!inside) {
    // A window that served one read alone was a step over a large chunk (a PNG's image
    // data, a WebP's frames), after which the next header lies far again: the next
    // window is then a small one, which costs a third less than a page to fetch.
    uint32_t size = served_ <= 1 && n <= kSparseWindowSize ? kSparseWindowSize : kWindowSize;
    served_ = 0;
    // One call: a short count near the end of the file is a window, not an error.
    ssize_t got;
    do {
      got = Io().pread(fd_, buf_, size, off_t(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0 || uint32_t(got) < n) {
      length_ = 0;
      return false;
    }
    start_ = at;
    length_ = uint32_t(got);
  }
  std::memcpy(dst, buf_ + (at - start_), n);
  ++served_;
  return true;
}

}  // namespace zelt
