// The EXIF block rebuild: the 12-byte entry writer and the block laid out from the tag
// lists, byte for byte; what it keeps (every value, the thumbnail when it fits) and
// what it refuses (no memory, a block no APP1 segment can carry).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "fixtures/Builder.h"
#include "fixtures/TagLists.h"
#include "support/Alloc.h"
#include "support/Bytes.h"

using fixtures::Bytes;
using fixtures::Parsed;
using fixtures::TagValue;
using fixtures::Values;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::IfdBuilder;
using fixtures::PutU16;
using fixtures::PutU32;
using zelt::ExifParser;
using zelt::ExifTag;

namespace {

Bytes Hex(const char* text) {
  Bytes out;
  unsigned v;
  int used;
  while (std::sscanf(text, " %2x%n", &v, &used) == 1) {
    out.push_back(uint8_t(v));
    text += used;
  }
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

Bytes Held(const ExifParser& p) { return Bytes(p.exifData, p.exifData + p.exifSize); }

// The bytes of one directory entry, spelled out in block order.
Bytes Entry(bool mm, uint16_t tag, uint16_t type, uint32_t count, const Bytes& field) {
  Bytes f = field;
  f.resize(4, 0);
  return ByteWriter().U16(tag, mm).U16(type, mm).U32(count, mm).Raw(f).Build();
}

}  // namespace

TEST(FillIntEntry, WritesAllTwelveBytesByType) {
  struct Case {
    const char* name;
    bool mm;
    uint16_t type;
    uint32_t value;
    const char* want;
  } cases[] = {
      {"BYTE II", false, 1, 0x1234ABCD, "12 01 01 00 01 00 00 00 CD 00 00 00"},
      {"SBYTE MM", true, 6, 0xFF, "01 12 00 06 00 00 00 01 FF 00 00 00"},
      {"SHORT II", false, 3, 6, "12 01 03 00 01 00 00 00 06 00 00 00"},
      {"SHORT MM", true, 3, 0x12345678, "01 12 00 03 00 00 00 01 56 78 00 00"},
      {"SSHORT II", false, 8, 0xFFFE, "12 01 08 00 01 00 00 00 FE FF 00 00"},
      {"LONG II", false, 4, 0x01020304, "12 01 04 00 01 00 00 00 04 03 02 01"},
      {"SLONG MM", true, 9, 0x01020304, "01 12 00 09 00 00 00 01 01 02 03 04"},
      {"RATIONAL MM", true, 5, 7, "01 12 00 05 00 00 00 01 00 00 00 00"},
      {"ASCII II", false, 2, 7, "12 01 02 00 01 00 00 00 00 00 00 00"},
      {"type 0 II", false, 0, 7, "12 01 00 00 01 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifParser p;
    p.motorolaOrder = c.mm;
    uint8_t dst[14];
    std::fill(dst, dst + 14, 0xAA);  // stale bytes that must all be overwritten
    p.FillIntEntry(zelt::kTagOrientation, c.type, c.value, dst);
    Bytes want = Hex(c.want);
    EXPECT_EQ(Bytes(dst, dst + 12), want) << "have " << ToHex(dst, 12) << "\nwant " << c.want;
    EXPECT_EQ(dst[12], 0xAA) << "wrote past the entry";
  }
}

TEST(RebuildExif, EmptyRecordGivesTheSmallestBlockInBothOrders) {
  struct Case {
    const char* name;
    bool mm;
    bool listsMade;
    const char* want;
  } cases[] = {
      {"II, no lists", false, false,
       "45 78 69 66 00 00 49 49 2A 00 08 00 00 00 01 00 12 01 03 00 01 00 00 00 06 00 00 00 "
       "00 00 00 00"},
      {"II, empty lists", false, true,
       "45 78 69 66 00 00 49 49 2A 00 08 00 00 00 01 00 12 01 03 00 01 00 00 00 06 00 00 00 "
       "00 00 00 00"},
      {"MM, no lists", true, false,
       "45 78 69 66 00 00 4D 4D 00 2A 00 00 00 08 00 01 01 12 00 03 00 00 00 01 00 06 00 00 "
       "00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifParser p;
    p.motorolaOrder = c.mm;
    p.orientation = 6;
    if (c.listsMade) {
      p.tags = new zelt::ArrayT<ExifTag>(64);
      p.gpsTags = new zelt::ArrayT<ExifTag>(32);
    }
    ASSERT_TRUE(p.RebuildExif());
    ASSERT_EQ(p.exifSize, 32u);
    EXPECT_EQ(Held(p), Hex(c.want)) << "have " << ToHex(p.exifData, p.exifSize);
    // The record describes the new block: the next rotation writes the entry in place.
    EXPECT_EQ(p.orientationEntryOffset, 10u);
    EXPECT_EQ(p.ifd0OrientationOffset, 10u);
  }
}

namespace {

// A camera-like block: IFD0 (Make, XResolution out of line, Exif pointer, GPS pointer),
// an Exif directory with a date and an Interoperability directory, a GPS directory,
// IFD1 with its own resolution and the thumbnail; an Orientation in IFD1 when asked.
Bytes CameraBlock(bool mm, bool ifd1Orientation) {
  IfdBuilder ifd1(mm);
  if (ifd1Orientation) ifd1.Short(zelt::kTagOrientation, 3);
  ifd1.Short(0x0103, 6).Rationals(0x011A, {{180, 1}}).Thumbnail(Bytes{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
  return ExifBuilder(mm)
      .Ascii(0x010F, "Maker")
      .Rationals(0x011A, {{72, 1}})
      .SubIfd(zelt::kTagExifIfdPointer,
              IfdBuilder(mm).Ascii(0x9003, "2024:05:06 07:08:09").SubIfd(zelt::kTagInteropIfdPointer,
                                                                          IfdBuilder(mm).Ascii(0x0001, "R98")))
      .SubIfd(zelt::kTagGpsIfdPointer, IfdBuilder(mm).Rationals(0x0002, {{1, 1}, {2, 1}, {3, 1}}))
      .Next(std::move(ifd1))
      .Build();
}

uint32_t U32At(const ExifParser& p, uint32_t tiffOffset) {
  return zelt::ReadU32(p.exifData + 6 + tiffOffset, p.motorolaOrder);
}
uint32_t U16At(const ExifParser& p, uint32_t tiffOffset) {
  return zelt::ReadU16(p.exifData + 6 + tiffOffset, p.motorolaOrder);
}

}  // namespace

TEST(RebuildExif, KeepsTheOldBytesAndWritesIfd0AnewAfterThem) {
  for (bool mm : {false, true}) {
    for (bool ifd1Orientation : {false, true}) {
      SCOPED_TRACE(std::string(mm ? "MM" : "II") + (ifd1Orientation ? ", IFD1 orientation" : ""));
      Bytes old = CameraBlock(mm, ifd1Orientation);
      Parsed in(old);
      ASSERT_TRUE(in.ok);
      ExifParser& p = in.p;
      ASSERT_EQ(p.ifd0OrientationOffset, 0u);
      ASSERT_EQ(p.ifd1OrientationOffset != 0, ifd1Orientation);
      const auto tags = Values(p.tags), gps = Values(p.gpsTags);
      const uint32_t oldIfd0 = U32At(p, 4), n = U16At(p, oldIfd0);
      const uint32_t oldIfd1 = U32At(p, oldIfd0 + 2 + 12 * n), n1 = U16At(p, oldIfd1);
      const uint32_t ifd1Entry = p.ifd1OrientationOffset;
      const uint32_t thumbOffset = p.thumbnailOffset, thumbLength = p.thumbnailLength;
      p.orientation = 8;
      ASSERT_TRUE(p.RebuildExif());

      // Nothing of the old bytes changed but the header's IFD0 offset and IFD1's entry.
      Bytes want = old;
      const uint32_t at = uint32_t(old.size() - 6 + 1) & ~1u;
      PutU32(want, 6 + 4, at, mm);
      if (ifd1Orientation) PutU16(want, 6 + ifd1Entry + 8, 8, mm);
      const uint32_t ifd1 = at + 2 + 12 * (n + 1) + 4;
      ASSERT_EQ(p.exifSize, 6 + ifd1 + 2 + 12 * n1 + 4);
      EXPECT_EQ(Bytes(p.exifData, p.exifData + old.size()), want);
      // The new IFD0: the old entries with Orientation in tag order; then IFD1's entries
      // copied, so that its link points forward, and its next link (none).
      EXPECT_EQ(U16At(p, at), n + 1);
      Bytes ifd0 = Bytes(old.begin() + 6 + oldIfd0 + 2, old.begin() + 6 + oldIfd0 + 2 + 12 * n);
      // After Make (271), before XResolution (282).
      ifd0.insert(ifd0.begin() + 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      p.FillIntEntry(zelt::kTagOrientation, zelt::kTypeShort, 8, ifd0.data() + 12);
      EXPECT_EQ(Bytes(p.exifData + 6 + at + 2, p.exifData + 6 + at + 2 + 12 * (n + 1)), ifd0);
      EXPECT_EQ(U32At(p, at + 2 + 12 * (n + 1)), ifd1);
      EXPECT_EQ(U16At(p, ifd1), n1);
      EXPECT_EQ(Bytes(p.exifData + 6 + ifd1 + 2, p.exifData + 6 + ifd1 + 2 + 12 * n1),
                Bytes(want.begin() + 6 + oldIfd1 + 2, want.begin() + 6 + oldIfd1 + 2 + 12 * n1));
      EXPECT_EQ(U32At(p, ifd1 + 2 + 12 * n1), 0u);
      // The record is the new block's: the same lists, the thumbnail where it was.
      EXPECT_EQ(Values(p.tags), tags);
      EXPECT_EQ(Values(p.gpsTags), gps);
      EXPECT_EQ(p.thumbnailOffset, thumbOffset);
      EXPECT_EQ(p.thumbnailLength, thumbLength);
      EXPECT_EQ(p.ifd0OrientationOffset, at + 2 + 12);
      EXPECT_EQ(p.orientationEntryOffset, p.ifd0OrientationOffset);
      EXPECT_EQ(p.ifd1OrientationOffset, ifd1Orientation ? ifd1 + (ifd1Entry - oldIfd1) : 0);

      // What an open of the new block reads.
      Parsed back(Held(p));
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.p.orientation, 8);
      EXPECT_EQ(Values(back.p.tags), tags);
      EXPECT_EQ(back.p.thumbnailOffset, thumbOffset);
    }
  }
}

TEST(RebuildExif, OrientationGoesBeforeTheFirstHigherTag) {
  struct Case {
    const char* name;
    std::vector<uint16_t> tags;
    std::vector<uint16_t> want;
  } cases[] = {
      {"no entries", {}, {274}},
      {"all lower", {256, 257}, {256, 257, 274}},
      {"all higher", {282, 283}, {274, 282, 283}},
      {"between", {271, 272, 282}, {271, 272, 274, 282}},
      {"unordered", {300, 100, 200}, {274, 300, 100, 200}},
  };
  for (bool mm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
      ExifBuilder b(mm);
      for (uint16_t t : c.tags) b.Short(t, 1);
      Parsed in(b.Build());
      ASSERT_TRUE(in.ok);
      in.p.orientation = 5;
      ASSERT_TRUE(in.p.RebuildExif());
      const uint32_t ifd0 = U32At(in.p, 4);
      EXPECT_EQ(ifd0 % 2, 0u);
      ASSERT_EQ(U16At(in.p, ifd0), c.want.size());
      std::vector<uint16_t> have;
      for (uint32_t i = 0; i < c.want.size(); ++i) have.push_back(uint16_t(U16At(in.p, ifd0 + 2 + 12 * i)));
      EXPECT_EQ(have, c.want);
      EXPECT_EQ(in.p.orientation, 5);
    }
  }
}

TEST(RebuildExif, AgainOnARebuiltBlockOnlyChangesTheEntries) {
  Parsed in(CameraBlock(true, true));
  ASSERT_TRUE(in.ok);
  in.p.orientation = 6;
  ASSERT_TRUE(in.p.RebuildExif());
  Bytes once = Held(in.p);
  in.p.orientation = 1;
  ASSERT_TRUE(in.p.RebuildExif());
  ASSERT_EQ(in.p.exifSize, once.size()) << "a second IFD0 was added";
  PutU16(once, 6 + in.p.ifd0OrientationOffset + 8, 1, true);
  PutU16(once, 6 + in.p.ifd1OrientationOffset + 8, 1, true);
  EXPECT_EQ(Held(in.p), once);
}

TEST(RebuildExif, RefusesWhereTheWalkWouldNotReachTheNewEntry) {
  // An entry of type 13 ends IFD0 for the reader; standing before the new entry's
  // place, it would hide it, and the file would read unrotated.
  Parsed in(ExifBuilder(false).Entry(0x0100, 13, 1, {1, 0, 0, 0}).Short(0x0200, 1).Build());
  ASSERT_TRUE(in.ok);
  const uint8_t* block = in.p.exifData;
  in.p.orientation = 6;
  EXPECT_FALSE(in.p.RebuildExif());
  EXPECT_EQ(in.p.exifData, block);
  EXPECT_EQ(in.p.ifd0OrientationOffset, 0u);
}

TEST(RebuildExif, RefusesWhereAnotherOrientationEntryCoversIfd0sCount) {
  // A crafted block (found by fuzzing): IFD0, with no Orientation entry, lies inside
  // IFD1's, whose value field is IFD0's count. Setting that entry first would make IFD0
  // 768 entries long, past the block: refused, and the entry put back.
  Parsed in(Hex("45 78 69 66 00 00 49 49 2A 00 2F 00 00 00 02 00 00 01 04 00 03 00 00 00 01 00 00 00"
                "69 87 04 00 01 00 00 00 26 00 00 00 00 00 00 00 01 00 12 01 03 00 01 00 00 00 00 26"
                "00 00 00 00 00 00 00 01 00 12 01 03 03 00 00 00 00 00 00 00"));
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(in.p.ifd0OrientationOffset, 0u);
  ASSERT_EQ(in.p.ifd1OrientationOffset, 40u);
  const Bytes held = Held(in.p);
  in.p.orientation = 3;
  EXPECT_FALSE(in.p.RebuildExif());
  EXPECT_EQ(Held(in.p), held);
}

TEST(RebuildExif, FailedAllocationChangesNothing) {
  Parsed in(ExifBuilder(false).Ascii(0x010F, "Maker").Thumbnail(Bytes(30, 1)).Build());
  ASSERT_TRUE(in.ok);
  ExifParser& p = in.p;
  const uint8_t* block = p.exifData;
  Bytes held = Held(p);
  uint32_t thumbOffset = p.thumbnailOffset, thumbLength = p.thumbnailLength;
  const uint8_t* data = p.tags->items[0].data;
  p.orientation = 6;
  zelt::FailAllocationsAfter(0);
  bool rebuilt = p.RebuildExif();
  zelt::ResetAllocFailure();
  EXPECT_FALSE(rebuilt);
  EXPECT_EQ(p.exifData, block);
  EXPECT_EQ(Held(p), held);
  EXPECT_EQ(p.thumbnailOffset, thumbOffset);
  EXPECT_EQ(p.thumbnailLength, thumbLength);
  EXPECT_EQ(p.tags->items[0].data, data);
}

TEST(RebuildExif, RefusesABlockNoApp1SegmentCanCarry) {
  // One UNDEFINED value of U bytes: held 32 + U, rebuilt with IFD0 of 2 entries after
  // it on an even offset, 6 + even(26 + U) + 30.
  struct Case {
    const char* name;
    uint32_t undefinedBytes;
    uint32_t rebuilt;  // its size; 0 = refused
  } cases[] = {
      {"odd length padded, 65532 bytes", 65469, 65532},
      {"rebuilt block of 65532 bytes", 65470, 65532},
      {"rebuilt block of 65534 bytes", 65471, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed in(ExifBuilder(false).Entry(0x9286, 7, c.undefinedBytes, Bytes(c.undefinedBytes, 0x77)).Build());
    ASSERT_TRUE(in.ok);
    ExifParser& p = in.p;
    ASSERT_EQ(p.exifSize, 32 + c.undefinedBytes);
    const uint8_t* block = p.exifData;
    const uint8_t* data = p.tags->items[0].data;
    p.orientation = 6;
    ASSERT_EQ(p.RebuildExif(), c.rebuilt != 0);
    if (c.rebuilt != 0) {
      EXPECT_EQ(p.exifSize, c.rebuilt);
    } else {
      EXPECT_EQ(p.exifData, block) << "a refused block is not installed";
      EXPECT_EQ(p.exifSize, 32 + c.undefinedBytes);
      EXPECT_EQ(p.tags->items[0].data, data);
    }
  }
}

TEST(RebuildExif, ValuesListedManyTimesCannotWrapTheSize) {
  // IFD0 holds 1000 pointers to one Exif sub-directory of 1000 entries, each naming the
  // same 40000-byte value: the walk lists the entries until its bound (2^17 of them),
  // whose values add up to over 5 GB. Summed in 32 bits that would wrap to a size that
  // fits, and the copy would run far past the block.
  const bool mm = false;
  const uint32_t k = 1000, m = 1000, valueBytes = 40000;
  uint32_t ifd0 = 8, sub = ifd0 + 2 + 12 * k + 4, value = sub + 2 + 12 * m + 4;
  ByteWriter w;
  w.Raw(std::string("Exif", 4)).U8(0).U8(0).Raw(std::string("II")).U16(42, mm).U32(ifd0, mm);
  w.U16(k, mm);
  for (uint32_t i = 0; i < k; ++i) w.U16(zelt::kTagExifIfdPointer, mm).U16(4, mm).U32(1, mm).U32(sub, mm);
  w.U32(0, mm).U16(m, mm);
  for (uint32_t i = 0; i < m; ++i) w.U16(0xC000 + i, mm).U16(7, mm).U32(valueBytes, mm).U32(value, mm);
  w.U32(0, mm).Fill(0x42, valueBytes);
  Parsed in(w.Build());
  ASSERT_TRUE(in.ok);
  ASSERT_GT(uint64_t(in.p.tags->count) * valueBytes, uint64_t{1} << 32);
  const uint8_t* block = in.p.exifData;
  in.p.orientation = 6;
  EXPECT_FALSE(in.p.RebuildExif());
  EXPECT_EQ(in.p.exifData, block);
}
