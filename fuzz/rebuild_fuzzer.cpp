// The EXIF block reader and the rebuild, on arbitrary blocks and arbitrary tag lists.
//
// Input: one control byte, then either
//  - an APP1 payload (control bit 1 clear): the reader takes it as a held block, and
//    the rebuild works on the lists the reader made; or
//  - a description of lists (bit 1 set): a held block of arbitrary bytes and entries
//    whose values lie anywhere inside it, in any number, order and repetition, with
//    any tag numbers, as the rebuild must take whatever a reader's lists may hold.
// Control bit 0: "MM" byte order for described lists; bit 2: the block's allocation
// fails; bits 3 to 5: the orientation less 1.
//
// The new block is checked against a layout computed here, field by field: the header
// and its slack, IFD0 with the Orientation entry first, the listed entries with their
// value fields, the thumbnail entries and bytes when the thumbnail still fits, the GPS
// pointer and directory, the data area running exactly to the block's end, every tag's
// `data` retargeted at its bytes in the new block. A refused or failed rebuild changes
// nothing; a second rebuild gives the same block; and a block whose lists hold only
// what a reader lists parses back to the same lists.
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

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint32_t U8() { return at_ < n_ ? d_[at_++] : 0; }
  uint32_t U16() { return U8() << 8 | U8(); }
  uint32_t U32() { return U16() << 16 | U16(); }
  size_t Left() const { return n_ - at_; }
  const uint8_t* Here() const { return d_ + at_; }
  void Skip(size_t k) { at_ += k < Left() ? k : Left(); }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t at_ = 0;
};

uint32_t Rd16(const uint8_t* p, bool mm) { return mm ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t Rd32(const uint8_t* p, bool mm) {
  return mm ? (uint32_t(Rd16(p, true)) << 16 | Rd16(p + 2, true))
            : (uint32_t(Rd16(p + 2, false)) << 16 | Rd16(p, false));
}

struct Entry {
  uint16_t tag, type;
  uint32_t count, size;
  Bytes value;  // `size` bytes
  const uint8_t* data;
};

std::vector<Entry> Snapshot(const ArrayT<ExifTag>* list) {
  std::vector<Entry> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->count; ++i) {
    const ExifTag& t = list->items[i];
    out.push_back({t.tag, t.type, t.count, t.size, Bytes(t.data, t.data + t.size), t.data});
  }
  return out;
}

bool SameLists(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].type != b[i].type || a[i].count != b[i].count ||
        a[i].size != b[i].size || a[i].value != b[i].value)
      return false;
  }
  return true;
}

// Appends entries described by the input, each value placed inside the held block;
// entries whose value cannot be placed there are left out, as a reader never lists one.
void Describe(Input& in, ArrayT<ExifTag>* list, uint8_t* block, uint32_t size) {
  uint32_t n = in.U8();
  for (uint32_t i = 0; i < n && in.Left() > 0; ++i) {
    ExifTag t;
    t.tag = uint16_t(in.U16());
    t.type = uint16_t(in.U8() % 13);
    t.count = in.U16();
    uint32_t offset = in.U16();
    t.size = t.count * zelt::s_TiffTypeSizes[t.type];
    uint32_t room = t.size <= 4 ? 4 : t.size;  // a value field, or the value itself
    if (size < kTiffHeaderAt || offset < kTiffHeaderAt || offset > size || room > size - offset) continue;
    t.data = block + offset;
    FUZZ_CHECK(list->Add(t), "list growth");
  }
}

// Everything RebuildExif may change, to show that a refusal changed nothing.
struct State {
  const uint8_t* data;
  uint32_t size, thumbOffset, thumbLength;
  std::vector<Entry> tags, gps;
  bool operator==(const State& o) const {
    auto same = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
      if (!SameLists(a, b)) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].data != b[i].data) return false;
      }
      return true;
    };
    return data == o.data && size == o.size && thumbOffset == o.thumbOffset &&
           thumbLength == o.thumbLength && same(tags, o.tags) && same(gps, o.gps);
  }
};

State StateOf(const ExifParser& p) {
  return {p.exifData, p.exifSize, p.thumbnailOffset, p.thumbnailLength, Snapshot(p.tags),
          Snapshot(p.gpsTags)};
}

