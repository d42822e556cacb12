// The orientation writer on real files: the in-place 12 bytes, the APP1 segment written
// over the old one or inserted after the SOI, the move of the rest of the file, and
// the promise that every failure leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/TagLists.h"
#include "fixtures/TempFile.h"
#include "support/Alloc.h"
#include "support/Bytes.h"
#include "write/AtomicReplace.h"

using fixtures::Bytes;
using fixtures::Scan;
using fixtures::TagValue;
using fixtures::Values;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::IfdBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;
namespace fs = std::filesystem;

namespace {

// A JPEG whose header is SOI, [APP1 exif,] SOF0, SOS, then `scanBytes` of scan data.
Bytes Jpeg(const Bytes* exif, size_t scanBytes) {
  JpegBuilder j;
  j.Soi();
  if (exif != nullptr) j.App1(*exif);
  return j.Sof0(64, 48).Sos().Raw(Scan(scanBytes)).Eoi().Build();
}

// An EXIF block with a few tags in IFD0 alone and no Orientation: the rebuild road.
Bytes ExifWithoutOrientation(bool mm) {
  return ExifBuilder(mm).Ascii(0x010F, "Maker").Short(0x0128, 2).Ascii(0x0132, "2024:01:02 03:04:05").Build();
}

Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// What a block without an Orientation entry in IFD0 grows by: IFD0 written anew, with
// one entry more, after the old bytes on an even offset.
size_t Ifd0Growth(const Bytes& exif, bool mm) {
  const size_t length = exif.size() - 6;
  const size_t n = zelt::ReadU16(&exif[6 + zelt::ReadU32(&exif[10], mm)], mm);
  return ((length + 1) & ~size_t{1}) - length + 2 + 12 * (n + 1) + 4;
}

// The two kinds of read-write handle: over a descriptor (jniOpenFD), which moves the
// rest of the file in place when the block grows, and by path (jniOpen), which then
// writes a new file beside the photo and renames it over.
enum class Road { kDescriptor, kPath };
const char* Name(Road r) { return r == Road::kPath ? "by path" : "by descriptor"; }
constexpr Road kRoads[] = {Road::kDescriptor, Road::kPath};

// A parser opened for writing over the file, as jniOpenFD(fd, false) or jniOpen(path,
// false) makes it.
struct Opened {
  ExifParser p;
  bool ok;
  explicit Opened(const TempFile& f, int flags = O_RDWR) { ok = p.OpenFD(f.Open(flags), false); }
  Opened(const TempFile& f, Road road) {
    ok = road == Road::kPath ? p.OpenPath(f.path().c_str(), false) : p.OpenFD(f.Open(O_RDWR), false);
  }
};

// The new file a path handle's rotation writes beside the photo, if one was left.
bool LeftBeside(const std::string& photo) {
  size_t slash = photo.rfind('/');
  char temp[zelt::kTemporaryNameSize];
  if (!zelt::TemporaryNameFor(photo.c_str() + slash + 1, temp)) return false;
  return access((photo.substr(0, slash + 1) + temp).c_str(), F_OK) == 0;
}

// The writer's calls through its I/O seam, recorded, and one of them made to fail:
// with EIO, or short (half the bytes really written) with the call after it failing.
struct IoLog {
  struct Call {
    char kind;  // 'r' pread, 'w' pwrite, 'c' copy_file_range, 's' fsync, 'n' renameat
    int64_t at;
    size_t n;
    ino_t ino;  // the file it went to
  };
  std::vector<Call> calls;
  std::map<char, long> counts;
  char failKind = 0;
  long failAt = -1;
  bool shortFirst = false;
  int error = EIO;

