// The orientation writer: either the 12-byte Orientation entry overwritten where the
// reader found it, or the rebuilt EXIF block written as the file's APP1 segment
// (ITU-T T.81 B.2.4.6: FF E1, a 16-bit big-endian length counting itself, the
// payload), with the rest of the file moved forward when the block has grown.
//
// This is the one place where users' photos are written. Every road:
//  - writes only for a handle opened read-write, over a descriptor open for reading and
//    writing and not for appending, and only by positional calls (FileIo), so that the
//    file position a caller's descriptor shares with our duplicate never moves;
//  - holds the file's write lock for the whole write, and first checks that the file is
//    still what the handle read (its length, the bytes it is about to replace, and for a
//    path handle that the path still names it), so that a second handle on the file, or
//    another program, is never written over: such a handle gets false;
//  - either leaves the file holding the new orientation or leaves it as it was.
// A growing rebuild by a handle that knows the photo's folder writes a new file beside
// it and renames it over (AtomicReplace.h); other handles, and files where that cannot
// be done, move the rest of the file in place (InPlaceMove.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <initializer_list>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "support/Alloc.h"
#include "write/AtomicReplace.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

namespace zelt {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerAPP0 = 0xE0;
constexpr uint8_t kMarkerAPP1 = 0xE1;
constexpr uint32_t kSegmentHeader = 4;  // FF E1 and the 2-byte length
// The length counts itself and has 16 bits (T.81 B.1.1.4): 65533 bytes of payload.
constexpr uint32_t kMaxApp1Payload = 65535 - 2;
constexpr uint32_t kAfterSoi = 2;       // where a new segment goes when there was none
constexpr uint32_t kTiffHeaderAt = 6;   // the TIFF header follows "Exif\0\0"
constexpr uint32_t kEntrySize = 12;
// The in-place road reads the segment's header and the entry in one call when both lie
// within this many bytes.
constexpr uint32_t kNearEntry = 512;

// A descriptor open for reading and writing, and not for appending: under O_APPEND a
// write may go to the end of the file whatever offset it names, so the entry would be
// appended, not replaced.
bool OpenForWriting(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

// The header of the held segment as the file holds it, from the record: 4 bytes, or 3
// where the walk found the marker code without its 0xFF. 0 when the record describes
// no segment.
uint32_t HeldHeader(const ExifParser& p, uint8_t out[kSegmentHeader]) {
  if (p.exifFileOffset < p.segmentFileOffset) return 0;
  uint32_t n = p.exifFileOffset - p.segmentFileOffset;
  if (n < 3 || n > kSegmentHeader || p.diskPayloadSize > kMaxApp1Payload) return 0;
  uint8_t full[kSegmentHeader] = {kMarkerPrefix, kMarkerAPP1, uint8_t((p.diskPayloadSize + 2) >> 8),
                                  uint8_t(p.diskPayloadSize + 2)};
  std::memcpy(out, full + (kSegmentHeader - n), n);
  return n;
}

// The status of the file open at the handle's descriptor, taken under the lock, and for
// a path handle whether the path still leads to it, in one call where one tells both:
// the lookup of the path gives the status of the very file the handle holds open when it
// names that device and inode (no other file can take the inode's number while the
// descriptor holds it). A folder renamed since the open cannot be told from a photo
// renamed within it, so the rotation refuses there too rather than write anything under
// another name.
bool StatusUnderLock(const ExifParser& p, struct stat* st) {
  if (p.openedPath != nullptr && p.knownInode != 0) {
    return fstatat(AT_FDCWD, p.openedPath, st, 0) == 0 && uint64_t(st->st_dev) == p.knownDevice &&
           uint64_t(st->st_ino) == p.knownInode;
  }
  if (fstat(p.fd, st) != 0) return false;
  if (p.openedPath == nullptr) return true;
  struct stat at;
  return fstatat(AT_FDCWD, p.openedPath, &at, 0) == 0 && at.st_dev == st->st_dev && at.st_ino == st->st_ino;
}

// Whether the file is still the one the handle read, as far as its status tells: not
// removed or renamed over (no name left, where it had one), and as long as it was.
bool SameFileAsRead(const ExifParser& p, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || (p.knownLinked && st.st_nlink == 0)) return false;
  return p.knownFileSize < 0 || st.st_size == p.knownFileSize;
}

// Where the path's last part begins, and how long the folder's part is (with its '/').
// False for a path whose last part cannot be a file's name.
bool SplitPath(const char* path, const char** name, size_t* folderLength) {
  const char* slash = std::strrchr(path, '/');
  *name = slash == nullptr ? path : slash + 1;
  *folderLength = size_t(*name - path);
  return **name != 0 && std::strcmp(*name, ".") != 0 && std::strcmp(*name, "..") != 0;
}

// The new file of a growing rotation killed after naming it, beside the photo the path
// names (checked just before, under the photo's lock, so no rotation of this photo is
// writing it): gone at the next rotation of that photo by path, whichever road that
// takes. A kill right after the exchange of names leaves the old photo there and the
// photo rotated, whose later rotations all take the 12-byte road: that road must look
// too, or the copy would stay for ever. Its name is no user's (TemporaryNameFor).
void RemoveLeftoverBeside(const char* path) {
  const char* name;
  size_t folderLength;
  char temp[kTemporaryNameSize];
  if (!SplitPath(path, &name, &folderLength) || !TemporaryNameFor(name, temp)) return;
  // On the stack: the 12-byte road allocates nothing. A longer path could not be
  // looked up (ENAMETOOLONG), nor could the growing road have made the file.
  char full[PATH_MAX];
  const size_t tempLength = std::strlen(temp);
  if (folderLength + tempLength + 1 > sizeof full) return;
  std::memcpy(full, path, folderLength);
  std::memcpy(full + folderLength, temp, tempLength + 1);
  Io().unlinkat(AT_FDCWD, full, 0);
}

// The photo's folder, opened by the growing rotation alone, and the name there that must
// be the file held: not a symbolic link to it (a new file renamed over the link would
// replace the link, not the photo), nor another file at that name in another folder
// now at the folder's path. Where it is not, the rest moves in place, which writes only
// the file held.
class Folder {
 public:
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const char* path, const struct stat& st) {
    size_t folderLength;
    if (!SplitPath(path, &name_, &folderLength)) return false;
    if (folderLength == 0) {
      fd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
      // "/x" keeps its slash; "a/b/x" drops it.
      const size_t n = folderLength == 1 ? 1 : folderLength - 1;
      char* dir = static_cast<char*>(Malloc(n + 1));
      if (dir == nullptr) return false;
      std::memcpy(dir, path, n);
      dir[n] = 0;
      fd_ = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
      Free(dir);
    }
    struct stat at;
    return fd_ >= 0 && fstatat(fd_, name_, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev &&
           at.st_ino == st.st_ino;
  }
  int fd() const { return fd_; }
  const char* name() const { return name_; }

 private:
  int fd_ = -1;
  const char* name_ = nullptr;
};

// `n` bytes at `offset` equal `want`.
bool FileHolds(int fd, int64_t offset, const uint8_t* want, uint32_t n) {
  uint8_t small[kEntrySize];
  uint8_t* have = n <= sizeof small ? small : static_cast<uint8_t*>(Malloc(n));
  bool same = have != nullptr && PReadAll(fd, have, n, offset) && std::memcmp(have, want, n) == 0;
  if (have != small) Free(have);
  return same;
}

// The Orientation entries a rotation in place writes, as TIFF offsets, each once: IFD0's,
// which other readers take; IFD1's, so that the thumbnail's directory agrees; and the
// one the reader takes, where an unordered block puts another one first.
uint32_t EntriesToWrite(const ExifParser& p, uint32_t out[3]) {
  uint32_t n = 0;
  for (uint32_t e : {p.ifd0OrientationOffset, p.ifd1OrientationOffset, p.orientationEntryOffset}) {
    // An entry overlapping one already taken (a crafted block) would be half-overwritten.
    bool seen = e == 0;
    for (uint32_t i = 0; i < n; ++i) seen = seen || (out[i] < e ? e - out[i] : out[i] - e) < kEntrySize;
    if (!seen) out[n++] = e;
  }
  return n;
}

// The bytes at `at` equal the held block's copy: the segment's header and the entries
// were read at the open and kept equal to the file after every write below.
bool EntryUnchanged(const ExifParser& p, int64_t at, const uint8_t* heldEntry, const uint8_t* header,
                    uint32_t headerLength, bool withHeader) {
  const int64_t span = at + kEntrySize - p.segmentFileOffset;
  uint8_t near[kNearEntry];
  // One read where the entry lies near the header, as IFD0's does in camera files.
  if (withHeader && span <= int64_t(sizeof near)) {
    const size_t entryAt = size_t(at - p.segmentFileOffset);
    return PReadAll(p.fd, near, size_t(span), p.segmentFileOffset) &&
           std::memcmp(near, header, headerLength) == 0 &&
           std::memcmp(near + entryAt, heldEntry, kEntrySize) == 0;
  }
  return (!withHeader || FileHolds(p.fd, p.segmentFileOffset, header, headerLength)) &&
         FileHolds(p.fd, at, heldEntry, kEntrySize);
}

bool WriteEntryInPlace(ExifParser& p, const struct stat& st) {
  // The whole 12-byte entry, so that an entry of another type or count (a LONG
  // orientation, say) becomes a proper SHORT of count 1.
  uint8_t entry[kEntrySize];
  p.FillIntEntry(kTagOrientation, kTypeShort, uint32_t(p.orientation), entry);
  uint8_t header[kSegmentHeader];
  uint32_t headerLength = HeldHeader(p, header);
  if (headerLength == 0 || p.exifData == nullptr) return false;
  uint32_t offsets[3];
  const uint32_t n = EntriesToWrite(p, offsets);
  int64_t at[3];
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t heldAt = uint64_t{kTiffHeaderAt} + offsets[i];
    at[i] = int64_t{p.exifFileOffset} + int64_t(heldAt);
    if (heldAt + kEntrySize > p.exifSize || at[i] + kEntrySize > st.st_size) return false;
    if (!EntryUnchanged(p, at[i], p.exifData + kTiffHeaderAt + offsets[i], header, headerLength,
                        i == 0)) {
      return false;  // the file changed under the handle
    }
  }
  // IFD0's first: from that write on, every reader sees the new orientation. A power
  // loss before the next write leaves IFD1's as it was, which only a reader of the
  // thumbnail's own directory would see. The reader keeps Orientation out of the tag
  // lists; only a crafted block whose listed value overlaps an entry sees these bytes
  // change, and it then reads what the file now holds.
  for (uint32_t i = 0; i < n; ++i) {
    if (!PWriteAll(p.fd, entry, kEntrySize, at[i])) {
      // A write that stopped part-way may have left a mixed entry: put back the old
      // ones, this one and those already written, so the file is as it was.
      for (uint32_t j = 0; j <= i; ++j) {
        PWriteAll(p.fd, p.exifData + kTiffHeaderAt + offsets[j], kEntrySize, at[j]);
      }
      return false;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(p.exifData + kTiffHeaderAt + offsets[i], entry, kEntrySize);
  }
  return true;
}

// Where a new EXIF segment goes: after the SOI, and after the JFIF APP0 segment when one
// follows it (JFIF asks for its APP0 right after the SOI), with the JFXX extension APP0
// that JFIF puts right after its own.
bool NewSegmentAt(int fd, int64_t fileSize, uint32_t* at) {
  static const uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0};
  static const uint8_t kJfxx[] = {'J', 'F', 'X', 'X', 0};
  *at = kAfterSoi;
  for (const uint8_t* id : {kJfif, kJfxx}) {
    uint8_t head[kSegmentHeader + sizeof kJfif];
    if (int64_t{*at} + int64_t(sizeof head) > fileSize) break;
    // A read that fails says nothing of what is there: no place is guessed.
    if (!PReadAll(fd, head, sizeof head, *at)) return false;
    const uint32_t length = uint32_t(head[2]) << 8 | head[3];
    if (head[0] != kMarkerPrefix || head[1] != kMarkerAPP0 || length < 2 + sizeof kJfif ||
        std::memcmp(head + kSegmentHeader, id, sizeof kJfif) != 0 || *at + 2 + length > fileSize) {
      break;
    }
    *at += 2 + length;
  }
  return true;
}

