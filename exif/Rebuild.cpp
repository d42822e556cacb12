// Laying out a new EXIF block from what the reader kept: one IFD0 holding a fresh
// Orientation entry and every listed tag, the thumbnail when it still fits, and a GPS
// directory of its own (TIFF 6.0 section 2 for the directory layout, EXIF 2.3 4.6 for
// the pointer and thumbnail tags).
//
// A maker note keeps its offset. Most cameras count the offsets inside their maker note
// from the TIFF header, and nothing outside it says where those lie, so a maker note
// copied whole to another offset is read as garbage by every reader. Its bytes are put
// back at their old TIFF offset; the other values are laid out in their usual order,
// in the room before it while they fit there and after it otherwise, and the spare
// room of a block that need not grow lies at its end. Where the new IFD0 itself would
// reach past that offset the block is refused.
#include <cstdint>
#include <cstring>

#include "exif/ExifParser.h"
#include "support/Alloc.h"
#include "support/Bytes.h"

namespace zelt {
namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kTiffHeaderAt = 6;  // the TIFF header follows "Exif\0\0"
constexpr uint32_t kTiffHeaderSize = 8;
constexpr uint32_t kTiffMagic = 42;
constexpr uint32_t kEntrySize = 12;
// A directory's 2-byte entry count and 4-byte next-directory offset.
constexpr uint32_t kDirOverhead = 2 + 4;
// The APP1 length field counts itself and holds 16 bits (T.81 B.1.1.4), so a payload
// can be at most 65535 - 2 bytes. A block past that could never be written, and
// installing it would only throw away the thumbnail and the block the file matches.
constexpr uint64_t kMaxApp1Payload = 65533;

uint32_t Count(const ArrayT<ExifTag>* list) {
  return list == nullptr || list->count < 0 ? 0 : uint32_t(list->count);
}

// Where the maker note's bytes must stay: [at, end) in TIFF offsets of both the old
// block and the new one, when `held`; `index` is its entry in `tags`.
struct Pinned {
  bool held = false;
  uint32_t index = 0;
  uint64_t at = 0, end = 0;
};

// The first MakerNote of the list whose value lies out of line in the held block. A
// duplicate listed again (a directory reached twice) is laid out as any other value.
Pinned FindMakerNote(const ArrayT<ExifTag>* list, const uint8_t* block, uint32_t size) {
  Pinned pin;
  if (block == nullptr || size < kTiffHeaderAt) return pin;
  const uint8_t* tiff = block + kTiffHeaderAt;
  const uint32_t length = size - kTiffHeaderAt;
  for (uint32_t i = 0; i < Count(list); ++i) {
    const ExifTag& t = list->items[i];
    if (t.tag != kTagMakerNote || t.size <= 4) continue;
    // The reader leaves every value inside the held block; one that is not (a record
    // filled by hand) has no offset to keep.
    uintptr_t from = reinterpret_cast<uintptr_t>(tiff), data = reinterpret_cast<uintptr_t>(t.data);
    if (data < from || data - from > length) return pin;
    uint32_t at = uint32_t(data - from);
    if (!InRange(at, t.size, length)) return pin;
    pin.held = true;
    pin.index = i;
    pin.at = at;
    pin.end = uint64_t{at} + t.size;
    return pin;
  }
  return pin;
}

// The data area's cursor. Without a pinned maker note every value goes right after the
// previous one. With one, the values go in the same order into the room between IFD0
// and the maker note while they fit there, and right after the maker note (or after
// the values already there) otherwise.
class DataCursor {
 public:
  DataCursor(uint64_t start, const Pinned& pin)
      : pin_(pin), low_(start), high_(pin.held ? pin.end : start) {}

  // TIFF offset of the next value of n bytes.
  uint64_t Take(uint64_t n) {
    uint64_t at;
    if (!pin_.held || low_ + n <= pin_.at) {
      at = low_;
      low_ += n;
    } else {
      at = high_;
      high_ += n;
    }
    return at;
  }
  // Where the data area ends: after the last value, and never before the maker note's end.
  uint64_t End() const { return pin_.held ? high_ : low_; }

