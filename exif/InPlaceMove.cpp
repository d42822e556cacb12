// Replacing one segment of a photo in place so that the death of the process at any
// moment leaves a file that the next open puts right: the old photo or the new one,
// byte for byte, never a mix.
//
// The move is journaled in the file itself, beyond its end, where no reader of the
// photo looks, and announced at its start, where every reader looks first:
//
//  1. The SOI is overwritten with kMark. Every open now sees that a move is under way
//     (or was cut short), from the two bytes it reads anyway.
//  2. A journal header H goes to P, the first page boundary at or beyond the file's
//     new end: one 64-byte write inside one page, which a kill cannot tear (the kernel
//     checks for fatal signals between pages, never inside one). It is the first byte
//     written beyond the old end; a repair that finds no H knows nothing else was.
//  3. The new segment is kept in the journal, and the room the move needs, from the
//     old end to P, is written with zeros: a full disk stops the call here, before a
//     byte of the picture has moved. Then the progress record says "prepared".
//  4. The rest of the file moves forward in chunks from its end backwards. A chunk
//     whose destination overlaps its own source is first copied to one of two backup
//     slots (chunk k to slot k % 2); then the progress record names the chunk; then the
//     chunk is written at its destination. A repair redoes the named chunk from its
//     backup (or from its source, when that cannot have been touched) and goes on
//     below it, where every source is still intact.
//  5. The new segment is written at its place, the file is cut to its new length (one
//     atomic call that also drops the journal), and the SOI is written back.
//
// Before step 4 the repair undoes (cuts the file back to its old length, writes the
// SOI back); from step 4 on it finishes. The writer runs the repair's own code, so one
// road is tested for both. Progress records alternate between two places with a
// sequence number, so that a write of one cut short (which a failing device can do,
// not a kill) leaves the previous one standing.
//
// Nothing is flushed to the device: a killed process loses nothing it wrote (the page
// cache holds it), but the order in which writes reach the disk before a power loss
// is not promised, so a power loss in the middle of a move is not covered.
#include "exif/InPlaceMove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exif/FileIo.h"
#include "exif/FileLock.h"
#include "exif/SegmentReader.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerSOI = 0xD8;
// 0xFF 0x00 is a zero byte of entropy-coded data escaped (T.81 B.1.1.5), never a
// marker, so no JPEG stream begins with it.
constexpr uint8_t kMarkCode = 0x00;
constexpr uint8_t kSoi[2] = {kMarkerPrefix, kMarkerSOI};
constexpr uint8_t kMark[2] = {kMarkerPrefix, kMarkCode};

constexpr int64_t kPage = 4096;
// The largest segment: marker, code, a 16-bit length counting itself.
constexpr uint32_t kMaxSegment = 2 + 65535;
// The one buffer of a move. Large, because a move walks the file backwards, where the
// kernel's readahead does not follow: a cold 19.4 MB file moved in 4 KiB pieces took
// 287-339 ms here, in 64 KiB pieces 52 ms, in 256 KiB 25-34 ms, in 1 MiB no less
// (31-33 ms), and warm the larger buffer no longer fits the cache (4.9 against 4.7-7.3 ms).
// Asking for the next chunks ahead of time brings 256 KiB down to 17-21 ms cold.
constexpr uint32_t kMaxChunk = 256u << 10;
uint32_t s_Chunk = kMaxChunk;

// The journal from P: H, then the two progress records, in the first page; the new
// segment from the second page; then the two backup slots.
constexpr uint32_t kRecordBytes = 64;
constexpr int64_t kHeaderAt = 0;
constexpr int64_t kProgressAt[2] = {64, 128};
constexpr int64_t kSegmentAt = kPage;
constexpr uint8_t kHeaderMagic[8] = {'Z', 'e', 'l', 't', 'M', 'o', 'v', 'e'};
constexpr uint8_t kProgressMagic[8] = {'Z', 'e', 'l', 't', 'S', 't', 'e', 'p'};

enum Phase : uint32_t { kPrepared = 1, kMoving = 2, kTailMoved = 3 };

int64_t RoundUp(int64_t x) { return (x + kPage - 1) / kPage * kPage; }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint32_t(p[i]);
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint64_t(p[i]);
  return v;
}

