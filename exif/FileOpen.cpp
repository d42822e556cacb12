// Opening a photo for a parser: only a regular file, without blocking on anything else,
// and for a read-write open by path what the growing rotation needs to replace the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "exif/AtomicReplace.h"
#include "exif/ExifParser.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

// A FIFO would block open() until a writer came, a device could do anything at its
// open: O_NONBLOCK makes open() return at once, and the file is then refused by its
// type. Regular files never block, so the flag is cleared again for the parser's reads.
bool RegularFileOpenedHere(int fd, struct stat* st) {
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return false;
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && ((flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

// The folder of `path` and the file's name in it, kept by the parser when the name
// there is the file just opened: not when the path's last part is a symbolic link (a
// new file renamed over the link would replace the link, not the photo), nor when the
// file was renamed between the two opens. A folder held by an O_PATH descriptor stays
// the same folder if it is renamed later; a photo renamed within it is no longer at its
// name, and the rotation then refuses rather than write a file under the old name.
// Nothing kept (an allocation failed, the folder cannot be opened): the handle rotates
// in place, as a descriptor handle does.
void KeepFolder(ExifParser& p, const char* path, const struct stat& st) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  size_t nameLength = std::strlen(name);
  if (nameLength == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  size_t dirLength = slash == nullptr ? 1 : slash == path ? 1 : size_t(slash - path);
  char* dir = static_cast<char*>(Malloc(dirLength + 1));
  char* kept = static_cast<char*>(Malloc(nameLength + 1));
  if (dir != nullptr && kept != nullptr) {
    std::memcpy(dir, slash == nullptr ? "." : path, dirLength);
    dir[dirLength] = 0;
    std::memcpy(kept, name, nameLength + 1);
    int dirFd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat at;
    if (dirFd >= 0 && fstatat(dirFd, kept, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev &&
        at.st_ino == st.st_ino) {
      p.dirFd = dirFd;
      p.fileName = kept;
      kept = nullptr;
    } else if (dirFd >= 0) {
      close(dirFd);
    }
  }
  Free(dir);
  Free(kept);
}

}  // namespace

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
    KeepFolder(*this, path, st);
    // The new file of a rotation killed between naming it and renaming it over the
    // photo: gone by the next read-write open of that photo.
    if (dirFd >= 0) RemoveLeftoverOf(dirFd, fileName);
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
  return OpenFD(fd, readOnly);
}

}  // namespace zelt
