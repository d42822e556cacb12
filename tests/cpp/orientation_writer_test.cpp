// The orientation writer on real files: the in-place 12 bytes, the APP1 segment written
// over the old one or inserted after the SOI, the move of the rest of the file, and
// the promise that every failure leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/TempFile.h"
#include "support/Alloc.h"
#include "support/Bytes.h"

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::IfdBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;
namespace fs = std::filesystem;

namespace {

// Bytes standing in for entropy-coded data: no 0xFF, and a different run at every
// offset, so that a byte out of place shows.
Bytes Scan(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + i / 251) % 255);
  return b;
}

// A JPEG whose header is SOI, [APP1 exif,] SOF0, SOS, then `scanBytes` of scan data.
Bytes Jpeg(const Bytes* exif, size_t scanBytes) {
  JpegBuilder j;
  j.Soi();
  if (exif != nullptr) j.App1(*exif);
  return j.Sof0(64, 48).Sos().Raw(Scan(scanBytes)).Eoi().Build();
}

// An EXIF block with a few tags in IFD0 alone and no Orientation: the rebuild road,
// growing by exactly the 12 bytes of the new entry. (A sub-directory would shrink it:
// the flattened block saves the pointer entry and the directory's 6 bytes.)
Bytes ExifWithoutOrientation(bool mm) {
  return ExifBuilder(mm).Ascii(0x010F, "Maker").Short(0x0128, 2).Ascii(0x0132, "2024:01:02 03:04:05").Build();
}

Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// A parser opened for writing over the file, as jniOpen(path, false) makes it.
struct Opened {
  ExifParser p;
  bool ok;
  explicit Opened(const TempFile& f, int flags = O_RDWR) { ok = p.OpenFD(f.Open(flags), false); }
};

// The writer's read and write calls, recorded, and one of them made to fail: with EIO,
// or short (half the bytes really written) with the call after it failing.
struct IoLog {
  struct Call {
    bool write;
    int64_t at;
    size_t n;
  };
  std::vector<Call> calls;
  long reads = 0, writes = 0;
  long failRead = -1, failWrite = -1;
  bool shortFirst = false;
};
IoLog g_io;

ssize_t HookRead(int fd, void* buf, size_t n) {
  g_io.calls.push_back({false, int64_t(lseek(fd, 0, SEEK_CUR)), n});
  if (g_io.reads++ == g_io.failRead) {
    errno = EIO;
    return -1;
  }
  return read(fd, buf, n);
}

ssize_t HookWrite(int fd, const void* buf, size_t n) {
  g_io.calls.push_back({true, int64_t(lseek(fd, 0, SEEK_CUR)), n});
  long k = g_io.writes++;
  if (k == g_io.failWrite) {
    if (g_io.shortFirst && n > 1) {
      g_io.failWrite = k + 1;  // the call that would finish the job fails
      return write(fd, buf, n / 2);
    }
    errno = EIO;
    return -1;
  }
  return write(fd, buf, n);
}

struct Hooked {
  Hooked() {
    g_io = IoLog();
    zelt::SetWriterCallsForTest(HookRead, HookWrite);
  }
  ~Hooked() { zelt::SetWriterCallsForTest(nullptr, nullptr); }
};

std::string Where(size_t at, const Bytes& have, const Bytes& want) {
  if (have.size() != want.size()) {
    return "length " + std::to_string(have.size()) + ", want " + std::to_string(want.size());
  }
  for (size_t i = 0; i < have.size(); ++i) {
    if (have[i] != want[i]) return "first difference at offset " + std::to_string(at + i);
  }
  return "equal";
}
#define EXPECT_BYTES(have, want) EXPECT_TRUE((have) == (want)) << Where(0, (have), (want))

// Fails every read and every write of a successful call in turn (and every write also
// short, then failing): each time the call reports false and the file is what it was.
// The same handle then succeeds and writes exactly what a first call would have.
void ExpectEveryFailurePutsTheFileBack(const Bytes& original, int orientation) {
  Bytes want;
  long reads, writes;
  {
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    Hooked h;
    ASSERT_TRUE(o.p.SetOrientation(orientation));
    reads = g_io.reads;
    writes = g_io.writes;
    want = f.Read();
  }
  ASSERT_GT(writes, 0);
  struct Mode {
    const char* name;
    bool read, shortFirst;
    long calls;
  } modes[] = {{"failed read", true, false, reads},
               {"failed write", false, false, writes},
               {"short write, then a failed one", false, true, writes}};
  for (const Mode& m : modes) {
    for (long k = 0; k < m.calls; ++k) {
      SCOPED_TRACE(std::string(m.name) + " #" + std::to_string(k));
      TempFile f(original);
      Opened o(f);
      ASSERT_TRUE(o.ok);
      {
        Hooked h;
        (m.read ? g_io.failRead : g_io.failWrite) = k;
        g_io.shortFirst = m.shortFirst;
        EXPECT_FALSE(o.p.SetOrientation(orientation));
      }
      Bytes after = f.Read();
      EXPECT_BYTES(after, original);
      EXPECT_TRUE(o.p.SetOrientation(orientation));
      EXPECT_BYTES(f.Read(), want);
    }
  }
}

