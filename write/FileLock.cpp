#include "write/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelt {
namespace {

// The files this process is writing, few at a time: a small fixed table, so that taking
// the lock allocates nothing.
constexpr int kWriters = 64;
struct Writing {
  unsigned long dev;
  unsigned long ino;
  bool busy;
};
std::mutex s_Lock;
std::condition_variable s_Released;
Writing s_Writing[kWriters];

bool BusyLocked(unsigned long dev, unsigned long ino) {
  for (const Writing& w : s_Writing) {
    if (w.busy && w.dev == dev && w.ino == ino) return true;
  }
  return false;
}

bool LockWholeFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLKW, &lock);
  } while (r == -1 && errno == EINTR);
  return r == 0;
}

// Takes the write lock if no other open holds one; false with *error set otherwise.
bool TryLockWholeFile(int fd, int* error) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &lock);
  } while (r == -1 && errno == EINTR);
  *error = r == 0 ? 0 : errno;
  return r == 0;
}

bool NoLocksHere(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

void Release(unsigned long dev, unsigned long ino) {
  std::lock_guard<std::mutex> hold(s_Lock);
  for (Writing& w : s_Writing) {
    if (w.busy && w.dev == dev && w.ino == ino) {
      w.busy = false;
      break;
    }
  }
  s_Released.notify_all();
}

// Waits for this file's turn in the table and a free slot in it, until `deadline` when
// one is given; false when it passed first.
bool ClaimSlot(unsigned long dev, unsigned long ino, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock<std::mutex> hold(s_Lock);
  for (;;) {
    if (!BusyLocked(dev, ino)) {
      for (Writing& w : s_Writing) {
        if (!w.busy) {
          w = Writing{dev, ino, true};
          return true;
        }
      }
    }
    if (deadline == nullptr) {
      s_Released.wait(hold);
    } else if (s_Released.wait_until(hold, *deadline) == std::cv_status::timeout) {
      return false;
    }
  }
}

}  // namespace

FileWriteLock::FileWriteLock(int fd) : FileWriteLock(fd, 0ul, 0ul) {}

FileWriteLock::FileWriteLock(int fd, unsigned long dev, unsigned long ino)
    : fd_(fd), dev_(dev), ino_(ino) {
  if (ino_ == 0 && !Identify()) return;  // not known after all
  // Locks of another open of the file (in this process or another) hold this one off;
  // a descriptor whose file system has no such locks still has the table. The lock is
  // tried with a place in the table and waited for without one: writers of files that
  // other programs keep locked would otherwise fill the table and stop the writers of
  // every other file. What the wait took is taken again with a place, as a writer on the
  // same open file description may have let it go meanwhile.
  for (;;) {
    ClaimSlot(dev_, ino_, nullptr);
    if (!TakeOrGiveBack() || !LockWholeFile(fd_, F_WRLCK)) return;
  }
}

FileWriteLock::FileWriteLock(int fd, int waitMs) : fd_(fd) {
  if (!Identify()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  for (int step = 1;; step = step < 32 ? step * 2 : 50) {
    if (!ClaimSlot(dev_, ino_, &deadline)) return;
    // Tried, not waited for: a lock that another open holds sends this one back to
    // wait with its slot given up.
    if (!TakeOrGiveBack() || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
}

bool FileWriteLock::TakeOrGiveBack() {
  int error = 0;
  if (TryLockWholeFile(fd_, &error)) {
    locked_ = held_ = true;
    return false;
  }
  if (NoLocksHere(error)) {
    held_ = true;
    return false;
  }
  Release(dev_, ino_);
  return error == EAGAIN || error == EACCES;
}

bool FileWriteLock::Identify() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  dev_ = static_cast<unsigned long>(st.st_dev);
  ino_ = static_cast<unsigned long>(st.st_ino);
  return true;
}

bool WaitForWriterInThisProcess(int fd, long timeoutMs) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const auto dev = static_cast<unsigned long>(st.st_dev);
  const auto ino = static_cast<unsigned long>(st.st_ino);
  std::unique_lock<std::mutex> hold(s_Lock);
  return s_Released.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return !BusyLocked(dev, ino); });
}

FileWriteLock::~FileWriteLock() {
  if (!held_) return;
  if (locked_) LockWholeFile(fd_, F_UNLCK);
  Release(dev_, ino_);
}

}  // namespace zelt
