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
    EXPECT_EQ(p.orientationEntryOffset, 0u) << "the rebuild does not move the in-place entry";
  }
}

TEST(RebuildExif, HeldBlockOfFortyBytesKeepsItsSizeWithSlackBeforeIfd0) {
  // An IFD0 of no entries at TIFF offset 28: a valid 40-byte block with nothing to list.
  Parsed in(ExifBuilder(false).Ifd0At(28).Build());
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(in.p.exifSize, 40u);
  in.p.orientation = 6;
  ASSERT_TRUE(in.p.RebuildExif());
  Bytes want = Hex(
      "45 78 69 66 00 00 49 49 2A 00 10 00 00 00 "  // IFD0 at 16
      "00 00 00 00 00 00 00 00 "                    // block offsets 14 to 21: slack
      "01 00 12 01 03 00 01 00 00 00 06 00 00 00 00 00 00 00");
  EXPECT_EQ(Held(in.p), want) << "have " << ToHex(in.p.exifData, in.p.exifSize);
}

TEST(RebuildExif, ValuesGoInTheFieldOrTheDataAreaInListOrder) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    // One tag of each size class: 4 bytes (in the field), 5 (out of line), 0 (empty),
    // a SHORT of count 1 (2 bytes of the field), and 8 more out of line after the 5.
    Bytes five = {'h', 'e', 'l', 'l', 'o'};
    Bytes eight = ByteWriter().U32(1, mm).U32(3, mm).Build();
    Parsed in(ExifBuilder(mm)
                  .Entry(0x9000, 7, 4, {'0', '2', '3', '0'})
                  .Entry(0x010F, 2, 5, five)
                  .Entry(0xA420, 2, 0, {})
                  .Short(0x0128, 2)
                  .Entry(0x011A, 5, 1, eight)
                  .Build());
    ASSERT_TRUE(in.ok);
    ExifParser& p = in.p;
    ASSERT_EQ(p.exifSize, 6u + 8 + 2 + 5 * 12 + 4 + 5 + 8);
    p.orientation = 8;
    ASSERT_TRUE(p.RebuildExif());

    // 6 entries: needed = 6 + 8 + 2 + 72 + 4 + 13 = 105, more than the 93 held.
    ASSERT_EQ(p.exifSize, 105u);
    uint32_t dataAt = 8 + 2 + 6 * 12 + 4;  // TIFF offset of the data area: 86
    Bytes want = ByteWriter()
                     .Raw(std::string("Exif", 4)).U8(0).U8(0)
                     .Raw(std::string(mm ? "MM" : "II")).U16(42, mm).U32(8, mm)
                     .U16(6, mm)
                     .Raw(Entry(mm, 0x0112, 3, 1, fixtures::U16Bytes(8, mm)))
                     .Raw(Entry(mm, 0x9000, 7, 4, {'0', '2', '3', '0'}))
                     .Raw(Entry(mm, 0x010F, 2, 5, fixtures::U32Bytes(dataAt, mm)))
                     .Raw(Entry(mm, 0xA420, 2, 0, {}))
                     .Raw(Entry(mm, 0x0128, 3, 1, fixtures::U16Bytes(2, mm)))
                     .Raw(Entry(mm, 0x011A, 5, 1, fixtures::U32Bytes(dataAt + 5, mm)))
                     .U32(0, mm)
                     .Raw(five)
                     .Raw(eight)
                     .Build();
    EXPECT_EQ(Held(p), want) << "have " << ToHex(p.exifData, p.exifSize) << "\nwant "
                             << ToHex(want.data(), want.size());
    // Each tag now points at its bytes in the new block.
    for (int i = 0; i < p.tags->count; ++i) {
      const ExifTag& t = p.tags->items[i];
      EXPECT_TRUE(t.data >= p.exifData && t.data + t.size <= p.exifData + p.exifSize) << t.tag;
    }
    EXPECT_EQ(p.tags->items[1].data, p.exifData + 6 + dataAt);
    EXPECT_EQ(p.tags->items[0].data, p.exifData + 6 + 8 + 2 + 12 + 8);
  }
}

