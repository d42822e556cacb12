// Opening a photo for a parser: only a regular file, without blocking on anything else,
// and for a read-write open by path the path, which a rotation checks and the growing
// one needs to replace the file.
#include "exif/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "support/Alloc.h"
#include "write/AtomicReplace.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

namespace zelt {
namespace {

// A FIFO would block open() until a writer came, a device could do anything at its
// open: O_NONBLOCK makes open() return at once, and the file is then refused by its
// type. The flag stays: reads and writes of a regular file never block and take no
// notice of it (open(2): "no effect for regular files"; the mandatory locks under which
// it once made a read fail with EAGAIN are gone from Linux since 5.15, and Android
// never enabled them), so clearing it would cost two calls for nothing.
bool RegularFileOpenedHere(int fd, struct stat* st) {
  return fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

// What a rotation by path needs to find the photo's folder and name later: the path
// alone. The folder is opened, and the leftover of a killed rotation looked for, only by
// the rotation itself, under the photo's lock; a read-write open that never rotates
// (most of them) pays for neither. Nothing kept (the allocation failed): the handle
// rotates in place, as a descriptor handle does.
void KeepPath(ExifParser& p, const char* path) {
  size_t n = std::strlen(path);
  char* kept = static_cast<char*>(Malloc(n + 1));
  if (kept == nullptr) return;
  std::memcpy(kept, path, n + 1);
  p.openedPath = kept;
}

// A live move holds the file's write lock (FileLock.h) from before the mark to after
// it is gone, which holds a read lock off: the mark of a writer at work is waited for,
// a mark nobody holds is not. The wait is bounded, as a gallery's thread must not hang
// on a lock any other program may hold for ever; 2 s is a hundred times what the move
// of a 20 MB photo takes.
constexpr long kMaxWaitMs = 2000;

void WaitForLiveWriter(int fd) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  long waited = 0;
  for (long pause = 1;; pause = pause < 64 ? pause * 2 : pause) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
      lock.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &lock);
      return;
    }
    // EINVAL, ENOLCK, EOPNOTSUPP: no locks on this file system, so none to wait for.
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= kMaxWaitMs) return;
    struct timespec t = {0, pause * 1000000L};
    nanosleep(&t, nullptr);
    waited += pause;
  }
}

// Open for reading and writing, not for appending: what the repair writes through.
bool WritableDescriptor(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0;
}

}  // namespace

bool SettleMarkedFile(int fd, bool readOnly) {
  if (!readOnly && WritableDescriptor(fd)) return RepairInterruptedReplacement(fd) == Repair::kDone;
  // Reading never writes: not through this descriptor, whatever it allows, and not
  // through another opened for writing, which a folder's permissions would not guard.
  // A writer of this process on the same open file description holds no lock that
  // this one's would meet: its entry in the process's table is waited for first.
  WaitForWriterInThisProcess(fd, kMaxWaitMs);
  WaitForLiveWriter(fd);
  static const uint8_t kSoi[2] = {0xFF, 0xD8};
  uint8_t first[2];
  return PReadAll(fd, first, 2, 0) && std::memcmp(first, kSoi, 2) == 0;
}

bool ExifParser::OpenPath(const char* path, bool readOnly) {
  // No O_CREAT: a missing file is never created.
  int descriptor = open(path, (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return false;
  fd = descriptor;  // Close() closes it on every road from here
  struct stat st;
  if (!RegularFileOpenedHere(fd, &st)) return false;
  knownFileSize = int64_t(st.st_size);
  knownLinked = st.st_nlink > 0;
  if (!readOnly) {
    openedWritable = true;
    knownDevice = uint64_t(st.st_dev);
    knownInode = uint64_t(st.st_ino);
    KeepPath(*this, path);
  }
  return OpenFD(fd, readOnly);
}

bool ExifParser::OpenDuplicate(int callerFd, bool readOnly) {
  // The parser owns a duplicate; the caller's descriptor, and the file position both
  // share, stay the caller's (every read and write here is positional).
  int descriptor = fcntl(callerFd, F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) return false;
  fd = descriptor;
  // Its flags are the caller's too (one open file description): left as they are.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  knownFileSize = int64_t(st.st_size);
  knownLinked = st.st_nlink > 0;
  knownDevice = uint64_t(st.st_dev);
  knownInode = uint64_t(st.st_ino);
  return OpenFD(fd, readOnly);
}

}  // namespace zelt
