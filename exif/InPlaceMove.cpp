// Transitional: today's unjournaled move, through the writer's I/O seam. A file put back
// after every failure, but not after the process dies part-way.
#include "exif/InPlaceMove.h"

#include <cstring>

#include "exif/FileIo.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

constexpr uint32_t kChunk = 4096;

uint32_t Smaller(int64_t a, uint32_t b) { return a < int64_t{b} ? uint32_t(a) : b; }

// The bytes now at x + delta over [from, end) go back to x, lowest first; then the file is
// cut to `end`. Best effort.
void MoveBack(int fd, int64_t from, int64_t end, int64_t delta, uint8_t* buf) {
  for (int64_t x = from; x < end; x += kChunk) {
    uint32_t n = Smaller(end - x, kChunk);
    if (PReadAll(fd, buf, n, x + delta)) PWriteAll(fd, buf, n, x);
  }
  Io().ftruncate(fd, off_t(end));
}

bool Grow(int fd, int64_t size, int64_t at, int64_t delta, uint8_t* buf) {
  std::memset(buf, 0, kChunk);
  for (int64_t off = size; off < size + delta; off += kChunk) {
    if (!PWriteAll(fd, buf, Smaller(size + delta - off, kChunk), off)) {
      MoveBack(fd, size, size, delta, buf);
      return false;
    }
  }
  int64_t pos = size;
  while (at < pos) {
    uint32_t chunk = Smaller(pos - at, kChunk);
    pos -= chunk;
    if (!PReadAll(fd, buf, chunk, pos)) {
      MoveBack(fd, pos + chunk, size, delta, buf);
      return false;
    }
    if (!PWriteAll(fd, buf, chunk, pos + delta)) {
      if (delta < chunk) PWriteAll(fd, buf + delta, chunk - uint32_t(delta), pos + delta);
      MoveBack(fd, pos + chunk, size, delta, buf);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReplaceSegmentInPlace(int fd, const SegmentReplacement& r) {
  if (r.newLength < r.oldLength || r.start + int64_t{r.oldLength} > r.fileSize) return false;
  uint8_t* kept = nullptr;
  if (r.oldLength > 0) {
    kept = static_cast<uint8_t*>(Malloc(r.oldLength));
    if (kept == nullptr) return false;
    if (!PReadAll(fd, kept, r.oldLength, r.start)) {
      Free(kept);
      return false;
    }
  }
  uint8_t buf[kChunk];
  const int64_t delta = int64_t{r.newLength} - r.oldLength;
  const int64_t rest = int64_t{r.start} + r.oldLength;
  bool ok = delta == 0 || Grow(fd, r.fileSize, rest, delta, buf);
  if (ok && !PWriteAll(fd, r.segment, r.newLength, r.start)) {
    if (delta > 0) MoveBack(fd, rest, r.fileSize, delta, buf);
    if (kept != nullptr) PWriteAll(fd, kept, r.oldLength, r.start);
    ok = false;
  }
  Free(kept);
  return ok;
}

bool IsInterruptedReplacement(const uint8_t*) { return false; }

Repair RepairInterruptedReplacement(int) { return Repair::kNotOurs; }

}  // namespace zelt
