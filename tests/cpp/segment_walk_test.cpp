// The JPEG segment walk: how each way of ending decides the open's result, the size
// and whether the orientation survives; the extraneous bytes it steps over, which a
// rotation keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exif/ExifParser.h"
#include "fixtures/Builder.h"
#include "fixtures/TempFile.h"

using fixtures::Bytes;
using fixtures::ExifBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;

namespace {

// An EXIF payload whose orientation (6) tells whether the walk kept it.
Bytes Exif6(bool motorola = false) {
  return ExifBuilder(motorola).Short(zelt::kTagOrientation, 6).Ascii(0x010F, "Maker").Build();
}

struct Walked {
  bool ok;
  ExifParser parser;
};

// Runs the walk over `bytes` as a file; the parser owns (and closes) the descriptor.
void Walk(const Bytes& bytes, bool readOnly, Walked* out) {
  TempFile file(bytes);
  out->ok = out->parser.OpenFD(file.Open(), readOnly);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(SegmentWalk, EndsDecideResultAndOrientation) {
  const Bytes exif = Exif6();
  const Bytes head = JpegBuilder().Soi().App1(exif).Sof0(640, 480).Build();
  Bytes fill15 = JpegBuilder().Soi().App1(exif).Build();
  fill15.insert(fill15.end(), 15, 0xFF);
  fill15 = Cat(fill15, Bytes{0xDA, 0x00, 0x02});
  Bytes fill16 = JpegBuilder().Soi().App1(exif).Build();
  fill16.insert(fill16.end(), 16, 0xFF);
  fill16 = Cat(fill16, Bytes{0xDA, 0x00, 0x02});
  // 64 empty APP2 segments after the EXIF one: 65 visited, none of them SOS.
  JpegBuilder many;
  many.Soi().App1(exif);
  for (int i = 0; i < 64; ++i) many.Segment(0xE2, {});
  Bytes limit = many.Sos().Build();

  struct Case {
    const char* name;
    Bytes bytes;
    bool readOnly;
    bool want;
    int wantOrientation;
  } cases[] = {
      {"empty file", {}, true, false, 0},
      {"one byte", {0xFF}, false, false, 0},
      {"no SOI", {0xFF, 0xD9, 0xFF, 0xDA, 0, 2}, false, false, 0},
      {"SOS reached, read-write", JpegBuilder().Raw(head).Sos().Build(), false, true, 6},
      {"SOS reached, read-only", JpegBuilder().Raw(head).Sos().Build(), true, true, 6},
      {"EOI before SOS, read-write", JpegBuilder().Raw(head).Eoi().Raw({0, 2}).Build(), false, false, 0},
      {"EOI before SOS, read-only keeps the block", JpegBuilder().Raw(head).Eoi().Raw({0, 2}).Build(), true, true, 0},
      {"file ends after a segment, read-write", head, false, false, 0},
      {"file ends after a segment, read-only", head, true, true, 0},
      {"15 fill bytes before a code", fill15, false, true, 6},
      {"16 fill bytes fail the walk", fill16, false, false, 0},
      {"16 fill bytes, read-only", fill16, true, true, 0},
      {"segment limit, read-write", limit, false, false, 0},
      {"segment limit, read-only keeps orientation", limit, true, true, 6},
      {"SOS without EXIF, read-only", JpegBuilder().Soi().Sof0(8, 8).Sos().Build(), true, false, 0},
      {"length 0 fails", JpegBuilder().Raw(head).Marker(0xE3).Raw({0, 0}).Build(), true, true, 0},
      {"length 1 fails", JpegBuilder().Raw(head).Marker(0xE3).Raw({0, 1}).Sos().Build(), false, false, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w;
    Walk(c.bytes, c.readOnly, &w);
    EXPECT_EQ(w.ok, c.want);
    EXPECT_EQ(w.parser.orientation, c.wantOrientation);
  }
}

TEST(SegmentWalk, MarkerCodesWithoutPrefixAndEmptySegments) {
  // APP1 code right after SOI with no 0xFF before it, then an empty APP2 (length 2).
  Bytes bytes = JpegBuilder().Soi().Build();
  bytes.push_back(0xE1);
  Bytes exif = Exif6(true);
  bytes.push_back(uint8_t((exif.size() + 2) >> 8));
  bytes.push_back(uint8_t(exif.size() + 2));
  bytes = Cat(bytes, exif);
  bytes = Cat(bytes, JpegBuilder().Segment(0xE2, {}).Sof0(33, 44).Sos().Build());
  Walked w;
  Walk(bytes, false, &w);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.parser.orientation, 6);
  EXPECT_TRUE(w.parser.motorolaOrder);
  EXPECT_EQ(w.parser.exifFileOffset, 5u);     // SOI 2, code 1, length 2
  EXPECT_EQ(w.parser.segmentFileOffset, 2u);  // the code itself: no 0xFF came before it
  EXPECT_EQ(w.parser.width, 33);
  EXPECT_EQ(w.parser.height, 44);
}

TEST(SegmentWalk, FrameHeaders) {
  Bytes seven = JpegBuilder().Soi().Segment(0xC0, Bytes(7, 1)).Sos().Build();
  Walked short7;
  Walk(seven, false, &short7);
  EXPECT_FALSE(short7.ok) << "a 7-byte frame header must fail the walk";

  Walked two;
  Walk(JpegBuilder().Soi().Sof0(100, 200).Sof(0xC2, 300, 400).Sos().Build(), false, &two);
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(two.parser.width, 300);
  EXPECT_EQ(two.parser.height, 400);

  // C4 (DHT), C8 (JPG) and CC (DAC) share the range but are no frame headers.
  for (uint8_t code : {0xC4, 0xC8, 0xCC}) {
    SCOPED_TRACE(int(code));
    Walked w;
    Walk(JpegBuilder().Soi().Segment(code, Bytes{8, 0, 9, 0, 9, 1, 1, 0x11}).Sos().Build(), false, &w);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.parser.width, 0);
  }
  Walked none;
  Walk(JpegBuilder().Soi().Sos().Build(), false, &none);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.parser.width, 0);
  EXPECT_EQ(none.parser.height, 0);
  EXPECT_EQ(none.parser.tags, nullptr) << "lists exist only once an APP1 was met";
  EXPECT_EQ(none.parser.exifFileOffset, 0u);
}