  size_t Count(char kind) const {
    return size_t(std::count_if(calls.begin(), calls.end(), [kind](const Call& c) { return c.kind == kind; }));
  }
};
IoLog g_io;

ino_t InodeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Records the call; true when it is the one to fail.
bool Failing(char kind, int fd, int64_t at, size_t n) {
  g_io.calls.push_back({kind, at, n, fd >= 0 ? InodeOf(fd) : 0});
  if (g_io.failKind != kind || g_io.counts[kind]++ != g_io.failAt) return false;
  errno = g_io.error;
  return true;
}

ssize_t HookRead(int fd, void* buf, size_t n, off_t at) {
  return Failing('r', fd, at, n) ? -1 : pread(fd, buf, n, at);
}
ssize_t HookWrite(int fd, const void* buf, size_t n, off_t at) {
  long k = g_io.counts['w'];
  if (!Failing('w', fd, at, n)) return pwrite(fd, buf, n, at);
  if (g_io.shortFirst && n > 1) {
    g_io.failAt = k + 1;  // the call that would finish the job fails
    return pwrite(fd, buf, n / 2, at);
  }
  return -1;
}
ssize_t HookCopy(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
  if (Failing('c', out, *outAt, n)) return -1;
  return copy_file_range(in, inAt, out, outAt, n, flags);
}
int HookSync(int fd) { return Failing('s', fd, 0, 0) ? -1 : fsync(fd); }
int HookRename(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  return Failing('n', -1, 0, 0) ? -1 : renameat(oldDir, oldPath, newDir, newPath);
}
int Exchange(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  return int(syscall(SYS_renameat2, oldDir, oldPath, newDir, newPath, 1u << 1 /* RENAME_EXCHANGE */));
}
// The exchange that gives the new file the photo's name counts as its rename.
int HookExchange(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  return Failing('n', -1, 0, 0) ? -1 : Exchange(oldDir, oldPath, newDir, newPath);
}

struct Hooked {
  Hooked() {
    g_io = IoLog();
    zelt::FileCalls calls = {};
    calls.pread = HookRead;
    calls.pwrite = HookWrite;
    calls.copyFileRange = HookCopy;
    calls.fsync = HookSync;
    calls.renameat = HookRename;
    calls.exchangeAt = HookExchange;
    zelt::SetFileCallsForTest(calls);
  }
  ~Hooked() { zelt::ResetFileCallsForTest(); }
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

// Fails every read, write, kernel copy, flush and rename of a successful call in turn
// (and every write also short, then failing): each time the call reports false, the
// file is what it was and nothing is left beside it. The same handle then succeeds and
// writes exactly what a first call would have.
void ExpectEveryFailurePutsTheFileBack(const Bytes& original, int orientation, Road road, Bytes* rotated) {
  SCOPED_TRACE(Name(road));
  Bytes& want = *rotated;
  std::map<char, size_t> made;
  {
    TempFile f(original);
    Opened o(f, road);
    ASSERT_TRUE(o.ok);
    Hooked h;
    ASSERT_TRUE(o.p.SetOrientation(orientation));
    for (char kind : {'r', 'w', 'c', 'n'}) made[kind] = g_io.Count(kind);
    // The flushes before the rename: one after it (of the folder) comes when the photo
    // already holds the new orientation, which its failure cannot undo.
    for (const IoLog::Call& c : g_io.calls) {
      if (c.kind == 'n') break;
      made['s'] += c.kind == 's';
    }
    want = f.Read();
  }
  ASSERT_GT(made['w'] + made['c'], 0u);
  struct Mode {
    const char* name;
    char kind;
    bool shortFirst;
  } modes[] = {{"failed read", 'r', false},   {"failed write", 'w', false}, {"short write, then a failed one", 'w', true},
               {"failed kernel copy", 'c', false}, {"failed flush", 's', false}, {"failed rename", 'n', false}};
  for (const Mode& m : modes) {
    for (long k = 0; k < long(made[m.kind]); ++k) {
      SCOPED_TRACE(std::string(m.name) + " #" + std::to_string(k));
      TempFile f(original);
      Opened o(f, road);
      ASSERT_TRUE(o.ok);
      bool done;
      {
        Hooked h;
        g_io.failKind = m.kind;
        g_io.failAt = k;
        g_io.shortFirst = m.shortFirst;
        done = o.p.SetOrientation(orientation);
      }
      // A move in place that failed after its first chunk moved is finished from its
      // record rather than undone: then the call is true and the file complete.
      Bytes after = f.Read();
      EXPECT_BYTES(after, done ? want : original);
      EXPECT_FALSE(LeftBeside(f.path()));
      if (!done) EXPECT_TRUE(o.p.SetOrientation(orientation));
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

Bytes Thumbnail(const ExifParser& p) {
  uint64_t at = 6 + uint64_t{p.thumbnailOffset};
  if (p.thumbnailOffset == 0 || p.thumbnailLength == 0 || at + p.thumbnailLength > p.exifSize) return {};
  return Bytes(p.exifData + at, p.exifData + at + p.thumbnailLength);
}

}  // namespace

TEST(SetOrientation, InPlaceWritesTheTwelveBytesOfTheEntryOnly) {
  for (bool mm : {false, true}) {
   for (Road road : kRoads) {
    SCOPED_TRACE(std::string(mm ? "MM " : "II ") + Name(road));
    // The entry as some writers store it, a LONG of count 2: it becomes SHORT, count 1.
    Bytes exif = ExifBuilder(mm).Ascii(0x010F, "Maker").Entry(0x0112, 4, 2, Bytes(8, 0xEE)).Short(0x0128, 2).Build();
    Bytes original = Jpeg(&exif, 9000);
    TempFile f(original);
    Opened o(f, road);
    ASSERT_TRUE(o.ok);
    ASSERT_NE(o.p.orientationEntryOffset, 0u);
    size_t at = o.p.exifFileOffset + 6 + o.p.orientationEntryOffset;
    const ino_t ino = InodeOf(o.p.fd);
    Hooked h;
    ASSERT_TRUE(o.p.SetOrientation(8));
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size());
    Bytes want = mm ? Bytes{0x01, 0x12, 0x00, 0x03, 0, 0, 0, 1, 0x00, 0x08, 0, 0}
                    : Bytes{0x12, 0x01, 0x03, 0x00, 1, 0, 0, 0, 0x08, 0x00, 0, 0};
    EXPECT_BYTES(Slice(after, at, at + 12), want);
    EXPECT_BYTES(Slice(after, 0, at), Slice(original, 0, at));
    EXPECT_BYTES(Slice(after, at + 12, after.size()), Slice(original, at + 12, original.size()));
    // One positional write of the 12 bytes, into the file itself; the one read before it
    // checks the segment's header and the entry the handle holds.
    std::vector<IoLog::Call> writes;
    for (const IoLog::Call& c : g_io.calls) {
      if (c.kind != 'r') {
        writes.push_back(c);
      } else {
        EXPECT_TRUE(c.at == int64_t(o.p.segmentFileOffset) && c.n == at + 12 - o.p.segmentFileOffset)
            << "a read of " << c.n << " bytes at " << c.at;
      }
    }
    EXPECT_EQ(g_io.Count('r'), 1u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].kind, 'w');
    EXPECT_EQ(writes[0].at, int64_t(at));
    EXPECT_EQ(writes[0].n, 12u);
    EXPECT_EQ(writes[0].ino, ino);
    EXPECT_EQ(InodeOf(o.p.fd), ino);
    EXPECT_EQ(o.p.orientation, 8);
   }
  }
}

TEST(SetOrientation, FileWithoutExifGrowsByTheNewSegment) {
 for (Road road : kRoads) {
  SCOPED_TRACE(Name(road));
  Bytes original = Jpeg(nullptr, 10000);
  TempFile f(original);
  Opened o(f, road);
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
  EXPECT_FALSE(LeftBeside(f.path()));
 }
}

TEST(SetOrientation, GrowingBlockMovesEverythingBehindTheSegment) {
  for (bool mm : {false, true}) {
   for (Road road : kRoads) {
    SCOPED_TRACE(std::string(mm ? "MM " : "II ") + Name(road));
    Bytes exif = ExifWithoutOrientation(mm);
    Bytes original = Jpeg(&exif, 20000);
    TempFile f(original);
    Opened o(f, road);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.p.orientationEntryOffset, 0u);
    const uint32_t old = o.p.exifSize;
    const size_t growth = Ifd0Growth(exif, mm), segmentEnd = 2 + 4 + old;
    ASSERT_TRUE(o.p.SetOrientation(6));
    ASSERT_EQ(o.p.exifSize, old + growth);
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size() + growth);
    EXPECT_BYTES(Slice(after, 0, 4), Slice(original, 0, 4));  // SOI, FF E1
    EXPECT_EQ(zelt::ReadU16BE(&after[4]), old + growth + 2);
    EXPECT_BYTES(Slice(after, 6, 6 + old + growth), Bytes(o.p.exifData, o.p.exifData + o.p.exifSize));
    // The old block's bytes where they were, but the TIFF header's IFD0 offset.
    EXPECT_BYTES(Slice(after, 6, 16), Slice(original, 6, 16));
    EXPECT_BYTES(Slice(after, 20, segmentEnd), Slice(original, 20, segmentEnd));
    EXPECT_BYTES(Slice(after, segmentEnd + growth, after.size()), Slice(original, segmentEnd, original.size()));

    // The second call writes the new entry in place: the file keeps its length.
    ASSERT_NE(o.p.ifd0OrientationOffset, 0u);
    const size_t valueAt = o.p.exifFileOffset + 6 + o.p.ifd0OrientationOffset + 8 + (mm ? 1 : 0);
    ASSERT_TRUE(o.p.SetOrientation(8));
    Bytes again = f.Read();
    ASSERT_EQ(again.size(), after.size());
    EXPECT_EQ(after[valueAt], 6);
    EXPECT_EQ(again[valueAt], 8);
    after[valueAt] = 8;
    EXPECT_BYTES(again, after);
   }
  }
}

