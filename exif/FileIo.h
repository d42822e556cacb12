// The system calls by which the writer reads and changes a photo. Every one of them goes
// through this table, so that a test can fail one, shorten it, or have the process stop
// dead right after it, and then check what a later open finds in the file.
//
// Every read and write is positional: the writer never uses or moves a descriptor's file
// position, which dup() shares with the caller's own descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zelt {

struct FileCalls {
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  // The file's data and the size it needs reach the device: the one promise of order the
  // move in place builds on (writes not yet flushed may land in any order, or torn).
  int (*fdatasync)(int fd);
  // Room taken ahead of the writes that will need it (fallocate), so that a full disk
  // fails a move before it begins rather than part-way.
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*renameat)(int oldDir, const char* oldPath, int newDir, const char* newPath);
  // Both names kept, their files swapped in one step (renameat2 with RENAME_EXCHANGE):
  // -1 with EINVAL where the file system cannot, ENOSYS where the kernel has no such call.
  int (*exchangeAt)(int oldDir, const char* oldPath, int newDir, const char* newPath);
  int (*unlinkat)(int dir, const char* path, int flags);
  // The kernel's copy between two files (copy_file_range), by which a new file written
  // beside a photo takes the photo's unchanged bytes.
  ssize_t (*copyFileRange)(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t count,
                           unsigned flags);
};

// The calls in force: the system's own unless a test replaced some.
const FileCalls& Io();

// Exactly n bytes at `offset`, going on after a short count and retrying EINTR; false
// on an error, at the end of the file, or for an offset off_t cannot hold.
bool PReadAll(int fd, void* buf, size_t n, int64_t offset);
bool PWriteAll(int fd, const void* buf, size_t n, int64_t offset);

// Test seams. Process-wide; tests that use them run on one thread.
//
// Replaces the calls in force; members left null keep the system call.
void SetFileCallsForTest(const FileCalls& calls);
void ResetFileCallsForTest();
// After `count` more calls that change a file (pwrite, ftruncate, renameat, exchangeAt,
// unlinkat, copyFileRange)
// have returned, the process ends at once with _exit(status), as a kill would end it:
// no destructor, no clean-up, nothing flushed but what the kernel already holds. A
// negative count turns it off. Meant for a forked child.
void ExitAfterFileChangesForTest(long count, int status);

}  // namespace zelt