// FNV-1a over a record's first 56 bytes, stored in its last 8: photo bytes that
// happen to begin with the magic do not pass for a record.
uint64_t Checksum(const uint8_t* p) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < kRecordBytes - 8; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// What H records, and the layout that follows from it.
struct Move {
  int64_t size = 0;  // the file's length before the move
  uint32_t start = 0;
  uint32_t oldLength = 0;
  uint32_t newLength = 0;
  uint32_t chunk = 0;
  uint64_t id = 0;  // H's checksum, which every progress record repeats

  int64_t Delta() const { return int64_t{newLength} - oldLength; }
  int64_t Tail() const { return int64_t{start} + oldLength; }
  int64_t Journal() const { return RoundUp(size + Delta()); }
  int64_t Slot(int64_t k) const {
    return Journal() + kSegmentAt + RoundUp(newLength) + (k % 2) * RoundUp(chunk);
  }
  int64_t Chunks() const { return (size - Tail() + chunk - 1) / chunk; }
  // Chunk k, counted from the end of the file: [*pos, *pos + *len).
  void ChunkAt(int64_t k, int64_t* pos, uint32_t* len) const {
    int64_t end = size - k * int64_t{chunk};
    *pos = end - Tail() > chunk ? end - chunk : Tail();
    *len = uint32_t(end - *pos);
  }
  // A chunk whose destination overlaps its source needs its backup.
  bool NeedsBackup(uint32_t len) const { return Delta() < int64_t{len}; }
};

// How far beyond P a journal can reach: where a repair looks for H.
constexpr int64_t kMaxJournal =
    kSegmentAt + (kMaxSegment + kPage - 1) / kPage * kPage + 2 * int64_t{kMaxChunk};

void EncodeHeader(Move& m, uint8_t* h) {
  std::memset(h, 0, kRecordBytes);
  std::memcpy(h, kHeaderMagic, 8);
  PutU64(h + 8, uint64_t(m.size));
  PutU32(h + 16, m.start);
  PutU32(h + 20, m.oldLength);
  PutU32(h + 24, m.newLength);
  PutU32(h + 28, m.chunk);
  m.id = Checksum(h);
  PutU64(h + kRecordBytes - 8, m.id);
}

// A header found at page offset `at` of a file `fileLength` long, taken only when all
// of it agrees with where it stands.
bool DecodeHeader(const uint8_t* h, int64_t at, int64_t fileLength, Move* m) {
  if (std::memcmp(h, kHeaderMagic, 8) != 0 || GetU64(h + kRecordBytes - 8) != Checksum(h)) {
    return false;
  }
  for (uint32_t i = 32; i < kRecordBytes - 8; ++i) {
    if (h[i] != 0) return false;
  }
  uint64_t size = GetU64(h + 8);
  m->start = GetU32(h + 16);
  m->oldLength = GetU32(h + 20);
  m->newLength = GetU32(h + 24);
  m->chunk = GetU32(h + 28);
  m->id = Checksum(h);
  if (size > uint64_t(INT64_MAX / 2) || m->start < 2 || m->newLength < m->oldLength ||
      m->newLength > kMaxSegment || m->chunk == 0 || m->chunk > kMaxChunk ||
      m->start + uint64_t{m->oldLength} > size) {
    return false;
  }
  m->size = int64_t(size);
  return m->Journal() == at && fileLength >= at + kRecordBytes &&
         fileLength <= m->Slot(1) + RoundUp(m->chunk);
}

struct Progress {
  uint64_t seq = 0;  // 0: none recorded
  uint32_t phase = 0;
  uint32_t k = 0;
};

bool WriteProgress(int fd, const Move& m, Progress* p, uint32_t phase, uint32_t k) {
  uint8_t r[kRecordBytes] = {};
  std::memcpy(r, kProgressMagic, 8);
  PutU64(r + 8, m.id);
  PutU64(r + 16, p->seq + 1);
  PutU32(r + 24, phase);
  PutU32(r + 28, k);
  PutU64(r + kRecordBytes - 8, Checksum(r));
  if (!PWriteAll(fd, r, kRecordBytes, m.Journal() + kProgressAt[(p->seq + 1) % 2])) return false;
  p->seq += 1;
  p->phase = phase;
  p->k = k;
  return true;
}

