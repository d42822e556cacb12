// The EXIF block reader: which blocks are taken, the directory test, walk order, the
// tags held as fields, and the bound on work.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "fixtures/Builder.h"
#include "support/Bytes.h"

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::IfdBuilder;
using zelt::ExifParser;

namespace {

// A parser as the walk leaves it before the first APP1 payload: both lists made.
struct Reader {
  ExifParser p;
  Reader() {
    p.tags = new zelt::ArrayT<zelt::ExifTag>(64);
    p.gpsTags = new zelt::ArrayT<zelt::ExifTag>(32);
  }
  // Copies the payload into a block from zelt::Malloc and hands it to the parser. Take never frees
  // the copy, whether the block is accepted or refused, so ownership passes with the call.
  bool Take(const Bytes& payload) {
    auto* block = static_cast<uint8_t*>(zelt::Malloc(payload.size()));
    std::copy(payload.begin(), payload.end(), block);
    return p.TakeExifBlock(block, uint32_t(payload.size()));
  }
  // Lists the tag numbers in stored order, which is the order the walk met them, so the tests can
  // compare whole sequences.
  std::vector<uint16_t> Tags(bool gps = false) const {
    std::vector<uint16_t> out;
    const auto* list = gps ? p.gpsTags : p.tags;
    for (int i = 0; i < list->count; ++i) out.push_back(list->items[i].tag);
    return out;
  }
};

// "Exif\0\0" + TIFF header (order, 42, IFD0 offset) and the raw bytes of the rest.
Bytes Payload(bool mm, uint32_t ifd0, const Bytes& rest) {
  // TIFF offsets count from the byte after the six of "Exif\0\0", so TIFF offset x is payload
  // index x + 6. The header takes 14 bytes in all, and `rest` begins at TIFF offset 8.
  return ByteWriter().Raw(std::string("Exif", 4)).U8(0).U8(0).Raw(std::string(mm ? "MM" : "II"))
      .U16(42, mm).U32(ifd0, mm).Raw(rest).Build();
}

// One directory of `n` SHORT entries (tags 1..n) at TIFF offset 8, then `tail` bytes.
Bytes DirOf(bool mm, uint32_t n, size_t tail) {
  ByteWriter w;
  w.U16(n, mm);
  // Each entry takes 12 bytes: tag, type 3 (SHORT), count 1 and a four-byte value field. No next
  // link is written: a tail of 4 zero bytes serves as an empty one, and a tail of 0 ends the block
  // right after the entries.
  for (uint32_t i = 1; i <= n; ++i) w.U16(i, mm).U16(3, mm).U32(1, mm).U32(7, mm);
  w.Fill(0, tail);
  return Payload(mm, 8, w.Build());
}

}  // namespace

TEST(ExifReader, RefusesWhatIsNotAnExifBlock) {
  Bytes good = ExifBuilder(false).Short(0x0100, 1).Build();
  // Changes one byte of an accepted block, so each refusal has a single cause. Index 8 is the low
  // byte of the little-endian 42, and index 10 that of the IFD0 offset, which goes from 8 to 240.
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"14 bytes, IFD0 past the end", Payload(false, 8, {})},
      {"not Exif", with(0, 'e')},
      {"no zero after Exif", with(5, 1)},
      {"byte order IM", with(6, 'M')},
      {"magic 43", with(8, 43)},
      {"IFD0 offset past the block", with(10, 0xF0)},
      {"entries end 1 byte before the end", DirOf(true, 2, 1)},
      {"entries end 3 bytes before the end", DirOf(false, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    EXPECT_FALSE(r.Take(c.bytes));
    // A refused block must leave no trace, so that a later payload can still be tried on the same
    // parser.
    EXPECT_EQ(r.p.exifData, nullptr);
    EXPECT_EQ(r.p.tags->count, 0);
  }
  Reader ok;
  EXPECT_TRUE(ok.Take(good));
  EXPECT_EQ(ok.p.exifSize, good.size());
}

TEST(ExifReader, DirectoryEndingAtOrTwoBeforeTheBlockEndIsAccepted) {
  for (bool mm : {false, true}) {
    // With three entries the directory ends 38 bytes after its start. What follows may be nothing,
    // 2 bytes or a full 4-byte link, while the 1 and 3 bytes of the test above are refused.
    for (size_t tail : {0, 2, 4}) {
      SCOPED_TRACE(std::to_string(mm) + " tail " + std::to_string(tail));
      Reader r;
      ASSERT_TRUE(r.Take(DirOf(mm, 3, tail)));
      EXPECT_EQ(r.Tags(), (std::vector<uint16_t>{1, 2, 3}));
    }
  }
  Reader empty;
  EXPECT_TRUE(empty.Take(DirOf(true, 0, 4)));
  EXPECT_EQ(empty.p.tags->count, 0);
}