// The block the rebuild must make, computed from the state before it.
struct Layout {
  uint64_t needed = 0, size = 0;
  uint32_t entries = 0, slack = 0;
  bool thumbnail = false;
};

Layout Plan(const ExifParser& p, const std::vector<Entry>& tags, const std::vector<Entry>& gps) {
  Layout l;
  uint64_t data = 0;
  for (const Entry& e : tags) data += e.size > 4 ? e.size : 0;
  if (!gps.empty()) {
    data += kEntrySize * gps.size() + 6;
    for (const Entry& e : gps) data += e.size > 4 ? e.size : 0;
  }
  uint64_t entries = 1 + tags.size() + (gps.empty() ? 0 : 1);
  uint64_t needed = 6 + 8 + 2 + kEntrySize * entries + 4 + data;
  uint64_t thumbEnd = uint64_t{6} + p.thumbnailOffset + p.thumbnailLength;
  if (p.thumbnailOffset != 0 && p.thumbnailLength != 0 && thumbEnd <= p.exifSize &&
      needed + 2 * kEntrySize + p.thumbnailLength <= p.exifSize) {
    l.thumbnail = true;
    entries += 2;
    needed += 2 * kEntrySize + p.thumbnailLength;
  }
  l.needed = needed;
  l.size = needed > p.exifSize ? needed : p.exifSize;
  l.entries = uint32_t(entries);
  l.slack = uint32_t(l.size - needed);
  return l;
}

// Checks the entries of one directory written from `list` at `entry`, their long values
// from TIFF offset `cursor` on, and the list's `data` pointers; returns the cursor after.
uint32_t CheckEntries(const uint8_t* tiff, const uint8_t* entry, uint32_t cursor,
                      const std::vector<Entry>& before, const ArrayT<ExifTag>* list, bool mm,
                      const char* which) {
  for (size_t i = 0; i < before.size(); ++i, entry += kEntrySize) {
    const Entry& e = before[i];
    const ExifTag& t = list->items[i];
    FUZZ_CHECK(Rd16(entry, mm) == e.tag && Rd16(entry + 2, mm) == e.type && Rd32(entry + 4, mm) == e.count,
               "%s entry %zu: tag, type or count", which, i);
    if (e.size > 4) {
      FUZZ_CHECK(Rd32(entry + 8, mm) == cursor, "%s entry %zu: offset %u, want %u", which, i,
                 Rd32(entry + 8, mm), cursor);
      FUZZ_CHECK(std::memcmp(tiff + cursor, e.value.data(), e.size) == 0, "%s entry %zu: value", which, i);
      FUZZ_CHECK(t.data == tiff + cursor, "%s entry %zu: data not retargeted", which, i);
      cursor += e.size;
    } else {
      FUZZ_CHECK(e.size == 0 || std::memcmp(entry + 8, e.value.data(), e.size) == 0,
                 "%s entry %zu: field", which, i);
      for (uint32_t k = e.size; k < 4; ++k) FUZZ_CHECK(entry[8 + k] == 0, "%s entry %zu: field tail", which, i);
      FUZZ_CHECK(t.data == entry + 8, "%s entry %zu: data not at its field", which, i);
    }
    FUZZ_CHECK(t.tag == e.tag && t.type == e.type && t.count == e.count && t.size == e.size,
               "%s entry %zu: record changed", which, i);
  }
  return cursor;
}

void CheckIntEntry(const uint8_t* entry, uint32_t tag, uint32_t type, uint32_t value, bool mm) {
  FUZZ_CHECK(Rd16(entry, mm) == tag && Rd16(entry + 2, mm) == type && Rd32(entry + 4, mm) == 1,
             "entry %u: tag, type or count", tag);
  // A SHORT is left-justified in the 4-byte field: read as a LONG in "MM" order it
  // stands in the high half.
  uint32_t want = type == 3 && mm ? value << 16 : value;
  FUZZ_CHECK(Rd32(entry + 8, mm) == want, "entry %u: value %08x, want %08x", tag, Rd32(entry + 8, mm), want);
}

