// The JPEG segment walk (ITU-T T.81 Annex B) up to the start of scan, and Close.
#include "exif/ExifParser.h"

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "exif/FileOpen.h"
#include "exif/SegmentReader.h"
#include "formats/Formats.h"
#include "support/Bytes.h"
#include "write/InPlaceMove.h"

namespace zelt {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerSOI = 0xD8;
constexpr uint8_t kMarkerEOI = 0xD9;
constexpr uint8_t kMarkerSOS = 0xDA;
constexpr uint8_t kMarkerAPP1 = 0xE1;

// T.81 B.1.1.3: any marker may be preceded by fill bytes 0xFF. We allow 15; a 16th in
// a row is taken as garbage rather than padding.
constexpr int kMaxFillBytes = 15;
// T.81 Table B.1 gives the segment and frame markers the codes 0xC0..0xFE (0x01 is TEM,
// 0x02..0xBF are reserved). A byte below that range where a marker should begin is
// taken as no code at all: some writers leave bytes between two segments (the
// tail of an XMP packet, an APP14 body whose FF EE was dropped), and decoders step over
// them to the next 0xFF. Up to this many; a longer run is taken as no JPEG header.
constexpr uint8_t kLowestMarkerCode = 0xC0;
constexpr uint32_t kMaxExtraneousBytes = 4096;
// Segments visited before the walk gives up looking for SOS.
constexpr int kMaxSegments = 65;
// "Exif\0\0" and an 8-byte TIFF header: anything shorter cannot be an EXIF block.
constexpr uint32_t kMinExifPayload = 14;
// The frame header bytes we read: precision, height (2), width (2), component count
// and the first component's id and sampling.
constexpr uint32_t kFrameHeaderBytes = 8;

// SOF0..SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share the C0 range.
bool IsFrameHeader(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

enum class WalkEnd { kStartOfScan, kSegmentLimit, kFailure };

// Steps over a run of extraneous bytes whose first byte is `*code`, to the 0xFF that
// ends it, left in `*code`. A bare marker code (0xC0..0xFE with no 0xFF before it) is
// still taken as a code by the caller: only a byte below that range starts a run, and
// every byte up to the next 0xFF belongs to it. False when the file ends first or the
// run is longer than kMaxExtraneousBytes.
bool SkipExtraneousBytes(SegmentReader& in, uint8_t* code) {
  uint32_t run = 1;
  while (in.Read(code, 1)) {
    if (*code == kMarkerPrefix) return true;
    if (++run > kMaxExtraneousBytes) return false;
  }
  return false;
}

// The next marker code, past a run of extraneous bytes and the fill bytes before it;
// `*fills` counts those 0xFF. False when the file ends first or no code follows.
bool ReadMarkerCode(SegmentReader& in, uint8_t* code, int* fills) {
  *code = kMarkerPrefix;
  *fills = 0;
  bool ok = in.Read(code, 1);
  if (ok && *code < kLowestMarkerCode) ok = SkipExtraneousBytes(in, code);
  while (ok && *code == kMarkerPrefix && ++*fills <= kMaxFillBytes) ok = in.Read(code, 1);
  return ok && *code != kMarkerPrefix;
}

}  // namespace

bool WalksToStartOfScan(int fd, uint32_t from, int maxSegments) {
  SegmentReader in(fd);
  in.SeekTo(from);
  for (int segments = 0; segments < maxSegments; ++segments) {
    uint8_t code;
    int fills;
    uint8_t length[2];
    if (!ReadMarkerCode(in, &code, &fills) || code == kMarkerEOI || !in.Read(length, 2) ||
        ReadU16BE(length) < 2) {
      return false;
    }
    if (code == kMarkerSOS) return true;
    in.SeekTo(in.Position() + ReadU16BE(length) - 2);
  }
  return false;
}

bool ExifParser::OpenFD(int descriptor, bool readOnly) {
  fd = descriptor;
  openedReadOnly = readOnly;
  // The walk counts offsets from the start of the file, wherever a caller's
  // descriptor happened to stand: the reader reads at absolute offsets.
  SegmentReader in(fd);
  uint8_t soi[2];
  if (!in.Read(soi, 2)) return false;
  if (soi[0] != kMarkerPrefix || soi[1] != kMarkerSOI) {
    // Not a JPEG: another container the handle reads, by its first bytes.
    if (!IsInterruptedReplacement(soi)) {
      uint32_t n = 0;
      const uint8_t* head = in.FirstBytes(&n);
      return ReadOtherFormat(*this, head, n);
    }
    // A rotation cut short by the death of its process marks the SOI (see FileOpen.h);
    // the file is read afresh once it begins with its SOI again. No other file pays for this.
    if (!SettleMarkedFile(fd, readOnly)) return false;
    // The repair finished or undid the move, which changed the file's length: the length
    // the open's status gave is stale, and a rotation on this handle would take the file
    // for another program's version.
    if (knownFileSize >= 0) {
      struct stat st;
      if (fstat(fd, &st) != 0) return false;
      knownFileSize = int64_t(st.st_size);
    }
    in = SegmentReader(fd);
    if (!in.Read(soi, 2) || soi[0] != kMarkerPrefix || soi[1] != kMarkerSOI) return false;
  }

  WalkEnd end = WalkEnd::kSegmentLimit;
  for (int skipped = 0; skipped < kMaxSegments; ++skipped) {
    uint8_t code;
    int fills;
    if (!ReadMarkerCode(in, &code, &fills)) {
      end = WalkEnd::kFailure;
      break;
    }
    // Where the segment starts: its 0xFF, or the code itself when none came before it.
    uint32_t segmentStart = in.Position() - (fills > 0 ? 2 : 1);

    // B.1.1.4: the length counts its own two bytes, so below 2 is no length at all.
    // It is read after every code, SOS and EOI included.
    uint8_t lengthBytes[2];
    if (!in.Read(lengthBytes, 2) || ReadU16BE(lengthBytes) < 2) {
      end = WalkEnd::kFailure;
      break;
    }
    uint32_t payloadOffset = in.Position();
    uint32_t payloadLength = ReadU16BE(lengthBytes) - 2;

    if (IsFrameHeader(code)) {
      uint8_t frame[kFrameHeaderBytes];
      if (payloadLength < kFrameHeaderBytes || !in.Read(frame, kFrameHeaderBytes)) {
        end = WalkEnd::kFailure;
        break;
      }
      height = int(ReadU16BE(frame + 1));
      width = int(ReadU16BE(frame + 3));
    } else if (code == kMarkerEOI) {
      end = WalkEnd::kFailure;
      break;
    } else if (code == kMarkerSOS) {
      end = WalkEnd::kStartOfScan;
      break;
    } else if (code == kMarkerAPP1) {
      if (tags == nullptr) tags = new (std::nothrow) ArrayT<ExifTag>(64);
      if (gpsTags == nullptr) gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
      if (tags == nullptr || gpsTags == nullptr) readIncomplete = true;
      if (payloadLength >= kMinExifPayload && exifFileOffset == 0) {
        uint8_t* block = static_cast<uint8_t*>(Malloc(payloadLength));
        if (block == nullptr) readIncomplete = true;
        if (block != nullptr && !in.Read(block, payloadLength)) {
          Free(block);
          block = nullptr;
        }
        const bool exifHeader = block != nullptr && std::memcmp(block, "Exif\0", 6) == 0;
        if (block != nullptr && TakeExifBlock(block, payloadLength)) {
          exifFileOffset = payloadOffset;
          segmentFileOffset = segmentStart;
          diskPayloadSize = payloadLength;
        } else if (exifHeader) {
          exifUnread = true;
        }
      }
    }
    in.SeekTo(payloadOffset + payloadLength);
  }

  if (end == WalkEnd::kFailure || (end == WalkEnd::kSegmentLimit && !readOnly)) orientation = 0;
  if (!readOnly) return end == WalkEnd::kStartOfScan;
  return exifFileOffset != 0;
}

int ExifParser::Close() {
  width = height = orientation = 0;
  format = ImageFormat::kJpeg;
  orientationEntryOffset = thumbnailOffset = exifFileOffset = 0;
  ifd0OrientationOffset = ifd1OrientationOffset = ifd0Offset = 0;
  ifd0LinkedBack = exifUnread = false;
  segmentFileOffset = diskPayloadSize = 0;
  ReleaseWriterState();
  delete tags;  // ~ArrayT frees the storage
  tags = nullptr;
  delete gpsTags;
  gpsTags = nullptr;
  if (exifData != nullptr) {
    Free(exifData);
    exifData = nullptr;
    exifSize = 0;
  }
  if (fd == -1) return -1;
  int result = close(fd);
  fd = -1;
  return result;
}

}  // namespace zelt