// Runs `body` in a child process under a file size limit, with SIGXFSZ ignored so that
// a write past the limit reports EFBIG instead of killing the process. Returns the
// child's exit status, or -1 when it did not exit.
int InChildWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of copies that goes away with the test.
struct TempDir {
  fs::path path;
  TempDir() {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path(ec) / "zelt-rot-XXXXXX").string();
    if (!ec && mkdtemp(&templ[0]) != nullptr) path = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Bytes ReadFile(const fs::path& p) {
  Bytes b;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return b;
  b.resize(size_t(fs::file_size(p)));
  b.resize(std::fread(b.data(), 1, b.size(), f));
  std::fclose(f);
  return b;
}
void WriteFile(const fs::path& p, const Bytes& b) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A command's standard output and exit status.
struct Output {
  Bytes out;
  int status;
};
Output RunCommand(const std::string& cmd) {
  Output r{{}, -1};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.insert(r.out.end(), buf, buf + n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// What djpeg decodes a file to (PPM or PGM), as its length and 64-bit FNV-1a digest,
// with its status: a file it cannot decode must fail the same way after the rotation.
struct Pixels {
  size_t size;
  uint64_t digest;
  int status;
  bool operator==(const Pixels& o) const { return size == o.size && digest == o.digest && status == o.status; }
};
Pixels Decoded(const fs::path& p) {
  Pixels px{0, 0xcbf29ce484222325ull, -1};
  FILE* f = popen(("djpeg -pnm '" + p.string() + "' 2>/dev/null").c_str(), "r");
  if (f == nullptr) return px;
  static uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) px.digest = (px.digest ^ buf[i]) * 0x100000001b3ull;
    px.size += n;
  }
  int st = pclose(f);
  px.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return px;
}

// The Orientation that exiftool reports for every JPEG of a folder, by file name; -1
// where it reports none.
std::map<std::string, int> ExiftoolOrientations(const fs::path& dir) {
  std::map<std::string, int> out;
  Output r = RunCommand("exiftool -q -q -j -n -Orientation -ext jpg '" + dir.string() + "' 2>/dev/null");
  nlohmann::json j = nlohmann::json::parse(r.out.begin(), r.out.end(), nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& rec : j) {
    std::string name = fs::path(rec.value("SourceFile", "")).filename().string();
    out[name] = rec.contains("Orientation") && rec["Orientation"].is_number() ? rec["Orientation"].get<int>() : -1;
  }
  return out;
}

// One listed tag: number, type, count and value bytes.
struct TagValue {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;
  bool operator==(const TagValue& o) const {
    return tag == o.tag && type == o.type && count == o.count && value == o.value;
  }
};
std::vector<TagValue> Values(const zelt::ArrayT<zelt::ExifTag>* list) {
  std::vector<TagValue> out;
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    const zelt::ExifTag& t = list->items[i];
    out.push_back({t.tag, t.type, t.count, Bytes(t.data, t.data + t.size)});
  }
  return out;
}
Bytes Thumbnail(const ExifParser& p) {
  uint64_t at = 6 + uint64_t{p.thumbnailOffset};
  if (p.thumbnailOffset == 0 || p.thumbnailLength == 0 || at + p.thumbnailLength > p.exifSize) return {};
  return Bytes(p.exifData + at, p.exifData + at + p.thumbnailLength);
}

}  // namespace

