// The EXIF block reader: the APP1 payload's "Exif\0\0" header, then a TIFF 6.0
// structure (header, IFDs of 12-byte entries) flattened into the two tag lists.
#include <cstring>

#include "exif/ExifParser.h"
#include "exif/SegmentReader.h"
#include "support/Bytes.h"

namespace zelt {

const uint8_t s_TiffTypeSizes[kTypeLast + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kTiffHeaderAt = 6;  // the TIFF header follows "Exif\0\0"
constexpr uint32_t kTiffMagic = 42;
constexpr uint32_t kEntrySize = 12;
// Sub-directories nest at most this deep below IFD0 (level 0); GPS is not counted.
constexpr int kMaxLevel = 4;

// s_OrientationDegrees: rotation for EXIF orientations 0..8. A mirrored one is a
// horizontal flip followed by a clockwise turn (2: none, 7: 90, 4: 180, 5: 270), as
// gallery apps show it: reading it as unturned would show a portrait selfie sideways.
constexpr int s_OrientationDegrees[9] = {0, 0, 0, 180, 180, 270, 90, 90, 270};

}  // namespace

bool ExifParser::ParseExif(unsigned int size) {
  uint8_t* block = static_cast<uint8_t*>(Malloc(size == 0 ? 1 : size));
  if (block == nullptr) {
    readIncomplete = true;
    return false;
  }
  if (ReadFully(fd, block, size) != long(size)) {
    Free(block);
    return false;
  }
  return TakeExifBlock(block, size);
}

bool ExifParser::TakeExifBlock(uint8_t* block, uint32_t size) {
  bool taken = false;
  if (size >= kTiffHeaderAt + 8 && std::memcmp(block, kExifHeader, 6) == 0) {
    const uint8_t* tiff = block + kTiffHeaderAt;
    uint32_t length = size - kTiffHeaderAt;  // L: the block from the TIFF header on
    bool orderKnown = true;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
      motorolaOrder = true;
    } else if (tiff[0] == 'I' && tiff[1] == 'I') {
      motorolaOrder = false;
    } else {
      orderKnown = false;
    }
    if (orderKnown && ReadU16(tiff + 2, motorolaOrder) == kTiffMagic) {
      uint32_t ifd0 = ReadU32(tiff + 4, motorolaOrder);
      entriesParsed = 0;
      ifd0Offset = ifd0;
      ifd0LinkedBack = false;
      // IFD0's 2-byte entry count must lie inside the block.
      taken = InRange(ifd0, 2, length) &&
              ProcessExifDir(block + kTiffHeaderAt + ifd0, block + kTiffHeaderAt,
                             block + size, false, 0, Ifd::kIfd0);
    }
  }
  if (!taken) {
    Free(block);
    return false;
  }
  exifData = block;
  exifSize = size;
  if (thumbnailOffset != 0) {
    uint32_t length = size - kTiffHeaderAt;
    uint32_t room = thumbnailOffset <= length ? length - thumbnailOffset : 0;
    if (room < thumbnailLength) thumbnailLength = room;
  }
  return true;
}