void CheckBlock(const ExifParser& p, const Layout& l, const State& before, int orientation,
                const Bytes& thumb) {
  const bool mm = p.motorolaOrder;
  const uint8_t* b = p.exifData;
  const uint8_t* tiff = b + kTiffHeaderAt;
  FUZZ_CHECK(p.exifSize == l.size, "block of %u bytes, want %llu", p.exifSize, (unsigned long long)l.size);
  FUZZ_CHECK(std::memcmp(b, "Exif\0\0", 6) == 0, "header");
  FUZZ_CHECK(tiff[0] == (mm ? 'M' : 'I') && tiff[1] == tiff[0] && Rd16(tiff + 2, mm) == 42, "TIFF header");
  uint32_t ifd0 = 8 + l.slack;
  FUZZ_CHECK(Rd32(tiff + 4, mm) == ifd0, "IFD0 at %u, want %u", Rd32(tiff + 4, mm), ifd0);
  for (uint32_t i = 8; i < ifd0; ++i) FUZZ_CHECK(tiff[i] == 0, "slack byte %u", i);
  FUZZ_CHECK(Rd16(tiff + ifd0, mm) == l.entries, "IFD0 count %u, want %u", Rd16(tiff + ifd0, mm), l.entries);
  const uint8_t* entry = tiff + ifd0 + 2;
  CheckIntEntry(entry, 274, 3, uint32_t(orientation), mm);
  FUZZ_CHECK(entry[10] == 0 && entry[11] == 0, "orientation field tail");
  entry += kEntrySize;
  uint32_t cursor = ifd0 + 2 + kEntrySize * l.entries + 4;
  cursor = CheckEntries(tiff, entry, cursor, before.tags, p.tags, mm, "IFD0");
  entry += kEntrySize * before.tags.size();
  if (l.thumbnail) {
    CheckIntEntry(entry, 514, 4, before.thumbLength, mm);
    CheckIntEntry(entry + kEntrySize, 513, 4, cursor, mm);
    FUZZ_CHECK(std::memcmp(tiff + cursor, thumb.data(), thumb.size()) == 0, "thumbnail bytes");
    FUZZ_CHECK(p.thumbnailOffset == cursor && p.thumbnailLength == before.thumbLength,
               "thumbnail fields %u+%u", p.thumbnailOffset, p.thumbnailLength);
    cursor += before.thumbLength;
    entry += 2 * kEntrySize;
  } else {
    FUZZ_CHECK(p.thumbnailOffset == 0 && p.thumbnailLength == 0, "dropped thumbnail kept its fields");
  }
  if (!before.gps.empty()) {
    CheckIntEntry(entry, 34853, 4, cursor, mm);
    entry += kEntrySize;
    const uint8_t* dir = tiff + cursor;
    FUZZ_CHECK(Rd16(dir, mm) == before.gps.size(), "GPS count");
    uint32_t values = cursor + 2 + kEntrySize * uint32_t(before.gps.size()) + 4;
    FUZZ_CHECK(Rd32(dir + 2 + kEntrySize * before.gps.size(), mm) == 0, "GPS next link");
    cursor = CheckEntries(tiff, dir + 2, values, before.gps, p.gpsTags, mm, "GPS");
  }
  FUZZ_CHECK(Rd32(entry, mm) == 0, "IFD0 next link");
  FUZZ_CHECK(uint64_t{cursor} + kTiffHeaderAt == p.exifSize, "data area ends at %u, block at %u",
             cursor + kTiffHeaderAt, p.exifSize);
}

bool ListsOnlyWhatAReaderLists(const std::vector<Entry>& tags) {
  for (const Entry& e : tags) {
    if (e.tag == 274 || e.tag == 513 || e.tag == 514 || e.tag == 34665 || e.tag == 40965 || e.tag == 34853)
      return false;
  }
  return true;
}

}  // namespace