TEST(RebuildExif, ThumbnailIsCarriedOnlyWhenTheBlockNeedNotGrow) {
  Bytes thumb(50);
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = uint8_t(0xD0 + i);
  IfdBuilder gps(false);
  gps.Entry(0x0001, 2, 2, {'N', 0}).Rationals(0x0002, {{1, 1}, {2, 1}, {3, 1}});
  struct Case {
    const char* name;
    uint32_t ifd0At;  // 8 + the spare room the held block has before IFD0
    bool carried;
  } cases[] = {
      // The new Orientation entry takes 12 bytes: exactly the room before IFD0.
      {"12 spare bytes", 20, true},
      {"11 spare bytes", 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed in(ExifBuilder(false)
                  .Ifd0At(c.ifd0At)
                  .Ascii(0x010F, "Maker")
                  .Thumbnail(thumb)
                  .SubIfd(zelt::kTagGpsIfdPointer, gps)
                  .Build());
    ASSERT_TRUE(in.ok);
    ExifParser& p = in.p;
    ASSERT_EQ(p.thumbnailLength, 50u);
    std::vector<TagValue> tagsBefore = Values(p.tags), gpsBefore = Values(p.gpsTags);
    uint32_t heldSize = p.exifSize;
    p.orientation = 3;
    ASSERT_TRUE(p.RebuildExif());
    EXPECT_EQ(p.exifSize, heldSize) << "the block neither shrinks nor, here, grows";

    // Read the new block back as a fresh reader would.
    Parsed back(Held(p));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.p.orientation, 3);
    EXPECT_TRUE(Values(back.p.tags) == tagsBefore);
    EXPECT_TRUE(Values(back.p.gpsTags) == gpsBefore);
    EXPECT_TRUE(Values(p.tags) == tagsBefore) << "the tags' data follow the new block";

    const uint8_t* tiff = p.exifData + 6;
    uint32_t ifd0 = zelt::ReadU32LE(tiff + 4);
    uint32_t count = zelt::ReadU16LE(tiff + ifd0);
    auto tagAt = [&](uint32_t i) { return zelt::ReadU16LE(tiff + ifd0 + 2 + 12 * i); };
    if (c.carried) {
      ASSERT_EQ(count, 5u);
      EXPECT_EQ(tagAt(2), 514u);
      EXPECT_EQ(tagAt(3), 513u);
      EXPECT_EQ(tagAt(4), uint32_t(zelt::kTagGpsIfdPointer));
      // Right after the listed values (the 6 bytes of "Maker\0"), before the GPS dir.
      uint32_t want = ifd0 + 2 + 5 * 12 + 4 + 6;
      EXPECT_EQ(p.thumbnailOffset, want);
      EXPECT_EQ(p.thumbnailLength, 50u);
      EXPECT_EQ(Bytes(tiff + p.thumbnailOffset, tiff + p.thumbnailOffset + 50), thumb);
      EXPECT_EQ(back.p.thumbnailOffset, want);
      EXPECT_EQ(back.p.thumbnailLength, 50u);
    } else {
      ASSERT_EQ(count, 3u);
      EXPECT_EQ(tagAt(2), uint32_t(zelt::kTagGpsIfdPointer));
      EXPECT_EQ(p.thumbnailOffset, 0u);
      EXPECT_EQ(p.thumbnailLength, 0u);
      EXPECT_EQ(back.p.thumbnailOffset, 0u);
    }
    // The GPS directory's long value (24 bytes of rationals) ends the block.
    EXPECT_EQ(Bytes(p.exifData + p.exifSize - 24, p.exifData + p.exifSize), gpsBefore[1].value);
  }
}

