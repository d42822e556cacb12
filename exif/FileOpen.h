// What an open does with a photo whose first two bytes are the mark a move in place
// leaves while it runs (InPlaceMove.h).
#pragma once

namespace zelt {

// True when the file open at `fd` begins with its SOI again: after a repair, for a
// read-write open over a descriptor open for writing; after a live writer finished, for
// any other open, which never writes and never opens the file for writing. False when
// the mark stays: the file is not to be read until an open for rotation puts it right.
bool SettleMarkedFile(int fd, bool readOnly);

}  // namespace zelt
