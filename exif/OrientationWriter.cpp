// The orientation writer: either the 12-byte Orientation entry overwritten where the
// reader found it, or the rebuilt EXIF block written as the file's APP1 segment
// (ITU-T T.81 B.2.4.6: FF E1, a 16-bit big-endian length counting itself, the
// payload), with the rest of the file moved forward when the block has grown.
//
// This is the one place where users' photos are written, so every road either leaves
// the file holding the new orientation or puts it back exactly as it was:
//  - before anything is written, the descriptor must be open for reading and writing
//    and not for appending, and the bytes the new segment will cover are kept;
//  - a growth first extends the file at its end, so that a full disk or a file size
//    limit is met before any byte of the picture has moved;
//  - a failure after that moves what was moved back, writes the kept bytes back and
//    cuts the file to its own earlier length.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "exif/ExifParser.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerAPP1 = 0xE1;
constexpr uint32_t kSegmentHeader = 4;  // FF E1 and the 2-byte length
// The length counts itself and has 16 bits (T.81 B.1.1.4): 65533 bytes of payload.
constexpr uint32_t kMaxApp1Payload = 65535 - 2;
constexpr uint32_t kAfterSoi = 2;       // where a new segment goes when there was none
constexpr uint32_t kTiffHeaderAt = 6;   // the TIFF header follows "Exif\0\0"
constexpr uint32_t kEntrySize = 12;
// GrowFile's one buffer: its memory does not depend on the file's size.
constexpr uint32_t kChunk = 4096;

ReadCall s_Read = nullptr;
WriteCall s_Write = nullptr;

ssize_t CallRead(int fd, void* buf, size_t n) {
  return s_Read != nullptr ? s_Read(fd, buf, n) : read(fd, buf, n);
}
ssize_t CallWrite(int fd, const void* buf, size_t n) {
  return s_Write != nullptr ? s_Write(fd, buf, n) : write(fd, buf, n);
}

uint32_t Smaller(int64_t a, uint32_t b) { return a < int64_t{b} ? uint32_t(a) : b; }

bool SeekTo(int fd, int64_t offset) {
  // Where off_t is 32 bits, an offset past its range is refused rather than cut.
  if (offset < 0 || offset > int64_t{std::numeric_limits<off_t>::max()}) return false;
  return lseek(fd, off_t(offset), SEEK_SET) == off_t(offset);
}

// Exactly n bytes at the descriptor's position. A short count goes on from where it
// stopped (a regular file only falls short at its end, or when a limit is reached,
// and the next call then reports it); EINTR is retried.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = CallRead(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t put = CallWrite(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

bool ReadAt(int fd, int64_t offset, uint8_t* p, size_t n) {
  return SeekTo(fd, offset) && ReadAll(fd, p, n);
}
bool WriteAt(int fd, int64_t offset, const uint8_t* p, size_t n) {
  return SeekTo(fd, offset) && WriteAll(fd, p, n);
}

// Undoes a growth by `delta` over [from, end): the bytes now at x + delta go back to
// x. Lowest offsets first, so every chunk is read before anything lands on it. Best
// effort: a chunk that fails is left and the others are still put back. Then the file
// is cut to `end`, its length before the growth.
bool MoveBack(int fd, int64_t from, int64_t end, int64_t delta, uint8_t* buf) {
  bool ok = true;
  for (int64_t x = from; x < end; x += kChunk) {
    uint32_t n = Smaller(end - x, kChunk);
    if (!ReadAt(fd, x + delta, buf, n) || !WriteAt(fd, x, buf, n)) ok = false;
  }
  if (ftruncate(fd, off_t(end)) != 0) ok = false;
  return ok;
}

// A descriptor open for reading and writing, and not for appending: under O_APPEND
// every write goes to the end of the file whatever the seek said (POSIX write()), so
// the entry would be appended, not replaced. A read-only one is refused here, before
// anything is read or changed, rather than at its first failing write.
bool OpenForWriting(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

// The rebuild road once the bytes at `start` that the file's segment holds (`length`
// of them, 0 when there was none) are kept in `kept`; `size` is the file's length.
bool WriteRebuiltSegment(ExifParser& p, uint32_t start, uint32_t length, int64_t size,
                         const uint8_t* kept) {
  if (!p.RebuildExif()) return false;  // no memory, or a block no segment can carry

  // The block never shrinks, and the held block is never shorter than the payload on
  // disk (diskPayloadSize only ever takes exifSize), so this cannot be negative. The
  // new segment always has its 0xFF: where the file's had none, it grows by that byte.
  // The rebuild refuses a block past what the 16-bit length can count; checked again
  // here because a truncated length would cut the file's header short.
  if (p.exifSize > kMaxApp1Payload) return false;
  uint32_t newLength = kSegmentHeader + p.exifSize;
  if (newLength < length) return false;
  uint32_t growth = newLength - length;
  if (growth > 0 && !p.GrowFile(start, int32_t(growth))) return false;  // file as it was

  uint8_t header[kSegmentHeader] = {kMarkerPrefix, kMarkerAPP1, uint8_t((p.exifSize + 2) >> 8),
                                    uint8_t(p.exifSize + 2)};
  if (WriteAt(p.fd, start, header, kSegmentHeader) && WriteAll(p.fd, p.exifData, p.exifSize)) {
    // The record now describes the segment in the file: its 0xFF at `start`, a 4-byte
    // header and exifSize bytes of payload.
    p.segmentFileOffset = start;
    p.exifFileOffset = start + kSegmentHeader;
    p.diskPayloadSize = p.exifSize;
    return true;
  }

  // The write over [start, start + newLength) fell short. Behind the old segment the
  // file's bytes lie `growth` further on, untouched; the old segment itself was kept.
  // Putting it back is best effort: the answer is false either way.
  if (growth > 0) {
    uint8_t buf[kChunk];
    MoveBack(p.fd, int64_t{start} + length, size, growth, buf);
  }
  if (length > 0) WriteAt(p.fd, start, kept, length);
  return false;
}

}  // namespace

