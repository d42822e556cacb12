#include "exif/FileLock.h"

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

}  // namespace

FileWriteLock::FileWriteLock(int fd, int waitMs) : fd_(fd) { Take(waitMs < 0 ? 0 : waitMs); }

void FileWriteLock::Take(int waitMs) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return;
  dev_ = static_cast<unsigned long>(st.st_dev);
  ino_ = static_cast<unsigned long>(st.st_ino);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (int step = 1;; step = step < 32 ? step * 2 : 50) {
    {
      std::unique_lock<std::mutex> hold(s_Lock);
      Writing* slot = nullptr;
      for (;;) {
        if (!BusyLocked(dev_, ino_)) {
          for (Writing& w : s_Writing) {
            if (!w.busy) {
              slot = &w;
              break;
            }
          }
          if (slot != nullptr) break;
        }
        if (s_Released.wait_until(hold, deadline) == std::cv_status::timeout) return;
      }
      *slot = Writing{dev_, ino_, true};
    }
    // Tried, not waited for: a lock that another open holds sends this one back to
    // wait with its slot given up.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
      locked_ = held_ = true;
      return;
    }
    const int error = errno;
    if (NoLocksHere(error)) {
      held_ = true;
      return;
    }
    Release(dev_, ino_);
    if (error != EAGAIN && error != EACCES && error != EINTR) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
  }
}

FileWriteLock::FileWriteLock(int fd) : fd_(fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  dev_ = static_cast<unsigned long>(st.st_dev);
  ino_ = static_cast<unsigned long>(st.st_ino);
  {
    std::unique_lock<std::mutex> hold(s_Lock);
    Writing* slot = nullptr;
    for (;;) {
      if (!BusyLocked(dev_, ino_)) {
        for (Writing& w : s_Writing) {
          if (!w.busy) {
            slot = &w;
            break;
          }
        }
        if (slot != nullptr) break;
      }
      s_Released.wait(hold);
    }
    *slot = Writing{dev_, ino_, true};
  }
  // Locks of another open of the file (in this process or another) hold this one off;
  // a descriptor whose file system has no such locks still has the table above.
  locked_ = LockWholeFile(fd, F_WRLCK);
  held_ = locked_ || errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP;
  if (!held_) {
    std::lock_guard<std::mutex> hold(s_Lock);
    for (Writing& w : s_Writing) {
      if (w.busy && w.dev == dev_ && w.ino == ino_) w.busy = false;
    }
    s_Released.notify_all();
  }
}

FileWriteLock::~FileWriteLock() {
  if (!held_) return;
  if (locked_) LockWholeFile(fd_, F_UNLCK);
  std::lock_guard<std::mutex> hold(s_Lock);
  for (Writing& w : s_Writing) {
    if (w.busy && w.dev == dev_ && w.ino == ino_) {
      w.busy = false;
      break;
    }
  }
  s_Released.notify_all();
}

}  // namespace zelt
