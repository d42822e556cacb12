#include "write/AtomicReplace.h"

#include <fcntl.h>

#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exif/FileIo.h"
#include "support/Alloc.h"

namespace zelt {
namespace {

// A name past NAME_MAX is refused by every call that takes it.
constexpr size_t kNameMax = kTemporaryNameSize - 1;
constexpr char kSuffix[] = ".zelt-new";
// Where the photo's own name is too long to carry the dot, the digest and the suffix,
// its first bytes stand in for it (the digest covers the whole).
constexpr size_t kKeptNameBytes = 200;

// The unchanged bytes go through this buffer where the kernel's copy gains nothing; large,
// so that a cold file is read in long sequential runs.
constexpr size_t kCopyBuffer = size_t(1) << 20;
constexpr size_t kSmallCopyBuffer = 16384;  // when even that cannot be had
constexpr size_t kPage = 4096;

bool NoRoom(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// A file made in the folder, anonymous (O_TMPFILE) until it is linked in under the
// temporary name; where the file system has no anonymous files, made under that name.
// Unlinks and closes whatever it still holds when it goes.
struct NewFile {
  int dirFd;
  const char* temp;
  int fd = -1;
  bool named = false;  // `temp` names it in the folder

  NewFile(int dir, const char* tempName) : dirFd(dir), temp(tempName) {}
  ~NewFile() {
    int saved = errno;
    if (named) Io().unlinkat(dirFd, temp, 0);
    if (fd >= 0) close(fd);
    errno = saved;
  }

  bool Create() {
    fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return true;
    // EOPNOTSUPP: no anonymous files on this file system; EISDIR or EINVAL: a kernel
    // before them. Anything else (no right to write the folder, no room) holds for a
    // named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      fd = openat(dirFd, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        named = true;
        return true;
      }
      // A leftover of a rotation that was killed: it is ours to remove.
      if (errno != EEXIST || attempt > 0) return false;
      Io().unlinkat(dirFd, temp, 0);
    }
    return false;
  }

  // Gives the anonymous file its temporary name, right before the rename, so that only
  // a kill between the two can leave it behind.
  bool Link() {
    if (named) return true;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int r = linkat(AT_FDCWD, self, dirFd, temp, AT_SYMLINK_FOLLOW);
      // Without /proc: by the descriptor itself, which needs a capability most
      // processes lack.
      if (r != 0 && errno == ENOENT) r = linkat(fd, "", dirFd, temp, AT_EMPTY_PATH);
      if (r == 0) {
        named = true;
        return true;
      }
      if (errno != EEXIST || attempt > 0) return false;
      Io().unlinkat(dirFd, temp, 0);
    }
    return false;
  }

  int Release() {
    named = false;
    int out = fd;
    fd = -1;
    return out;
  }
};

// Whether the kernel's copy (copy_file_range) is worth asking for: where the file system
// can share the blocks rather than copy them (the bytes keep their place within a block)
// or copy them on the server (NFS, SMB). Elsewhere the kernel copies page by page
// through a pipe: on ext4 here 20 MB took 13 ms that way against 6 ms through a 1 MiB
// buffer.
bool KernelCopyPays(int fd, int64_t shift) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  constexpr unsigned long kNfs = 0x6969UL, kSmb2 = 0xFE534D42UL, kCifs = 0xFF534D42UL;
  unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
  if (type == kNfs || type == kSmb2 || type == kCifs) return true;
  return fs.f_bsize > 0 && shift % int64_t(fs.f_bsize) == 0;
}