TEST(ExifReader, WalkOrderAndTheTagsHeldAsFields) {
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    Bytes thumb = {0xFF, 0xD8, 0xFF, 0xD9};
    IfdBuilder exifIfd(mm), gps(mm), ifd1(mm), interop(mm);
    // The interop pointer sits between two plain entries to show that a sub-directory is walked at
    // the moment its pointer is met: 0x0001 lands between 0x9000 and 0x9001, and the pointer
    // itself is not listed.
    exifIfd.Short(0x9000, 1).SubIfd(zelt::kTagInteropIfdPointer, interop.Short(0x0001, 2)).Short(0x9001, 3);
    gps.Byte(0x0000, 2).Ascii(0x0001, "N").Next(IfdBuilder(mm).Short(0x7777, 1));
    // IFD1 is walked after IFD0, so this Orientation of 3 comes too late to replace the 8.
    ifd1.Short(zelt::kTagOrientation, 3).Thumbnail(thumb);
    Bytes block = ExifBuilder(mm)
                      .Short(0x0100, 640)
                      .Short(zelt::kTagOrientation, 8)
                      .SubIfd(zelt::kTagExifIfdPointer, exifIfd)
                      .SubIfd(zelt::kTagGpsIfdPointer, gps)
                      .Short(0x0101, 480)
                      .Next(ifd1)
                      .Build();
    Reader r;
    ASSERT_TRUE(r.Take(block));
    EXPECT_EQ(r.Tags(), (std::vector<uint16_t>{0x0100, 0x9000, 0x0001, 0x9001, 0x0101}));
    EXPECT_EQ(r.Tags(true), (std::vector<uint16_t>{0x0000, 0x0001})) << "GPS next link is not followed";
    EXPECT_EQ(r.p.orientation, 8) << "the first Orientation in walk order wins";
    // IFD0 at 8: count (2), then the second entry.
    EXPECT_EQ(r.p.orientationEntryOffset, 8u + 2 + 12);
    EXPECT_EQ(r.p.thumbnailLength, 4u);
    // The thumbnail offset is relative to the TIFF header, hence the 6 added here and below. The
    // range is asserted first because the next line reads those bytes.
    ASSERT_TRUE(zelt::InRange(r.p.thumbnailOffset + 6, 4, r.p.exifSize));
    EXPECT_EQ(Bytes(r.p.exifData + 6 + r.p.thumbnailOffset, r.p.exifData + 10 + r.p.thumbnailOffset), thumb);
  }
}

TEST(ExifReader, OrientationAboveEightIsNoneButItsEntryIsKept) {
  for (uint32_t value : {9u, 0xFFFFu}) {
    Reader r;
    ASSERT_TRUE(r.Take(ExifBuilder(true).Short(zelt::kTagOrientation, value).Build()));
    EXPECT_EQ(r.p.orientation, 0);
    // The entry is IFD0's first: offset 8 plus 2 for the count. Its place is kept even when its
    // value is unusable.
    EXPECT_EQ(r.p.orientationEntryOffset, 10u);
  }
  // A negative SLONG is above 8 as an unsigned number.
  Reader neg;
  // The bytes are -6 in little-endian order, 4294967290 when read unsigned.
  ASSERT_TRUE(neg.Take(ExifBuilder(false).Entry(zelt::kTagOrientation, 9, 1, {0xFA, 0xFF, 0xFF, 0xFF}).Build()));
  EXPECT_EQ(neg.p.orientation, 0);
}