// The newer of the two progress records that belong to this move. False on a read
// error; a record not (yet) written leaves seq at 0.
bool ReadProgress(int fd, const Move& m, int64_t fileLength, Progress* p) {
  *p = Progress();
  for (int64_t place : kProgressAt) {
    int64_t at = m.Journal() + place;
    if (at + kRecordBytes > fileLength) continue;
    uint8_t r[kRecordBytes];
    if (!PReadAll(fd, r, kRecordBytes, at)) return false;
    if (std::memcmp(r, kProgressMagic, 8) != 0 || GetU64(r + kRecordBytes - 8) != Checksum(r) ||
        GetU64(r + 8) != m.id) {
      continue;
    }
    uint64_t seq = GetU64(r + 16);
    uint32_t phase = GetU32(r + 24);
    uint32_t k = GetU32(r + 28);
    if (phase < kPrepared || phase > kTailMoved || (phase == kMoving && k >= m.Chunks())) continue;
    if (seq > p->seq) *p = Progress{seq, phase, k};
  }
  return true;
}

bool Truncate(int fd, int64_t length) {
  int r;
  do {
    r = Io().ftruncate(fd, off_t(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Undoes a move that moved nothing yet: the journal and the room go, the SOI comes back.
bool Undo(int fd, const Move& m) { return Truncate(fd, m.size) && PWriteAll(fd, kSoi, 2, 0); }

// Finishes a move from chunk `k` on; `resume` when chunk k was recorded as under way
// (so its backup, not its source, holds its bytes). `segment` is the new segment, or
// null to take it from the journal. `cut` tells whether the file reached its new length.
bool Finish(int fd, const Move& m, Progress* p, int64_t k, bool resume, const uint8_t* segment,
            uint8_t* buf, bool* cut) {
  const int64_t chunks = m.Chunks();
  for (int64_t i = k; i < chunks; ++i) {
    int64_t pos;
    uint32_t len;
    m.ChunkAt(i, &pos, &len);
    // Reads walking backwards get no readahead: ask for the next two chunks below while
    // this one is copied (pages already cached cost the kernel a lookup).
    int64_t ahead = pos - 2 * int64_t{m.chunk} > m.Tail() ? pos - 2 * int64_t{m.chunk} : m.Tail();
    if (ahead < pos) posix_fadvise(fd, off_t(ahead), off_t(pos - ahead), POSIX_FADV_WILLNEED);
    if (resume && i == k) {
      if (!PReadAll(fd, buf, len, m.NeedsBackup(len) ? m.Slot(i) : pos)) return false;
    } else {
      if (!PReadAll(fd, buf, len, pos)) return false;
      if (m.NeedsBackup(len) && !PWriteAll(fd, buf, len, m.Slot(i))) return false;
      if (!WriteProgress(fd, m, p, kMoving, uint32_t(i))) return false;
    }
    if (!PWriteAll(fd, buf, len, pos + m.Delta())) return false;
  }
  if (p->phase != kTailMoved && !WriteProgress(fd, m, p, kTailMoved, 0)) return false;
  if (segment != nullptr) {
    if (!PWriteAll(fd, segment, m.newLength, m.start)) return false;
  } else {
    for (uint32_t done = 0; done < m.newLength;) {
      uint32_t n = m.newLength - done < m.chunk ? m.newLength - done : m.chunk;
      if (!PReadAll(fd, buf, n, m.Journal() + kSegmentAt + done) ||
          !PWriteAll(fd, buf, n, int64_t{m.start} + done)) {
        return false;
      }
      done += n;
    }
  }
  if (!Truncate(fd, m.size + m.Delta())) return false;
  *cut = true;
  return PWriteAll(fd, kSoi, 2, 0);
}

// Whether the file, read from offset 2 as if its SOI stood there, walks to a start of
// scan: what a photo looks like with only its SOI marked, before a journal was begun
// or after it was dropped. The walk's 65 segments, and the one a rotation inserted.
bool WalksToScan(int fd) { return WalksToStartOfScan(fd, 2, 66); }

enum class Outcome { kIntact, kUndone, kFinished, kUnmarked, kNotOurs, kFailed };

// The journal's header: found when exactly one page offset in reach of the file's end
// holds a header that agrees with its place.
enum class Found { kHeader, kNone, kFailed };
Found FindHeader(int fd, int64_t fileLength, uint8_t* buf, uint32_t bufSize, Move* m) {
  if (bufSize < kPage) return Found::kFailed;
  if (fileLength < kRecordBytes) return Found::kNone;
  int64_t lowest = fileLength - kMaxJournal > 0 ? RoundUp(fileLength - kMaxJournal) : 0;
  int64_t top = (fileLength - kRecordBytes) / kPage * kPage;  // the last place H fits
  int found = 0;
  // Pieces of whole pages from the end down, so that no header straddles two.
  const int64_t piece = bufSize / kPage * kPage;
  for (int64_t end = top + kPage; end > lowest;) {
    int64_t from = end - piece > lowest ? end - piece : lowest;
    int64_t n = (end < fileLength ? end : fileLength) - from;
    if (!PReadAll(fd, buf, size_t(n), from)) return Found::kFailed;
    for (int64_t at = from; at + kRecordBytes <= from + n; at += kPage) {
      Move candidate;
      if (DecodeHeader(buf + (at - from), at, fileLength, &candidate)) {
        *m = candidate;
        ++found;
      }
    }
    end = from;
  }
  if (found > 1) return Found::kFailed;  // two journals: trust neither
  return found == 1 ? Found::kHeader : Found::kNone;
}

// The repair proper, under the file's write lock, through a descriptor open for writing.
Outcome RepairLocked(int fd, uint8_t* buf, uint32_t bufSize) {
  uint8_t first[2];
  if (!PReadAll(fd, first, 2, 0)) return Outcome::kFailed;
  if (std::memcmp(first, kSoi, 2) == 0) return Outcome::kIntact;
  if (!IsInterruptedReplacement(first)) return Outcome::kNotOurs;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::kFailed;
  const int64_t length = st.st_size;

  Move m;
  switch (FindHeader(fd, length, buf, bufSize, &m)) {
    case Found::kFailed:
      return Outcome::kFailed;
    case Found::kNone:
      // Marked before the journal began, or after it was dropped: the file is whole,
      // old or new; only its SOI is missing. Anything else is not ours to touch.
      if (!WalksToScan(fd)) return Outcome::kNotOurs;
      return PWriteAll(fd, kSoi, 2, 0) ? Outcome::kUnmarked : Outcome::kFailed;
    case Found::kHeader:
      break;
  }
  if (m.chunk > bufSize) return Outcome::kFailed;
  Progress p;
  if (!ReadProgress(fd, m, length, &p)) return Outcome::kFailed;
  if (p.seq == 0 || p.phase == kPrepared) {
    return Undo(fd, m) ? Outcome::kUndone : Outcome::kFailed;
  }
  bool cut = false;
  int64_t k = p.phase == kMoving ? int64_t{p.k} : m.Chunks();
  return Finish(fd, m, &p, k, p.phase == kMoving, nullptr, buf, &cut) ? Outcome::kFinished
                                                                      : Outcome::kFailed;
}

// A descriptor through which the repair may write: the caller's own when it is open for
// reading and writing without O_APPEND (under which pwrite appends, whatever the
// offset), else -1.
bool Writable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

// The same file opened again for writing, through the descriptor's own link, so that a
// renamed or unlinked path does not matter; the file's permissions decide, as they
// would for an open by path.
int ReopenForWriting(int fd) {
  char link[32];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  int w;
  do {
    w = open(link, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (w == -1 && errno == EINTR);
  if (w == -1) return -1;
  struct stat a, b;
  if (fstat(fd, &a) != 0 || fstat(w, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    close(w);
    return -1;
  }
  return w;
}

// A reader that may not write can still wait for a live writer to finish: its
// whole-file write lock holds a read lock off.
void WaitForWriter(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLKW, &lock);
  } while (r == -1 && errno == EINTR);
  if (r == 0) {
    lock.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &lock);
  }
}

}  // namespace

void SetInPlaceChunkForTest(uint32_t bytes) {
  s_Chunk = bytes == 0 || bytes > kMaxChunk ? kMaxChunk : bytes;
}

bool IsInterruptedReplacement(const uint8_t first[2]) {
  return first[0] == kMark[0] && first[1] == kMark[1];
}

bool ReplaceSegmentInPlace(int fd, const SegmentReplacement& r) {
  if (r.newLength < r.oldLength || r.newLength > kMaxSegment || r.start < 2 ||
      r.fileSize < 2 || int64_t{r.start} + r.oldLength > r.fileSize ||
      (r.newLength > 0 && r.segment == nullptr)) {
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != r.fileSize) return false;
  uint8_t first[2];
  if (!PReadAll(fd, first, 2, 0) || std::memcmp(first, kSoi, 2) != 0) return false;

  Move m;
  m.size = r.fileSize;
  m.start = r.start;
  m.oldLength = r.oldLength;
  m.newLength = r.newLength;
  m.chunk = s_Chunk;
  // At least a page, which the repair's search for the journal reads at a time.
  const uint32_t bufSize = m.chunk > kPage ? m.chunk : uint32_t(kPage);
  uint8_t* buf = static_cast<uint8_t*>(Malloc(bufSize));
  if (buf == nullptr) return false;

  bool done = false;
  if (!PWriteAll(fd, kMark, 2, 0)) {
    // Two bytes in one page: nothing, or one byte, was written.
    PWriteAll(fd, kSoi, 2, 0);
    Free(buf);
    return false;
  }
  uint8_t header[kRecordBytes];
  EncodeHeader(m, header);
  Progress p;
  bool prepared = PWriteAll(fd, header, kRecordBytes, m.Journal() + kHeaderAt) &&
                  PWriteAll(fd, r.segment, r.newLength, m.Journal() + kSegmentAt);
  // The room: from the old end to the journal, written, so that it is really taken.
  std::memset(buf, 0, m.chunk);
  for (int64_t at = m.size; prepared && at < m.Journal(); at += m.chunk) {
    int64_t n = m.Journal() - at < m.chunk ? m.Journal() - at : m.chunk;
    prepared = PWriteAll(fd, buf, size_t(n), at);
  }
  prepared = prepared && WriteProgress(fd, m, &p, kPrepared, 0);
  if (!prepared) {
    // Nothing of the picture moved: cut back and unmark. Should even that fail, the
    // mark stays and the next open puts the file right.
    if (!Undo(fd, m)) Undo(fd, m);
    Free(buf);
    return false;
  }

  bool cut = false;
  done = Finish(fd, m, &p, 0, false, r.segment, buf, &cut);
  // A failure part-way: the repair, from what the file records, finishes the move (or
  // undoes it, when the failure kept the first chunk from being recorded). Twice, for a
  // failure that passes. Where neither works (a device that fails every write, or a
  // copy-on-write file system out of space), the record stays for the next open.
  for (int attempt = 0; !done && attempt < 2; ++attempt) {
    Outcome o = RepairLocked(fd, buf, bufSize);
    if (o == Outcome::kFinished) done = true;
    if (o == Outcome::kUndone) break;
    if (o == Outcome::kUnmarked || o == Outcome::kIntact) {
      done = cut;  // the journal was dropped when the file was cut to its new length
      break;
    }
  }
  Free(buf);
  return done;
}

Repair RepairInterruptedReplacement(int fd) {
  int own = -1;
  int w = fd;
  if (!Writable(fd)) {
    own = ReopenForWriting(fd);
    if (own == -1) {
      // Not ours to repair; a live writer may still be at work, and finish.
      WaitForWriter(fd);
      uint8_t first[2];
      if (PReadAll(fd, first, 2, 0) && std::memcmp(first, kSoi, 2) == 0) return Repair::kDone;
      return IsInterruptedReplacement(first) ? Repair::kFailed : Repair::kNotOurs;
    }
    w = own;
  }
  Repair result = Repair::kFailed;
  uint8_t* buf = static_cast<uint8_t*>(Malloc(kMaxChunk));
  if (buf != nullptr) {
    FileWriteLock lock(w);
    if (lock.Held()) {
      // Under the lock the mark may be gone: the writer it belonged to was alive, and
      // has finished, or another open repaired the file.
      switch (RepairLocked(w, buf, kMaxChunk)) {
        case Outcome::kIntact:
        case Outcome::kUndone:
        case Outcome::kFinished:
        case Outcome::kUnmarked:
          result = Repair::kDone;
          break;
        case Outcome::kNotOurs:
          result = Repair::kNotOurs;
          break;
        case Outcome::kFailed:
          break;
      }
    }
    Free(buf);
  }
  if (own != -1) close(own);
  return result;
}

}  // namespace zelt
