// Photos left half-moved by release 1.0.0, whose journal the repair still reads: the
// files that build left (tests/data/move-1.0.0), and the same layout made change by
// change (fixtures/MoveV1.h), for files that cross several of its chunks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "fixtures/Builder.h"
#include "fixtures/MoveV1.h"
#include "fixtures/TempFile.h"
#include "write/InPlaceMove.h"

using fixtures::Bytes;
using fixtures::JpegBuilder;
using fixtures::Scan;
using fixtures::TempFile;
using zelt::ExifParser;
using zelt::Repair;
using namespace fixtures::v1;

namespace {

constexpr int kDied = 42;

std::string DataPath(const char* name) {
  return std::string(ZELT_TEST_DATA_DIR) + "/move-1.0.0/" + name;
}

Bytes App1Segment(const Bytes& payload) {
  Bytes s = {0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// The photo 1.0.0 rotated (tests/data/rotate/cjpeg-baseline.jpg) and the 36-byte APP1 it
// inserted after the SOI, read from the rotated file it left.
V1Move Peacock() {
  const Bytes photo = TempFile::ReadFile(std::string(ZELT_TEST_DATA_DIR) + "/rotate/cjpeg-baseline.jpg");
  const Bytes rotated = TempFile::ReadFile(DataPath("peacock-rotated.jpg"));
  return {photo, 2, 0, Bytes(rotated.begin() + 2, rotated.begin() + 38)};
}

// A JPEG of `size` bytes, with an APP1 of 80 bytes that the move grows by 12: three of
// 1.0.0's chunks, the last of them short.
V1Move Large() {
  JpegBuilder j;
  const Bytes oldApp1 = App1Segment(Bytes(76, 'o'));
  Bytes b = j.Soi().Raw(oldApp1).Sof0(64, 48).Sos().Eoi().Build();
  const Bytes scan = Scan(600 * 1024 - b.size());
  b.insert(b.end() - 2, scan.begin(), scan.end());
  return {b, 2, uint32_t(oldApp1.size()), App1Segment(Bytes(88, 'n'))};
}

std::string Describe(const Bytes& have, const V1Move& m) {
  if (have == m.photo) return "original";
  if (have == m.Rotated()) return "rotated";
  return "damaged: " + std::to_string(have.size()) + " bytes";
}

// The repair through a descriptor open for writing, after a read-only open that must
// leave the file as it is and report it marked.
std::string RepairedState(const Bytes& left, const V1Move& m) {
  TempFile f(left);
  {
    ExifParser ro;
    EXPECT_FALSE(ro.OpenFD(f.Open(O_RDONLY), true)) << "a marked file read as a photo";
    int fd = f.Open(O_RDONLY);
    EXPECT_EQ(zelt::RepairInterruptedReplacement(fd), Repair::kFailed);
    close(fd);
    EXPECT_TRUE(f.Read() == left) << "a read-only open changed the file";
  }
  ExifParser rw;
  EXPECT_TRUE(rw.OpenFD(f.Open(O_RDWR), false));
  return Describe(f.Read(), m);
}

TEST(InPlaceMoveV1, TheFixtureLaysOutWhat1_0_0Left) {
  // Each kept file is the photo after 5, 8 and 10 of its writer's changes (it was killed
  // through its test seam, which counts them), and the last is the move completed.
  const V1Move m = Peacock();
  ASSERT_EQ(m.photo.size(), 2305u);
  const struct {
    const char* file;
    size_t changes;
  } kept[] = {{"peacock-prepared.jpg", 5},
              {"peacock-moving.jpg", 8},
              {"peacock-tail-moved.jpg", 10},
              {"peacock-rotated.jpg", m.Changes().size()}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.file);
    const Bytes have = TempFile::ReadFile(DataPath(k.file));
    ASSERT_FALSE(have.empty());
    EXPECT_TRUE(have == m.After(k.changes)) << "have " << have.size() << " bytes, want "
                                            << m.After(k.changes).size();
  }
}

TEST(InPlaceMoveV1, FilesLeftBy1_0_0AreRepairedAsItWould) {
  const V1Move m = Peacock();
  const struct {
    const char* file;
    const char* want;
  } cases[] = {{"peacock-prepared.jpg", "original"},
               {"peacock-moving.jpg", "rotated"},
               {"peacock-tail-moved.jpg", "rotated"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(RepairedState(TempFile::ReadFile(DataPath(c.file)), m), c.want);
  }
}

TEST(InPlaceMoveV1, EveryStateOfALongMoveIsRepaired) {
  // After every change of 1.0.0's writer, over three chunks: the old photo while nothing
  // had moved, the rotated one from the first chunk named on.
  for (const V1Move& m : {Peacock(), Large()}) {
    SCOPED_TRACE(m.photo.size());
    const size_t total = m.Changes().size();
    int undone = 0, finished = 0;
    for (size_t n = 1; n < total; ++n) {
      SCOPED_TRACE("after change " + std::to_string(n));
      const std::string state = RepairedState(m.After(n), m);
      ASSERT_TRUE(state == "original" || state == "rotated") << state;
      (state == "original" ? undone : finished) += 1;
    }
    EXPECT_GT(undone, 0);
    EXPECT_GT(finished, 0);
  }
}

TEST(InPlaceMoveV1, ARepairCutShortIsPutRightByTheOpenAfterIt) {
  // The repair of 1.0.0's journal writes 1.0.0's records as it goes, so that its own
  // death after any of its changes leaves a file the next open still puts right.
  const V1Move m = Large();
  for (size_t left : {size_t(5), size_t(8), size_t(13)}) {
    const Bytes start = m.After(left);
    for (long n = 0;; ++n) {
      SCOPED_TRACE("writer stopped after change " + std::to_string(left) + ", repair after " +
                   std::to_string(n));
      TempFile f(start);
      pid_t pid = fork();
      if (pid == 0) {
        int fd = f.Open(O_RDWR);
        zelt::ExitAfterFileChangesForTest(n, kDied);
        _exit(zelt::RepairInterruptedReplacement(fd) == Repair::kDone ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == kDied || code == 0) << code;
      ExifParser p;
      EXPECT_TRUE(p.OpenFD(f.Open(O_RDWR), false));
      const std::string state = Describe(f.Read(), m);
      ASSERT_TRUE(state == "original" || state == "rotated") << state;
      if (code == 0) break;
      ASSERT_LT(n, 200) << "the repair never completed";
    }
  }
}

TEST(InPlaceMoveV1, AJournal1_0_0CouldNotHaveWrittenIsLeftAlone) {
  // A header whole but with values its writer never wrote, or with one byte changed: the
  // file is not touched, whatever the journal would have the repair do.
  const V1Move m = Large();
  const size_t midMove = 8;  // the first chunk named and written, the second not
  const uint64_t size = m.photo.size();
  auto header = [&](uint64_t fileSize, uint32_t start, uint32_t chunk) {
    return Record("ZeltMove", {{8, fileSize}, {4, start}, {4, m.oldLength}, {4, m.segment.size()},
                               {4, chunk}});
  };
  Bytes flipped = header(size, m.start, kChunk);
  flipped[20] ^= 0x01;  // the old length, under a checksum that no longer matches
  Bytes reserved = header(size, m.start, kChunk);
  reserved[40] = 1;
  PutLE(reserved, kRecord - 8, Fnv1a(reserved.data(), kRecord - 8), 8);
  const struct {
    const char* name;
    Bytes h;
  } cases[] = {
      {"a chunk of one byte", header(size, m.start, 1)},
      {"a chunk of 4 MiB", header(size, m.start, 4u << 20)},
      {"a start inside the SOI", header(size, 1, kChunk)},
      {"a byte flipped", flipped},
      {"a reserved byte set", reserved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes left = m.After(midMove, c.h);
    TempFile f(left);
    int fd = f.Open(O_RDWR);
    EXPECT_NE(zelt::RepairInterruptedReplacement(fd), Repair::kDone);
    close(fd);
    ExifParser p;
    EXPECT_FALSE(p.OpenFD(f.Open(O_RDWR), false));
    EXPECT_TRUE(f.Read() == left) << "a journal not 1.0.0's was acted on";
  }
}

TEST(InPlaceMoveV1, AHoleInTheRangeToMoveIsRefused) {
  // The photo's bytes past its first 64 KiB never written: a move over them would write
  // out every byte of the hole.
  const V1Move m = Large();
  const Bytes left = m.After(8);
  TempFile f(Bytes(left.begin(), left.begin() + 64 * 1024));
  int fd = f.Open(O_RDWR);
  const int64_t holeEnd = int64_t(m.photo.size());
  ASSERT_EQ(ftruncate(fd, off_t(left.size())), 0);
  ASSERT_EQ(pwrite(fd, left.data() + holeEnd, left.size() - size_t(holeEnd), off_t(holeEnd)),
            ssize_t(left.size() - size_t(holeEnd)));
  off_t hole = lseek(fd, 64 * 1024, SEEK_HOLE);
  if (hole != 64 * 1024) GTEST_SKIP() << "this file system keeps no holes";
  struct stat before;
  ASSERT_EQ(fstat(fd, &before), 0);
  EXPECT_EQ(zelt::RepairInterruptedReplacement(fd), Repair::kFailed);
  struct stat after;
  ASSERT_EQ(fstat(fd, &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "the repair wrote into the file";
  close(fd);
}

}  // namespace