TEST(SetOrientation, ThumbnailIsKeptWhenTheBlockGrows) {
  for (Road road : kRoads) {
  SCOPED_TRACE(Name(road));
  const Bytes thumbnail = Scan(300);
  Bytes exif = ExifBuilder(false).Ascii(0x010F, "Maker").Thumbnail(thumbnail).Build();
  Bytes original = Jpeg(&exif, 5000);
  TempFile f(original);
  Opened o(f, road);
  ASSERT_TRUE(o.ok);
  const uint32_t at = o.p.thumbnailOffset;
  ASSERT_TRUE(o.p.SetOrientation(3));
  Bytes after = f.Read();
  ASSERT_EQ(after.size(), original.size() + Ifd0Growth(exif, false));
  Opened reopened(f);
  ASSERT_TRUE(reopened.ok);
  EXPECT_EQ(reopened.p.orientation, 3);
  EXPECT_EQ(reopened.p.thumbnailOffset, at);
  ASSERT_EQ(reopened.p.thumbnailLength, thumbnail.size());
  const uint8_t* t = reopened.p.exifData + 6 + at;
  EXPECT_BYTES(Bytes(t, t + thumbnail.size()), thumbnail);
  }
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
   for (Road road : kRoads) {
    SCOPED_TRACE(std::string(c.name) + ", " + Name(road));
    Bytes rest = JpegBuilder().Sof0(8, 8).Sos().Raw(Scan(7000)).Eoi().Build();
    Bytes original = ByteWriter().Raw(c.before).U8(0xE1).U16BE(uint32_t(c.payload->size() + 2)).Raw(*c.payload).Raw(rest).Build();
    TempFile f(original);
    Opened o(f, road);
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
    size_t growth = 1 + Ifd0Growth(*c.payload, false);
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
    EXPECT_EQ(g_io.Count('w') + g_io.Count('c'), 0u);
    if (c.orientation < 1 || c.orientation > 8) EXPECT_EQ(o.p.orientation, before);
  }
  // A handle opened read-only, whatever its descriptor allows.
  for (const Bytes* e : std::vector<const Bytes*>{&exif, &inPlaceExif, nullptr}) {
    Bytes file = Jpeg(e, 3000);
    TempFile f(file);
    ExifParser byFd, byPath;
    ASSERT_EQ(byFd.OpenFD(f.Open(O_RDWR), true), e != nullptr);
    ASSERT_EQ(byPath.OpenPath(f.path().c_str(), true), e != nullptr);
    EXPECT_FALSE(byFd.SetOrientation(6));
    EXPECT_FALSE(byPath.SetOrientation(6));
    EXPECT_BYTES(f.Read(), file);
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
  // The kept copy of the segment, the rebuilt block, the new segment.
  for (long allowed : {0L, 1L, 2L}) {
   for (Road road : kRoads) {
    SCOPED_TRACE(std::to_string(allowed) + " " + Name(road));
    TempFile f(original);
    Opened o(f, road);
    ASSERT_TRUE(o.ok);
    const uint8_t* block = o.p.exifData;
    zelt::FailAllocationsAfter(allowed);
    bool written = o.p.SetOrientation(6);
    zelt::ResetAllocFailure();
    EXPECT_FALSE(written);
    EXPECT_BYTES(f.Read(), original);
    if (allowed < 2) EXPECT_EQ(o.p.exifData, block) << "the held block is as it was";
    EXPECT_TRUE(o.p.SetOrientation(6));
   }
  }
}

TEST(SetOrientation, EveryFailurePutsTheFileBack) {
  Bytes exif = ExifWithoutOrientation(false);
  Bytes roomy = ExifBuilder(true).Ascii(0x010F, "Maker").Thumbnail(Bytes(300, 0x11)).Build();
  Bytes inPlace = ExifBuilder(false).Short(0x0112, 1).Build();
  Bytes bare = ByteWriter().U8(0xFF).U8(0xD8).U8(0xE1).U16BE(uint32_t(exif.size() + 2)).Raw(exif)
                   .Raw(JpegBuilder().Sof0(8, 8).Sos().Raw(Scan(9000)).Build()).Build();
  // IFD0 of 1000 entries and IFD1 of 22: IFD0 anew with Orientation and IFD1's copy add
  // 18 + 12 x 1000 + 6 + 12 x 22 = 12288 bytes, three pages, so that the rest of the file
  // keeps its place within a block and the kernel's copy takes it.
  ExifBuilder pageIfd0(false);
  IfdBuilder pageIfd1(false);
  for (uint32_t i = 0; i < 1000; ++i) pageIfd0.Short(uint16_t(0x1000 + i), i);
  for (uint32_t i = 0; i < 22; ++i) pageIfd1.Short(uint16_t(0x1000 + i), i);
  Bytes page = pageIfd0.Next(std::move(pageIfd1)).Build();
  Bytes both = ExifBuilder(true).Short(0x0112, 1).Next(IfdBuilder(true).Short(0x0112, 1).Thumbnail(Scan(50))).Build();
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"growing block, chunks of a 20 KB file", Jpeg(&exif, 20000)},
      {"a block growing by three pages", Jpeg(&page, 40000)},
      {"no EXIF, 36 bytes inserted", Jpeg(nullptr, 9000)},
      {"no EXIF, 36 bytes inserted after the JFIF APP0",
       JpegBuilder().Soi().App0Jfif().Sof0(8, 8).Sos().Raw(Scan(9000)).Eoi().Build()},
      {"a thumbnail kept", Jpeg(&roomy, 9000)},
      {"marker code without its FF", bare},
      {"in place", Jpeg(&inPlace, 3000)},
      {"in place, IFD0's entry and IFD1's", Jpeg(&both, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes byDescriptor, byPath;
    ExpectEveryFailurePutsTheFileBack(c.file, 6, Road::kDescriptor, &byDescriptor);
    ExpectEveryFailurePutsTheFileBack(c.file, 6, Road::kPath, &byPath);
    EXPECT_BYTES(byPath, byDescriptor);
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
      {"growing block", Jpeg(&exif, 300000), Ifd0Growth(exif, false)},
      {"marker code without its FF", bare, 1 + Ifd0Growth(exif, false)},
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
        // A new file needs no more than the growth; a move in place also writes its
        // record past the new end before any byte moves.
        {"room for exactly the growth", size + file.growth, true},
        {"room for the growth and the record of a move", size + file.growth + (1u << 20), true},
    };
    for (const Limit& l0 : limits) {
     for (Road road : kRoads) {
      Limit l = l0;
      if (road == Road::kDescriptor && l.limit == size + file.growth) l.written = false;
      SCOPED_TRACE(std::string(file.name) + ", " + l.name + ", " + Name(road));
      TempFile f(file.bytes);
      int status = InChildWithFileSizeLimit(l.limit, [&] {
        ExifParser p;
        if (!(road == Road::kPath ? p.OpenPath(f.path().c_str(), false) : p.OpenFD(f.Open(O_RDWR), false))) return 2;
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
      EXPECT_FALSE(LeftBeside(f.path()));
     }
    }
  }
}

// Runs `body` in a child of a mount namespace of its own (so that nothing is left
// mounted whatever happens) with a small file system of `kind` ("tmpfs", or "btrfs" in a
// loop-mounted image) at a folder of `dir`, holding the photo `original`, then filled to
// its last byte. body(photo, filler) gives the child's exit status; 77 means mounting is
// not permitted here, 78 that the file system could not be made.
int OnFullFileSystem(const std::string& kind, const fs::path& dir, const Bytes& original,
                     const std::function<int(const std::string&, const std::string&)>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    std::string at = (dir / "mnt").string();
    if (mkdir(at.c_str(), 0755) != 0) _exit(3);
    if (kind == "tmpfs") {
      if (mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") != 0) _exit(77);
    } else {
      std::string image = (dir / "image").string();
      if (truncate(image.c_str(), 0) != 0 && errno != ENOENT) _exit(3);
      int img = open(image.c_str(), O_WRONLY | O_CREAT, 0600);
      if (img < 0 || ftruncate(img, 128 << 20) != 0) _exit(3);
      close(img);
      if (std::system(("mkfs.btrfs -q -f --mixed '" + image + "' >/dev/null 2>&1").c_str()) != 0) _exit(78);
      if (std::system(("mount -o loop '" + image + "' '" + at + "' 2>/dev/null").c_str()) != 0) _exit(77);
    }
    std::string photo = at + "/photo.jpg";
    std::string filler = at + "/filler";
    int fd = open(photo.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || write(fd, original.data(), original.size()) != ssize_t(original.size()) || fsync(fd) != 0) _exit(3);
    close(fd);
    // Pages, then ever smaller writes: no room left for a byte of data.
    int ff = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    static uint8_t chunk[1 << 16] = {};
    for (size_t n = sizeof chunk; n > 0; n /= 2) {
      while (write(ff, chunk, n) == ssize_t(n)) {
      }
      fsync(ff);
    }
    close(ff);
    _exit(body(photo, filler));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SetOrientation, FullDiskLeavesTheFileAsItWasOrRotatesItWhole) {
  // tmpfs reserves nothing for an overwrite; btrfs writes every overwrite to new blocks,
  // where a move in place could meet a full disk half-way. By path the new file does not
  // fit, is removed, and the photo stays as it was; on tmpfs the move in place may then
  // take its room, which it reserves before anything moves. Needs the right to mount.
  Bytes exif = ExifWithoutOrientation(false);
  // 64 KiB exactly: its pages are full, so any growth needs a page the disk lacks.
  Bytes original = Jpeg(&exif, 0);
  Bytes scan = Scan(65536 - original.size());
  original.insert(original.end() - 2, scan.begin(), scan.end());
  ASSERT_EQ(original.size(), 65536u);
  Bytes rotated;
  {
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok && o.p.SetOrientation(6));
    rotated = f.Read();
  }
  struct Case {
    const char* kind;
    Road road;
  } cases[] = {{"tmpfs", Road::kDescriptor}, {"tmpfs", Road::kPath}, {"btrfs", Road::kPath}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ", " + Name(c.road));
    if (std::string(c.kind) == "btrfs" && !HaveTool("mkfs.btrfs")) {
      ADD_FAILURE() << "mkfs.btrfs is missing (tools/install-deps.sh build installs btrfs-progs)";
      continue;
    }
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    int status = OnFullFileSystem(c.kind, dir.path, original, [&](const std::string& photo, const std::string& filler) {
      ExifParser p;
      bool opened = c.road == Road::kPath ? p.OpenPath(photo.c_str(), false) : p.OpenFD(open(photo.c_str(), O_RDWR), false);
      if (!opened) return 5;
      bool ok = p.SetOrientation(6);
      Bytes after = TempFile::ReadFile(photo);
      if (ok ? after != rotated : after != original) return ok ? 6 : 7;
      if (LeftBeside(photo)) return 10;
      // With room again, the same handle writes.
      unlink(filler.c_str());
      if (!p.SetOrientation(6)) return 8;
      if (TempFile::ReadFile(photo) != rotated) return 9;
      if (LeftBeside(photo)) return 10;
      return 0;
    });
    if (status == 77) {
      std::printf("[  SKIPPED ] %s: mounting is not permitted here\n", c.kind);
      continue;
    }
    // 6: a rotation reported done left another file; 7: a false one changed it; 8, 9:
    // the handle did not write once there was room; 10: a new file was left beside it.
    EXPECT_EQ(status, 0);
  }
}

// The photo's inode, link count, mode and owner as the folder names it.
struct stat StatOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

TEST(GrowingRotation, DescriptorMovesInPlacePathWritesANewFileAndKeepsItsAttributes) {
  Bytes exif = ExifWithoutOrientation(true);
  Bytes original = Jpeg(&exif, 300000);
  Bytes rotated;
  {
    // By descriptor: every write goes to the photo itself, which keeps its inode.
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    const ino_t ino = StatOf(f.path()).st_ino;
    Hooked h;
    ASSERT_TRUE(o.p.SetOrientation(6));
    for (const IoLog::Call& c : g_io.calls) {
      if (c.kind == 'w') EXPECT_EQ(c.ino, ino) << "a write to another file";
    }
    EXPECT_EQ(g_io.Count('n'), 0u);
    EXPECT_EQ(StatOf(f.path()).st_ino, ino);
    rotated = f.Read();
  }
  // By path: the photo's own bytes are never written; a new file with its mode, owner
  // and extended attributes takes its name; whoever still has the old one open reads
  // the old photo; the handle goes on with the new one.
  TempFile f(original);
  ASSERT_EQ(chmod(f.path().c_str(), 0641), 0);
  const bool root = geteuid() == 0;
  if (root) ASSERT_EQ(chown(f.path().c_str(), 4321, 8765), 0);
  const char value[] = "kept across the rotation";
  const bool xattrs = setxattr(f.path().c_str(), "user.zelt.test", value, sizeof value, 0) == 0;
  if (!xattrs) std::printf("[  NOTE    ] no user extended attributes here: %s\n", std::strerror(errno));
  const struct stat before = StatOf(f.path());
  int old = f.Open(O_RDONLY);
  ASSERT_GE(old, 0);
  ExifParser p;
  ASSERT_TRUE(p.OpenPath(f.path().c_str(), false));
  {
    Hooked h;
    ASSERT_TRUE(p.SetOrientation(6));
    for (const IoLog::Call& c : g_io.calls) {
      if (c.kind == 'w' || c.kind == 'c') EXPECT_NE(c.ino, before.st_ino) << "the photo itself was written";
    }
    EXPECT_EQ(g_io.Count('n'), 1u);
  }
  EXPECT_BYTES(f.Read(), rotated);
  const struct stat after = StatOf(f.path());
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (xattrs) {
    char back[64] = {};
    EXPECT_EQ(getxattr(f.path().c_str(), "user.zelt.test", back, sizeof back), ssize_t(sizeof value));
    EXPECT_STREQ(back, value);
  }
  Bytes oldBytes(original.size());
  EXPECT_EQ(pread(old, oldBytes.data(), oldBytes.size(), 0), ssize_t(original.size()));
  EXPECT_BYTES(oldBytes, original);
  close(old);
  EXPECT_EQ(InodeOf(p.fd), after.st_ino);
  EXPECT_EQ(fcntl(p.fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_FALSE(LeftBeside(f.path()));
  // The next rotation keeps the block's length: written in place, in the new file.
  ASSERT_TRUE(p.SetOrientation(3));
  EXPECT_EQ(StatOf(f.path()).st_ino, after.st_ino);
  ExifParser back;
  ASSERT_TRUE(back.OpenPath(f.path().c_str(), true));
  EXPECT_EQ(back.orientation, 3);
}

// Runs `body` in a child that has given up root for the user nobody (65534), or in this
// process when it is not root. Its result is the child's exit status.
int AsAnotherUser(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GrowingRotation, PathHandleMovesInPlaceWhereNoNewFileCanTakeThePhotosPlace) {
  Bytes exif = ExifWithoutOrientation(false);
  Bytes original = Jpeg(&exif, 50000);
  Bytes rotated;
  {
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok && o.p.SetOrientation(6));
    rotated = f.Read();
  }
  const bool root = geteuid() == 0;
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  struct Case {
    const char* name;
    // Makes the photo (and what surrounds it) in `folder`; returns the path to open.
    std::function<std::string(const fs::path& folder)> make;
    bool otherUser;   // run as a user other than the photo's owner or the folder's
    bool noRename;    // renameat refuses (a file system without it)
  } cases[] = {
      {"a second hard link",
       [&](const fs::path& d) {
         WriteFile(d / "photo.jpg", original);
         link((d / "photo.jpg").c_str(), (d / "link.jpg").c_str());
         return (d / "photo.jpg").string();
       },
       false, false},
      {"a symbolic link opened",
       [&](const fs::path& d) {
         WriteFile(d / "photo.jpg", original);
         symlink("photo.jpg", (d / "alias.jpg").c_str());
         return (d / "alias.jpg").string();
       },
       false, false},
      {"no rename on this file system",
       [&](const fs::path& d) {
         WriteFile(d / "photo.jpg", original);
         return (d / "photo.jpg").string();
       },
       false, true},
      {"a folder this user cannot write",
       [&](const fs::path& d) {
         WriteFile(d / "photo.jpg", original);
         if (root) chown((d / "photo.jpg").c_str(), 65534, 65534), chown(d.c_str(), 65534, 65534);
         chmod((d / "photo.jpg").c_str(), 0644);
         chmod(d.c_str(), 0555);
         return (d / "photo.jpg").string();
       },
       true, false},
      {"an owner this user cannot give",
       [&](const fs::path& d) {
         WriteFile(d / "photo.jpg", original);
         chmod((d / "photo.jpg").c_str(), 0666);
         chmod(d.c_str(), 0777);
         return (d / "photo.jpg").string();
       },
       true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && !root && std::string(c.name).find("owner") != std::string::npos) {
      std::printf("[  SKIPPED ] %s: needs root to make a file of another owner\n", c.name);
      continue;
    }
    fs::path folder = dir.path / std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string path = c.make(folder);
    const fs::path photo = folder / "photo.jpg";
    const struct stat before = StatOf(photo.string());
    auto rotate = [&] {
      ExifParser p;
      if (!p.OpenPath(path.c_str(), false)) return 2;
      if (c.noRename) {
        zelt::FileCalls calls = {};
        calls.renameat = [](int, const char*, int, const char*) {
          errno = EXDEV;
          return -1;
        };
        calls.exchangeAt = [](int, const char*, int, const char*) {
          errno = EINVAL;
          return -1;
        };
        zelt::SetFileCallsForTest(calls);
      }
      bool ok = p.SetOrientation(6);
      zelt::ResetFileCallsForTest();
      return ok ? 0 : 1;
    };
    int status = c.otherUser ? AsAnotherUser(rotate) : rotate();
    ASSERT_NE(status, 100) << "could not become another user";
    EXPECT_EQ(status, 0) << (status == 2 ? "the open failed" : "the rotation failed");
    const struct stat after = StatOf(photo.string());
    EXPECT_EQ(after.st_ino, before.st_ino) << "not moved in place";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_BYTES(ReadFile(photo), rotated);
    EXPECT_FALSE(LeftBeside(photo.string()));
    if (S_ISLNK(StatOf(path).st_mode)) EXPECT_EQ(fs::read_symlink(path), fs::path("photo.jpg"));
    chmod(folder.c_str(), 0755);
  }
}

// Another program's save of the photo by rename, landing right before the library's new
// file takes the photo's name.
std::string g_savedBy;  // the path the other program saves to
Bytes g_theirs;
int SaveThenExchange(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  if (!g_savedBy.empty()) {
    const std::string tmp = g_savedBy + ".theirs";
    WriteFile(tmp, g_theirs);
    rename(tmp.c_str(), g_savedBy.c_str());
    g_savedBy.clear();
  }
  return Exchange(oldDir, oldPath, newDir, newPath);
}
int SaveThenRename(int oldDir, const char* oldPath, int newDir, const char* newPath) {
  SaveThenExchange(-1, nullptr, -1, nullptr);  // the save alone
  return renameat(oldDir, oldPath, newDir, newPath);
}
int NoExchange(int, const char*, int, const char*) {
  errno = EINVAL;
  return -1;
}
// The other program removes the photo, and the rename then fails.
int UnlinkThenFail(int, const char*, int, const char*) {
  unlink(g_savedBy.c_str());
  errno = EXDEV;
  return -1;
}

TEST(GrowingRotation, AVersionSavedByAnotherProgramMeanwhileIsKept) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Bytes exif = ExifWithoutOrientation(false);
  const Bytes original = Jpeg(&exif, 3000);
  Bytes otherExif = ExifBuilder(false).Ascii(0x010F, "Another editor").Build();
  const Bytes theirs = Jpeg(&otherExif, 2000);
  struct Case {
    const char* name;
    int (*exchange)(int, const char*, int, const char*);
    int (*rename)(int, const char*, int, const char*);
    bool photoGone;  // the other program removed it rather than saved over it
  } cases[] = {
      {"saved between the check and the exchange", SaveThenExchange, SaveThenRename, false},
      // Where the file system cannot exchange, the check is made again right before
      // the rename: a save before it is kept; one in the microseconds after cannot be.
      {"no exchange: removed, then the rename fails", NoExchange, UnlinkThenFail, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path photo = dir.path / "photo.jpg";
    WriteFile(photo, original);
    ExifParser p;
    ASSERT_TRUE(p.OpenPath(photo.c_str(), false));
    g_savedBy = photo.string();
    g_theirs = theirs;
    zelt::FileCalls calls = {};
    calls.exchangeAt = c.exchange;
    calls.renameat = c.rename;
    zelt::SetFileCallsForTest(calls);
    bool ok = p.SetOrientation(6);
    zelt::ResetFileCallsForTest();
    g_savedBy.clear();
    EXPECT_FALSE(ok) << "a rotation that replaced or lost another program's work said true";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    if (c.photoGone) {
      EXPECT_TRUE(names.empty()) << names.size() << " files, the first " << names[0];
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
      EXPECT_BYTES(ReadFile(photo), theirs);
    }
    fs::remove(photo);
  }
}

// ---------------------------------------------------------------------------------------
// Two handles on one file, and files changed under a handle

// One more handle on the file at `path`, of the kind named: by path, by a descriptor of
// its own, or by a duplicate of `shared` (two jniOpenFD of one caller descriptor).
enum class Kind { kPath, kDescriptor, kShared };
const char* Name(Kind k) { return k == Kind::kPath ? "path" : k == Kind::kDescriptor ? "descriptor" : "shared descriptor"; }
bool OpenKind(ExifParser& p, Kind k, const std::string& path, int shared) {
  switch (k) {
    case Kind::kPath:
      return p.OpenPath(path.c_str(), false);
    case Kind::kDescriptor: {
      int own = open(path.c_str(), O_RDWR);
      bool ok = own >= 0 && p.OpenDuplicate(own, false);
      if (own >= 0) close(own);
      return ok;
    }
    default:
      return p.OpenDuplicate(shared, false);
  }
}

struct Photo {
  const char* name;
  Bytes bytes;
};
std::vector<Photo> PhotosOfEveryRoad() {
  Bytes grows = ExifWithoutOrientation(false);
  Bytes entry = ExifBuilder(true).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  Bytes roomy = ExifBuilder(false).Ascii(0x010F, "Maker").Thumbnail(Bytes(300, 0x11)).Build();
  return {{"no EXIF: a segment inserted", Jpeg(nullptr, 30000)},
          {"a growing block", Jpeg(&grows, 30000)},
          {"the 12-byte entry", Jpeg(&entry, 30000)},
          {"a block rewritten where it stands", Jpeg(&roomy, 30000)}};
}
constexpr Kind kPairs[][2] = {{Kind::kPath, Kind::kPath},
                              {Kind::kPath, Kind::kDescriptor},
                              {Kind::kDescriptor, Kind::kPath},
                              {Kind::kDescriptor, Kind::kDescriptor},
                              {Kind::kShared, Kind::kShared}};

// The file rotated to `orientation` by a lone handle.
Bytes RotatedAlone(const Bytes& original, int orientation) {
  TempFile f(original);
  Opened o(f);
  EXPECT_TRUE(o.ok && o.p.SetOrientation(orientation));
  return f.Read();
}

TEST(TwoHandles, TheSecondToWriteFindsTheFileChangedAndWritesNothing) {
  for (const Photo& photo : PhotosOfEveryRoad()) {
    for (const auto& pair : kPairs) {
      SCOPED_TRACE(std::string(photo.name) + ": " + Name(pair[0]) + " then " + Name(pair[1]));
      TempFile f(photo.bytes);
      int shared = f.Open(O_RDWR);
      ExifParser a, b;
      ASSERT_TRUE(OpenKind(a, pair[0], f.path(), shared));
      ASSERT_TRUE(OpenKind(b, pair[1], f.path(), shared));
      ASSERT_TRUE(a.SetOrientation(6));
      const Bytes afterA = f.Read();
      EXPECT_FALSE(b.SetOrientation(8)) << "a stale handle wrote";
      EXPECT_BYTES(f.Read(), afterA);
      // The first handle's record matches the file, so it goes on writing; so does a
      // new handle.
      EXPECT_TRUE(a.SetOrientation(3));
      ExifParser c;
      ASSERT_TRUE(c.OpenPath(f.path().c_str(), false));
      EXPECT_TRUE(c.SetOrientation(8));
      ExifParser back;
      ASSERT_TRUE(back.OpenPath(f.path().c_str(), true));
      EXPECT_EQ(back.orientation, 8);
      EXPECT_FALSE(LeftBeside(f.path()));
      close(shared);
    }
  }
}

TEST(TwoHandles, FromTwoThreadsNeverDamageTheFile) {
  // Both handles opened, then both rotate at once: the write lock lets one write whole,
  // and the other then finds the file changed. Never both, never a mix.
  const std::vector<Photo> photos = PhotosOfEveryRoad();
  for (const Photo& photo : photos) {
    const Bytes to6 = RotatedAlone(photo.bytes, 6), to8 = RotatedAlone(photo.bytes, 8);
    for (int round = 0; round < 4; ++round) {
      for (const auto& pair : kPairs) {
        SCOPED_TRACE(std::string(photo.name) + ": " + Name(pair[0]) + " and " + Name(pair[1]) + ", round " +
                     std::to_string(round));
        TempFile f(photo.bytes);
        int shared = f.Open(O_RDWR);
        ExifParser handles[2];
        ASSERT_TRUE(OpenKind(handles[0], pair[0], f.path(), shared));
        ASSERT_TRUE(OpenKind(handles[1], pair[1], f.path(), shared));
        std::atomic<int> ready{0};
        bool ok[2] = {false, false};
        auto rotate = [&](int i) {
          ready.fetch_add(1);
          while (ready.load() < 2) {
          }
          ok[i] = handles[i].SetOrientation(i == 0 ? 6 : 8);
        };
        std::thread t0(rotate, 0), t1(rotate, 1);
        t0.join();
        t1.join();
        EXPECT_NE(ok[0], ok[1]) << "both or neither wrote";
        EXPECT_BYTES(f.Read(), ok[0] ? to6 : to8);
        EXPECT_FALSE(LeftBeside(f.path()));
        close(shared);
      }
    }
  }
}

TEST(GrowingRotation, LeftoverOfAKilledRotationGoesAtTheNextRotationByPathOnEitherRoad) {
  // What a rotation killed between naming its new file and renaming it leaves: a hidden
  // file of a name made from the photo's, beside the old photo (then the next rotation
  // grows the block again) or beside the rotated one (then every later rotation is the
  // 12-byte one). Opens leave it, read-only or read-write; the next rotation by path
  // removes it, on either road; a user's own file of the plain name stays; a descriptor
  // handle, which knows no folder, leaves it.
  Bytes without = ExifWithoutOrientation(false);
  Bytes with = ExifBuilder(false).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  struct Case {
    const char* name;
    const Bytes* exif;
    Kind kind;
    bool removed;
  } cases[] = {{"growing road, by path", &without, Kind::kPath, true},
               {"12-byte road, by path", &with, Kind::kPath, true},
               {"12-byte road, by descriptor", &with, Kind::kDescriptor, false}};
  for (const Case& c : cases) {
    for (const std::string name : {std::string("photo.jpg"), std::string(240, 'n') + ".jpg"}) {
      SCOPED_TRACE(std::string(c.name) + ", a name of " + std::to_string(name.size()));
      TempDir dir;
      ASSERT_FALSE(dir.path.empty());
      const fs::path photo = dir.path / name;
      WriteFile(photo, Jpeg(c.exif, 1000));
      char temp[zelt::kTemporaryNameSize];
      ASSERT_TRUE(zelt::TemporaryNameFor(name.c_str(), temp));
      EXPECT_LE(std::strlen(temp), 255u);
      EXPECT_EQ(temp[0], '.');
      const fs::path leftover = dir.path / temp;
      WriteFile(leftover, Bytes(10, 1));
      // A user's own file of the name a hidden copy would plainly get is no leftover.
      const std::string users = "." + name + ".zelt-new";
      ASSERT_NE(users, temp);
      WriteFile(dir.path / users, Bytes(10, 2));
      {
        ExifParser ro;
        ASSERT_TRUE(ro.OpenPath(photo.c_str(), true));
        EXPECT_FALSE(ro.SetOrientation(6));
      }
      EXPECT_TRUE(fs::exists(leftover)) << "a read-only open or its refused rotation removed it";
      ExifParser rw;
      ASSERT_TRUE(OpenKind(rw, c.kind, photo.string(), -1));
      EXPECT_TRUE(fs::exists(leftover)) << "the open removed it";
      EXPECT_TRUE(rw.SetOrientation(6));
      EXPECT_EQ(fs::exists(leftover), !c.removed);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      std::vector<std::string> want = {users, name};
      if (!c.removed) want.push_back(temp);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names, want);
      EXPECT_BYTES(ReadFile(dir.path / users), Bytes(10, 2));
    }
  }
}

TEST(StaleHandle, AFolderRenamedOrReplacedUnderAPathHandleGetsNothingWritten) {
  // The path is looked up again at the rotation: once its folder has moved, it leads to
  // nothing or to another folder's file, and the rotation writes neither, nor leaves a
  // file in either folder; the photo, in the folder's new place, is as it was.
  Bytes entry = ExifBuilder(false).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  Bytes grows = ExifWithoutOrientation(true);
  const Photo photos[] = {{"the 12-byte entry", Jpeg(&entry, 5000)}, {"a growing block", Jpeg(&grows, 5000)}};
  for (const Photo& photo : photos) {
    for (bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(photo.name) + (replaced ? ", another folder in its place" : ", renamed"));
      TempDir top;
      ASSERT_FALSE(top.path.empty());
      const fs::path folder = top.path / "album", moved = top.path / "album-moved";
      fs::create_directory(folder);
      WriteFile(folder / "photo.jpg", photo.bytes);
      ExifParser p;
      ASSERT_TRUE(p.OpenPath((folder / "photo.jpg").c_str(), false));
      fs::rename(folder, moved);
      if (replaced) {
        fs::create_directory(folder);
        WriteFile(folder / "photo.jpg", photo.bytes);
      }
      EXPECT_FALSE(p.SetOrientation(6));
      for (const fs::path& f : {folder, moved}) {
        if (!fs::exists(f)) continue;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(f)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"}) << f;
        EXPECT_BYTES(ReadFile(f / "photo.jpg"), photo.bytes);
      }
    }
  }
}

