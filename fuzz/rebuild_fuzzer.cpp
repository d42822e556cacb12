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
// `data` retargeted at its bytes in the new block. A maker note (the first listed
// 0x927C with a long value) keeps its TIFF offset: the other long values go in list
// order into the room between IFD0 and it while they fit, after it otherwise; the
// spare room then lies at the block's end, every byte outside what the layout places
// is zero, and a block whose IFD0 reaches past the maker note is refused. A refused or
// failed rebuild changes nothing; a second rebuild gives the same block; and a block
// whose lists hold only what a reader lists parses back to the same lists.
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

// The block the rebuild must make, computed from the state before it: its size, IFD0's
// entry count and offset, and the TIFF offset of every long value (0 for a value that
// lies in its entry), of the thumbnail and of the GPS directory.
struct Layout {
  bool refused = false;  // the maker note's offset cannot be kept
  uint64_t size = 0;
  uint32_t entries = 0, slack = 0;
  bool thumbnail = false;
  bool pinned = false;
  uint64_t pinAt = 0, pinEnd = 0;
  std::vector<uint64_t> tagAt, gpsAt;
  uint64_t thumbAt = 0, gpsDirAt = 0;
};

// Lays the data area out for IFD0 at TIFF offset `ifd0` with `entries` entries. Without
// a pin the values follow one another; with one, each goes to the room before the pin
// when it still fits there and to the run after the pin otherwise. Returns the end.
uint64_t LayOut(Layout& l, const std::vector<Entry>& tags, const std::vector<Entry>& gps,
                uint64_t ifd0, uint64_t entries, uint64_t thumbnail, size_t pinIndex) {
  uint64_t room = ifd0 + 2 + kEntrySize * entries + 4;  // next free byte before the pin
  uint64_t tail = l.pinEnd;                             // next free byte after it
  auto put = [&](uint64_t n) {
    if (!l.pinned) {
      room += n;
      return room - n;
    }
    if (room + n <= l.pinAt) {
      room += n;
      return room - n;
    }
    tail += n;
    return tail - n;
  };
  l.tagAt.assign(tags.size(), 0);
  l.gpsAt.assign(gps.size(), 0);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (l.pinned && i == pinIndex) {
      l.tagAt[i] = l.pinAt;
    } else if (tags[i].size > 4) {
      l.tagAt[i] = put(tags[i].size);
    }
  }
  l.thumbAt = thumbnail > 0 ? put(thumbnail) : 0;
  if (!gps.empty()) {
    l.gpsDirAt = put(kEntrySize * gps.size() + 6);
    for (size_t i = 0; i < gps.size(); ++i) {
      if (gps[i].size > 4) l.gpsAt[i] = put(gps[i].size);
    }
  }
  return l.pinned ? tail : room;
}

Layout Plan(const ExifParser& p, const std::vector<Entry>& tags, const std::vector<Entry>& gps) {
  Layout l;
  size_t pinIndex = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].tag == 0x927C && tags[i].size > 4) {
      l.pinned = true;
      pinIndex = i;
      l.pinAt = uint64_t(tags[i].data - (p.exifData + kTiffHeaderAt));
      l.pinEnd = l.pinAt + tags[i].size;
      break;
    }
  }
  // IFD0 at 8 reaches past the pin when its entries and link end beyond it.
  auto reaches = [&](uint64_t e) { return l.pinned && 8 + 2 + kEntrySize * e + 4 > l.pinAt; };
  uint64_t entries = 1 + tags.size() + (gps.empty() ? 0 : 1);
  uint64_t needed = 6 + LayOut(l, tags, gps, 8, entries, 0, pinIndex);
  uint64_t thumbEnd = uint64_t{6} + p.thumbnailOffset + p.thumbnailLength;
  if (p.thumbnailOffset != 0 && p.thumbnailLength != 0 && thumbEnd <= p.exifSize && !reaches(entries + 2)) {
    Layout with = l;
    uint64_t end = 6 + LayOut(with, tags, gps, 8, entries + 2, p.thumbnailLength, pinIndex);
    if (end <= p.exifSize) {
      l = with;
      l.thumbnail = true;
      entries += 2;
      needed = end;
    }
  }
  l.refused = reaches(entries);
  l.size = needed > p.exifSize ? needed : p.exifSize;
  l.entries = uint32_t(entries);
  l.slack = l.pinned ? 0 : uint32_t(l.size - needed);
  if (l.slack > 0) {
    // The spare room before IFD0 moves the whole layout along.
    LayOut(l, tags, gps, 8 + l.slack, entries, l.thumbnail ? p.thumbnailLength : 0, pinIndex);
  }
  return l;
}

