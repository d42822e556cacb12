// The GIF block walk. A GIF89a data stream (section 16 on) is a header, a logical
// screen descriptor with its optional global colour table, then a run of blocks each
// opened by one byte: images (0x2C), extensions (0x21 and a label) and the trailer
// (0x3B). Every variable part is a chain of data sub-blocks (section 15), so any block
// can be stepped over by its length bytes alone: the walk reads the introducer, the
// label, an image's packed byte, the length bytes and the Graphic Control Extension's
// packed byte and delay, and no other byte of the file.
//
// Every offset is an unsigned offset into gifData tested against gifSize before the byte
// is read; sums that could pass 2^32 are formed in 64 bits.
#include "gif/GifParser.h"

#include <cstring>

#include "support/Bytes.h"

// How far ahead of an unforeseen length byte the chain walk asks for memory (see
// ChainLength). 0 builds the walk without the prefetch, as the benchmark does to measure
// what it buys.
#ifndef ZELT_GIF_PREFETCH_AHEAD
#define ZELT_GIF_PREFETCH_AHEAD 2048
#endif

namespace zelt {
namespace {

// GIF89a block introducers and extension labels.
constexpr uint8_t kExtensionIntroducer = 0x21;  // section 23 and on
constexpr uint8_t kImageSeparator = 0x2C;       // section 20, Image Descriptor
constexpr uint8_t kGifTrailer = 0x3B;           // section 27
constexpr uint8_t kGraphicControlLabel = 0xF9;  // section 23
constexpr uint8_t kPlainTextLabel = 0x01;       // section 25
constexpr uint8_t kApplicationLabel = 0xFF;     // section 26
constexpr uint8_t kCommentLabel = 0xFE;         // section 24

// Fixed parts of the blocks, the block-size byte included (the walk never reads or
// checks it: the sizes are GIF89a's). An image's fixed part is the 10-byte descriptor,
// its local colour table when it has one, and the LZW minimum code size byte.
constexpr uint32_t kImageDescriptorSize = 10;
constexpr uint32_t kImagePackedAt = 9;
constexpr uint32_t kGraphicControlSize = 8;  // 21 F9 04, 4 bytes of fields, terminator
constexpr uint32_t kPlainTextFixed = 15;     // 21 01 0C and 12 bytes of text grid
constexpr uint32_t kApplicationFixed = 14;   // 21 FF 0B, identifier and authentication code
constexpr uint32_t kCommentFixed = 2;        // 21 FE
// Graphic Control Extension fields, from the introducer: packed byte (disposal method in
// bits 2 to 4), then the delay time in hundredths of a second, little-endian.
constexpr uint32_t kGcePackedAt = 3;
constexpr uint32_t kGceDelayAt = 4;

// The largest data sub-block (section 15).
constexpr uint32_t kFullSubBlock = 255;

// Header (section 17) and Logical Screen Descriptor (section 18).
constexpr uint32_t kHeaderAndScreenSize = 13;
constexpr uint32_t kScreenPackedAt = 10;

// Byte size of a colour table as a packed byte announces it (sections 18 and 20):
// bit 7 says whether there is one, bits 0 to 2 give 2^(n + 1) entries of 3 bytes.
uint32_t ColorTableSize(uint8_t packed) {
  return (packed & 0x80) != 0 ? 3u << ((packed & 7) + 1) : 0;
}

// Lays a branch out as the rarely taken one, so that the usual path falls through.
inline bool Unlikely(bool c) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_expect(c, 0);
#else
  return c;
#endif
}

// Length of the sub-block chain at `at` (GIF89a section 15): for each data sub-block its
// length byte and that many bytes, then the zero byte that ends the chain. 0 when a
// length byte lies at or past `size`, or when the length would not fit an int.
int64_t ChainLength(const uint8_t* data, uint32_t size, uint64_t at) {
  // An encoder cuts image data into sub-blocks of one size, 255 bytes nearly always, and
  // only the last is shorter. While each length byte equals the one before, the walk
  // steps by that remembered length instead of the byte just read: the next address then
  // does not wait for this load, and the processor runs ahead on the predicted branch.
  uint32_t expected = kFullSubBlock;
  uint64_t q = at;
  for (;;) {
    uint32_t n;
    // The run of foreseen lengths, kept to one compare-and-branch per sub-block.
    for (;;) {
      if (q >= size) return 0;
      n = data[q];
      if (Unlikely(n != expected)) break;
      q += 1 + expected;
    }
    if (n == 0) break;
    expected = n;
    q += 1 + n;
#if ZELT_GIF_PREFETCH_AHEAD > 0 && (defined(__GNUC__) || defined(__clang__))
    // A length the walk could not foresee: the next address waited for this load, and
    // on a file larger than the caches each such wait is a trip to memory. Asking for
    // the 256 bytes a few KiB ahead at every such step (no step is longer) keeps the
    // lines of a run of unforeseeable lengths on their way before the walk needs them.
    // Only addresses inside the data are formed; a prefetch is a hint and never faults.
    if (q < size && size - q > ZELT_GIF_PREFETCH_AHEAD + 256) {
      const uint8_t* ahead = data + q + ZELT_GIF_PREFETCH_AHEAD;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
      __builtin_prefetch(ahead + 128);
      __builtin_prefetch(ahead + 192);
    }
#endif
  }
  // q < size here, so the sum of the data sub-blocks (q - at) is below 2^32: the test
  // below is the signed 32-bit limit of the running total plus the terminator.
  int64_t length = int64_t(q - at) + 1;
  return length > INT32_MAX ? 0 : length;
}

enum class Block {
  kImage,
  kPlainText,
  kGraphicControl,
  kComment,
  kApplication,
  kTrailer,
  kUnknown,  // an introducer or label the walk does not know
  kOutside,  // the byte or label that would say lies at or past the end
};

Block Classify(const GifParser& gif) {
  uint32_t p = gif.position;
  if (p >= gif.gifSize) return Block::kOutside;
  switch (gif.gifData[p]) {
    case kImageSeparator: return Block::kImage;
    case kGifTrailer: return Block::kTrailer;
    case kExtensionIntroducer: break;
    default: return Block::kUnknown;
  }
  // The label follows the introducer; p < gifSize, so gifSize - p >= 1.
  if (gif.gifSize - p < 2) return Block::kOutside;
  switch (gif.gifData[p + 1]) {
    case kGraphicControlLabel: return Block::kGraphicControl;
    case kPlainTextLabel: return Block::kPlainText;
    case kApplicationLabel: return Block::kApplication;
    case kCommentLabel: return Block::kComment;
    default: return Block::kUnknown;
  }
}

// Steps over the block at position. A block may end exactly at gifSize (a file without
// its trailer); one that would end past it is not stepped over.
bool Advance(GifParser& gif) {
  int len = gif.GetNextBlockLen();
  if (len <= 0 || !InRange(gif.position, uint32_t(len), gif.gifSize)) return false;
  gif.position += uint32_t(len);
  return true;
}

}  // namespace

