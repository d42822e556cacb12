// What the fuzz bodies share: a failed invariant aborts with its place and a message
// (libFuzzer then keeps the input as a crash), and a file in memory that the library
// reads and writes through real descriptors.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

[[noreturn]] inline void Fail(const char* file, int line, const char* format, ...) {
  std::fprintf(stderr, "\n%s:%d: invariant failed: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

// FUZZ_CHECK(condition, "have %d, want %d", have, want)
#define FUZZ_CHECK(cond, ...)                                  \
  do {                                                         \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// A file that lives in memory (memfd_create; an unlinked temporary file where the
// kernel has none), reached through a read-write descriptor, and through
// /proc/self/fd for a path or a read-only descriptor of the same file.
class MemFile {
 public:
  explicit MemFile(const Bytes& bytes) {
    fd_ = memfd_create("zelt-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
      std::string name = std::string(P_tmpdir) + "/zelt-fuzz-XXXXXX";
      fd_ = mkostemp(&name[0], O_CLOEXEC);
      if (fd_ >= 0) unlink(name.c_str());
    }
    FUZZ_CHECK(fd_ >= 0, "no memory file");
    FUZZ_CHECK(WriteAllAt(0, bytes), "cannot fill the memory file");
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  int fd() const { return fd_; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // A new descriptor of this file, with its own file position; -1 when /proc is absent.
  int Reopen(int flags) const { return open(Path().c_str(), flags | O_CLOEXEC); }

  Bytes Read() const {
    struct stat st;
    FUZZ_CHECK(fstat(fd_, &st) == 0, "fstat");
    Bytes out(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = pread(fd_, out.data() + done, out.size() - done, off_t(done));
      FUZZ_CHECK(n > 0, "pread");
      done += size_t(n);
    }
    return out;
  }

 private:
  bool WriteAllAt(size_t at, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(at + done));
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  int fd_ = -1;
};

// The first offset at which a and b differ (the shorter one's length when one is a
// prefix of the other), or -1 when they are equal.
inline long FirstDifference(const Bytes& a, const Bytes& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return long(i);
  }
  return a.size() == b.size() ? -1 : long(n);
}

}  // namespace fuzz