TEST(SetOrientation, InPlaceWritesTheTwelveBytesOfTheEntryOnly) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    // The entry as some writers store it, a LONG of count 2: it becomes SHORT, count 1.
    Bytes exif = ExifBuilder(mm).Ascii(0x010F, "Maker").Entry(0x0112, 4, 2, Bytes(8, 0xEE)).Short(0x0128, 2).Build();
    Bytes original = Jpeg(&exif, 9000);
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    ASSERT_NE(o.p.orientationEntryOffset, 0u);
    size_t at = o.p.exifFileOffset + 6 + o.p.orientationEntryOffset;
    Hooked h;
    ASSERT_TRUE(o.p.SetOrientation(8));
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size());
    Bytes want = mm ? Bytes{0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0x00, 0x08, 0, 0}
                    : Bytes{0x12, 0x01, 0x03, 0x00, 1, 0, 0, 0, 0x08, 0x00, 0, 0};
    EXPECT_BYTES(Slice(after, at, at + 12), want);
    EXPECT_BYTES(Slice(after, 0, at), Slice(original, 0, at));
    EXPECT_BYTES(Slice(after, at + 12, after.size()), Slice(original, at + 12, original.size()));
    // One write of the 12 bytes, nothing read.
    ASSERT_EQ(g_io.calls.size(), 1u);
    EXPECT_TRUE(g_io.calls[0].write);
    EXPECT_EQ(g_io.calls[0].at, int64_t(at));
    EXPECT_EQ(g_io.calls[0].n, 12u);
    EXPECT_EQ(o.p.orientation, 8);
  }
}

TEST(SetOrientation, FileWithoutExifGrowsByTheNewSegment) {
  Bytes original = Jpeg(nullptr, 10000);
  TempFile f(original);
  Opened o(f);
  ASSERT_TRUE(o.ok);
  ASSERT_EQ(o.p.exifFileOffset, 0u);
  ASSERT_TRUE(o.p.SetOrientation(6));
  Bytes after = f.Read();
  ASSERT_EQ(after.size(), original.size() + 36);
  EXPECT_BYTES(Slice(after, 0, 2), Slice(original, 0, 2));
  EXPECT_BYTES(Slice(after, 2, 6), (Bytes{0xFF, 0xE1, 0x00, 0x22}));
  Bytes block = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00,
                 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_BYTES(Slice(after, 6, 38), block);
  EXPECT_BYTES(Slice(after, 38, after.size()), Slice(original, 2, original.size()));

  // Again on the same handle: the segment now at 2 is rewritten where it stands.
  ASSERT_TRUE(o.p.SetOrientation(3));
  Bytes again = f.Read();
  ASSERT_EQ(again.size(), after.size());
  after[6 + 24] = 3;  // the Orientation value, II
  EXPECT_BYTES(again, after);

  // A new open finds the block, with its entry, and writes in place from then on.
  Opened reopened(f);
  ASSERT_TRUE(reopened.ok);
  EXPECT_EQ(reopened.p.orientation, 3);
  EXPECT_EQ(reopened.p.exifFileOffset, 6u);
  EXPECT_EQ(reopened.p.orientationEntryOffset, 10u);
}

TEST(SetOrientation, GrowingBlockMovesEverythingBehindTheSegment) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    Bytes exif = ExifWithoutOrientation(mm);
    Bytes original = Jpeg(&exif, 20000);
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.p.orientationEntryOffset, 0u);
    uint32_t old = o.p.exifSize;
    size_t segmentEnd = 2 + 4 + old;
    ASSERT_TRUE(o.p.SetOrientation(6));
    ASSERT_EQ(o.p.exifSize, old + 12);
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size() + 12);
    EXPECT_BYTES(Slice(after, 0, 4), Slice(original, 0, 4));  // SOI, FF E1
    EXPECT_EQ(zelt::ReadU16BE(&after[4]), old + 12 + 2);
    EXPECT_BYTES(Slice(after, 6, 6 + old + 12), Bytes(o.p.exifData, o.p.exifData + o.p.exifSize));
    EXPECT_BYTES(Slice(after, segmentEnd + 12, after.size()), Slice(original, segmentEnd, original.size()));

    // The second call neither grows the file nor moves the segment.
    ASSERT_TRUE(o.p.SetOrientation(8));
    Bytes again = f.Read();
    ASSERT_EQ(again.size(), after.size());
    size_t valueAt = 6 + 6 + 8 + 2 + 8 + (mm ? 1 : 0);  // IFD0 at 8, its first entry
    EXPECT_EQ(after[valueAt], 6);
    EXPECT_EQ(again[valueAt], 8);
    after[valueAt] = 8;
    EXPECT_BYTES(again, after);
  }
}