void SetWriterCallsForTest(ReadCall readCall, WriteCall writeCall) {
  s_Read = readCall;
  s_Write = writeCall;
}

bool ExifParser::SetOrientation(int newOrientation) {
  if (newOrientation < 1 || newOrientation > 8 || fd == -1) return false;
  // Stored whatever follows, as a failed write leaves it too.
  orientation = newOrientation;
  if (!OpenForWriting(fd)) return false;

  if (orientationEntryOffset != 0) {
    // In place: the whole 12-byte entry, so that an entry of another type or count
    // (a LONG orientation, say) becomes a proper SHORT of count 1.
    uint8_t entry[kEntrySize];
    FillIntEntry(kTagOrientation, kTypeShort, uint32_t(newOrientation), entry);
    int64_t at = int64_t{exifFileOffset} + kTiffHeaderAt + orientationEntryOffset;
    // The held block's copy of the entry is what the file holds there: read at the
    // open, and kept equal to the file after every write below, so that a failed write
    // can be undone without reading. The reader keeps Orientation out of the tag lists;
    // only a crafted block whose listed value overlaps the entry sees these bytes change,
    // and it then reads what the file now holds.
    uint64_t heldAt = uint64_t{kTiffHeaderAt} + orientationEntryOffset;
    uint8_t* heldEntry = heldAt + kEntrySize <= exifSize ? exifData + heldAt : nullptr;
    if (WriteAt(fd, at, entry, kEntrySize)) {
      if (heldEntry != nullptr) std::memcpy(heldEntry, entry, kEntrySize);
      return true;
    }
    // A write that stopped part-way may have left a mixed entry: put back the old one.
    if (heldEntry != nullptr) WriteAt(fd, at, heldEntry, kEntrySize);
    return false;
  }

  // The segment starts at its 0xFF, or at its marker code where the file had no 0xFF
  // before it (the walk accepts that); where there was no EXIF block, a new one goes
  // right after the SOI. Nothing before `start` is read or written.
  const bool held = exifFileOffset != 0;
  const uint32_t start = held ? segmentFileOffset : kAfterSoi;
  // Marker and length before the payload: 4 bytes, or 3 without the 0xFF.
  const uint32_t header = held ? exifFileOffset - segmentFileOffset : 0;
  if (held && (exifFileOffset < segmentFileOffset || header < 3 || header > kSegmentHeader)) {
    return false;  // the record does not describe a segment; write nothing
  }
  const uint32_t length = held ? header + diskPayloadSize : 0;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || int64_t{start} + length > int64_t{end}) return false;

  // The bytes the new segment will cover, to be written back if it cannot be written
  // whole. Read before the rebuild, so a failure here leaves the held block as it was.
  uint8_t* kept = nullptr;
  if (length > 0) {
    kept = static_cast<uint8_t*>(Malloc(length));
    if (kept == nullptr) return false;
    if (!ReadAt(fd, start, kept, length)) {
      Free(kept);
      return false;
    }
  }
  bool written = WriteRebuiltSegment(*this, start, length, int64_t{end}, kept);
  Free(kept);
  return written;
}

bool ExifParser::GrowFile(uint32_t at, int32_t delta) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || delta <= 0 || int64_t{at} > int64_t{end}) return false;
  const int64_t size = end;
  uint8_t buf[kChunk];

  if (int64_t{at} < size) {
    // Make room first: extend the file by `delta` at its end. A full disk or a size
    // limit stops this write, while every byte of the picture is still where it was;
    // cutting the file back to its length undoes it. Written bytes, not a seek past
    // the end, so that the room is really taken (a hole would reserve nothing).
    std::memset(buf, 0, kChunk);
    for (int64_t off = size; off < size + delta; off += kChunk) {
      if (!WriteAt(fd, off, buf, Smaller(size + delta - off, kChunk))) {
        MoveBack(fd, size, size, delta, buf);  // nothing moved yet: only the cut
        return false;
      }
    }

    // Chunks from the end backwards: each is read before anything is written over it,
    // so the overlapping move is safe. Only the chunk nearest `at` can be shorter.
    int64_t pos = size;
    while (int64_t{at} < pos) {
      uint32_t chunk = Smaller(pos - at, kChunk);
      pos -= chunk;
      if (!ReadAt(fd, pos, buf, chunk)) {
        MoveBack(fd, pos + chunk, size, delta, buf);  // nothing of this chunk was written
        return false;
      }
      if (!WriteAt(fd, pos + delta, buf, chunk)) {
        // The failed write may have reached into this chunk's own bytes (when delta is
        // less than a chunk); the buffer still holds them.
        if (uint32_t(delta) < chunk) {
          WriteAt(fd, pos + delta, buf + delta, chunk - uint32_t(delta));
        }
        MoveBack(fd, pos + chunk, size, delta, buf);
        return false;
      }
    }
  }
  return SeekTo(fd, at);
}

}  // namespace zelt