TEST(ExifReader, ThumbnailLengthIsClampedToTheBlock) {
  struct Case {
    const char* name;
    uint32_t offset, length, wantLength;
  } cases[] = {
      {"fits", 20, 10, 10},
      {"reaches past the end", 20, 1000, 0},  // wantLength set from the block below
      {"offset past the end", 5000, 10, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = ExifBuilder(false).Long(zelt::kTagJpegInterchangeFormat, c.offset)
                      .Long(zelt::kTagJpegInterchangeFormatLength, c.length).Build();
    // Padding to 64 bytes fixes the room whatever the builder wrote: 58 bytes follow the
    // "Exif\0\0" prefix, so a thumbnail at offset 20 has 38 left and a length of 1000 becomes 38.
    block.resize(64, 0);
    uint32_t room = 64 - 6 - c.offset;
    // An offset above 58 makes the unsigned `room` wrap around, so that case is decided before
    // `room` is used.
    uint32_t want = c.offset > 58 ? 0 : (c.length < room ? c.length : room);
    Reader r;
    ASSERT_TRUE(r.Take(block));
    // Only the length is clamped; the offset is kept as read, even 5000.
    EXPECT_EQ(r.p.thumbnailOffset, c.offset);
    EXPECT_EQ(r.p.thumbnailLength, want);
    EXPECT_TRUE(r.Tags().empty()) << "513 and 514 never enter the list";
  }
}

TEST(ExifReader, BadEntryEndsItsDirectoryButTheNextLinkIsFollowed) {
  for (bool mm : {false, true}) {
    Bytes block = ExifBuilder(mm)
                      .Short(0x0100, 1)
                      .Entry(0x0200, 13, 1, {0, 0, 0, 0})
                      .Short(0x0300, 1)
                      .Next(IfdBuilder(mm).Short(0x0400, 1))
                      .Build();
    Reader r;
    ASSERT_TRUE(r.Take(block));
    // Type 13 is past the last TIFF 6.0 type, 12. The entry after it, 0x0300, is lost, yet 0x0400
    // from the linked directory is still read.
    EXPECT_EQ(r.Tags(), (std::vector<uint16_t>{0x0100, 0x0400}));
  }
}

TEST(ExifReader, OutOfLineValuesMustLieInsideTheBlock) {
  // A 5-byte UNDEFINED value placed at the very end: accepted. One byte further: refused.
  for (int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    Bytes block = ExifBuilder(true).Entry(0x9286, 7, 5, {1, 2, 3, 4, 5}).Build();
    // Five bytes do not fit the entry's four-byte value field, so it holds a TIFF offset. With
    // shift 0 the value ends on the block's last byte.
    uint32_t at = uint32_t(block.size() - 6 - 5 + shift);
    // Index 24 is the value field of the first entry: 6 for the prefix, 8 to IFD0, 2 for the count
    // and 8 into the entry.
    fixtures::PutU32(block, 6 + 8 + 2 + 8, at, true);
    Reader r;
    ASSERT_TRUE(r.Take(block));
    EXPECT_EQ(r.p.tags->count, shift == 0 ? 1 : 0);
  }
  // count x size overflowing 32 bits.
  Reader r;
  // 0x20000000 rationals of 8 bytes make 2^32, which is 0 in 32 bits and would pass as a value
  // that fits.
  ASSERT_TRUE(r.Take(ExifBuilder(false).RawEntry(0x0111, 5, 0x20000000, 8).Build()));
  EXPECT_EQ(r.p.tags->count, 0);
}

TEST(ExifReader, SelfLinkIsWalkedFiveTimes) {
  // IFD0 at 8 whose next link points back at itself: levels 0..4.
  Bytes block = DirOf(false, 2, 0);
  fixtures::ByteWriter link;
  // DirOf was given no tail, so these four bytes take the place of the next link.
  block.insert(block.end(), {8, 0, 0, 0});
  Reader r;
  ASSERT_TRUE(r.Take(block));
  // Two entries at each of five levels give 10; the link is not followed a sixth time.
  EXPECT_EQ(r.p.tags->count, 10);
}

TEST(ExifReader, CraftedPointerFanOutIsBounded) {
  // 300 Exif pointers in IFD0 that all point back at IFD0: without a bound, 300^5 entries.
  ExifBuilder b(true);
  for (int i = 0; i < 300; ++i) b.RawEntry(zelt::kTagExifIfdPointer, 4, 1, 8);
  Reader r;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.Take(b.Build()));
  auto spent = std::chrono::steady_clock::now() - start;
  // The depth limit alone would still allow 300^5 visits, so the number of entries parsed is
  // capped for the block as a whole.
  EXPECT_LE(r.p.entriesParsed, zelt::kMaxEntriesPerBlock);
  EXPECT_LT(spent, std::chrono::seconds(5));
}

TEST(ExifReader, FailedListGrowthEmptiesTheListAndTheWalkGoesOn) {
  // IFD0 with 70 entries: the 65th needs a growth past the initial 64.
  IfdBuilder next(false);
  next.Short(0x0900, 1);
  ExifBuilder b(false);
  for (int i = 0; i < 70; ++i) b.Short(uint16_t(0x1000 + i), 1);
  b.Next(next);
  Bytes block = b.Build();
  Reader r;
  // Armed only after the Reader exists, because making its two lists allocates as well and would
  // shift the count.
  zelt::FailOneAllocationAfter(1);  // the block copy succeeds, the growth fails
  auto* copy = static_cast<uint8_t*>(zelt::Malloc(block.size()));
  std::copy(block.begin(), block.end(), copy);
  bool taken = r.p.TakeExifBlock(copy, uint32_t(block.size()));
  zelt::ResetAllocFailure();
  // Checked after the reset, since a failing ASSERT leaves the test at once and would keep the
  // failure armed for later tests. The block counts as taken although entries were lost.
  ASSERT_TRUE(taken);
  // The 64 stored entries go with the failed growth, and 0x1041 to 0x1045 are missing too: the
  // directory ends there, but its next link is followed.
  EXPECT_EQ(r.Tags(), (std::vector<uint16_t>{0x0900})) << "emptied, then the next directory's entry";
}

TEST(ExifReader, Degrees) {
  // The mirrored values as a flip then a clockwise turn: 2 none, 7 90, 4 180, 5 270.
  const int want[9] = {0, 0, 0, 180, 180, 270, 90, 90, 270};
  for (int o = 0; o <= 8; ++o) {
    ExifParser p;
    p.orientation = o;
    EXPECT_EQ(p.Degrees(), want[o]) << "orientation " << o;
  }
}