TEST(SetOrientation, BlockWithRoomIsRewrittenWhereItStands) {
  // The thumbnail has to go to make room for the Orientation entry: the block keeps
  // its size, so the file its length and the segment its length field.
  Bytes exif = ExifBuilder(false).Ascii(0x010F, "Maker").Thumbnail(Bytes(300, 0x11)).Build();
  Bytes original = Jpeg(&exif, 5000);
  TempFile f(original);
  Opened o(f);
  ASSERT_TRUE(o.ok);
  Hooked h;
  ASSERT_TRUE(o.p.SetOrientation(3));
  Bytes after = f.Read();
  ASSERT_EQ(after.size(), original.size());
  EXPECT_BYTES(Slice(after, 0, 6), Slice(original, 0, 6));
  size_t end = 6 + exif.size();
  EXPECT_BYTES(Slice(after, end, after.size()), Slice(original, end, original.size()));
  EXPECT_EQ(o.p.thumbnailLength, 0u);
  // Read the old segment once (to put it back on failure), then header and block.
  for (const IoLog::Call& c : g_io.calls) EXPECT_GE(c.at, 2) << "nothing before the segment";
  ASSERT_EQ(g_io.writes, 2);
}

TEST(SetOrientation, MarkerCodeWithoutItsFFGrowsByThatByte) {
  // The walk accepts a marker code with no 0xFF before it. The segment starts at the
  // code, so the SOI's D8 (or the last byte of the segment before) must survive.
  Bytes exif = ExifWithoutOrientation(false);
  Bytes withOrientation = ExifBuilder(false).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  struct Case {
    const char* name;
    Bytes before;  // what precedes the bare E1
    const Bytes* payload;
  } cases[] = {
      {"right after the SOI", {0xFF, 0xD8}, &exif},
      {"after an APP0", JpegBuilder().Soi().App0Jfif().Build(), &exif},
      {"with an Orientation entry, written in place", {0xFF, 0xD8}, &withOrientation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rest = JpegBuilder().Sof0(8, 8).Sos().Raw(Scan(7000)).Eoi().Build();
    Bytes original = ByteWriter().Raw(c.before).U8(0xE1).U16BE(uint32_t(c.payload->size() + 2)).Raw(*c.payload).Raw(rest).Build();
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    size_t start = c.before.size();
    ASSERT_EQ(o.p.segmentFileOffset, start);
    ASSERT_EQ(o.p.exifFileOffset, start + 3);
    bool inPlace = o.p.orientationEntryOffset != 0;
    ASSERT_TRUE(o.p.SetOrientation(6));
    Bytes after = f.Read();
    EXPECT_BYTES(Slice(after, 0, start), c.before);
    if (inPlace) {
      ASSERT_EQ(after.size(), original.size());
      continue;
    }
    size_t growth = 1 + 12;
    ASSERT_EQ(after.size(), original.size() + growth);
    EXPECT_BYTES(Slice(after, start, start + 2), (Bytes{0xFF, 0xE1}));
    size_t oldEnd = start + 3 + c.payload->size();
    EXPECT_BYTES(Slice(after, oldEnd + growth, after.size()), Slice(original, oldEnd, original.size()));
    // The record now names the segment as written: a second call keeps the length.
    EXPECT_EQ(o.p.exifFileOffset, start + 4);
    ASSERT_TRUE(o.p.SetOrientation(3));
    EXPECT_EQ(f.Read().size(), after.size());
    Opened reopened(f);
    ASSERT_TRUE(reopened.ok);
    EXPECT_EQ(reopened.p.orientation, 3);
    EXPECT_EQ(reopened.p.segmentFileOffset, start);
  }
}

TEST(SetOrientation, RefusesWhatItCannotWrite) {
  Bytes exif = ExifWithoutOrientation(true);
  Bytes inPlaceExif = ExifBuilder(true).Short(0x0112, 1).Build();
  Bytes big = ExifBuilder(false).Entry(0x927C, 7, 65490, Bytes(65490, 0x77)).Build();  // rebuilt: 65534
  struct Case {
    const char* name;
    Bytes file;
    int flags;
    int orientation;
  } cases[] = {
      {"read-only descriptor, rebuild", Jpeg(&exif, 3000), O_RDONLY, 6},
      {"read-only descriptor, in place", Jpeg(&inPlaceExif, 3000), O_RDONLY, 6},
      {"read-only descriptor, no EXIF", Jpeg(nullptr, 3000), O_RDONLY, 6},
      {"appending descriptor, in place", Jpeg(&inPlaceExif, 3000), O_RDWR | O_APPEND, 6},
      {"appending descriptor, rebuild", Jpeg(&exif, 3000), O_RDWR | O_APPEND, 6},
      {"orientation 0", Jpeg(&exif, 3000), O_RDWR, 0},
      {"orientation 9", Jpeg(&inPlaceExif, 3000), O_RDWR, 9},
      {"block past 65533 bytes", Jpeg(&big, 3000), O_RDWR, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.file);
    Opened o(f, c.flags);
    ASSERT_TRUE(o.ok);
    int before = o.p.orientation;
    const uint8_t* block = o.p.exifData;
    Hooked h;
    EXPECT_FALSE(o.p.SetOrientation(c.orientation));
    EXPECT_BYTES(f.Read(), c.file);
    EXPECT_EQ(o.p.exifData, block) << "the held block is as it was";
    EXPECT_EQ(g_io.writes, 0);
    if (c.orientation < 1 || c.orientation > 8) EXPECT_EQ(o.p.orientation, before);
  }
  // A closed parser.
  TempFile f(Jpeg(&exif, 100));
  Opened o(f);
  ASSERT_TRUE(o.ok);
  o.p.Close();
  EXPECT_FALSE(o.p.SetOrientation(6));
}

TEST(SetOrientation, FailedAllocationLeavesFileAndBlock) {
  Bytes exif = ExifWithoutOrientation(false);
  Bytes original = Jpeg(&exif, 3000);
  for (long allowed : {0L, 1L}) {  // the kept copy of the segment; the rebuilt block
    SCOPED_TRACE(allowed);
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    const uint8_t* block = o.p.exifData;
    zelt::FailAllocationsAfter(allowed);
    bool written = o.p.SetOrientation(6);
    zelt::ResetAllocFailure();
    EXPECT_FALSE(written);
    EXPECT_BYTES(f.Read(), original);
    EXPECT_EQ(o.p.exifData, block);
    EXPECT_TRUE(o.p.SetOrientation(6));
  }
}

TEST(SetOrientation, EveryFailurePutsTheFileBack) {
  Bytes exif = ExifWithoutOrientation(false);
  Bytes roomy = ExifBuilder(true).Ascii(0x010F, "Maker").Thumbnail(Bytes(300, 0x11)).Build();
  Bytes inPlace = ExifBuilder(false).Short(0x0112, 1).Build();
  Bytes bare = ByteWriter().U8(0xFF).U8(0xD8).U8(0xE1).U16BE(uint32_t(exif.size() + 2)).Raw(exif)
                   .Raw(JpegBuilder().Sof0(8, 8).Sos().Raw(Scan(9000)).Build()).Build();
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"growing block, chunks of a 20 KB file", Jpeg(&exif, 20000)},
      {"no EXIF, 36 bytes inserted", Jpeg(nullptr, 9000)},
      {"block rewritten where it stands", Jpeg(&roomy, 9000)},
      {"marker code without its FF", bare},
      {"in place", Jpeg(&inPlace, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryFailurePutsTheFileBack(c.file, 6);
  }
}

TEST(SetOrientation, FileSizeLimitStopsTheGrowthBeforeAnythingMoves) {
  Bytes exif = ExifWithoutOrientation(false);
  Bytes bare = ByteWriter().U8(0xFF).U8(0xD8).U8(0xE1).U16BE(uint32_t(exif.size() + 2)).Raw(exif)
                   .Raw(JpegBuilder().Sof0(8, 8).Sos().Raw(Scan(300000)).Build()).Build();
  struct File {
    const char* name;
    Bytes bytes;
    size_t growth;
  } files[] = {
      {"no EXIF", Jpeg(nullptr, 300000), 36},
      {"growing block", Jpeg(&exif, 300000), 12},
      {"marker code without its FF", bare, 13},
  };
  for (const File& file : files) {
    size_t size = file.bytes.size();
    struct Limit {
      const char* name;
      size_t limit;
      bool written;
    } limits[] = {
        {"no byte past the end", size, false},
        {"a short write: 5 bytes past the end", size + 5, false},
        {"one byte short of the growth", size + file.growth - 1, false},
        {"room for exactly the growth", size + file.growth, true},
    };
    for (const Limit& l : limits) {
      SCOPED_TRACE(std::string(file.name) + ", " + l.name);
      TempFile f(file.bytes);
      int status = InChildWithFileSizeLimit(l.limit, [&] {
        ExifParser p;
        if (!p.OpenFD(f.Open(O_RDWR), false)) return 2;
        return p.SetOrientation(6) ? 1 : 0;
      });
      ASSERT_NE(status, 100) << "setrlimit failed";
      EXPECT_EQ(status, l.written ? 1 : 0);
      Bytes after = f.Read();
      if (l.written) {
        EXPECT_EQ(after.size(), size + file.growth);
      } else {
        EXPECT_BYTES(after, file.bytes);
      }
    }
  }
}

TEST(SetOrientation, FullDiskStopsTheGrowthBeforeAnythingMoves) {
  // A tiny tmpfs, mounted in a mount namespace of a child's own so that nothing is
  // left mounted whatever happens. Needs the right to mount; skipped without it.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Bytes exif = ExifWithoutOrientation(false);
  // 64 KiB exactly: its pages are full, so any growth needs a page the disk lacks.
  Bytes original = Jpeg(&exif, 0);
  Bytes scan = Scan(65536 - original.size());
  original.insert(original.end() - 2, scan.begin(), scan.end());
  ASSERT_EQ(original.size(), 65536u);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=256k") != 0) _exit(77);
    std::string photo = (dir.path / "photo.jpg").string();
    std::string filler = (dir.path / "filler").string();
    int fd = open(photo.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || write(fd, original.data(), original.size()) != ssize_t(original.size())) _exit(3);
    close(fd);
    int ff = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    uint8_t page[4096] = {};
    while (write(ff, page, sizeof page) > 0) {
    }
    if (errno != ENOSPC) _exit(4);
    close(ff);
    ExifParser p;
    if (!p.OpenFD(open(photo.c_str(), O_RDWR), false)) _exit(5);
    if (p.SetOrientation(6)) _exit(6);
    if (TempFile::ReadFile(photo) != original) _exit(7);
    // With room again, the same handle writes.
    unlink(filler.c_str());
    if (!p.SetOrientation(6)) _exit(8);
    if (TempFile::ReadFile(photo).size() != original.size() + 12) _exit(9);
    p.Close();
    unlink(photo.c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // 6: the write was reported done on a full disk; 7: the file changed; 8, 9: the
  // handle did not write once there was room.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(GrowFile, MovesChunksFromTheEndBackwards) {
  Bytes original = Scan(10000);
  for (int32_t delta : {100, 5000}) {
    SCOPED_TRACE(delta);
    TempFile f(original);
    ExifParser p;
    p.fd = f.Open(O_RDWR);
    Hooked h;
    ASSERT_TRUE(p.GrowFile(0, delta));
    EXPECT_EQ(lseek(p.fd, 0, SEEK_CUR), 0);
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size() + size_t(delta));
    EXPECT_BYTES(Slice(after, size_t(delta), after.size()), original);
    // The room at `at` keeps its old bytes until the caller writes there.
    EXPECT_BYTES(Slice(after, 0, size_t(delta)), Slice(original, 0, size_t(delta)));
    // First the room at the end, then chunks of 4096, 4096 and 1808 from the end.
    std::vector<IoLog::Call> reads, moves;
    size_t room = 0;
    for (const IoLog::Call& c : g_io.calls) {
      if (!c.write) {
        reads.push_back(c);
      } else if (reads.empty()) {
        EXPECT_GE(c.at, 10000) << "a write before the room was made";
        room += c.n;
      } else {
        moves.push_back(c);
      }
    }
    EXPECT_EQ(room, size_t(delta));
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_EQ(moves.size(), 3u);
    int64_t wantAt[] = {5904, 1808, 0};
    size_t wantN[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reads[i].at, wantAt[i]);
      EXPECT_EQ(reads[i].n, wantN[i]);
      EXPECT_EQ(moves[i].at, wantAt[i] + delta);
      EXPECT_EQ(moves[i].n, wantN[i]);
    }
  }
}

