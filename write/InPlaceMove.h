// Replacing one segment of a photo in place, moving the rest of the file forward when the
// new segment is longer, for the descriptors that cannot take a whole new file (the caller
// owns no path, or the folder takes no new file).
#pragma once

#include <cstdint>

namespace zelt {

struct SegmentReplacement {
  int64_t fileSize = 0;             // the file's length, as the caller found and checked it
  uint32_t start = 0;               // file offset of the old segment, or where the new one goes
  uint32_t oldLength = 0;           // bytes of the old segment at `start`; 0 inserts
  const uint8_t* segment = nullptr; // the new segment: marker, length and payload
  uint32_t newLength = 0;           // at least oldLength
};

// Writes the new segment over the old one, the rest of the file moved forward by the
// difference, journaled and flushed so that a process killed part-way, or a power loss,
// leaves a file the next read-write open puts right. True when the file holds the new segment and
// all of its rest; false when it could not, the file then byte for byte what it was,
// except where a write failed and every retry failed too once the move had begun (a
// copy-on-write file system out of space, a failing device): the journal then stays,
// and the next open finishes the move. The caller holds the file's write lock
// (FileWriteLock).
bool ReplaceSegmentInPlace(int fd, const SegmentReplacement& r);

// Whether a file's first two bytes are the ones a replacement cut short leaves.
bool IsInterruptedReplacement(const uint8_t first[2]);

enum class Repair {
  kDone,     // the file again holds either its old bytes or the new ones
  kNotOurs,  // the bytes are not a record this library left: nothing was changed
  kFailed,   // a record was found but the file could not be put right
};
// Finishes or undoes a replacement cut short in the file open at `fd`, which must be open
// for reading and writing: through a descriptor open only for reading nothing is
// written, the call only waits (a bounded time) for a live writer to finish and reports
// kDone if it did, kFailed if the file is still marked. Takes the file's write lock
// itself, waiting a bounded time for it (kFailed after that). Takes only a journal its
// own writer could have written, and refuses (kFailed, nothing written) a file with
// holes in the range it would move.
Repair RepairInterruptedReplacement(int fd);

// Test seam: the bytes moved per batch, so that a small file crosses many batches; 0
// puts back the default. A repair then takes journals of that size too.
void SetInPlaceChunkForTest(uint32_t bytes);

}  // namespace zelt
