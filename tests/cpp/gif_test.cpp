// The GIF frame table: the block walk on synthetic GIFs that pin each rule, the corpus
// against the tables giftext's view gives, cut and bit-flipped real files, allocation
// failure, and the native's use of JNI through a small fake JNIEnv.
//
// Every parse below runs on bytes that end right before an inaccessible page, so a read
// at or past the end faults here even without a sanitizer.
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "com_tarquo_Korvane_GifMovie.h"
#include "fixtures/Builder.h"
#include "fixtures/FakeJniEnv.h"
#include "gif/GifParser.h"
#include "support/Alloc.h"

using fixtures::Bytes;
using fixtures::GifBuilder;
using nlohmann::json;
using zelt::FrameEntry;
using zelt::GifParser;

namespace {

// Bytes placed so that they end exactly where a PROT_NONE page begins.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    room_ = (capacity + page_ - 1) / page_ * page_;
    void* m = mmap(nullptr, room_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (base_ != nullptr && mprotect(base_ + room_, page_, PROT_NONE) != 0) {
      munmap(base_, room_ + page_);
      base_ = nullptr;
    }
  }
  ~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, room_ + page_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  // The first `n` bytes of `b`, ending at the guard page; n must fit the capacity.
  uint8_t* Place(const Bytes& b, size_t n) {
    uint8_t* at = base_ + room_ - n;
    if (n != 0) std::memcpy(at, b.data(), n);
    return at;
  }
  uint8_t* Place(const Bytes& b) { return Place(b, b.size()); }

 private:
  size_t page_ = 0, room_ = 0;
  uint8_t* base_ = nullptr;
};

using Table = std::optional<std::vector<int>>;  // nullopt: Parse gave false
const Table kNull = std::nullopt;

Table Entries(std::vector<int> e) { return Table(std::move(e)); }

// "null" or "[delay/disposal, ...]", so that a have/want message reads as a table.
std::string Describe(const Table& t) {
  if (!t) return "null";
  std::string s = "[";
  for (size_t i = 0; i < t->size(); ++i) {
    int e = (*t)[i];
    s += (i ? ", " : "") + std::to_string(zelt::FrameDelay(e)) + "/" + std::to_string(zelt::FrameDisposal(e));
    if ((e & ~0x7FFFF) != 0) s += "!high bits set";
  }
  return s + "]";
}

Table ParseAt(const uint8_t* data, uint32_t size) {
  GifParser gif;
  if (!gif.Parse(data, size)) {
    if (gif.frames.count != 0) return Entries({-1});  // false yet entries: never
    return kNull;
  }
  return Entries(std::vector<int>(gif.frames.items, gif.frames.items + gif.frames.count));
}

