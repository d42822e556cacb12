// Replacing one segment of a photo in place so that the death of the process, or a power
// loss, at any moment leaves a file that the next read-write open puts right: the old
// photo or the new one, byte for byte, never a mix.
//
// What the device is taken to promise (and nothing more): data written to a file and
// then flushed with fdatasync is on the device when the call returns, with the file's
// length; writes not yet flushed may reach it in any order, any subset of them, and a
// write may be torn at any 512- or 4096-byte sector boundary (the sectors either side
// old or new, each whole). A write inside one sector is never torn.
//
// The move is journaled in the file itself, beyond its end, where no reader of the
// photo looks, and announced at its start, where every reader looks first. A flush
// separates each step from the next:
//
//  1. Room is taken beyond the end (fallocate, the length kept), so that a full disk
//     fails the call before it changes a byte. The SOI is overwritten with kMark. Flush.
//  2. The journal header H goes to P, the first page boundary at or beyond the file's
//     new end: 64 bytes inside one sector, never torn. Flush. Whatever lies beyond the
//     old end is written after H is on the device: a repair that finds no H knows that
//     nothing else was, and only unmarks.
//  3. The new segment is kept in the journal. Then the rest of the file moves forward in
//     batches of 4 MiB, from the end backwards; for each batch: its copy goes to one of
//     two slots (batch k to slot k % 2), a progress record names it with a hash of the
//     batch, of the batch before and of the copy, flush, and the batch is written at its
//     destination from memory. The copy is not the batch: a sector of the destination
//     is either old or new after a power loss, and a byte at x stands at x while its
//     sector is old, at x + shift once the sector of x + shift is new; only the bytes
//     within the shift of a sector's end can be lost, so the copy holds those, a hash of
//     each sector as it stood (old from new), and for the last batch its first bytes,
//     which the new segment covers. A 12-byte shift copies about 4% of a batch. One flush
//     per batch: a record that reached the device before its copy did fails the copy's
//     hash and the one before it stands (its copy is in the other slot, untouched); the
//     destination of the batch before, which the record's flush may not have covered if
//     the record landed early, is checked against its hash and put back together again.
//  4. Flush; the new segment is written at its place. Flush. The file is cut to its new
//     length, which drops the journal. Flush. The SOI is written back. Flush.
//
// Until a batch is recorded with its copy whole, the repair undoes (cuts the file back
// to its old length, flush, writes the SOI back); from then on it finishes. The writer
// runs the repair's own code after a failure, so one road is tested for both. A write of
// a batch cut short (a failing device, not a kill, which stops between pages) leaves a
// sector half new, which the copy cannot put back: the writer writes the batch again from
// memory at once; a process that died right after such a write leaves a file the repair
// refuses.
//
// A 20 MB photo takes 2 + 5 + 4 flushes and writes about 21 MB; the room beyond the
// file's new end is the two copies (a few hundred KiB for a small shift, 8 MiB at most)
// and the new segment (at most 64 KiB). Where the file system has not that room, batches
// of 256 KiB (more flushes); where it has not even that, the call fails with the file
// untouched.

#include "write/InPlaceMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "exif/FileIo.h"
#include "exif/SegmentReader.h"
#include "support/Alloc.h"
#include "write/FileLock.h"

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
// The smallest unit a device writes whole.
constexpr int64_t kSector = 512;
// The largest segment: marker, code, a 16-bit length counting itself.
constexpr uint32_t kMaxSegment = 2 + 65535;
// The buffer of the search for the journal, of hashing ranges and of the segment's copy.
constexpr uint32_t kBuffer = 256u << 10;
// A batch costs one flush: 4 MiB keeps a 20 MB photo at five. The smaller one is for a
// file system without room for two large slots.
constexpr uint32_t kBatch = 4u << 20;
constexpr uint32_t kSmallBatch = 256u << 10;
uint32_t s_Batch = kBatch;
// How long a repair waits for a live writer's lock before it reports the file marked.
constexpr int kRepairWaitMs = 2000;

// The journal from P: H, then the two progress records, in the first sector; the new
// segment from the second page; then the two slots.
constexpr uint32_t kRecordBytes = 64;
constexpr int64_t kProgressAt[2] = {64, 128};
constexpr int64_t kSegmentAt = kPage;
constexpr uint8_t kHeaderMagic[8] = {'Z', 'e', 'l', 't', 'M', 'o', 'v', '2'};
constexpr uint8_t kProgressMagic[8] = {'Z', 'e', 'l', 't', 'S', 't', 'p', '2'};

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

// A 64-bit hash of a batch, fed in pieces of any size: it tells a slot or a destination
// that reached the device whole from one that did not. Four lanes of 8-byte words, so
// that hashing keeps up with copying (a byte at a time would cost more than the move).
class Hash {
 public:
  void Update(const uint8_t* p, size_t n) {
    total_ += n;
    if (carried_ > 0) {
      size_t take = n < 32 - carried_ ? n : 32 - carried_;
      std::memcpy(carry_ + carried_, p, take);
      carried_ += take;
      p += take;
      n -= take;
      if (carried_ < 32) return;
      Stripe(carry_);
      carried_ = 0;
    }
    for (; n >= 32; p += 32, n -= 32) Stripe(p);
    std::memcpy(carry_, p, n);
    carried_ = n;
  }
  uint64_t Digest() const {
    uint64_t h = Rotl(v_[0], 1) + Rotl(v_[1], 7) + Rotl(v_[2], 12) + Rotl(v_[3], 18);
    for (uint64_t v : v_) h = (h ^ Round(0, v)) * kP1 + kP4;
    h += total_;
    for (size_t i = 0; i < carried_; ++i) h = Rotl(h ^ (carry_[i] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
  }

 private:
  static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full,
                            kP3 = 0x165667B19E3779F9ull, kP4 = 0x85EBCA77C2B2AE63ull,
                            kP5 = 0x27D4EB2F165667C5ull;
  static uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t Round(uint64_t acc, uint64_t in) { return Rotl(acc + in * kP2, 31) * kP1; }
  void Stripe(const uint8_t* p) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t w;
      std::memcpy(&w, p + 8 * lane, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);  // the same hash on either byte order
#endif
      v_[lane] = Round(v_[lane], w);
    }
  }
  uint64_t v_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  uint8_t carry_[32] = {};
  size_t carried_ = 0;
  uint64_t total_ = 0;
};