// After a rebuild-road write: the record describes the segment as the file now holds
// it, its 0xFF at `start`, a 4-byte header and exifSize bytes of payload.
void WrittenAt(ExifParser& p, uint32_t start, int64_t size) {
  p.segmentFileOffset = start;
  p.exifFileOffset = start + kSegmentHeader;
  p.diskPayloadSize = p.exifSize;
  p.knownFileSize = size;
  Free(p.diskSegment);
  p.diskSegment = nullptr;
  p.diskSegmentLength = 0;
}

// The rebuild road. On kDone by a new file, *replacedFd holds its descriptor, for the
// caller to take once the lock on the old one is released.
bool RebuildAndWrite(ExifParser& p, const struct stat& st, int* replacedFd) {
  // A read that a failed allocation cut short may have missed the file's own block, or
  // made a record that lacks entries.
  if (p.readIncomplete) return false;
  // The segment starts at its 0xFF, or at its marker code where the file had no 0xFF
  // before it (the walk accepts that); where there was no EXIF block, a new one goes
  // after the SOI and the JFIF APP0 that may follow it. Nothing before `start` is written.
  const bool held = p.exifFileOffset != 0;
  uint32_t start = p.segmentFileOffset;
  if (!held && !NewSegmentAt(p.fd, st.st_size, &start)) return false;
  uint8_t header[kSegmentHeader];
  const uint32_t headerLength = held ? HeldHeader(p, header) : 0;
  if (held && headerLength == 0) return false;  // the record describes no segment
  if (!held && p.exifUnread) return false;
  const uint32_t length = held ? headerLength + p.diskPayloadSize : 0;
  if (int64_t{start} + length > st.st_size) return false;
  if (!held) {
    // Nothing held to compare but the SOI before the new segment.
    static const uint8_t kSoi[2] = {kMarkerPrefix, 0xD8};
    if (!FileHolds(p.fd, 0, kSoi, 2)) return false;
  }

  // The bytes the new segment replaces, as the handle read them: its held block behind
  // the header, or what a failed write left on disk. Read before the rebuild, so that a
  // failure here leaves the held block as it was.
  uint8_t* kept = nullptr;
  if (length > 0) {
    kept = static_cast<uint8_t*>(Malloc(length));
    if (kept == nullptr) return false;
    bool same = PReadAll(p.fd, kept, length, start);
    if (same && p.diskSegment != nullptr) {
      same = p.diskSegmentLength == length && std::memcmp(kept, p.diskSegment, length) == 0;
    } else if (same) {
      same = p.exifSize == p.diskPayloadSize && std::memcmp(kept, header, headerLength) == 0 &&
             std::memcmp(kept + headerLength, p.exifData, p.diskPayloadSize) == 0;
    }
    if (!same) {
      Free(kept);
      return false;
    }
  }

  bool written = false;
  uint8_t* segment = nullptr;
  // The rebuild refuses a block past what the 16-bit length can count; checked again
  // here because a truncated length would cut the file's header short. The block never
  // shrinks, so the new segment is never shorter than the old.
  if (p.RebuildExif() && p.exifSize <= kMaxApp1Payload &&
      kSegmentHeader + p.exifSize >= length &&
      (segment = static_cast<uint8_t*>(Malloc(kSegmentHeader + p.exifSize))) != nullptr) {
    const uint32_t newLength = kSegmentHeader + p.exifSize;
    segment[0] = kMarkerPrefix;
    segment[1] = kMarkerAPP1;
    segment[2] = uint8_t((p.exifSize + 2) >> 8);
    segment[3] = uint8_t(p.exifSize + 2);
    std::memcpy(segment + kSegmentHeader, p.exifData, p.exifSize);
    SegmentReplacement r;
    r.fileSize = st.st_size;
    r.start = start;
    r.oldLength = length;
    r.segment = segment;
    r.newLength = newLength;

    // A new file for a growing block: a move in place of the whole rest of the file is
    // what a kill, a full disk or a power loss could cut short. A block of the same
    // length is one write of the segment in place, except on a file system that puts
    // every overwrite in new blocks, where that write could fail for lack of room.
    bool inPlace = true;
    if (p.openedPath != nullptr) {
      const bool cow = IsCopyOnWrite(p.fd);
      Folder folder;
      if ((newLength > length || cow) && folder.Open(p.openedPath, st)) {
        Replaced how = ReplaceFileAtomically(p.fd, st, folder.fd(), folder.name(), r, kept, replacedFd);
        written = how == Replaced::kDone;
        // Where there was no room for a copy, a move in place reserves its room first,
        // but on a copy-on-write file system its overwrites could still fail half-way.
        inPlace = how == Replaced::kNotTaken || (how == Replaced::kNoRoom && !cow);
      }
    }
    if (inPlace && !written) written = ReplaceSegmentInPlace(p.fd, r);
    if (written) WrittenAt(p, start, st.st_size + (int64_t{newLength} - length));
  }
  Free(segment);
  // The held block may now be the rebuilt one, which the file does not hold: what the
  // file does hold is kept for the next call's check.
  if (!written && length > 0 && p.diskSegment == nullptr &&
      !(p.exifSize == p.diskPayloadSize && std::memcmp(kept + headerLength, p.exifData, p.diskPayloadSize) == 0)) {
    p.diskSegment = kept;
    p.diskSegmentLength = length;
    kept = nullptr;
  }
  Free(kept);
  return written;
}

}  // namespace