Table Parse(const Bytes& b) {
  GuardedBuffer buf(b.size());
  if (!buf.ok()) return Entries({-2});
  return ParseAt(buf.Place(b), uint32_t(b.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DataPath(const char* name) { return std::string(ZELT_TEST_DATA_DIR) + "/gif/" + name; }

// The header and a two-entry global colour table, as most fixtures below start.
GifBuilder Start(const char* version = "89a") { return GifBuilder().Header(1, 1, 0, version); }

// ---------------------------------------------------------------------------------
// The walk, case by case.

struct Case {
  const char* name;  // why the fixture exists
  Bytes gif;
  Table want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table have = Parse(c.gif);
    EXPECT_EQ(Describe(have), Describe(c.want)) << "have " << Describe(have) << ", want " << Describe(c.want);
  }
}

TEST(GifWalk, SignatureAndLength) {
  Bytes good = Start().Gce(10, 2).Image().Trailer().Build();
  Bytes lower = good;
  lower[0] = 'g';
  Bytes badVersion = Start("88a").Gce(10, 2).Image().Trailer().Build();
  // 13 bytes and a GCE with no global colour table: the shortest file with an entry.
  Bytes tiny = GifBuilder().Header(1, 1, -1).Gce(3, 1).Build();
  RunCases({
      {"12 bytes of a good file are too few", Bytes(good.begin(), good.begin() + 12), kNull},
      {"empty", Bytes{}, kNull},
      {"GIF89a is accepted", good, Entries({FrameEntry(10, 2)})},
      {"GIF87a is accepted (a GCE in an 87a file still counts)",
       Start("87a").Gce(10, 2).Image().Trailer().Build(), Entries({FrameEntry(10, 2)})},
      {"version 88a", badVersion, kNull},
      {"lower-case signature", lower, kNull},
      {"13-byte header and a GCE, nothing else", tiny, Entries({FrameEntry(3, 1)})},
      {"header alone", GifBuilder().Header(1, 1, -1).Build(), kNull},
      {"global colour table runs past the end",
       Bytes(good.begin(), good.begin() + 16), kNull},
      {"trailer right after the screen", Start().Trailer().Build(), kNull},
  });
}

TEST(GifWalk, EntryBits) {
  // GIF89a section 23: packed byte 0x08 is disposal 2; delay 0A 00 is 10.
  Bytes gce = {0x21, 0xF9, 0x04, 0x08, 0x0A, 0x00, 0x00, 0x00};
  // Every other flag of the packed byte set (reserved, user input, transparency).
  Bytes allFlags = {0x21, 0xF9, 0x04, 0xFF, 0xFF, 0xFF, 0x07, 0x00};
  Bytes noFlags = {0x21, 0xF9, 0x04, 0xE3, 0x34, 0x12, 0x07, 0x00};
  Table have = Parse(Start().Raw(gce).Image().Trailer().Build());
  ASSERT_TRUE(have.has_value());
  EXPECT_EQ(*have, std::vector<int>{131082});
  RunCases({
      {"all flags: disposal 7, delay 65535", Start().Raw(allFlags).Image().Trailer().Build(),
       Entries({0x7FFFF})},
      {"reserved, user input and transparency bits are dropped",
       Start().Raw(noFlags).Image().Trailer().Build(), Entries({0x1234})},
  });
}

TEST(GifWalk, FramesAndExtensions) {
  auto anim = [](int n) {
    GifBuilder g = Start().Application();
    for (int i = 1; i <= n; ++i) g.Gce(uint32_t(i * 10), uint32_t(i % 4)).Image();
    return g.Trailer().Build();
  };
  Bytes bigImage(1000, 0x55);  // four sub-blocks: 255, 255, 255, 235
  RunCases({
      {"typical animation: application, then GCE and image three times", anim(3),
       Entries({FrameEntry(10, 1), FrameEntry(20, 2), FrameEntry(30, 3)})},
      {"two GCEs before one image: the first one governs, the walk goes on",
       Start().Gce(20, 1).Gce(30, 2).Image().Gce(40, 3).Image().Trailer().Build(),
       Entries({FrameEntry(20, 1), FrameEntry(40, 3)})},
      {"an image without its own GCE adds nothing",
       Start().Gce(1, 1).Image().Image().Gce(2, 2).Image().Trailer().Build(),
       Entries({FrameEntry(1, 1), FrameEntry(2, 2)})},
      {"plain GIF87a images only", Start("87a").Image().Image().Trailer().Build(), kNull},
      {"a GCE right before the trailer still counts",
       Start().Gce(1, 1).Image().Gce(2, 2).Trailer().Build(),
       Entries({FrameEntry(1, 1), FrameEntry(2, 2)})},
      {"Plain Text takes the place of the image",
       Start().Gce(7, 1).PlainText().Gce(8, 2).Image().Trailer().Build(),
       Entries({FrameEntry(7, 1), FrameEntry(8, 2)})},
      {"Plain Text without a GCE adds nothing", Start().PlainText().Gce(8, 2).Image().Trailer().Build(),
       Entries({FrameEntry(8, 2)})},
      {"comments before and after a GCE, and between frames",
       Start().Comment("a").Gce(1, 1).Comment("b").Comment("").Image().Comment("c").Gce(2, 1).Image()
           .Trailer().Build(),
       Entries({FrameEntry(1, 1), FrameEntry(2, 1)})},
      {"application extensions between GCE and image",
       Start().Gce(1000, 0).Application("XMP DataXMP", Bytes(300, 'x')).Image().Gce(5, 0).Image().Trailer()
           .Build(),
       Entries({FrameEntry(1000, 0), FrameEntry(5, 0)})},
      {"an unknown label ends the walk",
       Start().Gce(1, 1).Image().Extension(0x02, {1, 2, 3}).Gce(2, 2).Image().Trailer().Build(),
       Entries({FrameEntry(1, 1)})},
      {"an unknown label between GCE and image ends the walk after the entry",
       Start().Gce(1, 1).Extension(0x2A, {1}).Image().Gce(2, 2).Image().Trailer().Build(),
       Entries({FrameEntry(1, 1)})},
      {"a stray byte where a block should start ends the walk",
       Start().Gce(1, 1).Image().Raw({0x00}).Gce(2, 2).Image().Trailer().Build(),
       Entries({FrameEntry(1, 1)})},
      {"an unknown label before any GCE: nothing",
       Start().Extension(0x42, {}).Gce(1, 1).Image().Trailer().Build(), kNull},
      {"frames after the trailer are never looked at",
       Start().Gce(1, 1).Image().Trailer().Gce(2, 2).Image().Build(), Entries({FrameEntry(1, 1)})},
      {"local colour tables of 6 and 768 bytes are stepped over",
       Start().Gce(1, 1).Image({0x02, 0x4C, 0x01}, 0).Gce(2, 2).Image({0x01}, 7).Gce(3, 3).Image()
           .Trailer().Build(),
       Entries({FrameEntry(1, 1), FrameEntry(2, 2), FrameEntry(3, 3)})},
      {"image data of several sub-blocks, and of none",
       Start().Gce(1, 1).Image(bigImage).Gce(2, 2).Image({}).Gce(3, 3).Image().Trailer().Build(),
       Entries({FrameEntry(1, 1), FrameEntry(2, 2), FrameEntry(3, 3)})},
      {"no global colour table", GifBuilder().Header(1, 1, -1).Gce(4, 1).Image().Trailer().Build(),
       Entries({FrameEntry(4, 1)})},
      {"a 768-byte global colour table",
       GifBuilder().Header(1, 1, 7).Gce(4, 1).Image().Trailer().Build(), Entries({FrameEntry(4, 1)})},
  });
}

TEST(GifWalk, GceBlockSizeByteIsNotRead) {
  // GIF89a fixes the extension at 4 bytes of fields; a wrong block-size byte (0xEE, as in
  // a known damaged file) does not move the walk.
  Bytes gce = {0x21, 0xF9, 0xEE, 0x04, 0x05, 0x00, 0x00, 0x00};
  RunCases({{"block size 0xEE", Start().Raw(gce).Image().Gce(6, 1).Image().Trailer().Build(),
             Entries({FrameEntry(5, 1), FrameEntry(6, 1)})}});
}

// Cuts of one three-frame file at named places: each keeps what came before the cut.
TEST(GifWalk, CutFiles) {
  GifBuilder g = Start().Application();
  g.Gce(10, 1).Image();
  size_t gce2 = g.Size();
  g.Gce(20, 2);
  size_t image2 = g.Size();
  g.Image(Bytes(600, 0x11));
  size_t gce3 = g.Size();
  g.Gce(30, 3).Image();
  size_t trailer = g.Size();
  Bytes full = g.Trailer().Build();
  Table two = Entries({FrameEntry(10, 1), FrameEntry(20, 2)});
  Table three = Entries({FrameEntry(10, 1), FrameEntry(20, 2), FrameEntry(30, 3)});
  auto cut = [&](size_t n) { return Bytes(full.begin(), full.begin() + long(n)); };
  RunCases({
      {"whole file", full, three},
      {"without the trailer: the last image ends at the last byte", cut(trailer), three},
      {"cut inside the last image", cut(trailer - 2), three},
      {"cut inside the second image's data", cut(image2 + 300), two},
      {"cut before the second image's packed byte", cut(image2 + 9), two},
      {"cut right after the second GCE", cut(image2), two},
      {"cut after the third GCE's delay: its entry counts", cut(gce3 + 6), three},
      {"cut inside the third GCE's delay: no entry", cut(gce3 + 5), two},
      {"cut between introducer and label", cut(gce2 + 1), Entries({FrameEntry(10, 1)})},
  });
}

// Single named bytes of one good file changed.
TEST(GifWalk, EditedBytes) {
  GifBuilder g = Start();
  g.Gce(10, 1);
  size_t image1 = g.Size();
  g.Image(Bytes(300, 0x22));  // sub-blocks of 255 and 45
  size_t gce2 = g.Size();
  g.Gce(20, 2).Image().Trailer();
  const Bytes good = g.Build();
  auto edit = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  size_t lctPacked = image1 + 9, firstLength = image1 + 11, secondLength = image1 + 11 + 256;
  Table one = Entries({FrameEntry(10, 1)});
  RunCases({
      {"unchanged", good, Entries({FrameEntry(10, 1), FrameEntry(20, 2)})},
      {"second GCE's label 0xF9 -> 0x02 (unknown)", edit(gce2 + 1, 0x02), one},
      {"second GCE's introducer -> 0x3B (trailer)", edit(gce2, 0x3B), one},
      {"first image announces a local colour table it lacks", edit(lctPacked, 0x87), one},
      {"first sub-block length 255 -> 254: the walk lands on a data byte", edit(firstLength, 254), one},
      {"second sub-block length runs past the end", edit(secondLength, 0xFF), one},
      {"first image's chain ends early: a data byte (0x22) is read as a block", edit(secondLength, 0x00),
       one},
      {"screen announces no global colour table", edit(10, 0x00), kNull},
  });
}

TEST(GifWalk, NextBlockLength) {
  struct LenCase {
    const char* name;
    Bytes block;  // the walk stands on its first byte
    int want;
  };
  auto of = [](GifBuilder g) { return g.Build(); };
  // A comment whose sub-blocks have the given lengths (each filled with 0x01, so that a
  // data byte taken for a length byte shows), then the terminator.
  auto comment = [](std::vector<uint8_t> lengths) {
    Bytes b = {0x21, 0xFE};
    for (uint8_t n : lengths) {
      b.push_back(n);
      b.insert(b.end(), n, 0x01);
    }
    b.push_back(0);
    return b;
  };
  std::vector<LenCase> cases = {
      {"image, empty data: 10 + 1 + terminator", of(GifBuilder().Image({})), 12},
      {"image with 3 data bytes and a 6-byte local table", of(GifBuilder().Image({1, 2, 3}, 0)), 11 + 6 + 5},
      {"image, 600 data bytes", of(GifBuilder().Image(Bytes(600, 9))), 11 + 603 + 1},
      {"GCE, measured by its fixed size alone", {0x21, 0xF9}, 8},
      {"trailer", {0x3B}, 1},
      {"plain text \"hi\"", of(GifBuilder().PlainText("hi")), 15 + 4},
      {"application NETSCAPE2.0", of(GifBuilder().Application()), 14 + 5},
      {"comment \"abc\"", of(GifBuilder().Comment("abc")), 2 + 5},
      {"empty comment", of(GifBuilder().Comment("")), 3},
      {"unknown label", {0x21, 0x02, 0x00}, -1},
      {"unknown introducer", {0x2D, 0x00}, -1},
      {"zero byte", {0x00}, -1},
      {"introducer at the last byte", {0x21}, 0},
      {"image cut before its packed byte", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0}, 0},
      {"image cut at its first length byte", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2}, 0},
      {"local table runs past the end", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 2, 1, 0}, 0},
      {"comment without its terminator", {0x21, 0xFE, 2, 'a', 'b'}, 0},
      {"comment whose sub-block runs past the end", {0x21, 0xFE, 9, 'a', 'b', 0}, 0},
      {"comment ending at the last byte", {0x21, 0xFE, 1, 'a', 0}, 5},
      {"nothing at all", {}, 0},
      // Runs of equal lengths, full and not, and changes between them.
      {"sub-blocks 3, 3, 3", comment({3, 3, 3}), 2 + 12 + 1},
      {"sub-blocks 255, 255, 7, 255", comment({255, 255, 7, 255}), 2 + 256 * 3 + 8 + 1},
      {"sub-blocks 254 x 3, 1, 1", comment({254, 254, 254, 1, 1}), 2 + 255 * 3 + 4 + 1},
      {"sub-blocks 1 x 20", comment(std::vector<uint8_t>(20, 1)), 2 + 40 + 1},
  };
  for (const LenCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedBuffer buf(c.block.size());
    ASSERT_TRUE(buf.ok());
    GifParser gif;
    gif.gifData = buf.Place(c.block);
    gif.gifSize = uint32_t(c.block.size());
    EXPECT_EQ(gif.GetNextBlockLen(), c.want);
  }
}