uint64_t HashOf(const uint8_t* p, size_t n) {
  Hash h;
  h.Update(p, n);
  return h.Digest();
}

// What H records, and the layout that follows from it.
struct Move {
  int64_t size = 0;  // the file's length before the move
  uint32_t start = 0;
  uint32_t oldLength = 0;
  uint32_t newLength = 0;
  uint32_t chunk = 0;  // bytes per batch
  uint64_t segmentHash = 0;
  uint64_t id = 0;  // H's checksum, which every progress record repeats

  int64_t Delta() const { return int64_t{newLength} - oldLength; }
  int64_t Tail() const { return int64_t{start} + oldLength; }
  int64_t TailBytes() const { return size - Tail(); }
  int64_t Journal() const { return RoundUp(size + Delta()); }
  // A segment of the same length moves nothing.
  int64_t Chunks() const { return Delta() == 0 ? 0 : (TailBytes() + chunk - 1) / chunk; }
  // A batch's copy: a hash per sector of its destination, and at most the bytes within
  // the shift of each sector's end (all of them once the shift reaches a sector).
  int64_t SlotBytes() const {
    const int64_t most = TailBytes() < chunk ? TailBytes() : chunk;
    const int64_t sectors = most / kSector + 3;
    const int64_t perSector = Delta() < kSector ? Delta() : kSector;
    const int64_t backup = sectors * perSector < most ? sectors * perSector : most;
    const int64_t head = Delta() < most ? Delta() : most;
    return RoundUp(sectors * 8 + head + backup);
  }
  int64_t Slot(int64_t k) const {
    return Journal() + kSegmentAt + RoundUp(newLength) + (k % 2) * SlotBytes();
  }
  int64_t End() const { return Slot(0) + (Chunks() < 2 ? Chunks() : 2) * SlotBytes(); }
  // Batch k, counted from the end of the file: [*pos, *pos + *len).
  void ChunkAt(int64_t k, int64_t* pos, uint32_t* len) const {
    int64_t end = size - k * int64_t{chunk};
    *pos = end - Tail() > chunk ? end - chunk : Tail();
    *len = uint32_t(end - *pos);
  }
};

// How far beyond P a journal can reach: where a repair looks for H.
constexpr int64_t kMaxJournal =
    kSegmentAt + (kMaxSegment + kPage - 1) / kPage * kPage +
    2 * ((int64_t{kBatch} / kSector + 3) * 8 + int64_t{kBatch} + kPage);

// A batch, and what its copy holds. Its destination [pos + d, pos + len + d) spans the
// sectors [a, e); a power loss can leave each of them old or new, whole. A byte of the
// batch at x stands at x while its sector is old, and at x + d once the sector of x + d
// is new; it is lost only when the sector of x is new and that of x + d old, which
// needs them apart: the bytes within d of a sector's end. Those are copied, with a hash
// of each sector as it stands before, which tells old from new. The batch's first d bytes
// are not written over by its own destination, but the last batch's are, by the new
// segment, which follows before a flush: they are copied too (`head`).
struct Batch {
  int64_t pos = 0;
  uint32_t len = 0;
  int64_t d = 0;
  int64_t a = 0, e = 0;  // the destination's sectors
  int64_t lo = 0;        // the window read around them: [lo, e)
  int64_t sectors = 0;
  int64_t head = 0;      // of the first bytes, those copied
  int64_t backup = 0;    // bytes copied near sector ends

  // The bytes of the sector at s that are copied: [*from, *to).
  void Copied(int64_t s, int64_t* from, int64_t* to) const {
    int64_t f = s + kSector - d;
    if (f < s) f = s;
    if (f < pos + d) f = pos + d;
    int64_t t = s + kSector < pos + len ? s + kSector : pos + len;
    *from = f;
    *to = t > f ? t : f;
  }
  int64_t Used() const { return sectors * 8 + head + backup; }
  int64_t Window() const { return e - lo; }
};

Batch PlanBatch(const Move& m, int64_t k) {
  Batch b;
  m.ChunkAt(k, &b.pos, &b.len);
  b.d = m.Delta();
  b.a = (b.pos + b.d) / kSector * kSector;
  b.e = (b.pos + b.len + b.d + kSector - 1) / kSector * kSector;
  b.lo = b.pos < b.a ? b.pos : b.a;
  b.sectors = (b.e - b.a) / kSector;
  if (b.pos == m.Tail()) b.head = b.d < b.len ? b.d : b.len;
  for (int64_t s = b.a; s < b.e; s += kSector) {
    int64_t f, t;
    b.Copied(s, &f, &t);
    b.backup += t - f;
  }
  return b;
}

