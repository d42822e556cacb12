// The write lock a handle holds on its file for the whole of a write, so that the writes
// of two handles never interleave: an open-file-description lock against other processes
// and other opens of the file, and a table of the files this process is writing, for the
// descriptors that share one open file description (dup() of one caller descriptor) and
// so also share its lock.
#pragma once

namespace zelt {

class FileWriteLock {
 public:
  // Waits until no other writer holds the file open at `fd`.
  explicit FileWriteLock(int fd);
  // The same for a descriptor whose device and inode the caller already knows (they
  // never change for an open descriptor): one fstat fewer. An inode of 0 is not known.
  FileWriteLock(int fd, unsigned long dev, unsigned long ino);
  // Waits at most about `waitMs` milliseconds, holding no place in the table meanwhile:
  // for a repair at open, which must not hang on a lock another program never lets go.
  FileWriteLock(int fd, int waitMs);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

  // False when the lock could not be had (the file cannot be stat-ed or locked): write
  // nothing then.
  bool Held() const { return held_; }

 private:
  // The device and inode of fd_, from the descriptor.
  bool Identify();
  // With a place in the table claimed: takes the lock, or gives the place back. True
  // when another open holds the lock, for the caller to wait and try again.
  bool TakeOrGiveBack();
  int fd_;
  bool held_ = false;
  bool locked_ = false;     // the open-file-description lock is ours to release
  unsigned long dev_ = 0;
  unsigned long ino_ = 0;
};

// Waits up to `timeoutMs` until no thread of this process holds the write lock of the
// file open at `fd` (descriptors that share one open file description do not see each
// other's open-file-description locks). False when one still does, or `fd` cannot be
// stat-ed.
bool WaitForWriterInThisProcess(int fd, long timeoutMs);

}  // namespace zelt
