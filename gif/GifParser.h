// GifParser: the walk over a GIF's blocks (GIF89a, sections 17 to 27) that yields the
// frame table, the delay and disposal method of every frame, without decoding any image.
//
//   GifParser gif;                       // zeroed: empty frames, no data
//   if (gif.Parse(bytes, size)) use(gif.frames.items, gif.frames.count);
//                                        // ~GifParser frees the entries
#pragma once

#include <cstdint>

#include "support/Array.h"

namespace zelt {

// A frame entry: the delay in hundredths of a second in bits 0 to 15 and the disposal
// method in bits 16 to 18, both as the frame's Graphic Control Extension stores them
// (GIF89a section 23); bits 19 to 31 are 0.
constexpr int kFrameDelayMask = 0xFFFF;
constexpr int kFrameDisposalShift = 16;
constexpr int kFrameDisposalMask = 7;

inline int FrameEntry(uint32_t delay, uint32_t disposal) {
  return int((delay & 0xFFFF) | ((disposal & 7u) << kFrameDisposalShift));
}
inline int FrameDelay(int entry) { return entry & kFrameDelayMask; }
inline int FrameDisposal(int entry) { return (entry >> kFrameDisposalShift) & kFrameDisposalMask; }

class GifParser {
 public:
  ArrayT<int> frames;                     // frame entries in file order; owns its storage
  const uint8_t* gifData = nullptr;       // the file's bytes, borrowed for one parse
  uint32_t gifSize = 0;                   // bytes at gifData; nothing at or past it is read
  uint32_t position = 0;                  // offset of the block the walk stands on
  uint32_t globalColorTableSize = 0;      // bytes, 0 when the screen has no table

  // Walks the whole file; true when at least one frame entry was recorded. A walk cut
  // short by a truncated file or an unknown block keeps the entries found before.
  // False, with nothing changed, for a null `data` or 12 bytes or fewer.
  bool Parse(const uint8_t* data, uint32_t length);

  // Steps over the blocks of one frame: any Comment and Application Extensions, the
  // frame's Graphic Control Extension (recording its entry) and its image or Plain Text
  // Extension. False when no further frame can be read, which is also how a walk ends
  // at the Trailer.
  bool FindNextFrame();

  // Byte length of the block at position: -1 when the bytes there start no block the
  // walk knows, 0 when the block cannot be measured (a byte it needs lies at or past
  // gifSize, or the length does not fit an int).
  int GetNextBlockLen() const;
};

}  // namespace zelt
