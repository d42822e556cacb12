// The in-place segment replacement and its repair: a process that dies after any one of
// its writes, a write that fails or falls short, a full disk, and the next open through
// the library, which must find the old photo or the new one, byte for byte, and nothing
// beyond its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "fixtures/Builder.h"
#include "fixtures/CallLog.h"
#include "fixtures/TempFile.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

using fixtures::Bytes;
using fixtures::Scan;
using fixtures::ExifBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using fixtures::MoveCase;
using zelt::ExifParser;
using zelt::SegmentReplacement;
namespace fs = std::filesystem;

namespace {

Bytes App1Segment(const Bytes& payload) {
  Bytes s = {0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// An EXIF payload of about `bytes` bytes: a Maker of the right length.
Bytes ExifOf(size_t bytes, char fill) {
  size_t text = bytes > 40 ? bytes - 40 : 4;
  return ExifBuilder(false).Ascii(0x010F, std::string(text, fill)).Build();
}

// A JPEG: SOI, [APP1 payload,] SOF0, SOS and scan data, EOI, exactly `size` bytes long.
Bytes Jpeg(const Bytes* exif, size_t size) {
  JpegBuilder j;
  j.Soi();
  if (exif != nullptr) j.App1(*exif);
  Bytes b = j.Sof0(64, 48).Sos().Eoi().Build();
  Bytes scan = Scan(size - b.size());
  b.insert(b.end() - 2, scan.begin(), scan.end());
  return b;
}

constexpr uint32_t kSmallChunk = 256;

// Insertions after the SOI and replacements of an APP1 at 2, through chunks of 256 bytes.
std::vector<MoveCase> Cases() {
  std::vector<MoveCase> cases;
  auto insert = [&](const char* name, size_t fileSize, size_t exifBytes) {
    Bytes exif = ExifOf(exifBytes, 'i');
    cases.push_back({name, Jpeg(nullptr, fileSize), 2, 0, App1Segment(exif)});
  };
  auto replace = [&](const char* name, size_t fileSize, size_t oldBytes, size_t newBytes) {
    Bytes old = ExifOf(oldBytes, 'o');
    Bytes now = ExifOf(newBytes, 'n');
    cases.push_back({name, Jpeg(&old, fileSize), 2, uint32_t(old.size() + 4), App1Segment(now)});
  };
  insert("insert, growth under a chunk", 3000, 60);
  insert("insert, growth over two chunks", 3000, 600);
  replace("grow by 12", 2500, 80, 92);
  replace("same size", 2500, 80, 80);
  insert("file length a page", 8192, 60);
  MoveCase c = cases.back();
  // The file's new length on a page boundary: the journal starts right at it.
  size_t newLength = c.segment.size();
  cases.push_back({"new end a page", Jpeg(nullptr, 8192 - newLength), 2, 0, c.segment});
  cases.back().name = "new end a page";
  return cases;
}

bool Replace(int fd, const MoveCase& c) {
  zelt::FileWriteLock lock(fd);
  return lock.Held() && zelt::ReplaceSegmentInPlace(fd, c.Replacement());
}

// Runs `body` in a child and returns its exit status, or -1 when it did not exit.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr int kDied = 42;

// The small chunks in this process too: a repair takes only a journal of the chunk size
// its own writer uses.
struct SmallChunks {
  SmallChunks() { zelt::SetInPlaceChunkForTest(kSmallChunk); }
  ~SmallChunks() { zelt::SetInPlaceChunkForTest(0); }
};

// A child that replaces the segment and stops dead after `changes` file changes.
int ReplaceAndDie(const TempFile& f, const MoveCase& c, long changes, uint32_t chunk = kSmallChunk) {
  return InChild([&] {
    zelt::SetInPlaceChunkForTest(chunk);
    int fd = f.Open(O_RDWR);
    zelt::ExitAfterFileChangesForTest(changes, kDied);
    return Replace(fd, c) ? 0 : 1;
  });
}

// What an open through the library answers for a file holding exactly these bytes.
bool OpensAs(const Bytes& bytes, bool readOnly) {
  TempFile f(bytes);
  ExifParser p;
  return p.OpenFD(f.Open(readOnly ? O_RDONLY : O_RDWR), readOnly);
}

std::string Describe(const Bytes& have, const MoveCase& c) {
  if (have == c.original) return "original";
  if (have == c.Result()) return "replaced";
  return "damaged: " + std::to_string(have.size()) + " bytes, want " +
         std::to_string(c.original.size()) + " or " + std::to_string(c.Result().size());
}

TEST(InPlaceMoveSweep, EveryDeathIsPutRightByTheNextOpen) {
  SmallChunks chunks;
  for (const MoveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes result = c.Result();
    int undone = 0, finished = 0;
    long n = 0;
    for (;; ++n) {
      SCOPED_TRACE("stopped after change " + std::to_string(n));
      TempFile f(c.original);
      int status = ReplaceAndDie(f, c, n);
      ASSERT_TRUE(status == kDied || status == 0) << status;
      const bool completed = status == 0;
      if (completed) {
        EXPECT_EQ(Describe(f.Read(), c), "replaced");
      } else {
        // A read-only open writes nothing, whatever it finds; a read-write one puts the
        // file right.
        const Bytes left = f.Read();
        for (bool readOnly : {true, false}) {
          ExifParser p;
          bool opened = p.OpenFD(f.Open(readOnly ? O_RDONLY : O_RDWR), readOnly);
          Bytes after = f.Read();
          if (readOnly) {
            EXPECT_TRUE(after == left) << "a read-only open changed the file";
            continue;
          }
          std::string state = Describe(after, c);
          ASSERT_TRUE(state == "original" || state == "replaced") << state;
          EXPECT_EQ(opened, OpensAs(after, readOnly));
          (state == "original" ? undone : finished) += 1;
        }
      }
      if (completed) break;
      ASSERT_LT(n, 2000) << "the replacement never completed";
    }
    // Both halves of the road were crossed: deaths before the move began, and after.
    EXPECT_GT(undone, 0);
    EXPECT_GT(finished, 0);
  }
}

TEST(InPlaceMoveSweep, ARepairCutShortIsPutRightByTheOpenAfterIt) {
  SmallChunks chunks;
  // The repair writes the file too, and may die as well: after a death at every one of
  // its own changes, the open after it still finds the old photo or the new one.
  for (size_t which : {size_t(0), size_t(3)}) {
    const MoveCase c = Cases()[which];
    SCOPED_TRACE(c.name);
    long total = 0;
    for (;; ++total) {
      TempFile probe(c.original);
      if (ReplaceAndDie(probe, c, total) == 0) break;
    }
    // Deaths early (the repair undoes) and late (it finishes).
    for (long death : {3L, total * 2 / 3, total - 2}) {
      TempFile start(c.original);
      ASSERT_EQ(ReplaceAndDie(start, c, death), kDied);
      const Bytes broken = start.Read();
      ASSERT_EQ(broken[1], 0x00);
      for (long n = 0;; ++n) {
        SCOPED_TRACE("writer stopped after change " + std::to_string(death) + ", repair after " +
                     std::to_string(n));
        TempFile f(broken);
        int status = InChild([&] {
          int fd = f.Open(O_RDWR);
          zelt::ExitAfterFileChangesForTest(n, kDied);
          return zelt::RepairInterruptedReplacement(fd) == zelt::Repair::kDone ? 0 : 1;
        });
        ASSERT_TRUE(status == kDied || status == 0) << status;
        ExifParser p;
        p.OpenFD(f.Open(O_RDWR), false);
        std::string state = Describe(f.Read(), c);
        ASSERT_TRUE(state == "original" || state == "replaced") << state;
        if (status == 0) break;
        ASSERT_LT(n, 2000);
      }
    }
  }
}

// The writer's file calls, one of them failing: with EIO, or short (half its bytes
// written) with every call after it failing too (`persist`), or that call alone.
struct Failing {
  static long s_Left;
  static bool s_Persist;
  static bool s_Hit;
  static bool Now() {
    if (s_Left < 0) return s_Persist && s_Hit;
    if (s_Left-- == 0) {
      s_Hit = true;
      return true;
    }
    return false;
  }
  static ssize_t PWrite(int fd, const void* buf, size_t n, off_t at) {
    if (!Now()) return pwrite(fd, buf, n, at);
    if (n > 1 && s_Left == -1 && !s_Persist) {
      // Short: half really written; the continuation then fails too.
      ssize_t put = pwrite(fd, buf, n / 2, at);
      s_Left = 0;
      return put;
    }
    errno = EIO;
    return -1;
  }
  static int FTruncate(int fd, off_t length) {
    if (Now()) {
      errno = EIO;
      return -1;
    }
    return ftruncate(fd, length);
  }
  static void Arm(long n, bool persist) {
    s_Left = n;
    s_Persist = persist;
    s_Hit = false;
    zelt::FileCalls calls = {};
    calls.pwrite = PWrite;
    calls.ftruncate = FTruncate;
    zelt::SetFileCallsForTest(calls);
  }
};
long Failing::s_Left = -1;
bool Failing::s_Persist = false;
bool Failing::s_Hit = false;

TEST(InPlaceMove, AFailedWriteLeavesTheOldFileOrTheNewOne) {
  zelt::SetInPlaceChunkForTest(kSmallChunk);
  for (const MoveCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (bool persist : {false, true}) {
      for (long n = 0;; ++n) {
        SCOPED_TRACE((persist ? "every call failing from " : "one call failing: ") +
                     std::to_string(n));
        TempFile f(c.original);
        int fd = f.Open(O_RDWR);
        Failing::Arm(n, persist);
        bool ok = Replace(fd, c);
        bool hit = Failing::s_Hit;
        zelt::ResetFileCallsForTest();
        Bytes after = f.Read();
        if (!persist || !hit) {
          // A failure that passes is outlived: the call answers for the file.
          EXPECT_EQ(Describe(after, c), ok ? "replaced" : "original");
        } else {
          EXPECT_FALSE(ok);
          // Every retry failed too: what stays is put right by the next open.
          ExifParser p;
          p.OpenFD(fd, false);
          fd = -1;
          std::string state = Describe(f.Read(), c);
          EXPECT_TRUE(state == "original" || state == "replaced") << state;
        }
        if (fd != -1) close(fd);
        if (!hit) break;
        ASSERT_LT(n, 2000);
      }
    }
  }
  zelt::SetInPlaceChunkForTest(0);
}

TEST(InPlaceMove, RefusesWhatItWasNotGiven) {
  const MoveCase c = Cases().front();
  TempFile f(c.original);
  int fd = f.Open(O_RDWR);
  SegmentReplacement r = c.Replacement();
  SegmentReplacement bad[] = {r, r, r, r};
  bad[0].fileSize += 1;  // the file is not the length the caller checked
  bad[1].start = 1;      // would cut into the SOI
  bad[2].oldLength = uint32_t(r.fileSize);
  bad[3].newLength = 70000;
  for (const SegmentReplacement& b : bad) EXPECT_FALSE(zelt::ReplaceSegmentInPlace(fd, b));
  EXPECT_EQ(Describe(f.Read(), c), "original");
  // A file that no longer starts with an SOI is not written.
  Bytes marked = c.original;
  marked[1] = 0x00;
  TempFile g(marked);
  int gd = g.Open(O_RDWR);
  EXPECT_FALSE(zelt::ReplaceSegmentInPlace(gd, r));
  EXPECT_TRUE(g.Read() == marked);
  close(fd);
  close(gd);
}

// A file as a death in the middle of the move leaves it, the journal beyond its end.
Bytes Interrupted(const MoveCase& c) {
  TempFile f(c.original);
  long n = 0;
  for (;; ++n) {
    TempFile probe(c.original);
    if (ReplaceAndDie(probe, c, n) == 0) break;
  }
  // Two thirds through: past the first recorded chunk, short of the end.
  EXPECT_EQ(ReplaceAndDie(f, c, n * 2 / 3), kDied);
  return f.Read();
}

TEST(InPlaceMove, AReadOnlyOpenOfAMarkedFileReturnsZeroAndWritesNothing) {
  SmallChunks chunks;
  const MoveCase c = Cases()[1];
  const Bytes broken = Interrupted(c);
  ASSERT_EQ(broken[1], 0x00);
  ASSERT_GT(broken.size(), c.Result().size());
  TempFile f(broken);
  ASSERT_EQ(chmod(f.path().c_str(), 0444), 0);
  // Root writes whatever the mode: the open runs as an ordinary user then.
  int status = InChild([&] {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return 77;
    }
    ExifParser p;
    int fd = f.Open(O_RDONLY);
    if (fd < 0) return 3;
    return p.OpenFD(fd, true) ? 1 : 0;
  });
  if (status == 77) GTEST_SKIP() << "cannot drop to uid 65534";
  EXPECT_EQ(status, 0) << "1: the values of a damaged file were read";
  EXPECT_TRUE(f.Read() == broken);
  // One who may write does not either, through a descriptor open for reading or by a
  // read-only open of one open for writing; a read-write open puts it right.
  for (int flags : {O_RDONLY, O_RDWR}) {
    ExifParser p;
    EXPECT_FALSE(p.OpenFD(f.Open(flags), true));
    EXPECT_TRUE(f.Read() == broken);
  }
  ExifParser ro;
  EXPECT_FALSE(ro.OpenFD(f.Open(O_RDONLY), false)) << "the header walk over a read-only descriptor";
  EXPECT_TRUE(f.Read() == broken);
  ExifParser rw;
  EXPECT_TRUE(rw.OpenFD(f.Open(O_RDWR), false));
  std::string state = Describe(f.Read(), c);
  EXPECT_TRUE(state == "original" || state == "replaced") << state;
}

TEST(InPlaceMove, AHandleThatPutAMarkedFileRightRotatesIt) {
  // The gallery opens a photo for rotation after a rotation of it was cut short: the open
  // repairs it, and the rotation on that same handle is then a rotation of the repaired
  // file (its length is what the repair left, not what the open found).
  SmallChunks chunks;
  const MoveCase c = Cases()[1];
  for (bool byPath : {true, false}) {
    SCOPED_TRACE(byPath ? "by path" : "by descriptor");
    TempFile f(Interrupted(c));
    ExifParser p;
    int fd = byPath ? -1 : f.Open(O_RDWR);
    ASSERT_TRUE(byPath ? p.OpenPath(f.path().c_str(), false) : p.OpenDuplicate(fd, false));
    if (fd >= 0) close(fd);
    const std::string repaired = Describe(f.Read(), c);
    ASSERT_TRUE(repaired == "original" || repaired == "replaced") << repaired;
    const int want = p.orientation == 6 ? 8 : 6;
    EXPECT_TRUE(p.SetOrientation(want));
    ExifParser q;
    ASSERT_TRUE(q.OpenFD(f.Open(O_RDONLY), true));
    EXPECT_EQ(q.orientation, want);
  }
}

TEST(InPlaceMove, AReadOnlyDescriptorInAFolderNotToBeEnteredIsNeverWrittenThrough) {
  // The file writable by the process, its folder not to be entered (another user's,
  // mode 0700): its descriptor's link in /proc/self/fd would open it for writing anyway.
  const MoveCase c = Cases()[1];
  const Bytes broken = Interrupted(c);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make the folder and drop to uid 65534";
  char templ[] = "/tmp/zelt-closed-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string folder = templ, photo = folder + "/photo.jpg";
  {
    TempFile made(broken);
    ASSERT_EQ(rename(made.path().c_str(), photo.c_str()), 0);
  }
  ASSERT_EQ(chown(photo.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(photo.c_str(), 0600), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  int status = InChild([&] {
    int fd = open(photo.c_str(), O_RDONLY);
    if (fd < 0) return 3;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 77;
    if (access(photo.c_str(), F_OK) == 0) return 4;  // the folder is not closed after all
    ExifParser p;
    bool opened = p.OpenFD(fd, true);
    ExifParser q;
    opened = q.OpenDuplicate(p.fd, false) || opened;
    return opened ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "1: a marked file opened for reading";
  EXPECT_TRUE(TempFile::ReadFile(photo) == broken) << "a read-only open wrote the file";
  unlink(photo.c_str());
  rmdir(folder.c_str());
}

TEST(InPlaceMove, AMarkOnAFileNotOursIsLeftAlone) {
  // The mark with no journal and no JPEG behind it: not a photo this library marked.
  Bytes shortFile = {0xFF, 0x00, 'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'};
  Bytes longFile = shortFile;
  longFile.resize(3 * 1024 * 1024, 0x5A);
  Bytes eoiFirst = Jpeg(nullptr, 3000);
  eoiFirst[1] = 0x00;
  eoiFirst[2] = 0xFF;
  eoiFirst[3] = 0xD9;
  for (const Bytes& bytes : {shortFile, longFile, eoiFirst}) {
    SCOPED_TRACE(bytes.size());
    TempFile f(bytes);
    int fd = f.Open(O_RDWR);
    EXPECT_EQ(zelt::RepairInterruptedReplacement(fd), zelt::Repair::kNotOurs);
    ExifParser p;
    EXPECT_FALSE(p.OpenFD(fd, false));
    EXPECT_TRUE(f.Read() == bytes);
  }
}

TEST(InPlaceMove, AMarkedPhotoWithStrayBytesGetsItsSoiBack) {
  // Only the SOI marked (a rotation killed before its journal began, or after it was
  // dropped), on a photo whose writer left bytes between segments: the walk's own rules
  // step over them, so the repair knows the photo for one of ours.
  Bytes photo = Jpeg(nullptr, 3000);
  photo.insert(photo.begin() + 2, {'?', '>'});
  Bytes marked = photo;
  marked[1] = 0x00;
  TempFile f(marked);
  EXPECT_EQ(zelt::RepairInterruptedReplacement(f.Open(O_RDWR)), zelt::Repair::kDone);
  EXPECT_TRUE(f.Read() == photo);
}

// A writer that stops at its tenth write, as if the scheduler left it there.
int s_Writes = 0;
ssize_t StopAtTenthWrite(int fd, const void* buf, size_t n, off_t at) {
  if (++s_Writes == 10) raise(SIGSTOP);
  return pwrite(fd, buf, n, at);
}

TEST(InPlaceMove, AnOpenDuringALiveMoveWaitsForTheWriter) {
  const MoveCase c = Cases()[2];  // EXIF before and after: a read-only open succeeds on both
  TempFile f(c.original);
  ASSERT_EQ(chmod(f.path().c_str(), 0644), 0);
  pid_t writer = fork();
  if (writer == 0) {
    zelt::SetInPlaceChunkForTest(kSmallChunk);
    zelt::FileCalls calls = {};
    calls.pwrite = StopAtTenthWrite;
    zelt::SetFileCallsForTest(calls);
    _exit(Replace(f.Open(O_RDWR), c) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(f.Read()[1], 0x00) << "the writer stopped before marking the file";

  // One reader that could repair, one that may not write (an ordinary user, where the
  // test runs as root): neither takes the live move for a dead one. Processes of their
  // own, as a gallery's other processes would be.
  auto reader = [&](bool ordinary) {
    pid_t pid = fork();
    if (pid == 0) {
      if (ordinary && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(77);
      }
      ExifParser p;
      _exit(p.OpenFD(f.Open(O_RDONLY), true) && p.width == 64 ? 0 : 1);
    }
    return pid;
  };
  std::vector<pid_t> readers = {reader(false)};
  if (geteuid() == 0) readers.push_back(reader(true));
  usleep(200 * 1000);
  for (pid_t r : readers) {
    EXPECT_EQ(waitpid(r, &status, WNOHANG), 0) << "an open went on while the writer was at work";
  }
  kill(writer, SIGCONT);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (pid_t r : readers) {
    ASSERT_EQ(waitpid(r, &status, 0), r);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77))
        << "the reader did not read the rotated file: " << status;
  }
  EXPECT_EQ(Describe(f.Read(), c), "replaced");
}

// A writer thread held at its tenth write until the test lets it go.
std::atomic<int> s_HeldWrites{0};
std::atomic<bool> s_Held{false}, s_Go{false};
ssize_t HoldAtTenthWrite(int fd, const void* buf, size_t n, off_t at) {
  if (++s_HeldWrites == 10) {
    s_Held = true;
    while (!s_Go) usleep(1000);
  }
  return pwrite(fd, buf, n, at);
}

TEST(InPlaceMove, AReadOnlyOpenOnTheWritersOwnDescriptionWaitsForIt) {
  // Two handles of one process on one open file description (two jniOpenFD of a
  // caller's descriptor): the reader's lock cannot meet the writer's, so it waits on
  // the process's own table of writers instead of refusing the file.
  const MoveCase c = Cases()[2];
  TempFile f(c.original);
  const int fd = f.Open(O_RDWR);
  ASSERT_GE(fd, 0);
  s_HeldWrites = 0;
  s_Held = s_Go = false;
  zelt::SetInPlaceChunkForTest(kSmallChunk);
  zelt::FileCalls calls = {};
  calls.pwrite = HoldAtTenthWrite;
  zelt::SetFileCallsForTest(calls);
  bool replaced = false;
  std::thread writer([&] { replaced = Replace(fd, c); });
  while (!s_Held) usleep(1000);
  std::atomic<bool> read{false}, readOk{false};
  std::thread reader([&] {
    ExifParser p;
    readOk = p.OpenFD(dup(fd), true) && p.width == 64;
    read = true;
  });
  usleep(100 * 1000);
  EXPECT_FALSE(read) << "the read-only open did not wait for the live writer";
  s_Go = true;
  writer.join();
  reader.join();
  zelt::ResetFileCallsForTest();
  zelt::SetInPlaceChunkForTest(0);
  close(fd);
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(readOk) << "the reader did not read the rotated file";
  EXPECT_EQ(Describe(f.Read(), c), "replaced");
}

TEST(InPlaceMove, AFullDiskFailsBeforeAnythingMoves) {
  // A tiny tmpfs in a mount namespace of a child's own, so that nothing stays mounted
  // whatever happens. Needs the right to mount; skipped without it.
  char templ[] = "/tmp/zelt-full-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  MoveCase c = Cases().front();
  // 64 KiB exactly: its pages are full, so any growth needs a page the disk lacks.
  c.original = Jpeg(nullptr, 65536);
  int status = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
    std::string photo = dir + "/photo.jpg", filler = dir + "/filler";
    int fd = open(photo.c_str(), O_RDWR | O_CREAT, 0644);
    ssize_t size = ssize_t(c.original.size());
    if (fd < 0 || write(fd, c.original.data(), c.original.size()) != size) return 3;
    int ff = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    uint8_t page[4096] = {};
    while (write(ff, page, sizeof page) > 0) {
    }
    if (errno != ENOSPC) return 4;
    close(ff);
    if (Replace(fd, c)) return 5;
    if (TempFile::ReadFile(photo) != c.original) return 6;
    unlink(filler.c_str());
    if (!Replace(fd, c)) return 7;
    if (TempFile::ReadFile(photo) != c.Result()) return 8;
    close(fd);
    return 0;
  });
  rmdir(dir.c_str());
  if (status == 77) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // 5: reported done on a full disk; 6: the file changed; 7, 8: no write with room again.
  EXPECT_EQ(status, 0);
}

TEST(InPlaceMove, AFullCopyOnWriteDiskLeavesTheMoveForTheNextOpenWithRoom) {
  // btrfs writes every overwrite to new space, so the room taken at the end of the file
  // does not cover the move itself: with 3 MiB free, moving 12 MB fails part-way. The
  // call must then answer false, and once there is room the next open must find the
  // old photo or the new one. A loop-mounted image in a mount namespace of a child's
  // own; skipped where there is no mkfs.btrfs or no right to mount.
  char templ[] = "/tmp/zelt-btrfs-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ, image = dir + "/fs.img", mnt = dir + "/mnt";
  MoveCase c = Cases().front();
  c.original = Jpeg(nullptr, 12 << 20);
  int status = InChild([&] {
    if (system("command -v mkfs.btrfs >/dev/null 2>&1") != 0) return 78;
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    int img = open(image.c_str(), O_RDWR | O_CREAT, 0600);
    if (mkdir(mnt.c_str(), 0700) != 0 || img < 0 || ftruncate(img, 160 << 20) != 0) return 3;
    close(img);
    if (system(("mkfs.btrfs -q " + image + " >/dev/null 2>&1").c_str()) != 0) return 77;
    if (system(("mount -o loop " + image + " " + mnt + " >/dev/null 2>&1").c_str()) != 0) return 77;
    std::string photo = mnt + "/photo.jpg", filler = mnt + "/filler";
    int fd = open(photo.c_str(), O_RDWR | O_CREAT, 0644);
    ssize_t size = ssize_t(c.original.size());
    if (fd < 0 || write(fd, c.original.data(), c.original.size()) != size) return 4;
    int ff = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<uint8_t> block(1 << 20, 0x33);
    for (;;) {
      syncfs(ff);
      struct statvfs v;
      if (statvfs(mnt.c_str(), &v) != 0) return 5;
      if (uint64_t(v.f_bavail) * v.f_frsize < (4u << 20)) break;
      if (write(ff, block.data(), block.size()) <= 0) break;
    }
    syncfs(ff);
    bool ok = Replace(fd, c);
    Bytes after = TempFile::ReadFile(photo);
    if (ok && after != c.Result()) return 6;
    if (!ok && after != c.original && after[1] != 0x00) return 7;  // neither old nor marked
    const bool marked = !ok && after != c.original;
    close(ff);
    unlink(filler.c_str());
    syncfs(fd);
    ExifParser p;
    p.OpenFD(open(photo.c_str(), O_RDWR), false);
    after = TempFile::ReadFile(photo);
    if (after != c.original && after != c.Result()) return 8;
    p.Close();  // nothing of the image may stay open, or it cannot be unmounted
    close(fd);
    system(("umount " + mnt).c_str());
    return ok ? 0 : marked ? 2 : 1;
  });
  std::string rm = "rm -rf " + dir;
  system(rm.c_str());
  if (status == 78) GTEST_SKIP() << "no mkfs.btrfs (btrfs-progs)";
  if (status == 77) GTEST_SKIP() << "mounting a btrfs image is not permitted here";
  // 6: reported done, file not rotated; 7: false with a file neither old nor marked;
  // 8: the open with room did not put it right.
  // 0: it fitted after all; 1: false, the file as it was; 2: false, the move left for
  // the open with room.
  EXPECT_TRUE(status >= 0 && status <= 2) << status;
}

// A journal this library's writer could not have written, however whole its records: a
// repair leaves the file as it is. Here a writer with 1-byte batches, which would cost a
// repair some system calls per byte of the file.
TEST(InPlaceMoveRepair, TakesOnlyAJournalOfItsOwnWritersBatchSize) {
  MoveCase c = Cases()[1];
  c.original = Jpeg(nullptr, 1 << 20);
  TempFile f(c.original);
  ASSERT_EQ(ReplaceAndDie(f, c, 40, 1), kDied);
  const Bytes broken = f.Read();
  ASSERT_EQ(broken[1], 0x00);
  ASSERT_GT(broken.size(), c.original.size());
  int fd = f.Open(O_RDWR);
  EXPECT_EQ(zelt::RepairInterruptedReplacement(fd), zelt::Repair::kNotOurs);
  ExifParser p;
  EXPECT_FALSE(p.OpenFD(fd, false));
  EXPECT_TRUE(f.Read() == broken);
}

// Through a descriptor open only for reading, the repair writes nothing, though the
// file's mode would let this process write it; a read-write descriptor then repairs it.
TEST(InPlaceMoveRepair, WritesNothingThroughADescriptorOpenForReading) {
  SmallChunks chunks;
  const MoveCase c = Cases()[1];
  const Bytes broken = Interrupted(c);
  TempFile f(broken);
  ASSERT_EQ(chmod(f.path().c_str(), 0666), 0);
  int ro = f.Open(O_RDONLY);
  EXPECT_EQ(zelt::RepairInterruptedReplacement(ro), zelt::Repair::kFailed);
  EXPECT_TRUE(f.Read() == broken);
  int rw = f.Open(O_RDWR);
  EXPECT_EQ(zelt::RepairInterruptedReplacement(rw), zelt::Repair::kDone);
  std::string state = Describe(f.Read(), c);
  EXPECT_TRUE(state == "original" || state == "replaced") << state;
  close(ro);
  close(rw);
}

// A 40 GB sparse file, a few MB of it on disk, with a journal at its end: a repair that
// moved it would write out every hole. It refuses, writing nothing. On a 64 MiB tmpfs in
// a mount namespace of a child's own, so that a repair that did not refuse would stop at
// a full disk, not fill this machine's; skipped without the right to mount.
TEST(InPlaceMoveRepair, RefusesAFileWithHolesWhereItWouldMove) {
  char templ[] = "/tmp/zelt-sparse-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  MoveCase c = Cases()[1];
  int status = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m") != 0) return 77;
    const std::string photo = dir + "/photo.jpg";
    int fd = open(photo.c_str(), O_RDWR | O_CREAT, 0644);
    const off_t size = off_t(40) << 30;
    if (fd < 0 || pwrite(fd, c.original.data(), c.original.size(), 0) != ssize_t(c.original.size()) ||
        ftruncate(fd, size) != 0) {
      return 3;
    }
    c.original.clear();  // the case's bytes are only its head now
    // A writer with the default batches, stopped dead in its first batch's destination.
    pid_t writer = fork();
    if (writer == 0) {
      zelt::SetInPlaceChunkForTest(0);
      zelt::SegmentReplacement r;
      r.fileSize = size;
      r.start = c.start;
      r.oldLength = c.oldLength;
      r.segment = c.segment.data();
      r.newLength = uint32_t(c.segment.size());
      zelt::ExitAfterFileChangesForTest(24, kDied);
      zelt::FileWriteLock lock(fd);
      _exit(zelt::ReplaceSegmentInPlace(fd, r) ? 0 : 1);
    }
    int ws = 0;
    if (waitpid(writer, &ws, 0) != writer || !WIFEXITED(ws) || WEXITSTATUS(ws) != kDied) return 4;
    struct stat before, after;
    uint8_t first[2];
    if (fstat(fd, &before) != 0 || pread(fd, first, 2, 0) != 2 || first[1] != 0x00) return 5;
    if (zelt::RepairInterruptedReplacement(fd) != zelt::Repair::kFailed) return 6;
    ExifParser p;
    if (p.OpenFD(open(photo.c_str(), O_RDWR), false)) return 7;
    if (fstat(fd, &after) != 0 || after.st_size != before.st_size ||
        after.st_blocks != before.st_blocks || pread(fd, first, 2, 0) != 2 || first[1] != 0x00) {
      return 8;
    }
    return 0;
  });
  rmdir(dir.c_str());
  if (status == 77) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // 6, 7: the repair did not refuse; 8: it wrote.
  EXPECT_EQ(status, 0);
}

// Another program that only reads the file holds a read lock and never lets go: every
// repair gives up after a bounded wait, holding no place in the table of files being
// written while it waits, so that a writer of an unrelated file is not held up even by
// more waiting repairs than the table has places.
// `n` files holding `bytes`, each kept read-locked by another open of it, as another
// program would keep it, with a read-write descriptor of each for the code under test.
struct ReadLockedFiles {
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<int> readers, fds;
  bool ok = true;

  ReadLockedFiles(const Bytes& bytes, int n) {
    for (int i = 0; i < n; ++i) {
      files.push_back(std::make_unique<TempFile>(bytes));
      int r = files.back()->Open(O_RDONLY);
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      ok = ok && fcntl(r, F_OFD_SETLK, &lock) == 0;
      readers.push_back(r);
      fds.push_back(files.back()->Open(O_RDWR));
    }
  }
  ~ReadLockedFiles() {
    LetGo();
    for (int fd : fds) close(fd);
  }
  // The other opens let go of their locks.
  void LetGo() {
    for (int r : readers) close(r);
    readers.clear();
  }
};

TEST(FileWriteLock, AWriterWaitingForAnotherOpensLockHoldsNoSlot) {
  // More writers than the table has places, each waiting for a file another open keeps
  // locked (another program's read lock): a writer of an unrelated file is not held up,
  // and each waiting writer gets its lock once the other open lets go.
  constexpr int kFiles = 80;
  const Bytes photo = Jpeg(nullptr, 3000);
  ReadLockedFiles locked(photo, kFiles);
  ASSERT_TRUE(locked.ok);
  const std::vector<int>& fds = locked.fds;
  std::atomic<int> held{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kFiles; ++i) {
    writers.emplace_back([&, i] {
      zelt::FileWriteLock lock(fds[i]);
      if (lock.Held()) ++held;
    });
  }
  usleep(200 * 1000);  // the writers are waiting now
  EXPECT_EQ(held.load(), 0) << "a write lock was taken over another open's read lock";
  TempFile other(photo);
  int ofd = other.Open(O_RDWR);
  {
    zelt::FileWriteLock lock(ofd, 500);
    EXPECT_TRUE(lock.Held()) << "the waiting writers hold the table";
  }
  locked.LetGo();
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(held.load(), kFiles);
  close(ofd);
}

TEST(InPlaceMoveRepair, GivesUpOnALockNeverReleasedAndHoldsNoSlotMeanwhile) {
  SmallChunks chunks;
  const MoveCase c = Cases()[1];
  const Bytes broken = Interrupted(c);
  constexpr int kFiles = 80;  // more than the table's places
  ReadLockedFiles locked(broken, kFiles);
  ASSERT_TRUE(locked.ok);
  const std::vector<int>& fds = locked.fds;
  std::vector<zelt::Repair> results(kFiles, zelt::Repair::kDone);
  std::vector<std::thread> repairs;
  for (int i = 0; i < kFiles; ++i) {
    repairs.emplace_back([&, i] { results[i] = zelt::RepairInterruptedReplacement(fds[i]); });
  }
  usleep(200 * 1000);  // the repairs are waiting now
  TempFile other(c.original);
  int ofd = other.Open(O_RDWR);
  {
    zelt::FileWriteLock lock(ofd, 500);
    EXPECT_TRUE(lock.Held()) << "the waiting repairs hold the table";
  }
  for (std::thread& t : repairs) t.join();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(results[i], zelt::Repair::kFailed) << i;
    EXPECT_TRUE(locked.files[i]->Read() == broken) << i;
  }
  close(ofd);
}

}  // namespace