TEST(SegmentWalk, OnlyTheFirstExifApp1IsTaken) {
  Bytes notExif = {'X', 'M', 'P', 0};
  Bytes second = ExifBuilder(true).Short(zelt::kTagOrientation, 3).Build();
  Bytes bytes = JpegBuilder().Soi().App1(notExif).App1(Exif6()).App1(second).Sof0(1, 1).Sos().Build();
  Walked w;
  Walk(bytes, true, &w);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.parser.orientation, 6);
  EXPECT_FALSE(w.parser.motorolaOrder);
  EXPECT_EQ(w.parser.exifFileOffset, 2u + 4 + notExif.size() + 4);

  // A short non-EXIF APP1 alone still creates both (empty) lists.
  Walked plain;
  Walk(JpegBuilder().Soi().App1(notExif).Sos().Build(), false, &plain);
  ASSERT_TRUE(plain.ok);
  ASSERT_NE(plain.parser.tags, nullptr);
  ASSERT_NE(plain.parser.gpsTags, nullptr);
  EXPECT_EQ(plain.parser.tags->count, 0);
  EXPECT_EQ(plain.parser.tags->capacity, 64);
  EXPECT_EQ(plain.parser.gpsTags->capacity, 32);
}

TEST(SegmentWalk, CloseReleasesEverythingOnce) {
  TempFile file(JpegBuilder().Soi().App1(Exif6()).Sof0(5, 6).Sos().Build());
  ExifParser p;
  ASSERT_TRUE(p.OpenFD(file.Open(), true));
  EXPECT_EQ(p.Close(), 0);
  EXPECT_EQ(p.fd, -1);
  EXPECT_EQ(p.exifData, nullptr);
  EXPECT_EQ(p.tags, nullptr);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.Close(), -1) << "a second Close holds no descriptor";
}

TEST(SegmentWalk, ReadsFromTheStartWhereverTheDescriptorStood) {
  TempFile file(JpegBuilder().Soi().App1(Exif6()).Sof0(5, 6).Sos().Build());
  int fd = file.Open();
  ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
  ExifParser p;
  EXPECT_TRUE(p.OpenFD(fd, false));
  EXPECT_EQ(p.width, 5);
}

namespace {

// n extraneous bytes as writers leave them between segments: never 0xFF, the first one
// below 0xC0 (where no marker code lies), the others anything, marker codes included.
Bytes Stray(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((0x3F + i * 37) % 0xFF);
  return b;
}

}  // namespace