void ExifParser::ReleaseWriterState() {
  Free(openedPath);
  openedPath = nullptr;
  Free(diskSegment);
  diskSegment = nullptr;
  diskSegmentLength = 0;
  knownFileSize = -1;
  knownLinked = false;
  openedWritable = false;
  knownDevice = knownInode = 0;
  readIncomplete = false;
}

bool ExifParser::SetOrientation(int newOrientation) {
  // Only a JPEG is written: any other container is left as it is, and its record too.
  if (format != ImageFormat::kJpeg) return false;
  if (newOrientation < 1 || newOrientation > 8 || fd == -1) return false;
  // Stored whatever follows, as a failed write leaves it too.
  orientation = newOrientation;
  if (openedReadOnly || !(openedWritable || OpenForWriting(fd))) return false;

  int replacedFd = -1;
  bool written = false;
  {
    FileWriteLock lock(fd, static_cast<unsigned long>(knownDevice), static_cast<unsigned long>(knownInode));
    struct stat st;
    if (!lock.Held() || !StatusUnderLock(*this, &st) || !SameFileAsRead(*this, st)) return false;
    if (openedPath != nullptr) RemoveLeftoverBeside(openedPath);
    // Without an entry in IFD0, which other readers take, IFD0 gains one: writing only
    // IFD1's would rotate the photo for this reader alone. A held block the file does
    // not hold (a rebuild whose write failed) is written whole again.
    const bool inPlace = ifd0OrientationOffset != 0 && exifFileOffset != 0 && diskSegment == nullptr;
    written = inPlace ? WriteEntryInPlace(*this, st) : RebuildAndWrite(*this, st, &replacedFd);
  }
  if (replacedFd >= 0) {
    // The handle goes on with the file now at the path, which it made read-write; the
    // old one is gone, and with it the identity the lock knew.
    close(fd);
    fd = replacedFd;
    knownDevice = knownInode = 0;
  }
  return written;
}

}  // namespace zelt
