#include "exif/FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace zelt {
namespace {

// The countdown of ExitAfterFileChangesForTest; negative = off.
long s_ChangesLeft = -1;
int s_ExitStatus = 0;

void CountChange() {
  if (s_ChangesLeft < 0) return;
  if (s_ChangesLeft-- == 0) _exit(s_ExitStatus);
}

ssize_t SystemPRead(int fd, void* buf, size_t n, off_t at) { return ::pread(fd, buf, n, at); }
ssize_t SystemPWrite(int fd, const void* buf, size_t n, off_t at) {
  return ::pwrite(fd, buf, n, at);
}
int SystemFTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SystemFSync(int fd) { return ::fsync(fd); }
int SystemFDataSync(int fd) { return ::fdatasync(fd); }
int SystemFAllocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int SystemRenameAt(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  return ::renameat(oldDir, oldPath, newDir, newPath);
}
int SystemUnlinkAt(int dir, const char* path, int flags) { return ::unlinkat(dir, path, flags); }
// By its number: bionic declares renameat2 only from API 30, glibc from 2.28, and the
// call itself is older (Linux 3.15).
int SystemExchangeAt(int oldDir, const char* oldPath, int newDir, const char* newPath) {
#if defined(__NR_renameat2)
  constexpr unsigned kRenameExchange = 1u << 1;  // RENAME_EXCHANGE, linux/fs.h
  return int(syscall(__NR_renameat2, oldDir, oldPath, newDir, newPath, kRenameExchange));
#else
  (void)oldDir, (void)oldPath, (void)newDir, (void)newPath;
  errno = ENOSYS;
  return -1;
#endif
}
// By its number: the C library need not declare it (bionic does from API 34 on), and an
// Android before 34 may not let an app make it (its seccomp filter would kill the
// process), so there the caller's fallback copies instead.
ssize_t SystemCopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
#if defined(__NR_copy_file_range) && !(defined(__ANDROID__) && __ANDROID_API__ < 34)
  // The kernel takes loff_t offsets; where off_t is 32 bits the caller's stay below 2^31.
  long long in64 = *inAt, out64 = *outAt;
  long r = syscall(__NR_copy_file_range, in, &in64, out, &out64, n, flags);
  *inAt = off_t(in64);
  *outAt = off_t(out64);
  return ssize_t(r);
#else
  (void)in, (void)inAt, (void)out, (void)outAt, (void)n, (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

constexpr FileCalls kSystemCalls = {SystemPRead,     SystemPWrite,    SystemFTruncate,
                                    SystemFSync,     SystemFDataSync, SystemFAllocate,
                                    SystemRenameAt,  SystemExchangeAt, SystemUnlinkAt,
                                    SystemCopyFileRange};
FileCalls s_Calls = kSystemCalls;

// The table that Io() hands out: the calls in force, with the countdown after each one
// that changes a file. Kept apart from s_Calls so that a test's replacement is counted too.
ssize_t CountedPWrite(int fd, const void* buf, size_t n, off_t at) {
  ssize_t r = s_Calls.pwrite(fd, buf, n, at);
  CountChange();
  return r;
}
int CountedFTruncate(int fd, off_t length) {
  int r = s_Calls.ftruncate(fd, length);
  CountChange();
  return r;
}
int CountedRenameAt(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  int r = s_Calls.renameat(oldDir, oldPath, newDir, newPath);
  CountChange();
  return r;
}
int CountedExchangeAt(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  int r = s_Calls.exchangeAt(oldDir, oldPath, newDir, newPath);
  CountChange();
  return r;
}
int CountedUnlinkAt(int dir, const char* path, int flags) {
  int r = s_Calls.unlinkat(dir, path, flags);
  CountChange();
  return r;
}
ssize_t CountedCopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
  ssize_t r = s_Calls.copyFileRange(in, inAt, out, outAt, n, flags);
  CountChange();
  return r;
}
ssize_t ForwardPRead(int fd, void* buf, size_t n, off_t at) { return s_Calls.pread(fd, buf, n, at); }
int ForwardFSync(int fd) { return s_Calls.fsync(fd); }
int ForwardFDataSync(int fd) { return s_Calls.fdatasync(fd); }
// Room beyond the end, the file's length kept: no byte a reader sees changes.
int ForwardFAllocate(int fd, int mode, off_t offset, off_t length) {
  return s_Calls.fallocate(fd, mode, offset, length);
}

constexpr FileCalls kCounted = {ForwardPRead,     CountedPWrite,    CountedFTruncate,
                                ForwardFSync,     ForwardFDataSync, ForwardFAllocate,
                                CountedRenameAt,  CountedExchangeAt, CountedUnlinkAt,
                                CountedCopyFileRange};

bool InRange(int64_t offset, size_t n) {
  return offset >= 0 && uint64_t(offset) + n <= uint64_t(std::numeric_limits<off_t>::max());
}

}  // namespace

const FileCalls& Io() { return kCounted; }

bool PReadAll(int fd, void* buf, size_t n, int64_t offset) {
  if (!InRange(offset, n)) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = Io().pread(fd, p, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    offset += got;
    n -= size_t(got);
  }
  return true;
}

bool PWriteAll(int fd, const void* buf, size_t n, int64_t offset) {
  if (!InRange(offset, n)) return false;
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put = Io().pwrite(fd, p, n, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    offset += put;
    n -= size_t(put);
  }
  return true;
}

void SetFileCallsForTest(const FileCalls& calls) {
  s_Calls.pread = calls.pread != nullptr ? calls.pread : kSystemCalls.pread;
  s_Calls.pwrite = calls.pwrite != nullptr ? calls.pwrite : kSystemCalls.pwrite;
  s_Calls.ftruncate = calls.ftruncate != nullptr ? calls.ftruncate : kSystemCalls.ftruncate;
  s_Calls.fsync = calls.fsync != nullptr ? calls.fsync : kSystemCalls.fsync;
  s_Calls.fdatasync = calls.fdatasync != nullptr ? calls.fdatasync : kSystemCalls.fdatasync;
  s_Calls.fallocate = calls.fallocate != nullptr ? calls.fallocate : kSystemCalls.fallocate;
  s_Calls.renameat = calls.renameat != nullptr ? calls.renameat : kSystemCalls.renameat;
  s_Calls.exchangeAt = calls.exchangeAt != nullptr ? calls.exchangeAt : kSystemCalls.exchangeAt;
  s_Calls.unlinkat = calls.unlinkat != nullptr ? calls.unlinkat : kSystemCalls.unlinkat;
  s_Calls.copyFileRange =
      calls.copyFileRange != nullptr ? calls.copyFileRange : kSystemCalls.copyFileRange;
}

void ResetFileCallsForTest() {
  s_Calls = kSystemCalls;
  s_ChangesLeft = -1;
}

void ExitAfterFileChangesForTest(long count, int status) {
  s_ChangesLeft = count < 0 ? -1 : count;
  s_ExitStatus = status;
}

}  // namespace zelt