TEST(RebuildExif, GpsDirectoryOnlyWhenThereAreGpsEntries) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    // An empty GPS directory: a list that exists but holds nothing.
    Parsed empty(ExifBuilder(mm).Short(0x0128, 2).SubIfd(zelt::kTagGpsIfdPointer, IfdBuilder(mm)).Build());
    ASSERT_TRUE(empty.ok);
    ASSERT_NE(empty.p.gpsTags, nullptr);
    ASSERT_EQ(empty.p.gpsTags->count, 0);
    empty.p.orientation = 1;
    ASSERT_TRUE(empty.p.RebuildExif());
    const uint8_t* tiff = empty.p.exifData + 6;
    uint32_t ifd0 = zelt::ReadU32(tiff + 4, mm);
    EXPECT_EQ(zelt::ReadU16(tiff + ifd0, mm), 2u) << "Orientation and 0x0128, no GPS pointer";

    // Short GPS values only: the block ends with the GPS directory's zero link.
    IfdBuilder gps(mm);
    gps.Entry(0x0000, 1, 4, {2, 3, 0, 0}).Entry(0x0001, 2, 2, {'S', 0});
    Parsed shortOnly(ExifBuilder(mm).SubIfd(zelt::kTagGpsIfdPointer, gps).Build());
    ASSERT_TRUE(shortOnly.ok);
    shortOnly.p.orientation = 6;
    ASSERT_TRUE(shortOnly.p.RebuildExif());
    ExifParser& p = shortOnly.p;
    // 6 + 8 + IFD0 (2 + 2 x 12 + 4) + GPS directory (2 + 2 x 12 + 4) = 74.
    ASSERT_EQ(p.exifSize, 74u);
    uint32_t gpsAt = 8 + 2 + 24 + 4;
    Bytes want = ByteWriter()
                     .Raw(Entry(mm, 0x8825, 4, 1, fixtures::U32Bytes(gpsAt, mm)))
                     .U32(0, mm)
                     .U16(2, mm)
                     .Raw(Entry(mm, 0x0000, 1, 4, {2, 3, 0, 0}))
                     .Raw(Entry(mm, 0x0001, 2, 2, {'S', 0}))
                     .U32(0, mm)
                     .Build();
    EXPECT_EQ(Bytes(p.exifData + 6 + 8 + 2 + 12, p.exifData + p.exifSize), want)
        << "have " << ToHex(p.exifData, p.exifSize);
  }
}

TEST(RebuildExif, TwiceInARowGivesTheSameLayout) {
  Bytes thumb(40, 0x5A);
  Parsed in(ExifBuilder(true)
                .Ifd0At(20)
                .Ascii(0x0110, "Model X")
                .SubIfd(zelt::kTagExifIfdPointer, IfdBuilder(true).Short(0xA002, 640))
                .Thumbnail(thumb)
                .Build());
  ASSERT_TRUE(in.ok);
  in.p.orientation = 6;
  ASSERT_TRUE(in.p.RebuildExif());
  Bytes first = Held(in.p);
  uint32_t thumbAt = in.p.thumbnailOffset;
  in.p.orientation = 8;
  ASSERT_TRUE(in.p.RebuildExif());
  Bytes second = Held(in.p);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(in.p.thumbnailOffset, thumbAt);
  // Only the Orientation value differs: MM, so its low byte, at IFD0 + 2 + 8 + 1.
  uint32_t ifd0 = zelt::ReadU32BE(first.data() + 10);
  size_t valueAt = 6 + ifd0 + 2 + 8 + 1;
  EXPECT_EQ(first[valueAt], 6);
  EXPECT_EQ(second[valueAt], 8);
  second[valueAt] = 6;
  EXPECT_EQ(second, first);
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
  // One UNDEFINED value of U bytes (a UserComment: a maker note would keep its offset,
  // which the new directory covers): held 32 + U, rebuilt 44 + U (the Orientation entry).
  struct Case {
    const char* name;
    uint32_t undefinedBytes;
    bool rebuilt;
  } cases[] = {
      {"rebuilt block of 65533 bytes", 65489, true},
      {"rebuilt block of 65534 bytes", 65490, false},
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
    ASSERT_EQ(p.RebuildExif(), c.rebuilt);
    if (c.rebuilt) {
      EXPECT_EQ(p.exifSize, 65533u);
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