 private:
  const Pinned& pin_;
  uint64_t low_, high_;
};

// The TIFF offset where the data area ends, for IFD0 at TIFF offset 8 with `entries`
// entries: every long value of the lists, the thumbnail when carried and the GPS
// directory, laid out as the writing pass below does. In 64 bits, since one block's
// values can be listed many times over.
uint64_t DataEnd(const ArrayT<ExifTag>* tags, const ArrayT<ExifTag>* gps, uint64_t entries,
                 uint64_t thumbnail, const Pinned& pin) {
  DataCursor cursor(kTiffHeaderSize + kDirOverhead + kEntrySize * entries, pin);
  for (uint32_t i = 0; i < Count(tags); ++i) {
    uint32_t n = tags->items[i].size;
    if (n > 4 && !(pin.held && i == pin.index)) cursor.Take(n);
  }
  if (thumbnail > 0) cursor.Take(thumbnail);
  if (Count(gps) > 0) {
    cursor.Take(kDirOverhead + kEntrySize * uint64_t{Count(gps)});
    for (uint32_t i = 0; i < Count(gps); ++i) {
      if (gps->items[i].size > 4) cursor.Take(gps->items[i].size);
    }
  }
  return cursor.End();
}

// Writes the list's entries from `entry` on, their long values where `cursor` puts
// them (the pinned maker note, when `pin` is given, at its own offset), and points each
// tag at its bytes in the new block. Each value is copied from the old block before
// anything is freed; the tags' own `data` pointers are distinct, so retargeting one
// never disturbs the reading of another.
void WriteList(ArrayT<ExifTag>* list, uint8_t* entry, uint8_t* tiff, DataCursor& cursor,
               const Pinned* pin, bool motorola) {
  for (uint32_t i = 0; i < Count(list); ++i, entry += kEntrySize) {
    ExifTag& t = list->items[i];
    WriteU16(entry, t.tag, motorola);
    WriteU16(entry + 2, t.type, motorola);
    WriteU32(entry + 4, t.count, motorola);
    if (t.size > 4) {
      // Every offset is below the block's size, itself below 2^16.
      uint32_t at = uint32_t(pin != nullptr && pin->held && i == pin->index ? pin->at : cursor.Take(t.size));
      WriteU32(entry + 8, at, motorola);
      std::memcpy(tiff + at, t.data, t.size);
      t.data = tiff + at;
    } else {
      // The value's first `size` bytes, left-justified; the rest of the field stays 0.
      if (t.size > 0) std::memcpy(entry + 8, t.data, t.size);
      t.data = entry + 8;
    }
  }
}

}  // namespace

void ExifParser::FillIntEntry(uint16_t tag, uint16_t type, uint32_t value, uint8_t* dst) const {
  WriteU16(dst, tag, motorolaOrder);
  WriteU16(dst + 2, type, motorolaOrder);
  WriteU32(dst + 4, 1, motorolaOrder);
  // TIFF 6.0: a value that fits is left-justified in the 4-byte field; the unused
  // bytes are written as 0 so no stale byte of an older entry survives.
  std::memset(dst + 8, 0, 4);
  switch (type) {
    case kTypeByte:
    case kTypeSByte:
      dst[8] = uint8_t(value);
      break;
    case kTypeShort:
    case kTypeSShort:
      WriteU16(dst + 8, value, motorolaOrder);
      break;
    case kTypeLong:
    case kTypeSLong:
      WriteU32(dst + 8, value, motorolaOrder);
      break;
    default:
      break;
  }
}

