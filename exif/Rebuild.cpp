// Laying out a new EXIF block from what the reader kept: one IFD0 holding a fresh
// Orientation entry and every listed tag, the thumbnail when it still fits, and a GPS
// directory of its own (TIFF 6.0 section 2 for the directory layout, EXIF 2.3 4.6 for
// the pointer and thumbnail tags).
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

// Bytes that the list's values take in the data area: those longer than the 4-byte
// value field. In 64 bits, since one block's values can be listed many times over (a
// directory linked to itself is walked once per level).
uint64_t OutOfLineBytes(const ArrayT<ExifTag>* list) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < Count(list); ++i) {
    if (list->items[i].size > 4) sum += list->items[i].size;
  }
  return sum;
}

// Writes the list's entries from `entry` on, their long values from TIFF offset
// `cursor` on, and points each tag at its bytes in the new block. Each value is copied
// from the old block before anything is freed; the tags' own `data` pointers are
// distinct, so retargeting one never disturbs the reading of another. Returns the
// cursor after the last value.
uint32_t WriteList(ArrayT<ExifTag>* list, uint8_t* entry, uint8_t* tiff, uint32_t cursor,
                   bool motorola) {
  for (uint32_t i = 0; i < Count(list); ++i, entry += kEntrySize) {
    ExifTag& t = list->items[i];
    WriteU16(entry, t.tag, motorola);
    WriteU16(entry + 2, t.type, motorola);
    WriteU32(entry + 4, t.count, motorola);
    if (t.size > 4) {
      WriteU32(entry + 8, cursor, motorola);
      std::memcpy(tiff + cursor, t.data, t.size);
      t.data = tiff + cursor;
      cursor += t.size;
    } else {
      // The value's first `size` bytes, left-justified; the rest of the field stays 0.
      if (t.size > 0) std::memcpy(entry + 8, t.data, t.size);
      t.data = entry + 8;
    }
  }
  return cursor;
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

  // First pass: sizes, so the block is allocated once and written in one pass.
  uint64_t entries = 1 + uint64_t{n} + (g > 0 ? 1 : 0);
  uint64_t dataSize = OutOfLineBytes(tags);
  if (g > 0) dataSize += kEntrySize * uint64_t{g} + kDirOverhead + OutOfLineBytes(gpsTags);
  uint64_t needed = kTiffHeaderAt + kTiffHeaderSize + kDirOverhead + kEntrySize * entries + dataSize;

  // The thumbnail is kept only where the block need not grow for it: a block that has
  // to grow moves the rest of the file anyway, and a smaller one is written in place.
  bool carryThumbnail = false;
  uint64_t thumbStart = uint64_t{kTiffHeaderAt} + thumbnailOffset;
  if (thumbnailOffset != 0 && thumbnailLength != 0 && thumbStart <= exifSize &&
      thumbnailLength <= exifSize - thumbStart &&
      needed + 2 * kEntrySize + thumbnailLength <= exifSize) {
    carryThumbnail = true;
    entries += 2;
    needed += 2 * kEntrySize + thumbnailLength;
  }

  // The block never shrinks: it either fits the old segment's room or grows the file.
  uint64_t blockSize = needed > exifSize ? needed : exifSize;
  if (blockSize > kMaxApp1Payload) return false;  // nothing changed
  // From here every size is below 2^16, so 32-bit offsets cannot wrap, and the entry
  // counts (at most blockSize / 12) fit their 16-bit fields.
  const uint32_t size = uint32_t(blockSize);
  const uint32_t slack = uint32_t(blockSize - needed);

  uint8_t* block = static_cast<uint8_t*>(Calloc(size, 1));
  if (block == nullptr) return false;  // nothing changed
  const bool mm = motorolaOrder;
  uint8_t* tiff = block + kTiffHeaderAt;

  std::memcpy(block, kExifHeader, sizeof kExifHeader);
  tiff[0] = tiff[1] = mm ? 'M' : 'I';
  WriteU16(tiff + 2, kTiffMagic, mm);
  // The spare room lies between the TIFF header and IFD0, already zero.
  const uint32_t ifd0 = kTiffHeaderSize + slack;
  WriteU32(tiff + 4, ifd0, mm);

  WriteU16(tiff + ifd0, uint32_t(entries), mm);
  uint8_t* entry = tiff + ifd0 + 2;
  FillIntEntry(kTagOrientation, kTypeShort, uint32_t(orientation), entry);
  entry += kEntrySize;

  uint32_t cursor = ifd0 + 2 + kEntrySize * uint32_t(entries) + 4;
  cursor = WriteList(tags, entry, tiff, cursor, mm);
  entry += kEntrySize * n;

  if (carryThumbnail) {
    // Length before offset, as the entries are laid out; the bytes follow the values.
    FillIntEntry(kTagJpegInterchangeFormatLength, kTypeLong, thumbnailLength, entry);
    FillIntEntry(kTagJpegInterchangeFormat, kTypeLong, cursor, entry + kEntrySize);
    entry += 2 * kEntrySize;
    std::memcpy(tiff + cursor, exifData + thumbStart, thumbnailLength);
    thumbnailOffset = cursor;
    cursor += thumbnailLength;
  } else {
    thumbnailOffset = 0;
    thumbnailLength = 0;
  }

  if (g > 0) {
    FillIntEntry(kTagGpsIfdPointer, kTypeLong, cursor, entry);
    entry += kEntrySize;
    uint8_t* gpsDir = tiff + cursor;
    WriteU16(gpsDir, g, mm);
    cursor += kDirOverhead + kEntrySize * g;
    cursor = WriteList(gpsTags, gpsDir + 2, tiff, cursor, mm);
    // The GPS directory's next-directory offset: left 0 by calloc.
  }
  // IFD0's next-directory offset at `entry` is left 0 as well: no IFD1 follows. The
  // cursor now stands at size - 6, the block's end.

  Free(exifData);  // everything was read from the old block above
  exifData = block;
  exifSize = size;
  return true;
}

}  // namespace zelt