// The buffers of a move's batches, sized from its header.
struct Buffers {
  uint8_t* window = nullptr;  // a batch and the sectors around its destination
  uint8_t* slot = nullptr;    // a batch's copy
  uint8_t* bytes = nullptr;   // a batch put back together (repair only)
  uint8_t* old = nullptr;     // per sector: still old (repair only)
  uint64_t id = 0;            // the move they were taken for
  bool Get(const Move& m, bool repair) {
    if (id == m.id && window != nullptr && (!repair || bytes != nullptr)) return true;
    Free(window);
    Free(slot);
    Free(bytes);
    Free(old);
    window = slot = bytes = old = nullptr;
    id = m.id;
    const int64_t most = m.TailBytes() < m.chunk ? m.TailBytes() : m.chunk;
    window = static_cast<uint8_t*>(Malloc(size_t(most + m.Delta() + 2 * kSector)));
    slot = static_cast<uint8_t*>(Malloc(size_t(m.SlotBytes())));
    if (repair) {
      bytes = static_cast<uint8_t*>(Malloc(size_t(most)));
      old = static_cast<uint8_t*>(Malloc(size_t(most / kSector + 3)));
    }
    return window != nullptr && slot != nullptr && (!repair || (bytes != nullptr && old != nullptr));
  }
  ~Buffers() {
    Free(window);
    Free(slot);
    Free(bytes);
    Free(old);
  }
};

// The batch sizes this library writes: a journal with any other is not its own.
bool WriterBatch(uint32_t chunk) { return chunk == kBatch || chunk == kSmallBatch || chunk == s_Batch; }

void EncodeHeader(Move& m, uint8_t* h) {
  std::memset(h, 0, kRecordBytes);
  std::memcpy(h, kHeaderMagic, 8);
  PutU64(h + 8, uint64_t(m.size));
  PutU32(h + 16, m.start);
  PutU32(h + 20, m.oldLength);
  PutU32(h + 24, m.newLength);
  PutU32(h + 28, m.chunk);
  PutU64(h + 32, m.segmentHash);
  m.id = Checksum(h);
  PutU64(h + kRecordBytes - 8, m.id);
}

// A header found at page offset `at` of a file `fileLength` long, taken only when all
// of it agrees with where it stands and with what the writer writes.
bool DecodeHeader(const uint8_t* h, int64_t at, int64_t fileLength, Move* m) {
  if (std::memcmp(h, kHeaderMagic, 8) != 0 || GetU64(h + kRecordBytes - 8) != Checksum(h)) {
    return false;
  }
  for (uint32_t i = 40; i < kRecordBytes - 8; ++i) {
    if (h[i] != 0) return false;
  }
  uint64_t size = GetU64(h + 8);
  m->start = GetU32(h + 16);
  m->oldLength = GetU32(h + 20);
  m->newLength = GetU32(h + 24);
  m->chunk = GetU32(h + 28);
  m->segmentHash = GetU64(h + 32);
  m->id = Checksum(h);
  if (size > uint64_t(fileLength) || m->start < 2 || m->newLength < m->oldLength ||
      m->newLength > kMaxSegment || !WriterBatch(m->chunk) ||
      m->start + uint64_t{m->oldLength} > size) {
    return false;
  }
  m->size = int64_t(size);
  return m->Journal() == at && fileLength >= at + kRecordBytes && fileLength <= m->End();
}

struct Progress {
  uint64_t seq = 0;  // 0: none recorded
  uint32_t k = 0;
  uint64_t hashK = 0;     // batch k's bytes, as its slot holds them
  uint64_t hashPrev = 0;  // batch k - 1's, as its destination holds them
  uint64_t hashSlot = 0;  // batch k's copy
};

bool Flush(int fd) {
  int r;
  do {
    r = Io().fdatasync(fd);
  } while (r != 0 && errno == EINTR);
  // A file system that keeps nothing to flush says so with EINVAL.
  return r == 0 || errno == EINVAL;
}

bool WriteProgress(int fd, const Move& m, Progress* p, uint32_t k, uint64_t hashK,
                   uint64_t hashPrev, uint64_t hashSlot) {
  uint8_t r[kRecordBytes] = {};
  std::memcpy(r, kProgressMagic, 8);
  PutU64(r + 8, m.id);
  PutU64(r + 16, p->seq + 1);
  PutU32(r + 28, k);
  PutU64(r + 32, hashK);
  PutU64(r + 40, hashPrev);
  PutU64(r + 48, hashSlot);
  PutU64(r + kRecordBytes - 8, Checksum(r));
  // Never over the newer record, which stands until this one is flushed.
  if (!PWriteAll(fd, r, kRecordBytes, m.Journal() + kProgressAt[(p->seq + 1) % 2])) return false;
  *p = Progress{p->seq + 1, k, hashK, hashPrev, hashSlot};
  return true;
}

// Copies n bytes from `from` to `to` through buf, first piece first, hashing them into
// `h` when given. Not for an overlap where `to` lies above `from`.
bool Copy(int fd, int64_t from, int64_t to, int64_t n, uint8_t* buf, Hash* h) {
  for (int64_t done = 0; done < n;) {
    size_t piece = size_t(n - done < kBuffer ? n - done : kBuffer);
    if (!PReadAll(fd, buf, piece, from + done)) return false;
    if (h != nullptr) h->Update(buf, piece);
    if (!PWriteAll(fd, buf, piece, to + done)) return false;
    done += int64_t(piece);
  }
  return true;
}

// The hash of n bytes at `at`; false on a read error or a range past the end.
bool HashRange(int fd, int64_t at, int64_t n, uint8_t* buf, uint64_t* out) {
  Hash h;
  for (int64_t done = 0; done < n;) {
    size_t piece = size_t(n - done < kBuffer ? n - done : kBuffer);
    if (!PReadAll(fd, buf, piece, at + done)) return false;
    h.Update(buf, piece);
    done += int64_t(piece);
  }
  *out = h.Digest();
  return true;
}