// Copies n bytes from `from` in `in` to `at` in `out`: by the kernel where that pays,
// else through `buf`. 0, or the errno that stopped it; EIO when `in` ended early (it
// changed).
int CopyRange(int in, int64_t from, int out, int64_t at, int64_t n, uint8_t** buf,
              size_t* bufSize) {
  // A few bytes (the header before the segment) are not worth a second system call.
  bool kernel = n >= int64_t(kSmallCopyBuffer) && KernelCopyPays(in, at - from);
  while (n > 0 && kernel) {
    off_t inAt = off_t(from), outAt = off_t(at);
    size_t chunk = n > int64_t(1) << 30 ? size_t(1) << 30 : size_t(n);
    ssize_t done = Io().copyFileRange(in, &inAt, out, &outAt, chunk, 0);
    if (done > 0) {
      from += done;
      at += done;
      n -= done;
    } else if (done == 0) {
      return EIO;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
               errno == EBADF || errno == EPERM || errno == ETXTBSY) {
      kernel = false;  // not between these two files: copy it here
    } else {
      return errno;
    }
  }
  if (n == 0) return 0;
  if (*buf == nullptr) {
    *buf = static_cast<uint8_t*>(Malloc(kCopyBuffer));
    *bufSize = kCopyBuffer;
  }
  uint8_t small[kSmallCopyBuffer];
  uint8_t* b = *buf != nullptr ? *buf : small;
  size_t size = *buf != nullptr ? *bufSize : sizeof small;
  while (n > 0) {
    // Writes that start on a page boundary of the new file, after the first.
    size_t room = size - size_t(uint64_t(at) % kPage);
    size_t chunk = n > int64_t(room) ? room : size_t(n);
    errno = EIO;  // what a read that ends early reports
    if (!PReadAll(in, b, chunk, from)) return errno;
    errno = EIO;
    if (!PWriteAll(out, b, chunk, at)) return errno;
    from += int64_t(chunk);
    at += int64_t(chunk);
    n -= int64_t(chunk);
  }
  return 0;
}

// The photo's extended attributes onto the new file, and none it lacks (a folder's
// default ACL the new file inherited, say). False when one could not be kept.
bool CopyAttributes(int from, int to) {
  auto list = [](int fd, char** names) -> ssize_t {
    *names = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ssize_t n = flistxattr(fd, nullptr, 0);
      if (n < 0) return errno == ENOTSUP ? 0 : -1;  // no attributes on this file system
      if (n == 0) return 0;
      Free(*names);
      *names = static_cast<char*>(Malloc(size_t(n)));
      if (*names == nullptr) return -1;
      ssize_t got = flistxattr(fd, *names, size_t(n));
      if (got >= 0) return got;
      if (errno != ERANGE) return -1;  // ERANGE: one was added meanwhile
    }
    return -1;
  };
  auto has = [](const char* names, ssize_t n, const char* name) {
    for (ssize_t i = 0; i < n; i += ssize_t(std::strlen(names + i)) + 1) {
      if (std::strcmp(names + i, name) == 0) return true;
    }
    return false;
  };
  char* have = nullptr;
  char* made = nullptr;
  uint8_t* value = nullptr;
  uint8_t* current = nullptr;
  bool ok = false;
  ssize_t nHave = list(from, &have);
  ssize_t nMade = nHave < 0 ? -1 : list(to, &made);
  if (nHave >= 0 && nMade >= 0) {
    ok = true;
    for (ssize_t i = 0; ok && i < nHave; i += ssize_t(std::strlen(have + i)) + 1) {
      const char* name = have + i;
      ssize_t len = fgetxattr(from, name, nullptr, 0);
      if (len < 0) {
        ok = errno == ENODATA;  // removed meanwhile
        continue;
      }
      Free(value);
      Free(current);
      value = static_cast<uint8_t*>(Malloc(len == 0 ? 1 : size_t(len)));
      current = static_cast<uint8_t*>(Malloc(len == 0 ? 1 : size_t(len)));
      if (value == nullptr || current == nullptr || fgetxattr(from, name, value, size_t(len)) != len) {
        ok = false;
        break;
      }
      // One the new file already holds alike (a security label given by the folder)
      // needs no right to set.
      if (fgetxattr(to, name, current, size_t(len)) == len && std::memcmp(value, current, size_t(len)) == 0) {
        continue;
      }
      ok = fsetxattr(to, name, value, size_t(len), 0) == 0;
    }
    for (ssize_t i = 0; ok && i < nMade; i += ssize_t(std::strlen(made + i)) + 1) {
      if (!has(have, nHave, made + i)) ok = fremovexattr(to, made + i) == 0 || errno == ENODATA;
    }
  }
  Free(have);
  Free(made);
  Free(value);
  Free(current);
  return ok;
}