// Checks the entries of one directory written from `list` at `entry`, each long value
// at its planned offset, and the list's `data` pointers; marks the values' bytes.
void CheckEntries(const uint8_t* tiff, const uint8_t* entry, const std::vector<uint64_t>& at,
                  const std::vector<Entry>& before, const ArrayT<ExifTag>* list, bool mm,
                  std::vector<bool>& placed, const char* which) {
  for (size_t i = 0; i < before.size(); ++i, entry += kEntrySize) {
    const Entry& e = before[i];
    const ExifTag& t = list->items[i];
    FUZZ_CHECK(Rd16(entry, mm) == e.tag && Rd16(entry + 2, mm) == e.type && Rd32(entry + 4, mm) == e.count,
               "%s entry %zu: tag, type or count", which, i);
    if (e.size > 4) {
      const uint32_t want = uint32_t(at[i]);
      FUZZ_CHECK(Rd32(entry + 8, mm) == want, "%s entry %zu: offset %u, want %u", which, i,
                 Rd32(entry + 8, mm), want);
      FUZZ_CHECK(std::memcmp(tiff + want, e.value.data(), e.size) == 0, "%s entry %zu: value", which, i);
      FUZZ_CHECK(t.data == tiff + want, "%s entry %zu: data not retargeted", which, i);
      for (uint32_t k = 0; k < e.size; ++k) placed[want + k] = true;
    } else {
      FUZZ_CHECK(e.size == 0 || std::memcmp(entry + 8, e.value.data(), e.size) == 0,
                 "%s entry %zu: field", which, i);
      for (uint32_t k = e.size; k < 4; ++k) FUZZ_CHECK(entry[8 + k] == 0, "%s entry %zu: field tail", which, i);
      FUZZ_CHECK(t.data == entry + 8, "%s entry %zu: data not at its field", which, i);
    }
    FUZZ_CHECK(t.tag == e.tag && t.type == e.type && t.count == e.count && t.size == e.size,
               "%s entry %zu: record changed", which, i);
  }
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
  const uint32_t length = p.exifSize - kTiffHeaderAt;
  std::vector<bool> placed(length, false);  // TIFF bytes the layout gives a meaning
  auto mark = [&](uint64_t from, uint64_t n) {
    for (uint64_t k = from; k < from + n; ++k) placed[k] = true;
  };
  FUZZ_CHECK(std::memcmp(b, "Exif\0\0", 6) == 0, "header");
  FUZZ_CHECK(tiff[0] == (mm ? 'M' : 'I') && tiff[1] == tiff[0] && Rd16(tiff + 2, mm) == 42, "TIFF header");
  uint32_t ifd0 = 8 + l.slack;
  FUZZ_CHECK(Rd32(tiff + 4, mm) == ifd0, "IFD0 at %u, want %u", Rd32(tiff + 4, mm), ifd0);
  mark(0, 8);
  FUZZ_CHECK(Rd16(tiff + ifd0, mm) == l.entries, "IFD0 count %u, want %u", Rd16(tiff + ifd0, mm), l.entries);
  mark(ifd0, 2 + kEntrySize * uint64_t{l.entries} + 4);
  const uint8_t* entry = tiff + ifd0 + 2;
  CheckIntEntry(entry, 274, 3, uint32_t(orientation), mm);
  FUZZ_CHECK(entry[10] == 0 && entry[11] == 0, "orientation field tail");
  entry += kEntrySize;
  CheckEntries(tiff, entry, l.tagAt, before.tags, p.tags, mm, placed, "IFD0");
  entry += kEntrySize * before.tags.size();
  if (l.thumbnail) {
    CheckIntEntry(entry, 514, 4, before.thumbLength, mm);
    CheckIntEntry(entry + kEntrySize, 513, 4, uint32_t(l.thumbAt), mm);
    FUZZ_CHECK(std::memcmp(tiff + l.thumbAt, thumb.data(), thumb.size()) == 0, "thumbnail bytes");
    FUZZ_CHECK(p.thumbnailOffset == l.thumbAt && p.thumbnailLength == before.thumbLength,
               "thumbnail fields %u+%u", p.thumbnailOffset, p.thumbnailLength);
    mark(l.thumbAt, before.thumbLength);
    entry += 2 * kEntrySize;
  } else {
    FUZZ_CHECK(p.thumbnailOffset == 0 && p.thumbnailLength == 0, "dropped thumbnail kept its fields");
  }
  if (!before.gps.empty()) {
    CheckIntEntry(entry, 34853, 4, uint32_t(l.gpsDirAt), mm);
    entry += kEntrySize;
    const uint8_t* dir = tiff + l.gpsDirAt;
    FUZZ_CHECK(Rd16(dir, mm) == before.gps.size(), "GPS count");
    FUZZ_CHECK(Rd32(dir + 2 + kEntrySize * before.gps.size(), mm) == 0, "GPS next link");
    mark(l.gpsDirAt, 2 + kEntrySize * before.gps.size() + 4);
    CheckEntries(tiff, dir + 2, l.gpsAt, before.gps, p.gpsTags, mm, placed, "GPS");
  }
  FUZZ_CHECK(Rd32(entry, mm) == 0, "IFD0 next link");
  // Slack, padding before a maker note and spare room after it: all zero. Without a
  // maker note the data area runs exactly to the block's end.
  uint32_t last = 0;
  for (uint32_t k = 0; k < length; ++k) {
    if (placed[k]) last = k + 1;
    FUZZ_CHECK(placed[k] || tiff[k] == 0, "stray byte %02x at TIFF offset %u", tiff[k], k);
  }
  if (!l.pinned) FUZZ_CHECK(last == length, "data area ends at %u, block at %u", last, length);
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
  if (failAllocation || plan.refused || plan.size > kMaxPayload) {
    FUZZ_CHECK(!rebuilt, "a block of %llu bytes was built%s", (unsigned long long)plan.size,
               failAllocation ? " without memory" : plan.refused ? " over its maker note" : "");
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