bool RangeHashes(int fd, int64_t at, int64_t n, uint64_t want, uint8_t* buf) {
  uint64_t got;
  return HashRange(fd, at, n, buf, &got) && got == want;
}

// The newest progress record of this move whose copy holds what it says, in `out`
// (seq 0 when there is none), and in `before` the record of the batch before it when
// the other place holds that one, its copy whole too. False on a read error.
bool ReadProgress(int fd, const Move& m, int64_t fileLength, uint8_t* buf, Progress* out,
                  Progress* before) {
  Progress found[2];
  bool whole[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    int64_t at = m.Journal() + kProgressAt[i];
    if (at + kRecordBytes > fileLength) continue;
    uint8_t r[kRecordBytes];
    if (!PReadAll(fd, r, kRecordBytes, at)) return false;
    if (std::memcmp(r, kProgressMagic, 8) != 0 || GetU64(r + kRecordBytes - 8) != Checksum(r) ||
        GetU64(r + 8) != m.id || GetU32(r + 24) != 0) {
      continue;
    }
    Progress p{GetU64(r + 16), GetU32(r + 28), GetU64(r + 32), GetU64(r + 40), GetU64(r + 48)};
    if (p.seq == 0 || p.k >= m.Chunks()) continue;
    const Batch b = PlanBatch(m, p.k);
    if (m.Slot(p.k) + b.Used() > fileLength) continue;
    uint64_t h;
    if (!HashRange(fd, m.Slot(p.k), b.Used(), buf, &h)) return false;
    found[i] = p;
    whole[i] = h == p.hashSlot;
  }
  if (found[1].seq > found[0].seq) {
    std::swap(found[0], found[1]);
    std::swap(whole[0], whole[1]);
  }
  *out = *before = Progress();
  for (int i = 0; i < 2; ++i) {
    if (found[i].seq == 0 || !whole[i]) continue;
    *out = found[i];
    if (i == 0 && whole[1] && found[1].seq + 1 == found[0].seq && found[1].k + 1 == found[0].k) {
      *before = found[1];
    }
    return true;
  }
  return true;
}

// A batch written at its destination from memory, again after a failure: a write cut
// short leaves a sector half new, which the batch's copy cannot put back together, so it
// is not left that way while the bytes are at hand.
bool WriteBatch(int fd, const uint8_t* bytes, uint32_t len, int64_t at) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (PWriteAll(fd, bytes, len, at)) return true;
  }
  return false;
}

// Batch k's bytes put back together from what the file holds around its destination
// and from its copy, into b.bytes; true when they hash to `hashK`.
bool Reassemble(int fd, const Move& m, int64_t k, uint64_t hashK, Buffers& buf) {
  const Batch b = PlanBatch(m, k);
  if (!PReadAll(fd, buf.window, size_t(b.Window()), b.lo) ||
      !PReadAll(fd, buf.slot, size_t(b.Used()), m.Slot(k))) {
    return false;
  }
  for (int64_t i = 0; i < b.sectors; ++i) {
    buf.old[i] = HashOf(buf.window + (b.a + i * kSector - b.lo), kSector) == GetU64(buf.slot + 8 * i);
  }
  const uint8_t* head = buf.slot + 8 * b.sectors;
  const uint8_t* copied = head + b.head;  // the copied bytes of sector `next`
  int64_t next = b.a, from = 0, to = 0;
  b.Copied(next, &from, &to);
  for (int64_t x = b.pos; x < b.pos + b.len; ++x) {
    uint8_t v;
    if (x - b.pos < b.head) {
      v = head[x - b.pos];
    } else if (x < b.pos + b.d || buf.old[(x - b.a) / kSector]) {
      v = buf.window[x - b.lo];
    } else if (!buf.old[(x + b.d - b.a) / kSector]) {
      v = buf.window[x + b.d - b.lo];
    } else {
      // The copied bytes of the sectors below this one come first.
      const int64_t s = b.a + (x - b.a) / kSector * kSector;
      while (next < s) {
        copied += to - from;
        next += kSector;
        b.Copied(next, &from, &to);
      }
      if (x < from || x >= to) return false;
      v = copied[x - from];
    }
    buf.bytes[x - b.pos] = v;
  }
  return HashOf(buf.bytes, b.len) == hashK;
}