TEST(GifWalk, FindNextFrameStopsRightAfterTheImage) {
  GifBuilder g = Start();
  uint32_t first = uint32_t(g.Size());
  g.Comment("x").Gce(1, 1).Application();
  uint32_t image = uint32_t(g.Size());
  g.Image();
  uint32_t second = uint32_t(g.Size());
  g.Image();  // a frame without timing
  uint32_t trailer = uint32_t(g.Size());
  Bytes b = g.Trailer().Build();
  GuardedBuffer buf(b.size());
  ASSERT_TRUE(buf.ok());
  GifParser gif;
  gif.gifData = buf.Place(b);
  gif.gifSize = uint32_t(b.size());
  gif.position = first;
  ASSERT_TRUE(gif.FindNextFrame());
  EXPECT_EQ(gif.position, second) << "image at " << image;
  EXPECT_EQ(gif.frames.count, 1);
  ASSERT_TRUE(gif.FindNextFrame());
  EXPECT_EQ(gif.position, trailer);
  EXPECT_EQ(gif.frames.count, 1);
  EXPECT_FALSE(gif.FindNextFrame());

  // A Graphic Control Extension cut after its delay: the entry is kept, but the walk
  // does not step past the end and stays on the extension.
  Bytes cut = Start().Gce(1, 1).Image().Gce(2, 2).Build();
  cut.resize(cut.size() - 2);
  GuardedBuffer cutBuf(cut.size());
  ASSERT_TRUE(cutBuf.ok());
  GifParser c;
  c.gifData = cutBuf.Place(cut);
  c.gifSize = uint32_t(cut.size());
  c.position = first;
  ASSERT_TRUE(c.FindNextFrame());
  uint32_t gce = c.position;
  EXPECT_FALSE(c.FindNextFrame());
  EXPECT_EQ(c.position, gce);
  EXPECT_EQ(c.frames.count, 2);
}