TEST(SegmentWalk, StepsOverExtraneousBytesToTheNextFF) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    const Bytes exif = Exif6(mm);
    const Bytes app1 = JpegBuilder().App1(exif).Build();
    const Bytes rest = JpegBuilder().Sof0(2048, 1536).Sos().Build();
    // The two shapes met in camera files: the end of an XMP packet after a segment, and
    // an APP14 body whose FF EE was dropped.
    const Bytes xmpTail = {'?', '>'};
    const Bytes adobe = {0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x80, 0x00, 0x00, 0x00, 0x01};
    const Bytes soi = {0xFF, 0xD8};
    auto afterSoi = [&](const Bytes& run) { return Cat(Cat(Cat(soi, run), app1), rest); };
    auto afterApp1 = [&](const Bytes& run) { return Cat(Cat(Cat(soi, app1), run), rest); };
    Bytes fills = Cat(Stray(14), Bytes{0xFF, 0xFF, 0xFF});  // fill bytes after the run

    struct Case {
      const char* name;
      Bytes bytes;
      bool want;            // read-write open
      bool wantReadOnly;    // read-only open
      uint32_t exifAt;      // payload offset, 0 = no block taken
    } cases[] = {
        {"1 byte after the SOI", afterSoi(Stray(1)), true, true, 2 + 1 + 4},
        {"14 bytes after the SOI", afterSoi(Stray(14)), true, true, 2 + 14 + 4},
        {"4096 bytes after the SOI", afterSoi(Stray(4096)), true, true, 2 + 4096 + 4},
        {"4097 bytes after the SOI fail the walk", afterSoi(Stray(4097)), false, false, 0},
        {"1 byte after a segment", afterApp1(Stray(1)), true, true, 6},
        {"14 bytes after a segment", afterApp1(Stray(14)), true, true, 6},
        {"4096 bytes after a segment", afterApp1(Stray(4096)), true, true, 6},
        {"4097 bytes after a segment fail the walk", afterApp1(Stray(4097)), false, true, 6},
        {"an XMP packet's tail", afterApp1(xmpTail), true, true, 6},
        {"an APP14 body without its marker", afterApp1(adobe), true, true, 6},
        {"a run, then fill bytes", afterApp1(fills), true, true, 6},
        {"a run the file ends in", Cat(Cat(soi, app1), Stray(14)), false, true, 6},
        {"a bare E1 after the SOI",
         Cat(Cat(Cat(soi, Bytes{0xE1}), Bytes(app1.begin() + 2, app1.end())), rest), true, true, 5},
        {"a bare E2 code after a segment", afterApp1({0xE2, 0x00, 0x04, 0x3F, 0x3F}), true, true, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (bool readOnly : {false, true}) {
        Walked w;
        Walk(c.bytes, readOnly, &w);
        EXPECT_EQ(w.ok, readOnly ? c.wantReadOnly : c.want) << (readOnly ? "read-only" : "read-write");
        EXPECT_EQ(w.parser.exifFileOffset, c.exifAt);
        if (c.exifAt != 0) EXPECT_EQ(w.parser.segmentFileOffset, c.exifAt - (c.exifAt == 5 ? 3 : 4));
        if (w.ok && !readOnly) {
          EXPECT_EQ(w.parser.width, 2048);
          EXPECT_EQ(w.parser.height, 1536);
          EXPECT_EQ(w.parser.orientation, 6);
          EXPECT_EQ(w.parser.motorolaOrder, mm);
        }
      }
    }
  }
}

TEST(SegmentWalk, RotationKeepsExtraneousBytesWithTheRestOfTheFile) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    const Bytes run = Stray(14);
    const Bytes soi = {0xFF, 0xD8};
    const Bytes app0 = JpegBuilder().App0Jfif().Build();
    const Bytes app1 = JpegBuilder().App1(ExifBuilder(mm).Ascii(0x010F, "Maker").Build()).Build();
    Bytes scan(3000);
    for (size_t i = 0; i < scan.size(); ++i) scan[i] = uint8_t(i * 7 % 0xFF);
    const Bytes rest = Cat(JpegBuilder().Sof0(64, 48).Sos().Build(), scan);
    struct Case {
      const char* name;
      Bytes bytes;
      size_t start;   // where the new segment goes: nothing before it changes
      size_t oldEnd;  // the first byte after the old segment (or `start` when none)
    } cases[] = {
        // No EXIF: a new segment after the SOI, the run moved behind it.
        {"no EXIF, run after the SOI", Cat(Cat(Cat(soi, run), app0), rest), 2, 2},
        // Rebuild road: the block grows by the Orientation entry, and the run after it
        // moves with the rest; a run before the segment stays where it is.
        {"run after the EXIF segment", Cat(Cat(Cat(soi, app1), run), rest), 2, 2 + app1.size()},
        {"run before the EXIF segment", Cat(Cat(Cat(Cat(soi, app0), run), app1), rest),
         2 + app0.size() + run.size(), 2 + app0.size() + run.size() + app1.size()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempFile file(c.bytes);
      ExifParser p;
      ASSERT_TRUE(p.OpenFD(file.Open(O_RDWR), false));
      ASSERT_TRUE(p.SetOrientation(6));
      const Bytes after = file.Read();
      const size_t segment = 4 + p.exifSize;
      ASSERT_EQ(after.size(), c.bytes.size() + segment - (c.oldEnd - c.start));
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + long(c.start), after.begin()));
      EXPECT_EQ(after[c.start], 0xFF);
      EXPECT_EQ(after[c.start + 1], 0xE1);
      EXPECT_TRUE(std::equal(c.bytes.begin() + long(c.oldEnd), c.bytes.end(), after.begin() + long(c.start + segment)))
          << "the bytes behind the segment moved as one";

      // A second rotation on a new open reads the first one back and keeps the length.
      ExifParser again;
      ASSERT_TRUE(again.OpenFD(file.Open(O_RDWR), false));
      EXPECT_EQ(again.orientation, 6);
      EXPECT_EQ(again.width, 64);
      ASSERT_TRUE(again.SetOrientation(3));
      EXPECT_EQ(file.Read().size(), after.size());
    }
  }
}
