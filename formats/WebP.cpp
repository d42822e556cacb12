// The WebP container (RIFF, RFC 9649): "RIFF", a little-endian size counting what follows
// it, "WEBP", then chunks of a FourCC, a little-endian payload size and the payload,
// padded to an even length. The first chunk is the picture itself (simple lossy "VP8 ",
// simple lossless "VP8L") or "VP8X", whose flags announce the chunks after it.
#include "formats/WebP.h"

#include <cstring>

#include "formats/ContainerExif.h"
#include "support/Bytes.h"

namespace zelt {
namespace {

constexpr uint32_t kRiffHeaderSize = 12;  // "RIFF", size, "WEBP"
constexpr uint32_t kChunkHeaderSize = 8;  // FourCC, size
// RFC 9649 2.7: VP8X flags, from the high bit: reserved (2), ICC profile, alpha, EXIF,
// XMP, animation, reserved.
constexpr uint8_t kVp8xFlagExif = 0x08;
constexpr uint8_t kVp8xFlagAnimation = 0x02;
constexpr uint32_t kVp8xPayloadSize = 10;  // flags, 3 reserved, canvas width-1, height-1
// RFC 6386 9.1: a frame tag of 3 bytes, then on a key frame the start code and the
// two 16-bit sizes, of which the low 14 bits are the size and the top 2 a scale.
constexpr uint32_t kVp8HeaderSize = 10;
constexpr uint8_t kVp8StartCode[3] = {0x9d, 0x01, 0x2a};
// RFC 9649 3.2: the signature byte, then 14 bits width-1, 14 bits height-1, 1 bit
// alpha, 3 bits version (0).
constexpr uint32_t kVp8lHeaderSize = 5;
constexpr uint8_t kVp8lSignature = 0x2f;
// Chunks walked after the first. An animation has one ANMF per frame, and the EXIF chunk
// comes after them all; a file of empty chunks reaches this bound only past 8 MiB of
// headers, read through one window.
constexpr uint32_t kMaxChunks = 1u << 20;

bool IsFourCc(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

uint32_t ReadU24LE(const uint8_t* p) { return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]; }

// The size of a simple file's picture from its first bytes; false when they are not a
// key frame's header.
bool ReadVp8Size(const uint8_t* frame, uint32_t size, int* width, int* height) {
  // A frame tag whose low bit is set is an interframe, which has no size and cannot start
  // a file.
  if (size < kVp8HeaderSize || (frame[0] & 1) != 0 ||
      std::memcmp(frame + 3, kVp8StartCode, 3) != 0) {
    return false;
  }
  *width = int(ReadU16LE(frame + 6) & 0x3fff);
  *height = int(ReadU16LE(frame + 8) & 0x3fff);
  return *width != 0 && *height != 0;
}

bool ReadVp8lSize(const uint8_t* header, uint32_t size, int* width, int* height) {
  if (size < kVp8lHeaderSize || header[0] != kVp8lSignature) return false;
  uint32_t bits = ReadU32LE(header + 1);
  if ((bits >> 29) != 0) return false;  // a version this layout does not describe
  *width = int((bits & 0x3fff) + 1);
  *height = int(((bits >> 14) & 0x3fff) + 1);
  return true;
}

// The chunks after the first, up to the first EXIF chunk that lies whole inside `end`.
void TakeExifChunk(ExifParser& p, WindowReader& in, uint64_t at, uint64_t end) {
  for (uint32_t chunks = 0; chunks < kMaxChunks && at <= end && end - at >= kChunkHeaderSize;
       ++chunks) {
    uint8_t header[kChunkHeaderSize];
    if (!in.Read(at, header, kChunkHeaderSize)) return;
    uint64_t payloadAt = at + kChunkHeaderSize;
    uint32_t size = ReadU32LE(header + 4);
    if (IsFourCc(header, "EXIF")) {
      // A chunk that runs past the file is damaged: nothing of it is taken.
      if (size <= end - payloadAt) TakeContainerExif(p, payloadAt, size);
      return;  // the first one is the file's
    }
    // Padded to an even size (RFC 9649 2.4); 64 bits, so a size near 2^32 cannot wrap.
    at = payloadAt + size + (size & 1);
  }
}

}  // namespace

bool SniffWebp(const uint8_t* head, size_t n) {
  return n >= kRiffHeaderSize && IsFourCc(head, "RIFF") && IsFourCc(head + 8, "WEBP");
}

bool ReadWebpHeader(ExifParser& p, const uint8_t* head, size_t n) {
  if (!SniffWebp(head, n)) return false;
  int64_t fileLength = FileLength(p);
  // The RIFF size counts "WEBP" and every chunk. It must hold at least one chunk header;
  // where it claims more than the file holds (a file cut short, a writer that wrote the
  // size first and stopped), the walk ends at the file's end instead, as decoders that
  // read what is there do.
  uint32_t riffSize = ReadU32LE(head + 4);
  if (fileLength < 0 || riffSize < 4 + kChunkHeaderSize) return false;
  uint64_t end = uint64_t{riffSize} + 8;
  if (end > uint64_t(fileLength)) end = uint64_t(fileLength);

  WindowReader in(p.fd, head, n);
  uint8_t header[kChunkHeaderSize];
  uint8_t first[kVp8xPayloadSize];
  if (end < kRiffHeaderSize + kChunkHeaderSize ||
      !in.Read(kRiffHeaderSize, header, kChunkHeaderSize)) {
    return false;
  }
  uint32_t size = ReadU32LE(header + 4);
  uint64_t payloadAt = kRiffHeaderSize + kChunkHeaderSize;
  uint32_t want = size < kVp8xPayloadSize ? size : kVp8xPayloadSize;
  // Only the bytes read must lie inside: a file cut short in its picture data still
  // has its size.
  if (want > end - payloadAt || !in.Read(payloadAt, first, want)) return false;

  if (IsFourCc(header, "VP8 ")) return ReadVp8Size(first, want, &p.width, &p.height);
  if (IsFourCc(header, "VP8L")) return ReadVp8lSize(first, want, &p.width, &p.height);
  if (!IsFourCc(header, "VP8X") || want < kVp8xPayloadSize) return false;
  p.width = int(ReadU24LE(first + 4) + 1);
  p.height = int(ReadU24LE(first + 7) + 1);
  // An animation's frames are all walked to reach an EXIF chunk, so only when the flags
  // announce one; a still picture has a few chunks, walked whatever its flags say (some
  // writers add the chunk and leave the flag clear).
  if ((first[0] & kVp8xFlagExif) != 0 || (first[0] & kVp8xFlagAnimation) == 0) {
    TakeExifChunk(p, in, payloadAt + size + (size & 1), end);
  }
  return true;
}

}  // namespace zelt
