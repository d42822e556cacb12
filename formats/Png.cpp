// PNG (ISO/IEC 15948, W3C PNG Third Edition): the signature, then chunks of a 4-byte
// big-endian data length, a 4-byte type, the data and a 4-byte CRC. IHDR comes first;
// eXIf (Third Edition 11.3.6.1) holds a TIFF header and its directories, with no
// "Exif\0\0" before them; files from before it hold EXIF as hex in a tEXt chunk.
#include "formats/Png.h"

#include <cstring>

#include "exif/FileIo.h"
#include "formats/ContainerExif.h"
#include "support/Alloc.h"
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
// Chunks walked after IHDR. eXIf may follow the image data, so the walk passes the IDAT
// headers (never their data) where it cannot go straight to the last (LastEqualIdat); a
// picture's IDATs number in the thousands at most, and a file of empty chunks reaches
// this bound only past 12 MiB, read through one window.
constexpr uint32_t kMaxChunks = 1u << 20;

bool IsType(const uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

// Writers cut the image data into IDATs of one length, the last shorter (libpng, which
// phones' screenshots go through, 8 KiB each): a 2 MB screenshot is 250 of them, and a
// walk that reads each header costs as many reads. With the first of length L at `at`,
// the k-th then stands at at + k(L + 12): the walk goes to the last place one can stand
// before the file's end and takes it where an IDAT header of at most L bytes stands
// there and a full one (L bytes) at the place before, trying a few earlier places where
// chunks after the image data fill the last ones. A file laid out otherwise fails the
// check at every place (an IDAT header where the data should be is a 2^-32 chance, two
// a stride apart far less), and the walk passes every header as before. A chunk among
// the IDATs, which PNG does not allow (they are consecutive, 5.6), is not seen then.
constexpr uint32_t kShortestStride = 1024;  // shorter IDATs: the walk is within a few windows
constexpr uint32_t kFewestStrides = 8;
constexpr uint32_t kPlacesTried = 8;

uint64_t LastEqualIdat(WindowReader& in, uint64_t at, uint32_t length, uint64_t end) {
  const uint64_t stride = uint64_t{length} + kChunkHeaderSize + kCrcSize;
  if (length < kShortestStride || end - at < kFewestStrides * stride) return at;
  auto idatAt = [&](uint64_t place, bool full) {
    uint8_t header[kChunkHeaderSize];
    if (!in.Read(place, header, kChunkHeaderSize) || !IsType(header + 4, "IDAT")) return false;
    return full ? ReadU32BE(header) == length : ReadU32BE(header) <= length;
  };
  // Room for the last IDAT's header and CRC, and IEND after it.
  uint64_t k = (end - at - 2 * (kChunkHeaderSize + kCrcSize)) / stride;
  for (uint32_t tried = 0; k > 1 && tried < kPlacesTried; --k, ++tried) {
    // The place before first: the walk goes on from the window its own check leaves.
    if (idatAt(at + (k - 1) * stride, true) && idatAt(at + k * stride, false)) return at + k * stride;
  }
  return at;
}

// The older form of EXIF in a PNG, from before eXIf, which image tools still write: a tEXt
// chunk whose keyword (with its NUL) is one of these, and whose text is a newline, the
// profile's name, a newline, its length in decimal after spaces, a newline, and the bytes
// as hex digits broken into lines. The bytes are an APP1 payload ("Exif\0\0" first) or
// the TIFF block alone.
constexpr char kRawProfileExif[] = "Raw profile type exif";
constexpr char kRawProfileApp1[] = "Raw profile type APP1";
constexpr uint32_t kKeywordSize = sizeof kRawProfileExif;  // 21 and the NUL
static_assert(sizeof kRawProfileApp1 == kKeywordSize, "one keyword length");
// Two digits a byte and a line break every 72 digits, with room for the lines before.
constexpr uint32_t kMaxRawProfileChunk = 2 * kMaxContainerExif + kMaxContainerExif / 32 + 64;
constexpr uint32_t kExifHeaderSize = 6;

bool IsRawExifProfile(WindowReader& in, uint64_t dataAt, uint32_t length) {
  uint8_t key[kKeywordSize];
  return length >= kKeywordSize && in.Read(dataAt, key, kKeywordSize) &&
         (std::memcmp(key, kRawProfileExif, kKeywordSize) == 0 ||
          std::memcmp(key, kRawProfileApp1, kKeywordSize) == 0);
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the text of a raw profile chunk (`text`, `n` bytes after the keyword) into a
// new block with "Exif\0\0" first; null when the text is not of that form or holds fewer
// digits than its length says.
uint8_t* DecodeRawProfile(const uint8_t* text, uint32_t n, uint32_t* size) {
  uint32_t i = 0;
  while (i < n && text[i] == '\n') ++i;
  while (i < n && text[i] != '\n') ++i;  // the profile's name
  if (i == n) return nullptr;
  ++i;
  while (i < n && text[i] == ' ') ++i;
  uint32_t count = 0;
  int digits = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Nine digits cannot pass 2^32; the bound is far below.
    if (++digits > 9) return nullptr;
    count = count * 10 + uint32_t(text[i] - '0');
  }
  if (digits == 0 || count < 8 || count > kMaxContainerExif) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(Malloc(kExifHeaderSize + count));
  if (block == nullptr) return nullptr;
  uint8_t* out = block + kExifHeaderSize;
  uint32_t done = 0;
  int high = -1;
  for (; i < n && done < count; ++i) {
    uint8_t c = text[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    int v = HexDigit(c);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      out[done++] = uint8_t(high << 4 | v);
      high = -1;
    }
  }
  if (done < count) {
    Free(block);
    return nullptr;
  }
  if (count >= kExifHeaderSize && std::memcmp(out, "Exif\0\0", kExifHeaderSize) == 0) {
    std::memmove(block, out, count);
    *size = count;
  } else {
    std::memcpy(block, "Exif\0\0", kExifHeaderSize);
    *size = kExifHeaderSize + count;
  }
  return block;
}

// Takes the block of the raw profile chunk whose data (keyword first) is `length` bytes
// at `dataAt`. Its bytes are not the file's, so exifFileOffset is the chunk's own offset.
void TakeRawProfile(ExifParser& p, uint64_t dataAt, uint32_t length) {
  if (length > kMaxRawProfileChunk) return;
  uint8_t* data = static_cast<uint8_t*>(Malloc(length));
  if (data == nullptr) {
    p.readIncomplete = true;
    return;
  }
  uint32_t size = 0;
  uint8_t* block = PReadAll(p.fd, data, length, int64_t(dataAt))
                       ? DecodeRawProfile(data + kKeywordSize, length - kKeywordSize, &size)
                       : nullptr;
  Free(data);
  if (block == nullptr) return;
  EnsureTagLists(p);
  uint64_t chunkAt = dataAt - kChunkHeaderSize;
  if (p.TakeExifBlock(block, size)) p.exifFileOffset = chunkAt > UINT32_MAX ? UINT32_MAX : uint32_t(chunkAt);
}

}  // namespace

bool SniffPng(const uint8_t* head, size_t n) {
  return n >= kSignatureSize && std::memcmp(head, kSignature, kSignatureSize) == 0;
}

bool ReadPngHeader(ExifParser& p, const uint8_t* head, size_t n) {
  if (!SniffPng(head, n)) return false;
  int64_t fileLength = FileLength(p);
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
  // The first raw profile chunk, read only when the walk finds no eXIf to take.
  uint64_t rawAt = 0;
  uint32_t rawLength = 0;
  bool imageData = false;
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
    if (!imageData && IsType(header + 4, "IDAT")) {
      imageData = true;
      const uint64_t last = LastEqualIdat(in, at, length, end);
      if (last != at) {
        at = last;
        continue;
      }
    }
    if (rawAt == 0 && IsType(header + 4, "tEXt") && length <= end - dataAt && IsRawExifProfile(in, dataAt, length)) {
      rawAt = dataAt;
      rawLength = length;
    }
    at = dataAt + length + kCrcSize;  // 64 bits: no wrap
  }
  if (p.exifData == nullptr && rawAt != 0) TakeRawProfile(p, rawAt, rawLength);
  return true;
}

}  // namespace zelt