bool ExifParser::ProcessExifDir(uint8_t* dir, uint8_t* tiffStart, uint8_t* blockEnd, bool gps,
                                int level, Ifd which) {
  ArrayT<ExifTag>* list = gps ? gpsTags : tags;
  if (list == nullptr) {
    readIncomplete = true;  // the list could not be made: its entries are lost
    return false;
  }
  // Pointers become offsets once; from here on only offsets are compared.
  uint32_t length = uint32_t(blockEnd - tiffStart);
  uint32_t at = uint32_t(dir - tiffStart);
  // The callers checked that the 2-byte count lies inside the block.
  uint32_t n = ReadU16(dir, motorolaOrder);
  // E, the end of the entries, in 64 bits: at + 2 + 12 * 65535 can pass 2^32 - 1 only
  // for an `at` the caller has already bounded, but the sum is cheap to make safe.
  uint64_t entriesEnd = uint64_t{at} + 2 + uint64_t{kEntrySize} * n;
  // Accepted when the 4-byte next link fits, or when the entries end exactly at the
  // block's end or 2 bytes before it (writers that drop or shorten the last link).
  if (!(entriesEnd + 4 <= length || entriesEnd == length || entriesEnd + 2 == length)) return false;

  for (uint32_t i = 0; i < n; ++i) {
    if (entriesParsed >= kMaxEntriesPerBlock) return true;  // the work bound: stop here
    ++entriesParsed;
    if (!list->Reserve1()) {  // emptied by the failed growth; this directory ends
      readIncomplete = true;
      break;
    }
    ExifTag& element = list->items[list->count];
    uint8_t* entry = dir + 2 + kEntrySize * i;
    if (!ParseTag(element, entry, tiffStart, blockEnd)) break;
    if (gps) {
      ++list->count;
      continue;
    }
    switch (element.tag) {
      case kTagOrientation:
        if (which == Ifd::kIfd0 && ifd0OrientationOffset == 0) {
          ifd0OrientationOffset = uint32_t(entry - tiffStart);
        } else if (which == Ifd::kIfd1 && ifd1OrientationOffset == 0) {
          ifd1OrientationOffset = uint32_t(entry - tiffStart);
        }
        // The first Orientation in walk order is the one the file means, as other
        // readers take it too; an out-of-range value counts as none.
        if (orientationEntryOffset == 0) {
          orientationEntryOffset = uint32_t(entry - tiffStart);
          uint32_t value = uint32_t(GetIntegerValue(element));
          orientation = value > 8 ? 0 : int(value);
        }
        break;
      case kTagJpegInterchangeFormat:
        thumbnailOffset = uint32_t(GetIntegerValue(element));
        break;
      case kTagJpegInterchangeFormatLength:
        thumbnailLength = uint32_t(GetIntegerValue(element));
        break;
      case kTagExifIfdPointer:
      case kTagInteropIfdPointer: {
        // The offset is read from the value field whatever the entry's type says.
        uint32_t sub = ReadU32(element.data, motorolaOrder);
        if (sub == ifd0Offset) ifd0LinkedBack = true;
        if (InRange(sub, 2, length) && level < kMaxLevel) {
          ProcessExifDir(tiffStart + sub, tiffStart, blockEnd, false, level + 1);
        }
        break;
      }
      case kTagGpsIfdPointer: {
        uint32_t sub = ReadU32(element.data, motorolaOrder);
        if (sub == ifd0Offset) ifd0LinkedBack = true;
        if (InRange(sub, 2, length)) ProcessExifDir(tiffStart + sub, tiffStart, blockEnd, true, 0);
        break;
      }
      default:
        ++list->count;
        break;
    }
  }
  if (gps) return true;  // a GPS directory's next link is not followed
  if (entriesEnd + 4 > length) return true;
  uint32_t next = ReadU32(dir + 2 + kEntrySize * n, motorolaOrder);
  if (next == ifd0Offset) ifd0LinkedBack = true;
  if (next != 0 && InRange(next, 2, length) && level < kMaxLevel &&
      entriesParsed < kMaxEntriesPerBlock) {
    ProcessExifDir(tiffStart + next, tiffStart, blockEnd, false, level + 1,
                   which == Ifd::kIfd0 ? Ifd::kIfd1 : Ifd::kOther);
  }
  return true;
}

bool ExifParser::ParseTag(ExifTag& element, uint8_t* entry, uint8_t* tiffStart, uint8_t* blockEnd) {
  element.tag = uint16_t(ReadU16(entry, motorolaOrder));
  element.type = uint16_t(ReadU16(entry + 2, motorolaOrder));
  element.count = ReadU32(entry + 4, motorolaOrder);
  if (element.type > kTypeLast) return false;
  uint64_t size = uint64_t{element.count} * s_TiffTypeSizes[element.type];
  if (size > UINT32_MAX) return false;
  element.size = uint32_t(size);
  if (element.size <= 4) {
    element.data = entry + 8;
    return true;
  }
  uint32_t offset = ReadU32(entry + 8, motorolaOrder);
  // A value may end exactly at the block's end.
  if (!InRange(offset, element.size, uint32_t(blockEnd - tiffStart))) return false;
  element.data = tiffStart + offset;
  return true;
}

int32_t ExifParser::GetIntegerValue(const ExifTag& entry) const {
  const uint8_t* p = entry.data;
  switch (entry.type) {
    case kTypeByte:
      return p[0];
    case kTypeSByte:
      return int8_t(p[0]);
    case kTypeShort:
      return int32_t(ReadU16(p, motorolaOrder));
    case kTypeSShort:
      return int16_t(ReadU16(p, motorolaOrder));
    case kTypeLong:
    case kTypeSLong:
      return int32_t(ReadU32(p, motorolaOrder));
    default:
      return 0;
  }
}

int ExifParser::Degrees() const {
  return orientation >= 0 && orientation <= 8 ? s_OrientationDegrees[orientation] : 0;
}

}  // namespace zelt
