// The EXIF block reader and the rebuild, on arbitrary blocks.
//
// Input: one control byte, then an APP1 payload the reader takes as a held block.
// Control bit 2: the new block's allocation fails; bits 3 to 5: the orientation less 1.
//
// The new block is checked against one computed here, byte for byte: where IFD0 holds an
// Orientation entry, the same block with IFD0's, IFD1's and the first-read entry set to
// the value; otherwise the old bytes, but the TIFF header's IFD0 offset (and the other
// Orientation entries), then on an even offset IFD0 with the Orientation entry before
// its first higher tag and, where IFD0's next link names a directory that lies in the
// block, that directory's entries copied after it with IFD0's link pointing there. A
// block past what an APP1 segment carries, one whose directories link back to IFD0, one
// whose IFD0 is out of reach once another directory's Orientation entry over its count is
// set, and one whose new form an open would read other tags from (or another orientation)
// are refused, and a refusal changes nothing. After a rebuild the record is the new block's:
// the same lists, the thumbnail's bytes, a read of its own block gives the same record;
// a second rebuild writes the entries alone.
#include <algorithm>
#include <cstring>
#include <new>

#include "FuzzSupport.h"
#include "exif/ExifParser.h"
#include "support/Alloc.h"

using fuzz::Bytes;
using zelt::ArrayT;
using zelt::ExifParser;
using zelt::ExifTag;

namespace {

constexpr uint32_t kTiffHeaderAt = 6;
constexpr uint32_t kEntrySize = 12;
constexpr uint64_t kMaxPayload = 65533;  // what a 16-bit APP1 length can carry

uint32_t Rd16(const uint8_t* p, bool mm) { return mm ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t Rd32(const uint8_t* p, bool mm) {
  return mm ? (uint32_t(Rd16(p, true)) << 16 | Rd16(p + 2, true))
            : (uint32_t(Rd16(p + 2, false)) << 16 | Rd16(p, false));
}
void Wr16(uint8_t* p, uint32_t v, bool mm) {
  p[mm ? 0 : 1] = uint8_t(v >> 8);
  p[mm ? 1 : 0] = uint8_t(v);
}
void Wr32(uint8_t* p, uint32_t v, bool mm) {
  Wr16(p + (mm ? 0 : 2), v >> 16, mm);
  Wr16(p + (mm ? 2 : 0), v, mm);
}
void OrientationEntry(uint8_t* e, int value, bool mm) {
  Wr16(e, 274, mm);
  Wr16(e + 2, 3, mm);
  Wr32(e + 4, 1, mm);
  std::memset(e + 8, 0, 4);
  Wr16(e + 8, uint32_t(value), mm);
}

struct Entry {
  uint16_t tag, type;
  uint32_t count, size;
  Bytes value;  // `size` bytes
  bool operator==(const Entry& o) const {
    return tag == o.tag && type == o.type && count == o.count && size == o.size && value == o.value;
  }
};

std::vector<Entry> Snapshot(const ArrayT<ExifTag>* list) {
  std::vector<Entry> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->count; ++i) {
    const ExifTag& t = list->items[i];
    out.push_back({t.tag, t.type, t.count, t.size, Bytes(t.data, t.data + t.size)});
  }
  return out;
}

// Everything RebuildExif may change, to show that a refusal changed nothing.
struct State {
  const uint8_t* data;
  Bytes block;
  uint32_t thumbOffset, thumbLength, entry, ifd0Entry, ifd1Entry;
  std::vector<Entry> tags, gps;
  bool operator==(const State& o) const {
    return data == o.data && block == o.block && thumbOffset == o.thumbOffset && thumbLength == o.thumbLength &&
           entry == o.entry && ifd0Entry == o.ifd0Entry && ifd1Entry == o.ifd1Entry && tags == o.tags &&
           gps == o.gps;
  }
};

State StateOf(const ExifParser& p) {
  return {p.exifData, Bytes(p.exifData, p.exifData + p.exifSize), p.thumbnailOffset, p.thumbnailLength,
          p.orientationEntryOffset, p.ifd0OrientationOffset, p.ifd1OrientationOffset, Snapshot(p.tags),
          Snapshot(p.gpsTags)};
}

// A directory at TIFF offset `at` as the reader accepts it: its count and next link (0
// where its entries end the block without a whole one).
bool Directory(const Bytes& b, uint32_t at, bool mm, uint32_t* n, uint32_t* next) {
  const uint64_t length = b.size() - kTiffHeaderAt;
  if (uint64_t{at} + 2 > length) return false;
  *n = Rd16(&b[kTiffHeaderAt + at], mm);
  const uint64_t end = uint64_t{at} + 2 + uint64_t{kEntrySize} * *n;
  if (end > length) return false;
  *next = end + 4 <= length ? Rd32(&b[kTiffHeaderAt + end], mm) : 0;
  return true;
}

// The block the rebuild must make from `old`; empty where it is past an APP1 segment or
// where IFD0 no longer lies in the block once the other Orientation entries are set.
Bytes Expected(const Bytes& held, const State& s, int orientation, bool mm) {
  Bytes old = held;
  for (uint32_t e : {s.ifd0Entry, s.ifd1Entry, s.entry}) {
    if (e != 0) OrientationEntry(&old[kTiffHeaderAt + e], orientation, mm);
  }
  if (s.ifd0Entry != 0) return old;
  const uint32_t length = uint32_t(old.size() - kTiffHeaderAt);
  const uint32_t ifd0 = Rd32(&old[kTiffHeaderAt + 4], mm);
  uint32_t n = 0, next = 0, n1 = 0, next1 = 0;
  // The reader found IFD0 in the held block; an Orientation entry of another directory
  // that overlaps IFD0's count (a crafted block) may have put it out of reach since.
  if (!Directory(old, ifd0, mm, &n, &next)) return Bytes();
  const bool moved = next != 0 && Directory(old, next, mm, &n1, &next1);
  const uint64_t at = (length + 1) & ~1u, ifd1 = at + 2 + 12 * uint64_t{n + 1} + 4;
  const uint64_t end = kTiffHeaderAt + (moved ? ifd1 + 2 + 12 * uint64_t{n1} + 4 : ifd1);
  if (end > kMaxPayload) return Bytes();
  Bytes b = old;
  b.resize(end, 0);
  uint8_t* tiff = b.data() + kTiffHeaderAt;
  Wr32(tiff + 4, uint32_t(at), mm);
  Wr16(tiff + at, n + 1, mm);
  uint8_t* to = tiff + at + 2;
  bool placed = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* from = &old[kTiffHeaderAt + ifd0 + 2 + kEntrySize * i];
    if (!placed && Rd16(from, mm) > 274) {
      OrientationEntry(to, orientation, mm);
      to += kEntrySize;
      placed = true;
    }
    std::memcpy(to, from, kEntrySize);
    to += kEntrySize;
  }
  if (!placed) {
    OrientationEntry(to, orientation, mm);
    to += kEntrySize;
  }
  Wr32(to, moved ? uint32_t(ifd1) : next, mm);
  if (moved) {
    Wr16(tiff + ifd1, n1, mm);
    std::memcpy(tiff + ifd1 + 2, &old[kTiffHeaderAt + next + 2], size_t{kEntrySize} * n1);
    Wr32(tiff + ifd1 + 2 + kEntrySize * n1, next1, mm);
  }
  return b;
}

