// A new EXIF block for a file whose IFD0 holds no Orientation entry (TIFF 6.0 section 2
// for the directory layout).
//
// The old block's bytes stay where they are, and only IFD0 is written anew, after them:
// its old entries with an Orientation entry added in tag order, the TIFF header pointing
// at it, and IFD1's 12-byte entries copied after it (see ExtendedBlock). Every other
// offset of the block then still points at what it pointed at, without being read or
// rewritten: the Exif, GPS and Interoperability directories, the thumbnail, and maker
// notes, whose own offsets often count from the TIFF header and which no reader can
// relocate. The old IFD0 and IFD1 become unused bytes. The out-of-line values of their
// entries stay where they were too: their offsets are copied with the entries.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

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
// can be at most 65535 - 2 bytes. A block past that could never be written.
constexpr uint32_t kMaxApp1Payload = 65533;

// The smallest block: IFD0 with the one entry, no next directory.
uint8_t* NewBlock(const ExifParser& p, uint32_t* size) {
  *size = kTiffHeaderAt + kTiffHeaderSize + kDirOverhead + kEntrySize;
  uint8_t* block = static_cast<uint8_t*>(Calloc(*size, 1));
  if (block == nullptr) return nullptr;
  const bool mm = p.motorolaOrder;
  std::memcpy(block, kExifHeader, sizeof kExifHeader);
  uint8_t* tiff = block + kTiffHeaderAt;
  tiff[0] = tiff[1] = mm ? 'M' : 'I';
  WriteU16(tiff + 2, kTiffMagic, mm);
  WriteU32(tiff + 4, kTiffHeaderSize, mm);
  WriteU16(tiff + kTiffHeaderSize, 1, mm);
  p.FillIntEntry(kTagOrientation, kTypeShort, uint32_t(p.orientation), tiff + kTiffHeaderSize + 2);
  return block;  // the next link is left 0 by calloc
}

// A directory of the held block the reader accepts at TIFF offset `at`: its entry count,
// and its next link (0 where the entries end the block without a whole one). False
// where it does not lie in the block.
bool DirectoryAt(const uint8_t* tiff, uint32_t length, uint32_t at, bool mm, uint32_t* n, uint32_t* next) {
  if (!InRange(at, 2, length)) return false;
  *n = ReadU16(tiff + at, mm);
  // The reader accepts a directory whose entries end at the block's end or 2 bytes
  // before it, without a whole next link.
  const uint64_t entriesEnd = uint64_t{at} + 2 + uint64_t{kEntrySize} * *n;
  if (entriesEnd > length) return false;
  *next = entriesEnd + 4 <= length ? ReadU32(tiff + entriesEnd, mm) : 0;
  return true;
}