bool Truncate(int fd, int64_t length) {
  int r;
  do {
    r = Io().ftruncate(fd, off_t(length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Undoes a move that moved nothing yet: the journal and the room go, the SOI comes back,
// in that order on the device.
bool Undo(int fd, const Move& m) {
  return Truncate(fd, m.size) && Flush(fd) && PWriteAll(fd, kSoi, 2, 0) && Flush(fd);
}

// Batches walk backwards, where readahead does not follow: the batch below is asked for
// while this one is flushed. (All of the rest asked for at once came in no sooner: a
// cold 20 MB photo waited for the whole of it before its first batch.)
void AskAhead(int fd, const Move& m, int64_t k) {
  if (k >= m.Chunks()) return;
  int64_t pos;
  uint32_t len;
  m.ChunkAt(k, &pos, &len);
  posix_fadvise(fd, off_t(pos), off_t(len), POSIX_FADV_WILLNEED);
}

// Moves batches from k on, `prevHash` the hash of batch k - 1's bytes; then writes the
// new segment (`segment`, or null to take it from the journal), cuts the file to its
// new length and unmarks it. `cut` tells whether the journal was dropped.
bool Finish(int fd, const Move& m, Progress* p, int64_t k, uint64_t prevHash,
            const uint8_t* segment, uint8_t* buf, Buffers& batch, bool* cut) {
  const int64_t chunks = m.Chunks();
  if (k < chunks && !batch.Get(m, false)) return false;
  for (int64_t i = k; i < chunks; ++i) {
    const Batch b = PlanBatch(m, i);
    if (!PReadAll(fd, batch.window, size_t(b.Window()), b.lo)) return false;
    AskAhead(fd, m, i + 1);
    const uint8_t* bytes = batch.window + (b.pos - b.lo);
    const uint64_t hashK = HashOf(bytes, b.len);
    uint8_t* q = batch.slot;
    for (int64_t s = b.a; s < b.e; s += kSector, q += 8) {
      PutU64(q, HashOf(batch.window + (s - b.lo), kSector));
    }
    std::memcpy(q, bytes, size_t(b.head));
    q += b.head;
    for (int64_t s = b.a; s < b.e; s += kSector) {
      int64_t f, t;
      b.Copied(s, &f, &t);
      std::memcpy(q, bytes + (f - b.pos), size_t(t - f));
      q += t - f;
    }
    if (!PWriteAll(fd, batch.slot, size_t(b.Used()), m.Slot(i)) ||
        !WriteProgress(fd, m, p, uint32_t(i), hashK, prevHash, HashOf(batch.slot, size_t(b.Used()))) ||
        !Flush(fd) || !WriteBatch(fd, bytes, b.len, b.pos + b.d)) {
      return false;
    }
    prevHash = hashK;
  }
  // The segment goes over the last batch's first bytes and may share a sector with its
  // destination: that batch is on the device first (and with nothing moved, the
  // segment's copy in the journal, which no batch's flush has taken yet).
  if (!Flush(fd)) return false;
  if (segment != nullptr) {
    if (!PWriteAll(fd, segment, m.newLength, m.start)) return false;
  } else if (!Copy(fd, m.Journal() + kSegmentAt, m.start, m.newLength, buf, nullptr)) {
    return false;
  }
  if (!Flush(fd) || !Truncate(fd, m.size + m.Delta())) return false;
  *cut = true;
  return Flush(fd) && PWriteAll(fd, kSoi, 2, 0) && Flush(fd);
}

// Whether the file, read from offset 2 as if its SOI stood there, walks to a start of
// scan: what a photo looks like with only its SOI marked, before a journal was begun
// or after it was dropped. The walk's 65 segments, and the one a rotation inserted.
bool WalksToScan(int fd) { return WalksToStartOfScan(fd, 2, 66); }

// Whether [from, to) has a hole: a photo has none, and a move over one would write out
// every byte of it. The descriptor's file position, shared with the caller's, is put
// back. Where the file system cannot say, the blocks it holds must cover the range.
bool HasHole(int fd, int64_t from, int64_t to, const struct stat& st) {
  if (from >= to) return false;
  off_t saved = lseek(fd, 0, SEEK_CUR);
  off_t hole = lseek(fd, off_t(from), SEEK_HOLE);
  if (saved != -1) lseek(fd, saved, SEEK_SET);
  if (hole != -1) return hole < to;
  return int64_t(st.st_blocks) * 512 < to - from;
}

enum class Outcome { kIntact, kUndone, kFinished, kUnmarked, kNotOurs, kFailed };

// The journal of release 1.0.0, which flushed nothing and moved the file in chunks of
// 256 KiB, each overlapping its source copied whole to one of two slots first. A photo
// whose move 1.0.0 left cut short carries it, and no other program reads that photo:
// its repair is kept, finishing or undoing the move exactly as 1.0.0 did, with the
// flushes of today's repair around the drop of the journal and the unmarking.
namespace v1 {

constexpr uint32_t kChunk = 256u << 10;  // the only size 1.0.0's writer used
constexpr uint8_t kHeaderMagic[8] = {'Z', 'e', 'l', 't', 'M', 'o', 'v', 'e'};
constexpr uint8_t kProgressMagic[8] = {'Z', 'e', 'l', 't', 'S', 't', 'e', 'p'};
enum Phase : uint32_t { kPrepared = 1, kMoving = 2, kTailMoved = 3 };

// H: the magic, then the file's old length, start, old and new lengths and the chunk
// size, zeros, and the checksum that every progress record repeats as the move's id.
struct Move {
  int64_t size = 0;
  uint32_t start = 0;
  uint32_t oldLength = 0;
  uint32_t newLength = 0;
  uint64_t id = 0;

  int64_t Delta() const { return int64_t{newLength} - oldLength; }
  int64_t Tail() const { return int64_t{start} + oldLength; }
  int64_t Journal() const { return RoundUp(size + Delta()); }
  int64_t Slot(int64_t k) const {
    return Journal() + kSegmentAt + RoundUp(newLength) + (k % 2) * int64_t{kChunk};
  }
  int64_t Chunks() const { return (size - Tail() + kChunk - 1) / kChunk; }
  void ChunkAt(int64_t k, int64_t* pos, uint32_t* len) const {
    int64_t end = size - k * int64_t{kChunk};
    *pos = end - Tail() > kChunk ? end - kChunk : Tail();
    *len = uint32_t(end - *pos);
  }
  // 1.0.0 copied a chunk to its slot wherever its destination overlapped its source.
  bool NeedsBackup(uint32_t len) const { return Delta() < int64_t{len}; }
};

// The farthest 1.0.0 wrote beyond P: within today's reach, so one search finds both.
static_assert(kSegmentAt + (kMaxSegment + kPage - 1) / kPage * kPage + 2 * int64_t{kChunk} <=
              kMaxJournal);

// The magic alone at a page boundary in reach of the end: a header of 1.0.0, maybe
// damaged. Its writer wrote H in one piece that a kill cannot tear, so one that does not
// check out is not to be guessed at.
bool IsHeader(const uint8_t* h) { return std::memcmp(h, kHeaderMagic, 8) == 0; }

// Taken only when it is what 1.0.0's writer wrote for a file of this length at `at`.
bool DecodeHeader(const uint8_t* h, int64_t at, int64_t fileLength, Move* m) {
  if (!IsHeader(h) || GetU64(h + kRecordBytes - 8) != Checksum(h)) return false;
  for (uint32_t i = 32; i < kRecordBytes - 8; ++i) {
    if (h[i] != 0) return false;
  }
  const uint64_t size = GetU64(h + 8);
  m->start = GetU32(h + 16);
  m->oldLength = GetU32(h + 20);
  m->newLength = GetU32(h + 24);
  m->id = Checksum(h);
  if (size > uint64_t(fileLength) || m->start < 2 || m->newLength < m->oldLength ||
      m->newLength > kMaxSegment || GetU32(h + 28) != kChunk ||
      m->start + uint64_t{m->oldLength} > size) {
    return false;
  }
  m->size = int64_t(size);
  // The farthest its writer reached: the end of the second slot.
  return m->Journal() == at && fileLength >= at + kRecordBytes &&
         fileLength <= m->Slot(1) + int64_t{kChunk};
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
  *p = Progress{p->seq + 1, phase, k};
  return true;
}

// The newer of the two records of this move; seq 0 when neither is. False on a read error.
bool ReadProgress(int fd, const Move& m, int64_t fileLength, Progress* p) {
  *p = Progress();
  for (int64_t place : kProgressAt) {
    const int64_t at = m.Journal() + place;
    if (at + kRecordBytes > fileLength) continue;
    uint8_t r[kRecordBytes];
    if (!PReadAll(fd, r, kRecordBytes, at)) return false;
    bool zeros = true;
    for (uint32_t i = 32; i < kRecordBytes - 8; ++i) zeros = zeros && r[i] == 0;
    if (!zeros || std::memcmp(r, kProgressMagic, 8) != 0 ||
        GetU64(r + kRecordBytes - 8) != Checksum(r) || GetU64(r + 8) != m.id) {
      continue;
    }
    const uint64_t seq = GetU64(r + 16);
    const uint32_t phase = GetU32(r + 24);
    const uint32_t k = GetU32(r + 28);
    if (phase < kPrepared || phase > kTailMoved || (phase == kMoving && k >= m.Chunks())) continue;
    if (seq > p->seq) *p = Progress{seq, phase, k};
  }
  return true;
}

// 1.0.0's own order: chunk k named before it is written, redone from its slot (or its
// source, which a chunk without a slot cannot have touched) when named last; every
// chunk below it still stands at its source. `buf` holds a chunk.
bool Finish(int fd, const Move& m, Progress* p, uint8_t* buf) {
  const bool resume = p->phase == kMoving;
  const int64_t from = resume ? int64_t{p->k} : p->phase == kTailMoved ? m.Chunks() : 0;
  for (int64_t i = from; i < m.Chunks(); ++i) {
    int64_t pos;
    uint32_t len;
    m.ChunkAt(i, &pos, &len);
    if (resume && i == from) {
      if (!PReadAll(fd, buf, len, m.NeedsBackup(len) ? m.Slot(i) : pos)) return false;
    } else {
      if (!PReadAll(fd, buf, len, pos)) return false;
      if (m.NeedsBackup(len) && !PWriteAll(fd, buf, len, m.Slot(i))) return false;
      if (!WriteProgress(fd, m, p, kMoving, uint32_t(i))) return false;
    }
    if (!PWriteAll(fd, buf, len, pos + m.Delta())) return false;
  }
  if (p->phase != kTailMoved && !WriteProgress(fd, m, p, kTailMoved, 0)) return false;
  for (uint32_t done = 0; done < m.newLength;) {
    const uint32_t n = m.newLength - done < kChunk ? m.newLength - done : kChunk;
    if (!PReadAll(fd, buf, n, m.Journal() + kSegmentAt + done) ||
        !PWriteAll(fd, buf, n, int64_t{m.start} + done)) {
      return false;
    }
    done += n;
  }
  return Flush(fd) && Truncate(fd, m.size + m.Delta()) && Flush(fd) &&
         PWriteAll(fd, kSoi, 2, 0) && Flush(fd);
}

// Under the write lock, through a descriptor open for writing; `length` the file's.
Outcome Repair(int fd, const Move& m, int64_t length, const struct stat& st, uint8_t* buf,
               uint32_t bufSize) {
  if (bufSize < kChunk || HasHole(fd, m.Tail(), m.size, st)) return Outcome::kFailed;
  Progress p;
  if (!ReadProgress(fd, m, length, &p)) return Outcome::kFailed;
  if (p.seq == 0 || p.phase == kPrepared) {
    // Nothing moved yet: 1.0.0 undid, and so does its repair.
    return Truncate(fd, m.size) && Flush(fd) && PWriteAll(fd, kSoi, 2, 0) && Flush(fd)
               ? Outcome::kUndone
               : Outcome::kFailed;
  }
  return Finish(fd, m, &p, buf) ? Outcome::kFinished : Outcome::kFailed;
}

}  // namespace v1

// The journal's header: found when exactly one page offset in reach of the file's end
// holds a header that agrees with its place. A header whose record is whole but which
// this library's writer could not have written (another batch size, lengths beyond the
// file's reach) is foreign: the file is then left as it is. A header of 1.0.0 counts as
// one, in `old`.
enum class Found { kHeader, kV1Header, kNone, kForeign, kFailed };
Found FindHeader(int fd, int64_t fileLength, uint8_t* buf, uint32_t bufSize, Move* m,
                 v1::Move* old, int64_t onlyAt) {
  if (bufSize < kPage) return Found::kFailed;
  if (fileLength < kRecordBytes) return Found::kNone;
  int64_t lowest = fileLength - kMaxJournal > 0 ? RoundUp(fileLength - kMaxJournal) : 0;
  int64_t top = (fileLength - kRecordBytes) / kPage * kPage;  // the last place H fits
  int found = 0, foundV1 = 0;
  bool foreign = false;
  // Pieces of whole pages from the end down, so that no header straddles two.
  const int64_t piece = bufSize / kPage * kPage;
  for (int64_t end = top + kPage; end > lowest;) {
    int64_t from = end - piece > lowest ? end - piece : lowest;
    int64_t n = (end < fileLength ? end : fileLength) - from;
    if (!PReadAll(fd, buf, size_t(n), from)) return Found::kFailed;
    for (int64_t at = from; at + kRecordBytes <= from + n; at += kPage) {
      if (onlyAt >= 0 && at != onlyAt) continue;
      Move candidate;
      const uint8_t* h = buf + (at - from);
      if (DecodeHeader(h, at, fileLength, &candidate)) {
        *m = candidate;
        ++found;
      } else if (std::memcmp(h, kHeaderMagic, 8) == 0 && GetU64(h + kRecordBytes - 8) == Checksum(h)) {
        foreign = true;
      } else if (v1::DecodeHeader(h, at, fileLength, old)) {
        ++foundV1;
      } else if (v1::IsHeader(h)) {
        foreign = true;
      }
    }
    end = from;
  }
  if (found + foundV1 > 1) return Found::kFailed;  // two journals: trust neither
  if (foreign) return Found::kForeign;
  if (foundV1 == 1) return Found::kV1Header;
  return found == 1 ? Found::kHeader : Found::kNone;
}

// The repair proper, under the file's write lock, through a descriptor open for writing.
// `journalAt`: where the caller's own journal begins, the one place then looked at (the
// photo's own bytes may hold something like a header at another page); -1 searches.
Outcome RepairLocked(int fd, uint8_t* buf, uint32_t bufSize, Buffers& batch, int64_t journalAt = -1) {
  uint8_t first[2];
  if (!PReadAll(fd, first, 2, 0)) return Outcome::kFailed;
  if (std::memcmp(first, kSoi, 2) == 0) return Outcome::kIntact;
  if (!IsInterruptedReplacement(first)) return Outcome::kNotOurs;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::kFailed;
  const int64_t length = st.st_size;

  Move m;
  v1::Move old;
  switch (FindHeader(fd, length, buf, bufSize, &m, &old, journalAt)) {
    case Found::kFailed:
      return Outcome::kFailed;
    case Found::kV1Header:
      return v1::Repair(fd, old, length, st, buf, bufSize);
    case Found::kForeign:
      return Outcome::kNotOurs;
    case Found::kNone:
      // Marked before the journal began, or after it was dropped: the file is whole,
      // old or new; only its SOI is missing. Anything else is not ours to touch.
      if (!WalksToScan(fd)) return Outcome::kNotOurs;
      return PWriteAll(fd, kSoi, 2, 0) && Flush(fd) ? Outcome::kUnmarked : Outcome::kFailed;
    case Found::kHeader:
      break;
  }
  if (bufSize < kBuffer || HasHole(fd, m.Tail(), m.size, st)) return Outcome::kFailed;
  const bool segmentKept =
      m.Journal() + kSegmentAt + m.newLength <= length &&
      RangeHashes(fd, m.Journal() + kSegmentAt, m.newLength, m.segmentHash, buf);
  Progress p, before;
  if (!ReadProgress(fd, m, length, buf, &p, &before)) return Outcome::kFailed;
  bool cut = false;
  if (p.seq == 0) {
    // No batch recorded whole, so none was written at its destination: undo, unless
    // there is none to move and the segment's copy is whole, which is then the one
    // thing still to write.
    if (m.Chunks() == 0 && segmentKept) {
      return Finish(fd, m, &p, 0, 0, nullptr, buf, batch, &cut) ? Outcome::kFinished
                                                                 : Outcome::kFailed;
    }
    return Undo(fd, m) ? Outcome::kUndone : Outcome::kFailed;
  }
  // The first batch's flush put the segment's copy on the device: before it, nothing
  // had moved.
  if (!segmentKept) {
    if (p.k != 0) return Outcome::kFailed;
    return Undo(fd, m) ? Outcome::kUndone : Outcome::kFailed;
  }
  if (!batch.Get(m, true)) return Outcome::kFailed;
  if (p.k > 0) {
    // The batch before, where the flush of this one's record may not have taken it.
    const Batch b = PlanBatch(m, p.k - 1);
    if (!RangeHashes(fd, b.pos + b.d, b.len, p.hashPrev, buf)) {
      if (before.seq == 0 || before.hashK != p.hashPrev ||
          !Reassemble(fd, m, p.k - 1, p.hashPrev, batch) ||
          !WriteBatch(fd, batch.bytes, b.len, b.pos + b.d)) {
        return Outcome::kFailed;
      }
    }
  }
  const Batch b = PlanBatch(m, p.k);
  if (!Reassemble(fd, m, p.k, p.hashK, batch) || !WriteBatch(fd, batch.bytes, b.len, b.pos + b.d) ||
      !Flush(fd)) {
    return Outcome::kFailed;
  }
  return Finish(fd, m, &p, int64_t{p.k} + 1, p.hashK, nullptr, buf, batch, &cut)
             ? Outcome::kFinished
             : Outcome::kFailed;
}

// A descriptor through which the repair may write: open for reading and writing
// without O_APPEND (under which pwrite appends, whatever the offset).
bool Writable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

// A reader that may not write can still wait for a live writer to finish: its
// whole-file write lock holds a read lock off. For a bounded time, in steps, so that a
// writer that never lets go does not hold the reader for ever.
bool WaitForWriter(int fd, int waitMs) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  int slept = 0;
  for (int step = 1;; step = step < 32 ? step * 2 : 50) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      lock.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &lock);
      return true;
    }
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return true;  // no locks here
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || slept >= waitMs) return false;
    usleep(useconds_t(step) * 1000);
    slept += step;
  }
}

