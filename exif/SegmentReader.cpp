#include "exif/SegmentReader.h"

#include <cerrno>
#include <cstring>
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

bool SegmentReader::Fill() {
  if (fdPos_ != int64_t{pos_}) {
    if (lseek(fd_, off_t(pos_), SEEK_SET) != off_t(pos_)) return false;
    fdPos_ = pos_;
  }
  long got = ReadFully(fd_, buf_, kBufferSize);
  if (got <= 0) return false;
  bufStart_ = pos_;
  bufLen_ = uint32_t(got);
  fdPos_ = int64_t{pos_} + got;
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
      // A large payload (the EXIF block) goes straight to its destination.
      if (fdPos_ != int64_t{pos_}) {
        if (lseek(fd_, off_t(pos_), SEEK_SET) != off_t(pos_)) return false;
      }
      long got = ReadFully(fd_, dst, n);
      fdPos_ = got < 0 ? -1 : int64_t{pos_} + got;
      if (got != long(n)) return false;
      pos_ += n;
      return true;
    }
    if (!Fill()) return false;
  }
  return true;
}

}  // namespace zelt