int GifParser::GetNextBlockLen() const {
  uint32_t p = position;
  if (p >= gifSize) return 0;
  uint64_t fixed;  // bytes before the chain; no chain for the fixed-size blocks
  switch (gifData[p]) {
    case kImageSeparator: {
      if (gifSize - p <= kImagePackedAt) return 0;
      fixed = kImageDescriptorSize + ColorTableSize(gifData[p + kImagePackedAt]) + 1;
      break;
    }
    case kGifTrailer:
      return 1;
    case kExtensionIntroducer:
      if (gifSize - p < 2) return 0;
      switch (gifData[p + 1]) {
        case kGraphicControlLabel: return int(kGraphicControlSize);
        case kPlainTextLabel: fixed = kPlainTextFixed; break;
        case kApplicationLabel: fixed = kApplicationFixed; break;
        case kCommentLabel: fixed = kCommentFixed; break;
        default: return -1;
      }
      break;
    default:
      return -1;
  }
  int64_t chain = ChainLength(gifData, gifSize, uint64_t(p) + fixed);
  if (chain == 0) return 0;
  // The chain ends inside the data, so this is below 2^32 + 780 and cannot wrap.
  int64_t length = int64_t(fixed) + chain;
  return length > INT32_MAX ? 0 : int(length);
}

bool GifParser::FindNextFrame() {
  // Before the frame's Graphic Control Extension: Comment and Application Extensions
  // are stepped over; an image or Plain Text Extension without one is a frame with no
  // timing of its own and records nothing.
  for (;;) {
    switch (Classify(*this)) {
      case Block::kImage:
      case Block::kPlainText:
        return Advance(*this);
      case Block::kGraphicControl:
        break;
      case Block::kComment:
      case Block::kApplication:
        if (!Advance(*this)) return false;
        continue;
      default:
        // The trailer ends the stream. An unknown introducer or label ends it too, as
        // most decoders treat it: nothing past it can be trusted to be a block.
        return false;
    }
    break;
  }

  // The Graphic Control Extension. Its packed byte and delay must lie inside the data;
  // the entry is then kept even when the rest of the frame turns out to be cut off.
  if (GetNextBlockLen() <= 0 || gifSize - position <= kGceDelayAt + 1) return false;
  const uint8_t* gce = gifData + position;
  uint32_t disposal = (uint32_t{gce[kGcePackedAt]} >> 2) & 7;
  uint32_t delay = ReadU16LE(gce + kGceDelayAt);
  // A failed growth empties the table (ArrayT); the walk goes on regardless and later
  // entries start it afresh.
  frames.Add(FrameEntry(delay, disposal));

  // Up to the image or Plain Text Extension the extension controls (GIF89a section 23:
  // "the first graphic rendering block to follow"). A second Graphic Control Extension
  // before it is stepped over without an entry: the first one found governs the frame.
  for (;;) {
    if (!Advance(*this)) return false;
    switch (Classify(*this)) {
      case Block::kImage:
      case Block::kPlainText:
        return Advance(*this);
      case Block::kGraphicControl:
      case Block::kComment:
      case Block::kApplication:
        continue;
      default:
        return false;
    }
  }
}

bool GifParser::Parse(const uint8_t* data, uint32_t length) {
  // 13 bytes are the header and screen descriptor alone; a frame needs more.
  if (data == nullptr || length <= 12) return false;
  gifData = data;
  gifSize = length;
  // Section 17: "GIF" and the version, compared byte for byte.
  if (std::memcmp(data, "GIF", 3) != 0) return false;
  if (std::memcmp(data + 3, "87a", 3) != 0 && std::memcmp(data + 3, "89a", 3) != 0) return false;
  globalColorTableSize = ColorTableSize(data[kScreenPackedAt]);
  // At most 13 + 768: no wrap. A table that runs past the end leaves position at or
  // past gifSize, where the first classification fails.
  position = kHeaderAndScreenSize + globalColorTableSize;
  while (FindNextFrame()) {
  }
  return frames.count > 0;
}

}  // namespace zelt