TEST(GrowFile, NothingToMoveAndRefusals) {
  Bytes original = Scan(5000);
  struct Case {
    const char* name;
    uint32_t at;
    int32_t delta;
    bool ok;
  } cases[] = {
      {"at the end", 5000, 40, true},
      {"delta 0", 100, 0, false},
      {"negative delta", 100, -4, false},
      {"past the end", 5001, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(original);
    ExifParser p;
    p.fd = f.Open(O_RDWR);
    EXPECT_EQ(p.GrowFile(c.at, c.delta), c.ok);
    EXPECT_BYTES(f.Read(), original);
    if (c.ok) EXPECT_EQ(lseek(p.fd, 0, SEEK_CUR), off_t(c.at));
  }
}

TEST(JniSetDegrees, MapsDegreesToOrientations) {
  Bytes exif = ExifBuilder(false).Short(0x0112, 1).Build();
  TempFile f(Jpeg(&exif, 100));
  auto* parser = new ExifParser();
  ASSERT_TRUE(parser->OpenFD(f.Open(O_RDWR), false));
  int32_t handle = zelt::AcquireHandle(parser);
  ASSERT_NE(handle, 0);
  size_t valueAt = parser->exifFileOffset + 6 + parser->orientationEntryOffset + 8;
  struct Case {
    jint degrees;
    int orientation;
  } cases[] = {{0, 1},    {90, 6},    {180, 3},   {270, 8},   {360, 1},   {450, 6},
               {45, 1},   {-90, 8},   {-180, 3},  {-270, 6},  {-360, 1},  {-450, 1},
               {-630, 1}, {720, 1},   {810, 6},   {INT32_MAX, 1}, {INT32_MIN, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    // Start from a value no case writes, so that each write shows.
    ASSERT_TRUE(parser->SetOrientation(2));
    EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, handle, c.degrees), JNI_TRUE);
    EXPECT_EQ(f.Read()[valueAt], c.orientation);
    EXPECT_EQ(parser->orientation, c.orientation);
  }
  EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, 0, 90), JNI_FALSE);
  zelt::CloseHandle(handle);
  EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, handle, 90), JNI_FALSE)
      << "a closed handle";
}