// A reader's parse of `block`, owning a copy of it.
struct Read {
  ExifParser q;
  bool taken = false;
  explicit Read(const Bytes& block) {
    q.tags = new (std::nothrow) ArrayT<ExifTag>(64);
    q.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
    uint8_t* copy = static_cast<uint8_t*>(zelt::Malloc(block.size()));
    FUZZ_CHECK(copy != nullptr && q.tags != nullptr && q.gpsTags != nullptr, "memory");
    std::memcpy(copy, block.data(), block.size());
    taken = q.TakeExifBlock(copy, uint32_t(block.size()));
  }
};

}  // namespace

void FuzzRebuild(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint32_t control = data[0];
  const bool failAllocation = control & 4;
  const int orientation = int((control >> 3) & 7) + 1;
  const uint32_t n = uint32_t(size - 1);
  if (n > kMaxPayload) return;

  ExifParser p;
  p.tags = new (std::nothrow) ArrayT<ExifTag>(64);
  p.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  FUZZ_CHECK(p.tags != nullptr && p.gpsTags != nullptr, "memory");
  uint8_t* block = static_cast<uint8_t*>(zelt::Malloc(n == 0 ? 1 : n));
  FUZZ_CHECK(block != nullptr, "memory");
  if (n > 0) std::memcpy(block, data + 1, n);
  if (!p.TakeExifBlock(block, n)) return;  // refused: the block is freed
  FUZZ_CHECK(p.exifData == block && p.exifSize == n, "taken block not held");
  p.orientation = orientation;
  const bool mm = p.motorolaOrder;

  const State before = StateOf(p);
  const Bytes want = Expected(before.block, before, orientation, mm);
  // The lists as the old block reads with its Orientation entries set: a crafted block may
  // list a value that overlaps one of them.
  // The lists with their values read again from the old bytes with the Orientation
  // entries set: a crafted block may list a value that overlaps one of them.
  Bytes patched = before.block;
  for (uint32_t e : {before.ifd0Entry, before.ifd1Entry, before.entry}) {
    if (e != 0) OrientationEntry(&patched[kTiffHeaderAt + e], orientation, mm);
  }
  auto reread = [&](const ArrayT<ExifTag>* list) {
    std::vector<Entry> out = Snapshot(list);
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      const size_t at = size_t(list->items[i].data - p.exifData);
      out[size_t(i)].value.assign(patched.begin() + long(at), patched.begin() + long(at + out[size_t(i)].size));
    }
    return out;
  };
  const std::vector<Entry> wantTags = reread(p.tags), wantGps = reread(p.gpsTags);
  // What an open of that block reads: the rebuild must refuse where it reads otherwise.
  bool readsTheSame = !want.empty();
  if (readsTheSame && before.ifd0Entry == 0) {
    Read r(want);
    readsTheSame = r.taken && !r.q.readIncomplete && r.q.ifd0OrientationOffset != 0 &&
                   r.q.orientation == orientation && Snapshot(r.q.tags) == wantTags &&
                   Snapshot(r.q.gpsTags) == wantGps && r.q.thumbnailOffset == before.thumbOffset &&
                   r.q.thumbnailLength >= before.thumbLength;
  }
  // A block that has its IFD0 entry has it set, which needs no memory.
  const bool grows = before.ifd0Entry == 0;
  const bool refuse = want.empty() || (grows && (failAllocation || p.ifd0LinkedBack || !readsTheSame));

  if (failAllocation) zelt::FailOneAllocationAfter(0);
  bool rebuilt = p.RebuildExif();
  zelt::ResetAllocFailure();
  if (refuse) {
    FUZZ_CHECK(!rebuilt, "a block was built that should be refused (%s)",
               want.empty() ? "too large or no IFD0" : failAllocation ? "no memory" : !readsTheSame ? "reads otherwise"
                                                                                         : "links back to IFD0");
    FUZZ_CHECK(StateOf(p) == before, "a refused rebuild changed the parser");
    return;
  }
  FUZZ_CHECK(rebuilt, "a block of %zu bytes was refused", want.size());
  FUZZ_CHECK(Bytes(p.exifData, p.exifData + p.exifSize) == want, "the block differs from the model at %ld",
             fuzz::FirstDifference(Bytes(p.exifData, p.exifData + p.exifSize), want));

  // The record is the new block's: the same lists, the thumbnail's bytes, as an open reads.
  FUZZ_CHECK(Snapshot(p.tags) == wantTags && Snapshot(p.gpsTags) == wantGps, "the lists changed");
  // The thumbnail where it was; a length cut at the old block's end may reach further.
  FUZZ_CHECK(p.thumbnailOffset == before.thumbOffset && p.thumbnailLength >= before.thumbLength,
             "the thumbnail moved: %u+%u, was %u+%u", p.thumbnailOffset, p.thumbnailLength, before.thumbOffset,
             before.thumbLength);
  Read back(want);
  FUZZ_CHECK(back.taken, "the rebuilt block is refused");
  FUZZ_CHECK(back.q.orientation == orientation, "read back: orientation %d", back.q.orientation);
  FUZZ_CHECK(back.q.ifd0OrientationOffset == p.ifd0OrientationOffset &&
                 back.q.ifd1OrientationOffset == p.ifd1OrientationOffset &&
                 back.q.orientationEntryOffset == p.orientationEntryOffset,
             "read back: the entries' offsets differ from the record");
  FUZZ_CHECK(back.q.thumbnailOffset == p.thumbnailOffset && back.q.thumbnailLength == p.thumbnailLength,
             "read back: thumbnail %u+%u, record %u+%u", back.q.thumbnailOffset, back.q.thumbnailLength,
             p.thumbnailOffset, p.thumbnailLength);

  // A second rebuild, to another value, changes the entries alone.
  const int other = orientation % 8 + 1;
  const State once = StateOf(p);
  p.orientation = other;
  FUZZ_CHECK(p.RebuildExif(), "the second rebuild failed");
  FUZZ_CHECK(Bytes(p.exifData, p.exifData + p.exifSize) == Expected(once.block, once, other, mm),
             "the second rebuild differs from the entries set");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRebuild(data, size);
  return 0;
}