TEST(StaleHandle, AFileChangedMovedOrRemovedUnderTheHandleIsNotWritten) {
  struct Change {
    const char* name;
    // Changes the photo at `path` under the open handle; `entryAt` is where the handle
    // found its Orientation entry (0: none), `segment` where its segment starts.
    std::function<void(const std::string& path, size_t entryAt, size_t segment)> change;
    bool byPathOnly;  // a descriptor handle follows its file wherever it goes
    bool removed;     // no file is left at the path
  } changes[] = {
      {"the entry rewritten by another program",
       [](const std::string& path, size_t entryAt, size_t segment) {
         int fd = open(path.c_str(), O_WRONLY);
         uint8_t b = 0x33;
         pwrite(fd, &b, 1, off_t(entryAt != 0 ? entryAt + 9 : segment + 20));
         close(fd);
       },
       false, false},
      {"the segment's header rewritten",
       [](const std::string& path, size_t, size_t segment) {
         int fd = open(path.c_str(), O_WRONLY);
         uint8_t b = 0xE2;
         pwrite(fd, &b, 1, off_t(segment + 1));
         close(fd);
       },
       false, false},
      {"grown by another program",
       [](const std::string& path, size_t, size_t) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         write(fd, "tail", 4);
         close(fd);
       },
       false, false},
      {"renamed within its folder", [](const std::string& path, size_t, size_t) { rename(path.c_str(), (path + ".moved").c_str()); },
       true, true},
      {"replaced by another file",
       [](const std::string& path, size_t, size_t) {
         Bytes same = TempFile::ReadFile(path);
         WriteFile(path + ".new", same);
         rename((path + ".new").c_str(), path.c_str());
       },
       false, false},
      {"removed", [](const std::string& path, size_t, size_t) { unlink(path.c_str()); }, false, true},
  };
  Bytes entry = ExifBuilder(false).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  Bytes grows = ExifWithoutOrientation(true);
  Bytes far = ExifBuilder(false).Ifd0At(1000).Short(0x0112, 1).Ascii(0x010F, "Maker").Build();
  const Photo photos[] = {{"the 12-byte entry", Jpeg(&entry, 5000)},
                          {"the 12-byte entry, 1000 bytes into the block", Jpeg(&far, 5000)},
                          {"a growing block", Jpeg(&grows, 5000)}};
  for (const Photo& photo : photos) {
    for (const Change& c : changes) {
      for (Kind kind : {Kind::kPath, Kind::kDescriptor}) {
        if (c.byPathOnly && kind != Kind::kPath) continue;
        SCOPED_TRACE(std::string(photo.name) + ", " + c.name + ", " + Name(kind));
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string path = (dir.path / "photo.jpg").string();
        WriteFile(path, photo.bytes);
        ExifParser p;
        ASSERT_TRUE(OpenKind(p, kind, path, -1));
        size_t entryAt = p.orientationEntryOffset != 0 ? p.exifFileOffset + 6 + p.orientationEntryOffset : 0;
        c.change(path, entryAt, p.segmentFileOffset);
        std::map<std::string, Bytes> before;
        for (const auto& e : fs::directory_iterator(dir.path)) before[e.path().filename().string()] = ReadFile(e.path());
        EXPECT_FALSE(p.SetOrientation(6)) << "a stale handle wrote";
        if (!c.removed && kind == Kind::kDescriptor) {
          // The same handle on an unchanged copy writes: the refusal came from the change.
          ExifParser fresh;
          WriteFile(path + ".copy", photo.bytes);
          ASSERT_TRUE(OpenKind(fresh, kind, path + ".copy", -1));
          EXPECT_TRUE(fresh.SetOrientation(6));
          unlink((path + ".copy").c_str());
        }
        std::map<std::string, Bytes> after;
        for (const auto& e : fs::directory_iterator(dir.path)) after[e.path().filename().string()] = ReadFile(e.path());
        EXPECT_TRUE(after == before) << "the folder changed";
        if (c.removed) EXPECT_FALSE(fs::exists(path));
      }
    }
  }
}