bool ExifParser::RebuildExif() {
  const uint32_t n = Count(tags);
  const uint32_t g = Count(gpsTags);
  const Pinned pin = FindMakerNote(tags, exifData, exifSize);

  // First pass: sizes, so the block is allocated once and written in one pass. IFD0's
  // entries end at TIFF offset 8 + 2 + 12 x entries + 4 (before any spare room).
  uint64_t entries = 1 + uint64_t{n} + (g > 0 ? 1 : 0);
  auto reachesPin = [&](uint64_t e) {
    return pin.held && kTiffHeaderSize + kDirOverhead + kEntrySize * e > pin.at;
  };
  uint64_t needed = kTiffHeaderAt + DataEnd(tags, gpsTags, entries, 0, pin);

  // The thumbnail is kept only where the block need not grow for it: a block that has
  // to grow moves the rest of the file anyway, and a smaller one is written in place.
  bool carryThumbnail = false;
  uint64_t thumbStart = uint64_t{kTiffHeaderAt} + thumbnailOffset;
  if (thumbnailOffset != 0 && thumbnailLength != 0 && thumbStart <= exifSize &&
      thumbnailLength <= exifSize - thumbStart && !reachesPin(entries + 2)) {
    uint64_t withThumbnail = kTiffHeaderAt + DataEnd(tags, gpsTags, entries + 2, thumbnailLength, pin);
    if (withThumbnail <= exifSize) {
      carryThumbnail = true;
      entries += 2;
      needed = withThumbnail;
    }
  }
  // The maker note cannot keep its offset where the new directory covers it.
  if (reachesPin(entries)) return false;  // nothing changed

  // The block never shrinks: it either fits the old segment's room or grows the file.
  uint64_t blockSize = needed > exifSize ? needed : exifSize;
  if (blockSize > kMaxApp1Payload) return false;  // nothing changed
  // From here every size is below 2^16, so 32-bit offsets cannot wrap, and the entry
  // counts (at most blockSize / 12) fit their 16-bit fields.
  const uint32_t size = uint32_t(blockSize);
  // The spare room lies between the TIFF header and IFD0, or, where a maker note holds
  // its place, at the block's end: moving IFD0 would move the values around it.
  const uint32_t slack = pin.held ? 0 : uint32_t(blockSize - needed);

  uint8_t* block = static_cast<uint8_t*>(Calloc(size, 1));
  if (block == nullptr) return false;  // nothing changed
  const bool mm = motorolaOrder;
  uint8_t* tiff = block + kTiffHeaderAt;

  std::memcpy(block, kExifHeader, sizeof kExifHeader);
  tiff[0] = tiff[1] = mm ? 'M' : 'I';
  WriteU16(tiff + 2, kTiffMagic, mm);
  // The spare room before IFD0 is already zero, as is the padding before a maker note.
  const uint32_t ifd0 = kTiffHeaderSize + slack;
  WriteU32(tiff + 4, ifd0, mm);

  WriteU16(tiff + ifd0, uint32_t(entries), mm);
  uint8_t* entry = tiff + ifd0 + 2;
  FillIntEntry(kTagOrientation, kTypeShort, uint32_t(orientation), entry);
  entry += kEntrySize;

  DataCursor cursor(ifd0 + 2 + kEntrySize * uint32_t(entries) + 4, pin);
  WriteList(tags, entry, tiff, cursor, &pin, mm);
  entry += kEntrySize * n;

  if (carryThumbnail) {
    // Length before offset, as the entries are laid out; the bytes follow the values.
    const uint32_t at = uint32_t(cursor.Take(thumbnailLength));
    FillIntEntry(kTagJpegInterchangeFormatLength, kTypeLong, thumbnailLength, entry);
    FillIntEntry(kTagJpegInterchangeFormat, kTypeLong, at, entry + kEntrySize);
    entry += 2 * kEntrySize;
    std::memcpy(tiff + at, exifData + thumbStart, thumbnailLength);
    thumbnailOffset = at;
  } else {
    thumbnailOffset = 0;
    thumbnailLength = 0;
  }

  if (g > 0) {
    const uint32_t at = uint32_t(cursor.Take(kDirOverhead + kEntrySize * uint64_t{g}));
    FillIntEntry(kTagGpsIfdPointer, kTypeLong, at, entry);
    entry += kEntrySize;
    uint8_t* gpsDir = tiff + at;
    WriteU16(gpsDir, g, mm);
    WriteList(gpsTags, gpsDir + 2, tiff, cursor, nullptr, mm);
    // The GPS directory's next-directory offset: left 0 by calloc.
  }
  // IFD0's next-directory offset at `entry` is left 0 as well: no IFD1 follows. The
  // data area now ends at size - 6, the block's end, unless a maker note held its
  // place in a block that need not grow: its spare room follows.

  Free(exifData);  // everything was read from the old block above
  exifData = block;
  exifSize = size;
  return true;
}

}  // namespace zelt
