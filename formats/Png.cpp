// PNG (ISO/IEC 15948, W3C PNG Third Edition): the signature, then chunks of a 4-byte
// big-endian data length, a 4-byte type, the data and a 4-byte CRC. IHDR comes first;
// eXIf (Third Edition 11.3.6.1) holds a TIFF header and its directories, with no
// "Exif\0\0" before them.
#include "formats/Png.h"

#include <cstring>

#include "formats/ContainerExif.h"
#include "support/Bytes.h"

namespace zelt {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kSignatureSize = 8;
constexpr uint32_t kChunkHeaderSize = 8;  // length, type
constexpr uint32_t kCrcSize = 4;
constexpr uint32_t kIhdrDataSize = 13;    // width, height, depth, colour, three methods
// 5.3: a chunk length, like IHDR's width and height, is at most 2^31 - 1.
constexpr uint32_t kMaxPngNumber = 0x7fffffff;
// Chunks walked after IHDR. eXIf may follow the image data, so the walk passes every
// IDAT header (never its data); a picture's IDATs number in the thousands at most, and
// a file of empty chunks reaches this bound only past 12 MiB, read through one window.
constexpr uint32_t kMaxChunks = 1u << 20;

bool IsType(const uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

}  // namespace

bool SniffPng(const uint8_t* head, size_t n) {
  return n >= kSignatureSize && std::memcmp(head, kSignature, kSignatureSize) == 0;
}

bool ReadPngHeader(ExifParser& p, const uint8_t* head, size_t n) {
  if (!SniffPng(head, n)) return false;
  int64_t fileLength = FileLength(p.fd);
  if (fileLength < 0) return false;
  uint64_t end = uint64_t(fileLength);

  WindowReader in(p.fd, head, n);
  uint8_t ihdr[kChunkHeaderSize + 8];  // header, width, height
  // IHDR must be first and 13 bytes long (11.2.2). The CRC is not checked, here or for
  // any chunk: a reader of the header does not read data to judge it, and the chunks
  // it takes are judged by the EXIF reader's own bounds.
  if (!in.Read(kSignatureSize, ihdr, sizeof ihdr) || ReadU32BE(ihdr) != kIhdrDataSize ||
      !IsType(ihdr + 4, "IHDR")) {
    return false;
  }
  uint32_t width = ReadU32BE(ihdr + 8);
  uint32_t height = ReadU32BE(ihdr + 12);
  // Zero is not a size (11.2.2), and past 2^31 - 1 the record's int cannot hold it.
  if (width == 0 || height == 0 || width > kMaxPngNumber || height > kMaxPngNumber) return false;
  p.width = int(width);
  p.height = int(height);

  uint64_t at = kSignatureSize + kChunkHeaderSize + kIhdrDataSize + kCrcSize;
  for (uint32_t chunks = 0; chunks < kMaxChunks && at <= end && end - at >= kChunkHeaderSize;
       ++chunks) {
    uint8_t header[kChunkHeaderSize];
    if (!in.Read(at, header, kChunkHeaderSize)) break;
    uint32_t length = ReadU32BE(header);
    if (length > kMaxPngNumber || IsType(header + 4, "IEND")) break;
    uint64_t dataAt = at + kChunkHeaderSize;
    if (IsType(header + 4, "eXIf")) {
      // A chunk cut short by the file's end is damaged: nothing of it is taken.
      if (length <= end - dataAt) TakeContainerExif(p, dataAt, length);
      break;  // the first one is the file's (11.3.6.1 allows one)
    }
    at = dataAt + length + kCrcSize;  // 64 bits: no wrap
  }
  return true;
}

}  // namespace zelt
