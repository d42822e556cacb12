// What the WebP and PNG readers share: the file's length, and the EXIF block a chunk
// holds, handed to the EXIF reader in the payload shape it reads in a JPEG.
#pragma once

#include <cstdint>

#include "exif/ExifParser.h"

namespace zelt {

// Bound on an EXIF chunk's length. A JPEG's block is at most 64 KiB; in a chunk, camera
// blocks with a thumbnail and a maker note reach a few hundred KiB. A longer chunk is
// left unread (the record keeps its size, without tags) rather than allocated.
constexpr uint32_t kMaxContainerExif = 16u << 20;

// The length of the file open at p.fd, or -1: the one the open's status gave where it
// took one (the file cannot change under a reader that is judged by its lengths, and a
// write of its own is JPEG's alone), else an fstat of its own.
int64_t FileLength(const ExifParser& p);

// Makes the parser's two tag lists where they are missing; a failed allocation marks the
// read incomplete (the EXIF reader then fills what it can).
void EnsureTagLists(ExifParser& p);

// Reads the `length` bytes at file offset `at` (the TIFF header, or "Exif\0\0" before
// it: writers do both) and gives them to p.TakeExifBlock with "Exif\0\0" in front.
// Sets p.exifFileOffset to the file offset 6 bytes before the TIFF header (at least 1,
// since 0 means no block). False, and no block held, when the bytes cannot be read,
// the length is past kMaxContainerExif, or the EXIF reader refuses them.
bool TakeContainerExif(ExifParser& p, uint64_t at, uint64_t length);

}  // namespace zelt

namespace zelt {

// Positional reads of a container's small records (chunk headers, frame headers)
// through one window of the file, so that the chunks a header holds close together
// cost one system call between them. 64-bit offsets: a PNG may pass 4 GiB.
class WindowReader {
 public:
  explicit WindowReader(int fd) : fd_(fd) {}
  // Starts with the file's first n bytes, already read, as its window: the open read
  // them to tell the format, and a small file's chunks all lie in them.
  WindowReader(int fd, const uint8_t* head, size_t n);
  // Exactly n bytes at file offset `at`; false at the end of the file or on an error.
  bool Read(uint64_t at, uint8_t* dst, uint32_t n);

 private:
  // A page: past the first one, a chunk header and its neighbours rarely share more.
  static constexpr uint32_t kWindowSize = 4096;
  // Enough for a chunk header and its neighbour's, far below a page.
  static constexpr uint32_t kSparseWindowSize = 64;

 public:
  // What the dispatch reads to tell the format: the first window.
  static constexpr uint32_t kHeadSize = kWindowSize;

 private:
  int fd_;
  uint64_t start_ = 0;  // file offset of buf_[0]
  uint32_t length_ = 0; // valid bytes in buf_
  uint32_t served_ = 2;  // reads the window has served; the first window is a full one
  uint8_t buf_[kWindowSize];
};

}  // namespace zelt
