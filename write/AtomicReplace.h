// Replacing a photo by a whole new file written beside it: the road of a growing rotation
// for a handle that knows the photo's folder and name. The photo itself is never written:
// it is either still all there, or the new file has taken its name in one rename, so a
// process killed at any moment, a full disk or a failed write leaves one of the two whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "write/InPlaceMove.h"

namespace zelt {

enum class Replaced {
  kDone,      // the new file holds the photo's name; *newFd is open on it
  kFailed,    // an I/O error: nothing changed, and nothing else should be tried
  kNotTaken,  // this road cannot be taken here (folder, links, owner, attributes, rename)
  kNoRoom,    // the copy did not fit (no space, quota, size limit)
};

// Writes [0, r.start) of the photo, the new segment and the photo's bytes from
// r.start + r.oldLength on into a new file in the folder `dirFd`, gives it the photo's
// owner, extended attributes (ACLs among them) and permission bits, flushes it, checks
// that `name` still names the file open at `photo` with its length and the old segment
// (`kept`, r.oldLength bytes) as found, and exchanges the two names, keeping the new file
// only when what it took the place of is that photo (a version another program saved
// by rename meanwhile is put back: kFailed), then flushes the folder. `st` is the photo's fstat, taken under its write lock, which the caller holds
// throughout. On every road but kDone nothing is left in the folder and the photo is
// untouched.
Replaced ReplaceFileAtomically(int photo, const struct stat& st, int dirFd, const char* name,
                               const SegmentReplacement& r, const uint8_t* kept, int* newFd);

// The name the new file of a photo named `name` has while it is linked in beside it:
// hidden, made of the photo's name and a digest of it, the same for every rotation of
// that photo, so that a leftover of a process killed between naming it and renaming it
// can be found, and no name a user would give a file of their own. False when no such
// name fits.
constexpr size_t kTemporaryNameSize = 256;
bool TemporaryNameFor(const char* name, char out[kTemporaryNameSize]);

// Removes that leftover, if any: one unlinkat.
void RemoveLeftoverOf(int dirFd, const char* name);

// Whether the file system of `fd` writes every overwrite to new blocks (btrfs, bcachefs,
// ZFS): there an overwrite can fail for lack of room, so a move in place is not safe on a
// full disk.
bool IsCopyOnWrite(int fd);

}  // namespace zelt