// ---------------------------------------------------------------------------------
// Growth of the table.

Bytes Frames(int n) {
  GifBuilder g = Start();
  for (int i = 1; i <= n; ++i) g.Gce(uint32_t(i), 0).Image({});
  return g.Trailer().Build();
}

std::vector<int> Delays(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(FrameEntry(uint32_t(i), 0));
  return v;
}

TEST(GifGrowth, TableGrowsPast256) {
  Bytes b = Frames(300);
  GifParser gif;
  ASSERT_TRUE(gif.Parse(b.data(), uint32_t(b.size())));
  EXPECT_EQ(gif.frames.capacity, 512);
  EXPECT_EQ(std::vector<int>(gif.frames.items, gif.frames.items + gif.frames.count), Delays(1, 300));
}

TEST(GifGrowth, FailedGrowthEmptiesTheTableAndTheWalkGoesOn) {
  struct GrowthCase {
    const char* name;
    long allowed;  // successful allocations before the one that fails
    std::vector<int> want;
  };
  Bytes b = Frames(300);
  for (const GrowthCase& c : std::vector<GrowthCase>{
           {"first allocation fails: entry 1 lost, 2 to 300 kept", 0, Delays(2, 300)},
           {"growth to 512 fails at entry 257: 258 to 300 kept", 1, Delays(258, 300)},
       }) {
    SCOPED_TRACE(c.name);
    GifParser gif;
    zelt::FailOneAllocationAfter(c.allowed);
    bool ok = gif.Parse(b.data(), uint32_t(b.size()));
    zelt::ResetAllocFailure();
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<int>(gif.frames.items, gif.frames.items + gif.frames.count), c.want);
  }
  // Nothing can be stored: no entry, no table.
  GifParser none;
  zelt::FailAllocationsAfter(0);
  bool ok = none.Parse(b.data(), uint32_t(b.size()));
  zelt::ResetAllocFailure();
  EXPECT_FALSE(ok);
  EXPECT_EQ(none.frames.items, nullptr);
  EXPECT_EQ(none.frames.count, 0);
}