// The held block followed by IFD0 anew, on an even offset as TIFF asks of a directory,
// and by a copy of IFD1 after it: a reader that takes a next link pointing back before
// its own directory for a loop (metadata-extractor does) would otherwise lose IFD1 and
// the thumbnail. IFD1's values stay where they were, as IFD0's do.
uint8_t* ExtendedBlock(const ExifParser& p, uint32_t* size) {
  const bool mm = p.motorolaOrder;
  if (p.exifSize < kTiffHeaderAt + kTiffHeaderSize) return nullptr;
  const uint8_t* oldTiff = p.exifData + kTiffHeaderAt;
  const uint32_t length = p.exifSize - kTiffHeaderAt;
  const uint32_t ifd0 = ReadU32(oldTiff + 4, mm);
  uint32_t n = 0, next = 0, n1 = 0, next1 = 0;
  if (!DirectoryAt(oldTiff, length, ifd0, mm, &n, &next)) return nullptr;
  const bool moveIfd1 = next != 0 && DirectoryAt(oldTiff, length, next, mm, &n1, &next1);

  const uint32_t at = (length + 1) & ~1u;
  const uint64_t ifd1At = uint64_t{at} + kDirOverhead + uint64_t{kEntrySize} * (n + 1);
  const uint64_t end = moveIfd1 ? ifd1At + kDirOverhead + uint64_t{kEntrySize} * n1 : ifd1At;
  if (kTiffHeaderAt + end > kMaxApp1Payload) return nullptr;
  *size = uint32_t(kTiffHeaderAt + end);
  uint8_t* block = static_cast<uint8_t*>(Calloc(*size, 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, p.exifData, p.exifSize);
  uint8_t* tiff = block + kTiffHeaderAt;
  WriteU32(tiff + 4, at, mm);
  WriteU16(tiff + at, n + 1, mm);
  // Before the first entry of a higher tag, so that entries already in ascending order
  // stay so; an unordered directory keeps its own order around the new entry.
  const uint8_t* from = oldTiff + ifd0 + 2;
  uint8_t* to = tiff + at + 2;
  bool placed = false;
  for (uint32_t i = 0; i < n; ++i, from += kEntrySize) {
    if (!placed && ReadU16(from, mm) > kTagOrientation) {
      p.FillIntEntry(kTagOrientation, kTypeShort, uint32_t(p.orientation), to);
      to += kEntrySize;
      placed = true;
    }
    std::memcpy(to, from, kEntrySize);
    to += kEntrySize;
  }
  if (!placed) {
    p.FillIntEntry(kTagOrientation, kTypeShort, uint32_t(p.orientation), to);
    to += kEntrySize;
  }
  WriteU32(to, moveIfd1 ? uint32_t(ifd1At) : next, mm);
  if (moveIfd1) {
    WriteU16(tiff + ifd1At, n1, mm);
    std::memcpy(tiff + ifd1At + 2, oldTiff + next + 2, size_t{kEntrySize} * n1);
    WriteU32(tiff + ifd1At + 2 + kEntrySize * n1, next1, mm);
  }
  return block;
}

// The two lists hold the same entries with the same value bytes, in the same order.
bool SameEntries(const ArrayT<ExifTag>* a, const ArrayT<ExifTag>* b) {
  const int32_t n = a == nullptr ? 0 : a->count;
  if (n != (b == nullptr ? 0 : b->count)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const ExifTag& x = a->items[i];
    const ExifTag& y = b->items[i];
    if (x.tag != y.tag || x.type != y.type || x.count != y.count || x.size != y.size) return false;
    if (std::memcmp(x.data, y.data, x.size) != 0) return false;
  }
  return true;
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
  if (orientation < 1 || orientation > 8) return false;
  if (exifData != nullptr && ifd0OrientationOffset != 0) {
    // Already rebuilt (its write failed, say): the entries take the new value.
    for (uint32_t entry : {ifd0OrientationOffset, ifd1OrientationOffset, orientationEntryOffset}) {
      if (entry != 0 && uint64_t{kTiffHeaderAt} + entry + kEntrySize <= exifSize) {
        FillIntEntry(kTagOrientation, kTypeShort, uint32_t(orientation), exifData + kTiffHeaderAt + entry);
      }
    }
    return true;
  }
  if (exifData != nullptr && ifd0LinkedBack) return false;
  // The other Orientation entries get the same value, so that no directory disagrees:
  // IFD1's, and the one read first where that lies elsewhere (an Exif directory reached
  // before IFD0's new entry in an unordered IFD0, say). Written in the held block, which
  // the new one copies (IFD1 with it), and put back below if the rebuild is refused.
  const uint32_t others[2] = {ifd1OrientationOffset, orientationEntryOffset};
  uint8_t saved[2][kEntrySize];
  for (int i = 0; i < 2; ++i) {
    const uint32_t entry = others[i];
    if (entry != 0 && uint64_t{kTiffHeaderAt} + entry + kEntrySize <= exifSize) {
      std::memcpy(saved[i], exifData + kTiffHeaderAt + entry, kEntrySize);
    }
  }
  for (uint32_t entry : others) {
    if (entry != 0 && uint64_t{kTiffHeaderAt} + entry + kEntrySize <= exifSize) {
      FillIntEntry(kTagOrientation, kTypeShort, uint32_t(orientation), exifData + kTiffHeaderAt + entry);
    }
  }
  auto putBack = [&] {
    for (int i = 1; i >= 0; --i) {
      const uint32_t entry = others[i];
      if (entry != 0 && uint64_t{kTiffHeaderAt} + entry + kEntrySize <= exifSize) {
        std::memcpy(exifData + kTiffHeaderAt + entry, saved[i], kEntrySize);
      }
    }
  };
  uint32_t size = 0;
  uint8_t* block = exifData == nullptr ? NewBlock(*this, &size) : ExtendedBlock(*this, &size);
  if (block == nullptr) {
    putBack();
    return false;  // nothing changed
  }

  // The record is made by reading the new block as an open would, so that it describes
  // what the file will hold: the next rotation then takes the 12-byte road. Refused: a
  // block whose walk does not reach the new entry (an entry the reader refuses stands
  // before it) or reads another value, and one that reads other tags, or the thumbnail
  // elsewhere, than the old block (a value that lay past the old block's end, as where
  // EXIF goes on in a second segment, would now lie in the new IFD0: every reader would
  // take those bytes for it).
  ExifParser fresh;
  fresh.motorolaOrder = motorolaOrder;
  const int32_t listed = tags != nullptr && tags->count > 64 ? tags->count : 64;
  fresh.tags = new (std::nothrow) ArrayT<ExifTag>(listed);
  fresh.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  if (fresh.tags == nullptr || fresh.gpsTags == nullptr) {
    Free(block);
    putBack();
    return false;
  }
  if (!fresh.TakeExifBlock(block, size)) {  // the block is freed
    putBack();
    return false;
  }
  if (fresh.readIncomplete || fresh.ifd0OrientationOffset == 0 || fresh.orientation != orientation ||
      !SameEntries(tags, fresh.tags) || !SameEntries(gpsTags, fresh.gpsTags) ||
      // The thumbnail where it was; a length cut at the old block's end may reach further.
      fresh.thumbnailOffset != thumbnailOffset || fresh.thumbnailLength < thumbnailLength) {
    putBack();
    return false;
  }
  std::swap(exifData, fresh.exifData);
  std::swap(exifSize, fresh.exifSize);
  std::swap(tags, fresh.tags);
  std::swap(gpsTags, fresh.gpsTags);
  orientationEntryOffset = fresh.orientationEntryOffset;
  ifd0OrientationOffset = fresh.ifd0OrientationOffset;
  ifd1OrientationOffset = fresh.ifd1OrientationOffset;
  thumbnailOffset = fresh.thumbnailOffset;
  thumbnailLength = fresh.thumbnailLength;
  entriesParsed = fresh.entriesParsed;
  ifd0Offset = fresh.ifd0Offset;
  ifd0LinkedBack = fresh.ifd0LinkedBack;
  return true;  // `fresh` frees the old block and lists
}

}  // namespace zelt