void FuzzRebuild(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint32_t control = in.U8();
  const bool described = control & 2;
  const bool failAllocation = control & 4;
  const int orientation = int((control >> 3) & 7) + 1;

  ExifParser p;
  p.tags = new (std::nothrow) ArrayT<ExifTag>(64);
  p.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  FUZZ_CHECK(p.tags != nullptr && p.gpsTags != nullptr, "memory");

  if (!described) {
    if (in.Left() > kMaxPayload) return;
    uint32_t n = uint32_t(in.Left());
    uint8_t* block = static_cast<uint8_t*>(zelt::Malloc(n == 0 ? 1 : n));
    FUZZ_CHECK(block != nullptr, "memory");
    if (n > 0) std::memcpy(block, in.Here(), n);
    if (!p.TakeExifBlock(block, n)) return;  // refused: the block is freed
    FUZZ_CHECK(p.exifData == block && p.exifSize == n, "taken block not held");
  } else {
    p.motorolaOrder = control & 1;
    uint32_t held = in.U16();
    if (held > 0) {
      uint8_t* block = static_cast<uint8_t*>(zelt::Calloc(held, 1));
      FUZZ_CHECK(block != nullptr, "memory");
      uint32_t take = in.Left() < held ? uint32_t(in.Left()) : held;
      std::memcpy(block, in.Here(), take);
      in.Skip(take);
      p.exifData = block;
      p.exifSize = held;
      p.exifFileOffset = 20;
      Describe(in, p.tags, block, held);
      Describe(in, p.gpsTags, block, held);
      // The thumbnail fields as the reader leaves them: any offset, a length cut to
      // what the block holds from there.
      p.thumbnailOffset = in.U16();
      p.thumbnailLength = in.U16();
      if (held >= kTiffHeaderAt && p.thumbnailOffset != 0) {
        uint32_t length = held - kTiffHeaderAt;
        uint32_t room = p.thumbnailOffset <= length ? length - p.thumbnailOffset : 0;
        if (room < p.thumbnailLength) p.thumbnailLength = room;
      }
    }
  }
  p.orientation = orientation;

  const State before = StateOf(p);
  const Layout plan = Plan(p, before.tags, before.gps);
  Bytes thumb;
  if (plan.thumbnail) {
    const uint8_t* t = p.exifData + kTiffHeaderAt + p.thumbnailOffset;
    thumb.assign(t, t + p.thumbnailLength);
  }

  if (failAllocation) zelt::FailOneAllocationAfter(0);
  bool rebuilt = p.RebuildExif();
  zelt::ResetAllocFailure();
  if (failAllocation || plan.size > kMaxPayload) {
    FUZZ_CHECK(!rebuilt, "a block of %llu bytes was built%s", (unsigned long long)plan.size,
               failAllocation ? " without memory" : "");
    FUZZ_CHECK(StateOf(p) == before, "a refused rebuild changed the parser");
    return;
  }
  FUZZ_CHECK(rebuilt, "a block of %llu bytes was refused", (unsigned long long)plan.size);
  CheckBlock(p, plan, before, orientation, thumb);

  // Rebuilding again: same lists, same thumbnail decision, and the block is already as
  // large as needed, so the same bytes.
  const Bytes first(p.exifData, p.exifData + p.exifSize);
  FUZZ_CHECK(p.RebuildExif(), "the second rebuild failed");
  FUZZ_CHECK(Bytes(p.exifData, p.exifData + p.exifSize) == first, "the second rebuild differs");

  // Read back, the block gives the same lists, orientation and thumbnail.
  if (!ListsOnlyWhatAReaderLists(before.tags)) return;
  ExifParser q;
  q.tags = new (std::nothrow) ArrayT<ExifTag>(64);
  q.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  uint8_t* copy = static_cast<uint8_t*>(zelt::Malloc(p.exifSize));
  FUZZ_CHECK(copy != nullptr && q.tags != nullptr && q.gpsTags != nullptr, "memory");
  std::memcpy(copy, p.exifData, p.exifSize);
  FUZZ_CHECK(q.TakeExifBlock(copy, p.exifSize), "the rebuilt block is refused");
  FUZZ_CHECK(SameLists(Snapshot(q.tags), before.tags), "read back: tags differ");
  FUZZ_CHECK(SameLists(Snapshot(q.gpsTags), before.gps), "read back: GPS tags differ");
  FUZZ_CHECK(q.orientation == orientation, "read back: orientation %d", q.orientation);
  FUZZ_CHECK(q.orientationEntryOffset == 8 + plan.slack + 2, "read back: orientation entry");
  FUZZ_CHECK(q.thumbnailOffset == p.thumbnailOffset && q.thumbnailLength == p.thumbnailLength,
             "read back: thumbnail %u+%u, want %u+%u", q.thumbnailOffset, q.thumbnailLength,
             p.thumbnailOffset, p.thumbnailLength);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRebuild(data, size);
  return 0;
}