TEST(GrowingRotationSweep, AProcessStoppedDeadAfterAnyChangeLeavesOneWholePhoto) {
  // A child rotates by path and ends at once (as a kill would end it) after its N-th
  // call that changes a file, for every N: the photo is then the old one or the rotated
  // one, whole, and after the gallery's next rotation by path (the growing road again
  // for the old photo, the 12-byte road for the rotated one) nothing is left beside it.
  Bytes exif = ExifWithoutOrientation(false);
  const Photo photos[] = {{"a growing block", Jpeg(&exif, 3u << 20)}, {"no EXIF", Jpeg(nullptr, 100000)}};
  for (const Photo& photo : photos) {
    SCOPED_TRACE(photo.name);
    const Bytes rotated = RotatedAlone(photo.bytes, 6);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = (dir.path / "photo.jpg").string();
    bool completed = false;
    int stopped = 0;
    for (long n = 0; n < 200 && !completed; ++n) {
      SCOPED_TRACE("stopped after change " + std::to_string(n));
      WriteFile(path, photo.bytes);
      pid_t pid = fork();
      if (pid == 0) {
        zelt::ExitAfterFileChangesForTest(n, 42);
        ExifParser p;
        if (!p.OpenPath(path.c_str(), false)) _exit(2);
        _exit(p.SetOrientation(6) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_TRUE(WEXITSTATUS(status) == 42 || WEXITSTATUS(status) == 0) << "status " << WEXITSTATUS(status);
      completed = WEXITSTATUS(status) == 0;
      stopped += !completed;
      const Bytes after = ReadFile(path);
      EXPECT_TRUE(after == photo.bytes || after == rotated) << "a damaged photo";
      if (completed) EXPECT_BYTES(after, rotated);
      ExifParser next;
      ASSERT_TRUE(next.OpenPath(path.c_str(), false));
      EXPECT_TRUE(next.SetOrientation(after == rotated ? 8 : 6));
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(stopped, 2);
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
  // A mirrored photo (a flip, then a turn) keeps its flip: the mirrored value of that turn.
  struct Case {
    jint degrees;
    int plain, mirrored;
  } cases[] = {{0, 1, 2},    {90, 6, 7},   {180, 3, 4},  {270, 8, 5},  {360, 1, 2},
               {450, 6, 7},  {45, 1, 2},   {-90, 8, 5},  {-180, 3, 4}, {-270, 6, 7},
               {-360, 1, 2}, {-450, 1, 2}, {-630, 1, 2}, {720, 1, 2},  {810, 6, 7},
               {INT32_MAX, 1, 2}, {INT32_MIN, 1, 2}};
  for (const Case& c : cases) {
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(std::to_string(c.degrees) + (mirrored ? " mirrored" : " plain"));
      const int want = mirrored ? c.mirrored : c.plain;
      // Start from another value of the same kind, so that each write shows.
      ASSERT_TRUE(parser->SetOrientation(mirrored ? (want == 2 ? 4 : 2) : (want == 1 ? 3 : 1)));
      EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, handle, c.degrees), JNI_TRUE);
      EXPECT_EQ(f.Read()[valueAt], want);
      EXPECT_EQ(parser->orientation, want);
    }
  }
  EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, 0, 90), JNI_FALSE);
  zelt::CloseHandle(handle);
  EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, handle, 90), JNI_FALSE)
      << "a closed handle";
}