// What a move would need beyond the file's old end, taken ahead (the file's length
// kept, so that no reader sees a byte of it): the batch size it fits, or 0 where even
// the small one does not.
enum class Room { kTaken, kUnknown, kNone };
Room TakeRoom(int fd, Move* m) {
  for (uint32_t chunk : {s_Batch, kSmallBatch}) {
    if (chunk != s_Batch && chunk >= s_Batch) continue;
    m->chunk = chunk;
    int r;
    do {
      r = Io().fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(m->size), off_t(m->End() - m->size));
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Room::kTaken;
    if (errno != ENOSPC && errno != EDQUOT) {
      // A file system that cannot take room ahead: the zeros written before the move
      // take it.
      m->chunk = s_Batch;
      return Room::kUnknown;
    }
  }
  return Room::kNone;
}

}  // namespace

void SetInPlaceChunkForTest(uint32_t bytes) {
  s_Batch = bytes == 0 || bytes > kBatch ? kBatch : bytes;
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
  m.segmentHash = HashOf(r.segment, r.newLength);
  const Room room = TakeRoom(fd, &m);
  if (room == Room::kNone) return false;
  uint8_t header[kRecordBytes];
  EncodeHeader(m, header);
  // Every buffer the move and its repair after a failure need, before the file changes.
  Buffers batch;
  if (m.Chunks() > 0 && !batch.Get(m, true)) return false;
  uint8_t* buf = static_cast<uint8_t*>(Malloc(kBuffer));
  if (buf == nullptr) return false;

  // The mark on the device before anything beyond the end: a file longer than it was
  // always carries it. The rest is asked for once the mark's page is in, and comes in
  // while the first flushes run.
  const bool marked = PWriteAll(fd, kMark, 2, 0);
  if (marked) AskAhead(fd, m, 0);
  if (!marked || !Flush(fd)) {
    // Two bytes in one sector: nothing, or one byte, was written.
    if (PWriteAll(fd, kSoi, 2, 0)) Flush(fd);
    Free(buf);
    return false;
  }
  bool prepared = PWriteAll(fd, header, kRecordBytes, m.Journal()) && Flush(fd);
  if (prepared && room == Room::kUnknown) {
    // Zeros over the room (not over H's page): a full disk fails here, before the move.
    std::memset(buf, 0, kBuffer);
    auto fill = [&](int64_t from, int64_t to) {
      for (int64_t at = from; at < to; at += kBuffer) {
        if (!PWriteAll(fd, buf, size_t(to - at < kBuffer ? to - at : kBuffer), at)) return false;
      }
      return true;
    };
    prepared = fill(m.size, m.Journal()) && fill(m.Journal() + kPage, m.End());
  }
  prepared = prepared && (r.newLength == 0 ||
                          PWriteAll(fd, r.segment, r.newLength, m.Journal() + kSegmentAt));
  if (!prepared) {
    // Nothing of the picture moved: cut back and unmark. Should even that fail, the
    // mark stays and the next open puts the file right.
    if (!Undo(fd, m)) Undo(fd, m);
    Free(buf);
    return false;
  }

  Progress p;
  bool cut = false;
  bool done = Finish(fd, m, &p, 0, 0, r.segment, buf, batch, &cut);
  // A failure part-way: the repair, from what the file records, finishes the move (or
  // undoes it, when the failure kept the first batch from being recorded). Twice, for a
  // failure that passes. Where neither works (a device that fails every write, or a
  // copy-on-write file system out of space), the record stays for the next open.
  for (int attempt = 0; !done && attempt < 2; ++attempt) {
    Outcome o = RepairLocked(fd, buf, kBuffer, batch, m.Journal());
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
  if (!Writable(fd)) {
    // Never written through: a live writer may still be at work, and finish.
    if (!WaitForWriter(fd, kRepairWaitMs)) return Repair::kFailed;
    uint8_t first[2];
    if (PReadAll(fd, first, 2, 0) && std::memcmp(first, kSoi, 2) == 0) return Repair::kDone;
    return IsInterruptedReplacement(first) ? Repair::kFailed : Repair::kNotOurs;
  }
  Repair result = Repair::kFailed;
  uint8_t* buf = static_cast<uint8_t*>(Malloc(kBuffer));
  if (buf != nullptr) {
    FileWriteLock lock(fd, kRepairWaitMs);
    if (lock.Held()) {
      // Under the lock the mark may be gone: the writer it belonged to was alive, and
      // has finished, or another open repaired the file.
      Buffers batch;
      switch (RepairLocked(fd, buf, kBuffer, batch)) {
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
  return result;
}

}  // namespace zelt
