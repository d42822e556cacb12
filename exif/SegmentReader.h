// Buffered reading for the segment walk. The walk is defined in terms of 1-byte marker
// reads, 2-byte length reads and an absolute seek past every payload; served from one
// buffer filled by pread() at the walk's own offset, the same walk costs one or two system
// calls per file instead of three per segment, still reads only the file's header, and
// neither uses nor moves the descriptor's file position (which dup() shares with the
// caller's descriptor).
#pragma once

#include <cstdint>

namespace zelt {

class SegmentReader {
 public:
  // Reads `fd` from offset 0, wherever its file position stands.
  explicit SegmentReader(int fd) : fd_(fd) {}

  // File offset of the next byte Read would return.
  uint32_t Position() const { return pos_; }

  // Moves to an absolute offset. The move itself cannot fail for a regular file (as
  // lseek past the end does not); a later Read then finds the end of the file.
  void SeekTo(uint32_t offset) { pos_ = offset; }

  // Reads exactly n bytes into dst and advances; false on a short read or an error
  // (the position is then unspecified and the walk ends).
  bool Read(uint8_t* dst, uint32_t n);

  // The file's first bytes where the buffer still holds them (*n of them; else null):
  // another format's reader takes them as its first window instead of reading them again.
  // Fewer than 4 KiB only where the file is that short: the other readers take a short
  // first window for the whole file.
  const uint8_t* FirstBytes(uint32_t* n) const {
    *n = bufStart_ == 0 ? bufLen_ : 0;
    return *n > 0 ? buf_ : nullptr;
  }

 private:
  bool Fill();

  // Everything before the start of scan of half the camera files of the sample corpus
  // fits in 8 KiB (a quarter in 4 KiB, three in four in 16 KiB), so one call reads their
  // header. Larger would save calls on a warm cache but cost time on a cold one: with its
  // default 128 KiB readahead, Linux first reads four times a 4 KiB request and twice one
  // of 8 to 32 KiB, so 8 KiB costs the same 16 KiB of cold I/O as 4 KiB, and 16 KiB twice
  // that.
  static constexpr uint32_t kBufferSize = 8192;
  static_assert(kBufferSize >= 4096, "FirstBytes serves a whole first window of the other formats");
  int fd_;
  uint32_t pos_ = 0;        // file offset of the next byte
  uint32_t bufStart_ = 0;   // file offset of buf_[0]
  uint32_t bufLen_ = 0;     // valid bytes in buf_
  uint8_t buf_[kBufferSize];
};

// Whether the segments from file offset `from` on reach a start of scan within
// `maxSegments`, read by the walk's own rules (fill bytes, extraneous bytes between
// segments, a bare marker code) but taking nothing from them.
bool WalksToStartOfScan(int fd, uint32_t from, int maxSegments);

// read() until n bytes or end of file; retries on EINTR. Returns the bytes read or -1.
long ReadFully(int fd, uint8_t* dst, uint32_t n);
// The same with pread() from file offset `at`; the descriptor's position does not move.
long ReadFullyAt(int fd, uint8_t* dst, uint32_t n, uint32_t at);

}  // namespace zelt