// Every JPEG of the corpus that opens for writing, rotated twice on one handle and once
// more after a new open, by path (a growing block then takes a new file) and by
// descriptor: exiftool reads each new orientation, djpeg decodes the same pixels, and a
// new open reads the same tags (and the same thumbnail, where kept). The copies rotated
// by path keep their permission bits, owner and extended attributes, and no file is left
// beside any copy.
TEST(SetOrientationCorpus, RoundTripsKeepPixelsTagsAndThumbnail) {
  // Refused, and left as they were: a value of IFD0 past the block's end, where the
  // EXIF goes on in a second APP1 (a new IFD0 after the block would be read as that
  // value); a pointer back to IFD0 (it would name the old one, read as another
  // directory); an EXIF block the reader refuses (a new one in front would hide it).
  const std::set<std::string> kRefused = {"two-exif.jpg", "kodak-proback-loop.jpg", "exif-bad-bom.jpg",
                                          "exif-bad-ifd0.jpg", "its-badmagic.jpg", "its-badmagic-small.jpg"};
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
  int rebuilt = 0, inserted = 0, inPlace = 0, thumbnailsKept = 0, replaced = 0;
  const bool root = geteuid() == 0;
  bool xattrs = false;
  {
    TempFile probe(Bytes(1, 0));
    xattrs = setxattr(probe.path().c_str(), "user.zelt.test", "x", 1, 0) == 0;
  }
  for (const fs::path& src : files) {
    std::string name = src.filename().string();
    SCOPED_TRACE(name);
    Bytes original = ReadFile(src);
    ExifParser probe;
    if (!probe.OpenFD(open(src.c_str(), O_RDONLY), false)) continue;
    Expected want{Values(probe.tags), Values(probe.gpsTags), Thumbnail(probe), Decoded(src),
                  probe.ifd0OrientationOffset != 0};
    (want.inPlace ? inPlace : probe.exifFileOffset != 0 ? rebuilt : inserted)++;

    // Once: 90 degrees. Twice, on one handle: 90 then 180. Thrice: 270 after a new open.
    for (const fs::path* dir : {&once.path, &twice.path, &thrice.path}) WriteFile(*dir / name, original);
    const std::string kept = (once.path / name).string();
    ASSERT_EQ(chmod(kept.c_str(), 0604), 0);
    if (root) ASSERT_EQ(chown(kept.c_str(), 4321, 8765), 0);
    if (xattrs) ASSERT_EQ(setxattr(kept.c_str(), "user.zelt.test", name.c_str(), name.size(), 0), 0);
    const struct stat keptBefore = StatOf(kept);
    ExifParser a, b, c;
    ASSERT_TRUE(a.OpenPath(kept.c_str(), false));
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
    ASSERT_TRUE(c2.OpenPath((thrice.path / name).c_str(), false));
    okC = c2.SetOrientation(8) && okC;
    if (kRefused.count(name) != 0) {
      EXPECT_FALSE(okA || okB || okC);
      EXPECT_BYTES(ReadFile(thrice.path / name), original);
      continue;
    }
    EXPECT_TRUE(okA && okB && okC);
    const struct stat keptAfter = StatOf(kept);
    if (keptAfter.st_ino != keptBefore.st_ino) ++replaced;
    EXPECT_EQ(keptAfter.st_mode, keptBefore.st_mode);
    EXPECT_EQ(keptAfter.st_uid, keptBefore.st_uid);
    EXPECT_EQ(keptAfter.st_gid, keptBefore.st_gid);
    if (xattrs) {
      char back[256] = {};
      EXPECT_EQ(getxattr(kept.c_str(), "user.zelt.test", back, sizeof back), ssize_t(name.size()));
      EXPECT_EQ(std::string(back), name);
    }
    if (!okA) EXPECT_BYTES(ReadFile(once.path / name), original);
    if (!want.inPlace && okA && !Thumbnail(a).empty()) ++thumbnailsKept;
    expected[name] = want;
  }
  for (const fs::path* dir : {&once.path, &twice.path, &thrice.path}) {
    for (const std::string& name : kRefused) fs::remove(*dir / name);
  }
  EXPECT_GT(inPlace, 50);
  EXPECT_GT(rebuilt, 10);
  EXPECT_GT(inserted, 10);
  EXPECT_GT(thumbnailsKept, 0);
  EXPECT_GT(replaced, 10) << "the growing files by path took no new file";
  for (const fs::path* dir : {&once.path, &twice.path, &thrice.path}) {
    for (const auto& e : fs::directory_iterator(*dir)) {
      EXPECT_TRUE(expected.count(e.path().filename().string())) << "left beside the copies: " << e.path();
    }
  }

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
      EXPECT_BYTES(Thumbnail(back), want.thumbnail);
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
      {"EXIF without Orientation", withExif(ExifWithoutOrientation(true)),
       Ifd0Growth(ExifWithoutOrientation(true), true)},
      {"EXIF with Orientation", withExif(ExifBuilder(false).Short(0x0112, 1).Build()), 0},
  };
  Pixels pixels = Decoded(dir.path / "base.jpg");
  ASSERT_EQ(pixels.status, 0);
  ASSERT_EQ(pixels.size, ppm.size());
  for (const Case& c : cases) {
   for (Road road : kRoads) {
    SCOPED_TRACE(std::string(c.name) + ", " + Name(road));
    fs::path file = dir.path / "rotate.jpg";
    WriteFile(file, c.file);
    ExifParser p;
    ASSERT_TRUE(road == Road::kPath ? p.OpenPath(file.c_str(), false) : p.OpenFD(open(file.c_str(), O_RDWR), false));
    // Where the old segment ended (or, with none, where the new one goes: after the
    // JFIF APP0 that cjpeg writes).
    size_t oldEnd = p.exifFileOffset != 0 ? p.exifFileOffset + p.diskPayloadSize : 4 + zelt::ReadU16BE(&c.file[4]);
    if (p.exifFileOffset == 0) ASSERT_EQ(c.file[3], 0xE0);
    ASSERT_TRUE(p.SetOrientation(8));
    Bytes after = ReadFile(file);
    ASSERT_EQ(after.size(), c.file.size() + c.growth);
    if (c.growth > 0) {
      EXPECT_TRUE(std::equal(after.begin() + long(oldEnd + c.growth), after.end(), c.file.begin() + long(oldEnd)));
    }
    EXPECT_EQ(RunCommand("exiftool -n -s3 -Orientation '" + file.string() + "'").out, (Bytes{'8', '\n'}));
    EXPECT_TRUE(Decoded(file) == pixels) << "djpeg decodes other pixels";
    EXPECT_FALSE(LeftBeside(file.string()));
   }
  }
}

