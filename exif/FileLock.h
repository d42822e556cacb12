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
  void Take(int waitMs);
  int fd_;
  bool held_ = false;
  bool locked_ = false;     // the open-file-description lock is ours to release
  unsigned long dev_ = 0;
  unsigned long ino_ = 0;
};

}  // namespace zelt