// ---------------------------------------------------------------------------------
// Real files.

const json* Reference() {
  static json ref = [] {
    std::ifstream in(std::string(ZELT_CORPUS_DIR) + "/reference.json");
    return in ? json::parse(in, nullptr, false) : json();
  }();
  return ref.is_object() ? &ref : nullptr;
}

// The table giftext's view gives: one entry per Graphic Control Extension that is the
// first after the start or after an image (the same rule as the walk's).
Table ReferenceTable(const json& rec) {
  const json& t = rec["frame_table"];
  if (t.empty()) return kNull;
  std::vector<int> e;
  for (const json& f : t) e.push_back(f["entry"].is_null() ? -1 : f["entry"].get<int>());
  return Entries(e);
}

TEST(GifCorpus, EveryFileGivesTheReferenceTable) {
  const json* ref = Reference();
  if (ref == nullptr) GTEST_SKIP() << "no corpus at " ZELT_CORPUS_DIR;
  int checked = 0;
  for (const json& rec : (*ref)["gif"]) {
    std::string file = rec["file"];
    SCOPED_TRACE(file);
    Bytes b = ReadFile(std::string(ZELT_CORPUS_DIR) + "/" + file);
    ASSERT_EQ(b.size(), rec["size"].get<size_t>());
    Table want = ReferenceTable(rec);
    if (file == "gif/its-gce-size-ee.gif") {
      // The fourth of its seven Graphic Control Extensions says its block size is 0xEE
      // (21 F9 EE 09 32 00 00 00). giftext takes 238 bytes as its fields, fails and stops
      // there (the reference's null fourth entry); gifsicle and identify stop too. GIF89a
      // fixes the extension at 4 bytes of fields and the walk never reads the size byte,
      // so it reads packed 0x09 and delay 50 from their places and goes on through all
      // seven frames, each 50/2, to a stray zero byte before the trailer.
      ASSERT_TRUE(want.has_value());
      ASSERT_EQ(*want, (std::vector<int>{FrameEntry(50, 2), FrameEntry(50, 2), FrameEntry(50, 2), -1}));
      want = Entries(std::vector<int>(7, FrameEntry(50, 2)));
    }
    Table have = Parse(b);
    EXPECT_EQ(Describe(have), Describe(want));
    ++checked;
  }
  EXPECT_EQ(checked, 40);
}