namespace {

// Every Orientation entry (tag 274) of a block's IFD0 and IFD1, as the reader finds them.
struct OrientationEntries {
  int ifd0 = -1, ifd1 = -1;  // the values; -1 = no entry
};
OrientationEntries EntriesOf(const ExifParser& p) {
  OrientationEntries e;
  auto value = [&](uint32_t entry) { return int(zelt::ReadU16(p.exifData + 6 + entry + 8, p.motorolaOrder)); };
  if (p.ifd0OrientationOffset != 0) e.ifd0 = value(p.ifd0OrientationOffset);
  if (p.ifd1OrientationOffset != 0) e.ifd1 = value(p.ifd1OrientationOffset);
  return e;
}

}  // namespace

// IFD0's entry is the one other readers take: a file with one in IFD1 too gets both
// written in place; one with IFD1's alone gains one in IFD0, and IFD1's takes the same
// value. A second rotation then writes both in place.
TEST(SetOrientation, WritesIfd0AndIfd1Alike) {
  struct Case {
    const char* name;
    bool ifd0, ifd1;
  } cases[] = {{"IFD0 and IFD1", true, true}, {"IFD1 alone", false, true}, {"IFD0 alone", true, false}};
  for (bool mm : {false, true}) {
    for (const Case& c : cases) {
      for (Road road : kRoads) {
        SCOPED_TRACE(std::string(c.name) + (mm ? ", MM, " : ", II, ") + Name(road));
        IfdBuilder ifd1(mm);
        if (c.ifd1) ifd1.Short(zelt::kTagOrientation, 1);
        ifd1.Short(0x0103, 6).Thumbnail(Scan(40));
        ExifBuilder ifd0(mm);
        ifd0.Ascii(0x010F, "Maker");
        if (c.ifd0) ifd0.Short(zelt::kTagOrientation, 1);
        Bytes exif = ifd0.Rationals(0x011A, {{72, 1}}).Next(std::move(ifd1)).Build();
        Bytes original = Jpeg(&exif, 3000);
        TempFile f(original);
        Opened o(f, road);
        ASSERT_TRUE(o.ok);
        ASSERT_EQ(o.p.ifd0OrientationOffset != 0, c.ifd0);
        ASSERT_EQ(o.p.ifd1OrientationOffset != 0, c.ifd1);
        ASSERT_TRUE(o.p.SetOrientation(6));
        Bytes after = f.Read();
        EXPECT_EQ(after.size() == original.size(), c.ifd0) << "only a missing IFD0 entry grows the file";
        for (int want : {6, 8}) {
          if (want == 8) ASSERT_TRUE(o.p.SetOrientation(8));
          Opened back(f, road);
          ASSERT_TRUE(back.ok);
          EXPECT_EQ(back.p.orientation, want);
          OrientationEntries e = EntriesOf(back.p);
          EXPECT_EQ(e.ifd0, want);
          EXPECT_EQ(e.ifd1, c.ifd1 ? want : -1);
        }
        EXPECT_EQ(f.Read().size(), after.size()) << "the second rotation writes in place";
      }
    }
  }
}

