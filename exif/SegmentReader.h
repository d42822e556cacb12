// Buffered reading for the segment walk. The walk is defined in terms of 1-byte marker
// reads, 2-byte length reads and an absolute seek past every payload; served from one
// small buffer, the same walk costs a few system calls per file instead of three per
// segment, and still reads only the file's header.
#pragma once

#include <cstdint>

namespace zelt {

class SegmentReader {
 public:
  // `fd` must stand at offset 0 (the caller has just sought there).
  explicit SegmentReader(int fd) : fd_(fd) {}

  // File offset of the next byte Read would return.
  uint32_t Position() const { return pos_; }

  // Moves to an absolute offset. The move itself cannot fail for a regular file (as
  // lseek past the end does not); a later Read then finds the end of the file.
  void SeekTo(uint32_t offset) { pos_ = offset; }

  // Reads exactly n bytes into dst and advances; false on a short read or an error
  // (the position is then unspecified and the walk ends).
  bool Read(uint8_t* dst, uint32_t n);

 private:
  bool Fill();

  static constexpr uint32_t kBufferSize = 4096;
  int fd_;
  uint32_t pos_ = 0;        // file offset of the next byte
  uint32_t bufStart_ = 0;   // file offset of buf_[0]
  uint32_t bufLen_ = 0;     // valid bytes in buf_
  int64_t fdPos_ = 0;       // where the descriptor stands; -1 = unknown
  uint8_t buf_[kBufferSize];
};

// read() until n bytes or end of file; retries on EINTR. Returns the bytes read or -1.
long ReadFully(int fd, uint8_t* dst, uint32_t n);

}  // namespace zelt
