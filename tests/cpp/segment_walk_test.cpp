// The JPEG segment walk: how each way of ending decides the open's result, the size
// and whether the orientation survives.
#include <gtest/gtest.h>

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