const char* const kSweepFiles[] = {"giflib-fire.gif", "pil-comments.gif", "igif-beacon-xmp.gif",
                                   "its-trunc-in-lct.gif", "wuffs-two-gce.gif", "pil-transp-dispose.gif"};

// Every prefix of a real file gives null or the first entries of the whole file's table:
// a cut can only end the walk early, never change an entry or read past the cut.
TEST(GifHostile, EveryPrefixOfRealFiles) {
  for (const char* name : kSweepFiles) {
    SCOPED_TRACE(name);
    Bytes b = ReadFile(DataPath(name));
    ASSERT_GT(b.size(), 0u);
    Table whole = Parse(b);
    ASSERT_TRUE(whole.has_value());
    GuardedBuffer buf(b.size());
    ASSERT_TRUE(buf.ok());
    size_t lastCount = 0;
    for (size_t n = 0; n <= b.size(); ++n) {
      Table have = ParseAt(buf.Place(b, n), uint32_t(n));
      size_t count = have ? have->size() : 0;
      ASSERT_LE(count, whole->size()) << "prefix " << n;
      ASSERT_TRUE(std::equal(whole->begin(), whole->begin() + long(count), have ? have->begin() : whole->begin()))
          << "prefix " << n << ": have " << Describe(have);
      ASSERT_GE(count, lastCount) << "prefix " << n << ": a longer prefix lost entries";
      lastCount = count;
    }
    EXPECT_EQ(lastCount, whole->size());
  }
}