// Every JPEG of the corpus that opens for writing, rotated twice on one handle and once
// more after a new open: exiftool reads each new orientation, djpeg decodes the same
// pixels, and a new open reads the same tags (and the same thumbnail, where kept).
TEST(SetOrientationCorpus, RoundTripsKeepPixelsTagsAndThumbnail) {
  fs::path corpus = fs::path(ZELT_CORPUS_DIR) / "jpeg";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!HaveTool("exiftool") || !HaveTool("djpeg")) GTEST_SKIP() << "exiftool or djpeg missing";
  TempDir once, twice, thrice;
  ASSERT_FALSE(once.path.empty() || twice.path.empty() || thrice.path.empty());

  struct Expected {
    std::vector<TagValue> tags, gps;
    Bytes thumbnail;
    Pixels pixels;
    bool inPlace;
  };
  std::map<std::string, Expected> expected;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int rebuilt = 0, inserted = 0, inPlace = 0, thumbnailsKept = 0;
  for (const fs::path& src : files) {
    std::string name = src.filename().string();
    SCOPED_TRACE(name);
    Bytes original = ReadFile(src);
    ExifParser probe;
    if (!probe.OpenFD(open(src.c_str(), O_RDONLY), false)) continue;
    Expected want{Values(probe.tags), Values(probe.gpsTags), Thumbnail(probe), Decoded(src),
                  probe.orientationEntryOffset != 0};
    (want.inPlace ? inPlace : probe.exifFileOffset != 0 ? rebuilt : inserted)++;

    // Once: 90 degrees. Twice, on one handle: 90 then 180. Thrice: 270 after a new open.
    for (const fs::path* dir : {&once.path, &twice.path, &thrice.path}) WriteFile(*dir / name, original);
    ExifParser a, b, c;
    ASSERT_TRUE(a.OpenFD(open((once.path / name).c_str(), O_RDWR), false));
    ASSERT_TRUE(b.OpenFD(open((twice.path / name).c_str(), O_RDWR), false));
    ASSERT_TRUE(c.OpenFD(open((thrice.path / name).c_str(), O_RDWR), false));
    bool okA = a.SetOrientation(6);
    bool okB = b.SetOrientation(6);
    size_t lengthAfterOne = ReadFile(twice.path / name).size();
    okB = b.SetOrientation(3) && okB;
    EXPECT_EQ(ReadFile(twice.path / name).size(), lengthAfterOne) << "the second call grew the file";
    bool okC = c.SetOrientation(6);
    c.Close();
    ExifParser c2;
    ASSERT_TRUE(c2.OpenFD(open((thrice.path / name).c_str(), O_RDWR), false));
    okC = c2.SetOrientation(8) && okC;
    EXPECT_TRUE(okA && okB && okC);
    if (!okA) EXPECT_BYTES(ReadFile(once.path / name), original);
    if (!want.inPlace && okA && !Thumbnail(a).empty()) ++thumbnailsKept;
    expected[name] = want;
  }
  EXPECT_GT(inPlace, 50);
  EXPECT_GT(rebuilt, 10);
  EXPECT_GT(inserted, 10);
  EXPECT_GT(thumbnailsKept, 0);

  struct Pass {
    const fs::path& dir;
    int orientation;
  } passes[] = {{once.path, 6}, {twice.path, 3}, {thrice.path, 8}};
  for (const Pass& pass : passes) {
    std::map<std::string, int> read = ExiftoolOrientations(pass.dir);
    for (const auto& [name, want] : expected) {
      SCOPED_TRACE(name + " with orientation " + std::to_string(pass.orientation));
      fs::path file = pass.dir / name;
      EXPECT_EQ(read.count(name) ? read[name] : -2, pass.orientation) << "exiftool's Orientation";
      Pixels pixels = Decoded(file);
      EXPECT_EQ(pixels.status, want.pixels.status);
      EXPECT_TRUE(pixels == want.pixels) << "djpeg decodes other pixels";
      ExifParser back;
      ASSERT_TRUE(back.OpenFD(open(file.c_str(), O_RDONLY), false));
      EXPECT_EQ(back.orientation, pass.orientation);
      EXPECT_TRUE(Values(back.tags) == want.tags) << "the tags read differently";
      EXPECT_TRUE(Values(back.gpsTags) == want.gps) << "the GPS tags read differently";
      Bytes thumb = Thumbnail(back);
      if (want.inPlace) {
        EXPECT_BYTES(thumb, want.thumbnail);
      } else if (!thumb.empty()) {
        EXPECT_BYTES(thumb, want.thumbnail) << "a carried thumbnail changed";
      }
    }
  }
}

