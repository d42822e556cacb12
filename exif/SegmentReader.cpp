#include "exif/SegmentReader.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace zelt {

long ReadFully(int fd, uint8_t* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, dst + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += uint32_t(got);
  }
  return long(done);
}

long ReadFullyAt(int fd, uint8_t* dst, uint32_t n, uint32_t at) {
  uint32_t done = 0;
  while (done < n) {
    // The walk visits at most 65 segments of at most 64 KiB, so the offset stays far
    // below 2^31 and fits a 32-bit off_t too.
    ssize_t got = pread(fd, dst + done, n - done, off_t(at) + off_t(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += uint32_t(got);
  }
  return long(done);
}

bool SegmentReader::Fill() {
  // One call: a short count (the end of a small file) is a buffer, not an error, and
  // asking again would cost a second call only to hear of the end.
  ssize_t got;
  do {
    got = pread(fd_, buf_, kBufferSize, off_t(pos_));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  bufStart_ = pos_;
  bufLen_ = uint32_t(got);
  return true;
}

bool SegmentReader::Read(uint8_t* dst, uint32_t n) {
  while (n > 0) {
    // pos_ - bufStart_ is tested first so the subtraction below cannot wrap.
    if (pos_ >= bufStart_ && pos_ - bufStart_ < bufLen_) {
      uint32_t at = pos_ - bufStart_;
      uint32_t take = bufLen_ - at < n ? bufLen_ - at : n;
      std::memcpy(dst, buf_ + at, take);
      dst += take;
      n -= take;
      pos_ += take;
      continue;
    }
    if (n >= kBufferSize) {
      // A large payload (the EXIF block) goes straight to its destination, and the same
      // call refills the buffer with what follows it: the segments up to the start of
      // scan, which the walk reads next.
      struct iovec parts[2] = {{dst, n}, {buf_, kBufferSize}};
      ssize_t got;
      do {
        got = preadv(fd_, parts, 2, off_t(pos_));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return false;
      if (uint64_t(got) < n) {
        long rest = ReadFullyAt(fd_, dst + got, n - uint32_t(got), pos_ + uint32_t(got));
        if (rest != long(n - uint32_t(got))) return false;
        got = ssize_t(n);
      }
      pos_ += n;
      bufStart_ = pos_;
      bufLen_ = uint32_t(got) - n;
      return true;
    }
    if (!Fill()) return false;
  }
  return true;
}

}  // namespace zelt