// Where a new block goes in a file without EXIF: after the SOI, and after a JFIF APP0
// right after it, with the JFXX extension APP0 JFIF puts right after its own; never
// between other segments. The bytes before it stay as they were.
TEST(SetOrientation, NewBlockGoesAfterTheJfifApp0) {
  const Bytes jfxx = JpegBuilder().Segment(0xE0, ByteWriter().Raw(std::string("JFXX", 5)).U8(0x10).Build()).Build();
  const Bytes adobe = JpegBuilder().Segment(0xEE, ByteWriter().Raw(std::string("Adobe")).Fill(0, 7).Build()).Build();
  const Bytes jfif = JpegBuilder().App0Jfif().Build();
  const Bytes otherApp0 = JpegBuilder().Segment(0xE0, ByteWriter().Raw(std::string("AVI1", 5)).Build()).Build();
  struct Case {
    const char* name;
    std::vector<Bytes> before;  // segments after the SOI
    size_t kept;                // how many of them come before the new block
  } cases[] = {
      {"no APP0", {adobe}, 0},
      {"JFIF", {jfif, adobe}, 1},
      {"JFIF and JFXX", {jfif, jfxx, adobe}, 2},
      {"another APP0", {otherApp0, jfif}, 0},
      {"JFIF after another segment", {adobe, jfif}, 0},
  };
  for (const Case& c : cases) {
    for (Road road : kRoads) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(road));
      JpegBuilder j;
      j.Soi();
      for (const Bytes& s : c.before) j.Raw(s);
      Bytes original = j.Sof0(16, 16).Sos().Raw(Scan(2000)).Eoi().Build();
      TempFile f(original);
      Opened o(f, road);
      ASSERT_TRUE(o.ok);
      ASSERT_TRUE(o.p.SetOrientation(6));
      size_t at = 2;
      for (size_t i = 0; i < c.kept; ++i) at += c.before[i].size();
      Bytes after = f.Read();
      ASSERT_EQ(after.size(), original.size() + 4 + 32);
      EXPECT_BYTES(Slice(after, 0, at), Slice(original, 0, at));
      EXPECT_BYTES(Slice(after, at, at + 10), (Bytes{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0}));
      EXPECT_BYTES(Slice(after, at + 36, after.size()), Slice(original, at, original.size()));
      Opened back(f, road);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.p.orientation, 6);
      EXPECT_EQ(back.p.segmentFileOffset, at);
    }
  }
}

// Refused, the file left as it was: an EXIF block the reader cannot take (a new one in
// front of it would hide it from readers that can), and a block with a pointer back to
// IFD0 (once IFD0 moved, that pointer would name a directory readers take for another).
TEST(SetOrientation, RefusesWhereANewIfd0WouldChangeWhatOthersRead) {
  Bytes badMagic = ExifBuilder(false).Short(0x0100, 1).Build();
  badMagic[8] = 43;  // TIFF's 42
  Bytes loop = ExifBuilder(true).Short(0x0100, 1).RawEntry(zelt::kTagExifIfdPointer, 4, 1, 8).Build();
  struct Case {
    const char* name;
    Bytes exif;
  } cases[] = {{"an EXIF block the reader refuses", badMagic}, {"an Exif pointer to IFD0", loop}};
  for (const Case& c : cases) {
    for (Road road : kRoads) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(road));
      Bytes original = Jpeg(&c.exif, 2000);
      TempFile f(original);
      Opened o(f, road);
      ASSERT_TRUE(o.ok);
      EXPECT_FALSE(o.p.SetOrientation(6));
      EXPECT_BYTES(f.Read(), original);
    }
  }
}

// The flat layout earlier versions wrote (spare room before IFD0, one IFD0 holding every
// entry, the thumbnail's two entries among them) is on people's phones: it reads as it
// did and rotates in place.
TEST(SetOrientation, TheEarlierFlatLayoutReadsAndRotatesInPlace) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    const Bytes thumbnail = Scan(64);
    Bytes exif = ExifBuilder(mm)
                     .Ifd0At(20)
                     .Short(zelt::kTagOrientation, 6)
                     .Ascii(0x010F, "Maker")
                     .Ascii(0x9003, "2024:05:06 07:08:09")
                     .SubIfd(zelt::kTagGpsIfdPointer, IfdBuilder(mm).Ascii(0x0001, "N"))
                     .Thumbnail(thumbnail)
                     .Build();
    Bytes original = Jpeg(&exif, 2000);
    TempFile f(original);
    Opened o(f);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.p.orientation, 6);
    EXPECT_EQ(o.p.ifd0OrientationOffset, 22u);
    ASSERT_EQ(o.p.thumbnailLength, thumbnail.size());
    ASSERT_TRUE(o.p.SetOrientation(8));
    Bytes after = f.Read();
    ASSERT_EQ(after.size(), original.size());
    Opened back(f);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.p.orientation, 8);
    EXPECT_TRUE(Values(back.p.tags) == Values(o.p.tags));
    EXPECT_TRUE(Values(back.p.gpsTags) == Values(o.p.gpsTags));
    const uint8_t* t = back.p.exifData + 6 + back.p.thumbnailOffset;
    EXPECT_BYTES(Bytes(t, t + back.p.thumbnailLength), thumbnail);
  }
}