// The photo at `name` is still the file open at `photo`, as long as it was, with the
// old segment where it was.
bool StillTheSame(int photo, const struct stat& st, int dirFd, const char* name,
                  const SegmentReplacement& r, const uint8_t* kept) {
  struct stat now, at;
  if (fstat(photo, &now) != 0 || now.st_size != st.st_size || now.st_nlink == 0) return false;
  if (fstatat(dirFd, name, &at, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (at.st_dev != st.st_dev || at.st_ino != st.st_ino) return false;
  if (r.oldLength == 0) return true;
  uint8_t* again = static_cast<uint8_t*>(Malloc(r.oldLength));
  bool same = again != nullptr && PReadAll(photo, again, r.oldLength, r.start) &&
              std::memcmp(again, kept, r.oldLength) == 0;
  Free(again);
  return same;
}

// Whether `name` in the folder is the photo that was read: the file open at `photo`.
bool NamesThePhoto(int dirFd, const char* name, const struct stat& st) {
  struct stat at;
  return fstatat(dirFd, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev &&
         at.st_ino == st.st_ino;
}

// Gives the new file, linked in as `made.temp`, the photo's name. Another program may
// have saved a version of its own by a rename of its own since the check: an exchange
// of the two names, rather than a rename over, keeps whatever the name held, which
// must then be the photo that was read; a version of another program's is put back
// and kept, and the call fails. Where the file system or kernel cannot exchange, a
// rename over the photo, checked again right before it: the moment between the two
// cannot be closed there.
Replaced TakeThePhotosName(int photo, const struct stat& st, int dirFd, const char* name,
                           const SegmentReplacement& r, const uint8_t* kept, NewFile& made) {
  const char* temp = made.temp;
  if (Io().exchangeAt(dirFd, temp, dirFd, name) == 0) {
    // `temp` now names what `name` held.
    if (NamesThePhoto(dirFd, temp, st)) {
      Io().unlinkat(dirFd, temp, 0);  // the old photo, which our descriptor still reads
      made.named = false;
      return Replaced::kDone;
    }
    if (Io().exchangeAt(dirFd, temp, dirFd, name) != 0) {
      // The other program's version stays under our name rather than be lost; the new
      // file holds the photo's name. Neither is removed: this is not ours to settle.
      made.named = false;
      close(made.Release());
      return Replaced::kFailed;
    }
    return Replaced::kFailed;  // the new file, at `temp` again, goes with `made`
  }
  // EINVAL: a file system without the exchange; ENOSYS, EPERM: a kernel or a sandbox
  // without the call. Anything else (EIO, no room) is what a rename would meet too.
  if (errno != EINVAL && errno != ENOSYS && errno != EPERM && errno != EOPNOTSUPP) {
    return NoRoom(errno) ? Replaced::kNoRoom : Replaced::kFailed;
  }
  if (!StillTheSame(photo, st, dirFd, name, r, kept)) return Replaced::kFailed;
  if (Io().renameat(dirFd, temp, dirFd, name) != 0) {
    if (errno == EIO) return Replaced::kFailed;
    if (NoRoom(errno)) return Replaced::kNoRoom;
    // EXDEV, EPERM, ENOSYS...: a file system that renames nothing over a file. The
    // caller then moves the rest in place, which only the photo may undergo.
    return NamesThePhoto(dirFd, name, st) ? Replaced::kNotTaken : Replaced::kFailed;
  }
  made.named = false;
  return Replaced::kDone;
}

}  // namespace

bool TemporaryNameFor(const char* name, char out[kTemporaryNameSize]) {
  size_t n = std::strlen(name);
  if (n == 0) return false;
  // A digest of the photo's name in the name, after a salt of ours: no user names a
  // file of their own with the number a hash they do not know gives for it, so a file of
  // that name is a new file of ours, left by a rotation of this photo. It does not
  // depend on the file itself, which the rename replaces: what a kill leaves before
  // it and after it bears the same name.
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  auto mix = [&digest](uint8_t b) { digest = (digest ^ b) * 0x100000001b3ull; };
  for (const char* c = kSuffix; *c != 0; ++c) mix(uint8_t(*c));
  for (size_t i = 0; i < n; ++i) mix(uint8_t(name[i]));
  constexpr size_t kDigestPart = 1 + 16;  // '-' and 16 hex digits
  const size_t kept = 1 + n + kDigestPart + sizeof kSuffix - 1 <= kNameMax ? n : kKeptNameBytes;
  std::snprintf(out, kTemporaryNameSize, ".%.*s-%016llx%s", int(kept), name,
                (unsigned long long)digest, kSuffix);
  return true;
}

void RemoveLeftoverOf(int dirFd, const char* name) {
  char temp[kTemporaryNameSize];
  if (dirFd >= 0 && TemporaryNameFor(name, temp)) Io().unlinkat(dirFd, temp, 0);
}

bool IsCopyOnWrite(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;  // not known: take it as the careful case
  constexpr unsigned long kBtrfs = 0x9123683EUL, kBcachefs = 0xCA451A4EUL, kZfs = 0x2FC12FC1UL;
  unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
  return type == kBtrfs || type == kBcachefs || type == kZfs;
}

Replaced ReplaceFileAtomically(int photo, const struct stat& st, int dirFd, const char* name,
                               const SegmentReplacement& r, const uint8_t* kept, int* newFd) {
  // Another name of the same file would go on holding the old photo.
  if (st.st_nlink != 1) return Replaced::kNotTaken;
  char temp[kTemporaryNameSize];
  if (!TemporaryNameFor(name, temp)) return Replaced::kNotTaken;
  if (r.newLength < r.oldLength || int64_t{r.start} + r.oldLength > st.st_size) return Replaced::kFailed;

  NewFile made(dirFd, temp);
  if (!made.Create()) return NoRoom(errno) ? Replaced::kNoRoom : Replaced::kNotTaken;
  struct stat mine;
  if (fstat(made.fd, &mine) != 0) return Replaced::kNotTaken;
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && fchown(made.fd, st.st_uid, st.st_gid) != 0) {
    return Replaced::kNotTaken;  // an owner this process cannot give
  }

  uint8_t* buf = nullptr;
  size_t bufSize = 0;
  const int64_t rest = int64_t{r.start} + r.oldLength;
  int error = CopyRange(photo, 0, made.fd, 0, r.start, &buf, &bufSize);
  if (error == 0) {
    errno = EIO;  // what a write that reports nothing done leaves
    if (!PWriteAll(made.fd, r.segment, r.newLength, r.start)) error = errno;
  }
  if (error == 0) error = CopyRange(photo, rest, made.fd, int64_t{r.start} + r.newLength, st.st_size - rest, &buf, &bufSize);
  Free(buf);
  if (error != 0) return NoRoom(error) ? Replaced::kNoRoom : Replaced::kFailed;

  // Attributes before the mode: setting an ACL sets the group bits, and the mode then
  // sets them to the photo's (which match its ACL's mask). The owner came first, as
  // fchown clears the set-id bits.
  if (!CopyAttributes(photo, made.fd)) return Replaced::kNotTaken;
  if (fchmod(made.fd, st.st_mode & 07777) != 0) return Replaced::kNotTaken;
  if (Io().fsync(made.fd) != 0) return NoRoom(errno) ? Replaced::kNoRoom : Replaced::kFailed;

  // The photo may have been changed or replaced by a program that takes no lock while
  // the copy was made.
  if (!StillTheSame(photo, st, dirFd, name, r, kept)) return Replaced::kFailed;
  if (!made.Link()) return NoRoom(errno) ? Replaced::kNoRoom : Replaced::kNotTaken;
  Replaced swapped = TakeThePhotosName(photo, st, dirFd, name, r, kept, made);
  if (swapped != Replaced::kDone) return swapped;
  *newFd = made.Release();
  // The rename reaches the disk with the folder. Should this fail, the photo already
  // holds the new orientation under its name; only its durability across a power loss
  // is not vouched for.
  int folder = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    Io().fsync(folder);
    close(folder);
  }
  return Replaced::kDone;
}

}  // namespace zelt