// Larger pictures, made here with cjpeg: a few megabytes of scan data moved forward.
TEST(SetOrientationCorpus, LargePicturesMadeHere) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg") || !HaveTool("exiftool")) {
    GTEST_SKIP() << "cjpeg, djpeg or exiftool missing";
  }
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // 1600 x 1200 of noise: it hardly compresses, so the JPEG runs to a few MB.
  const int w = 1600, h = 1200;
  std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes ppm(header.begin(), header.end());
  uint32_t seed = 12345;
  for (int i = 0; i < w * h * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    ppm.push_back(uint8_t(seed >> 24));
  }
  WriteFile(dir.path / "noise.ppm", ppm);
  ASSERT_EQ(std::system(("cjpeg -quality 95 -outfile '" + (dir.path / "base.jpg").string() + "' '" +
                         (dir.path / "noise.ppm").string() + "'").c_str()), 0);
  Bytes base = ReadFile(dir.path / "base.jpg");
  ASSERT_GT(base.size(), size_t(2) << 20);
  fs::remove(dir.path / "noise.ppm");

  // The same picture with an EXIF block right after the SOI.
  auto withExif = [&](const Bytes& exif) {
    Bytes out = Slice(base, 0, 2);
    Bytes seg = JpegBuilder().App1(exif).Build();
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), base.begin() + 2, base.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes file;
    size_t growth;
  } cases[] = {
      {"no EXIF", base, 36},
      {"EXIF without Orientation", withExif(ExifWithoutOrientation(true)), 12},
      {"EXIF with Orientation", withExif(ExifBuilder(false).Short(0x0112, 1).Build()), 0},
  };
  Pixels pixels = Decoded(dir.path / "base.jpg");
  ASSERT_EQ(pixels.status, 0);
  ASSERT_EQ(pixels.size, ppm.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.path / "rotate.jpg";
    WriteFile(file, c.file);
    ExifParser p;
    ASSERT_TRUE(p.OpenFD(open(file.c_str(), O_RDWR), false));
    // Where the old segment ended (or, with none, where the new one goes).
    size_t oldEnd = p.exifFileOffset != 0 ? p.exifFileOffset + p.diskPayloadSize : 2;
    ASSERT_TRUE(p.SetOrientation(8));
    Bytes after = ReadFile(file);
    ASSERT_EQ(after.size(), c.file.size() + c.growth);
    if (c.growth > 0) {
      EXPECT_TRUE(std::equal(after.begin() + long(oldEnd + c.growth), after.end(), c.file.begin() + long(oldEnd)));
    }
    EXPECT_EQ(RunCommand("exiftool -n -s3 -Orientation '" + file.string() + "'").out, (Bytes{'8', '\n'}));
    EXPECT_TRUE(Decoded(file) == pixels) << "djpeg decodes other pixels";
  }
}