// Every single-bit flip of real files: a table or null, and never more entries than the
// flipped bytes hold Graphic Control Extension openings (21 F9).
TEST(GifHostile, EveryBitFlipOfRealFiles) {
  for (const char* name : {"pil-comments.gif", "igif-beacon-xmp.gif", "wuffs-red-blue.gif"}) {
    SCOPED_TRACE(name);
    Bytes b = ReadFile(DataPath(name));
    ASSERT_GT(b.size(), 0u);
    GuardedBuffer buf(b.size());
    ASSERT_TRUE(buf.ok());
    uint8_t* p = buf.Place(b);
    for (size_t at = 0; at < b.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        p[at] ^= uint8_t(1u << bit);
        size_t openings = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i) openings += p[i] == 0x21 && p[i + 1] == 0xF9;
        Table have = ParseAt(p, uint32_t(b.size()));
        p[at] ^= uint8_t(1u << bit);
        if (have) {
          ASSERT_LE(have->size(), openings) << "byte " << at << " bit " << bit;
          for (int e : *have) ASSERT_EQ(e & ~0x7FFFF, 0) << "byte " << at << " bit " << bit;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// The native, through the shared fake JNIEnv logging each call in order.

using fixtures::FakeJni;

jbyteArray JavaArray(FakeJni& jni, const Bytes& b) { return jni.NewJavaBytes(b.data(), b.size()); }
jintArray CallNative(FakeJni& jni, jbyteArray a) {
  return Java_com_tarquo_Korvane_GifMovie_jniParse(jni.env(), nullptr, a);
}
// The int[] the native returned; empty for null.
std::vector<jint> IntsOf(jintArray r) { return r == nullptr ? std::vector<jint>{} : FakeJni::Get(r)->ints; }

using Log = std::vector<std::string>;

TEST(GifNative, TableAndTheOrderOfCalls) {
  FakeJni jni;
  jni.LogCalls();
  Bytes b = Start().Gce(10, 2).Image().Gce(20, 1).Image().Trailer().Build();
  jintArray r = CallNative(jni, JavaArray(jni, b));
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(IntsOf(r), (std::vector<jint>{131082, FrameEntry(20, 1)}));
  // The length is asked before the critical section, inside which no JNI call may be
  // made; the bytes go back unwritten (JNI_ABORT, 2) before the int[] is made.
  EXPECT_EQ(jni.CallLog(), (Log{"GetArrayLength", "GetPrimitiveArrayCritical", "ReleasePrimitiveArrayCritical mode 2",
                                "NewIntArray 2", "SetIntArrayRegion 0 2"}));
  EXPECT_EQ(jni.Misuses(), 0) << (jni.Problems().empty() ? "" : jni.Problems()[0]);
  EXPECT_EQ(jni.Outstanding(), 0);
}

TEST(GifNative, NullResults) {
  struct NullCase {
    const char* name;
    Bytes gif;
    bool nullArray, elementsFail, newArrayFails;
    Log want;
  };
  Bytes good = Start().Gce(10, 2).Image().Trailer().Build();
  Log walked = {"GetArrayLength", "GetPrimitiveArrayCritical", "ReleasePrimitiveArrayCritical mode 2"};
  Log madeArray = walked;
  madeArray.push_back("NewIntArray 1");
  for (const NullCase& c : std::vector<NullCase>{
           {"null array: no call at all", good, true, false, false, {}},
           {"elements not available: nothing else called", good, false, true, false,
            {"GetArrayLength", "GetPrimitiveArrayCritical"}},
           {"12 bytes", Bytes(good.begin(), good.begin() + 12), false, false, false, walked},
           {"empty array", {}, false, false, false, walked},
           {"not a GIF", ReadFile(DataPath("its-bad-sig.gif")), false, false, false, walked},
           {"no Graphic Control Extension", ReadFile(DataPath("giflib-porsche-87a.gif")), false, false, false,
            walked},
           {"the int[] cannot be made", good, false, false, true, madeArray},
       }) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    jni.LogCalls();
    if (c.elementsFail) jni.Fail(FakeJni::kGetPrimitiveArrayCritical, 0, true);
    if (c.newArrayFails) jni.Fail(FakeJni::kNewIntArray, 0, true);
    jintArray r = CallNative(jni, c.nullArray ? nullptr : JavaArray(jni, c.gif));
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(jni.CallLog(), c.want);
    EXPECT_EQ(jni.Outstanding(), 0);
    EXPECT_EQ(jni.Misuses(), 0);
  }
}

TEST(GifNative, RealFileThroughTheNative) {
  FakeJni jni;
  Bytes b = ReadFile(DataPath("giflib-fire.gif"));
  jintArray r = CallNative(jni, JavaArray(jni, b));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(IntsOf(r), std::vector<jint>(33, FrameEntry(5, 1)));
  EXPECT_EQ(jni.Outstanding(), 0) << "the elements are still held";
}

}  // namespace
