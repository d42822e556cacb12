// The walk's buffered reader: every read it serves equals the file's bytes wherever the
// reads fall against its buffer, and it leaves the descriptor's position alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "exif/ExifParser.h"
#include "exif/SegmentReader.h"
#include "fixtures/Builder.h"
#include "fixtures/TempFile.h"

using fixtures::Bytes;
using fixtures::ExifBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;
using zelt::SegmentReader;

namespace {

// Bytes that differ from their neighbours and repeat only far apart, so a read from the
// wrong offset shows.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + i / 251);
  return b;
}

// Page-sized boundaries, where any buffer of ours would end: reads and segments are
// placed across each.
constexpr uint32_t kBoundaries[] = {4096, 8192, 16384, 32768};

}  // namespace

TEST(SegmentReader, ServesTheFileBytesAcrossItsBuffer) {
  const Bytes bytes = Pattern(70000);
  TempFile file(bytes);
  int fd = file.Open();
  ASSERT_GE(fd, 0);
  struct Op {
    uint32_t at, n;
  };
  std::vector<Op> ops;
  for (uint32_t edge : kBoundaries) {
    for (uint32_t before : {1u, 2u, 3u, 64u}) {
      ops.push_back({edge - before, before});       // ends at the boundary
      ops.push_back({edge - before, before + 1});   // crosses it by one byte
      ops.push_back({edge - before, 2 * edge});     // a payload longer than any buffer
    }
    ops.push_back({edge, 1});
  }
  // Then a long pseudo-random sequence: forward and backward moves, small and large reads.
  uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    uint32_t at = (state >> 8) % 72000;
    state = state * 1103515245u + 12345u;
    uint32_t n = 1 + (state >> 8) % ((i % 5 == 0) ? 40000 : 40);
    ops.push_back({at, n});
  }
  // One reader for the whole sequence, as the walk keeps one: what an earlier read left in
  // the buffer must never be served for another offset.
  SegmentReader in(fd);
  Bytes got;
  for (const Op& op : ops) {
    SCOPED_TRACE("at " + std::to_string(op.at) + " n " + std::to_string(op.n));
    in.SeekTo(op.at);
    got.assign(op.n, 0);
    bool whole = uint64_t{op.at} + op.n <= bytes.size();
    ASSERT_EQ(in.Read(got.data(), op.n), whole) << "have a read that " << (whole ? "failed" : "passed the end");
    if (!whole) continue;
    ASSERT_EQ(in.Position(), op.at + op.n);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + op.at)) << "have bytes of another offset";
  }
  close(fd);
}

TEST(SegmentReader, WalkSeesTheSameHeaderWhereverItsSegmentsFall) {
  // A small EXIF block, and one longer than any buffer (a 20,000-byte thumbnail), each put
  // after a COM segment whose length moves the APP1 and frame header across a boundary.
  const Bytes thumbnail = Pattern(20000);
  for (bool bigBlock : {false, true}) {
    ExifBuilder exif(true);
    exif.Short(zelt::kTagOrientation, 6).Ascii(0x010F, "Maker");
    if (bigBlock) exif.Thumbnail(thumbnail);
    const Bytes app1 = exif.Build();
    for (uint32_t edge : kBoundaries) {
      // The APP1 marker lands at 2 + 4 + pad: sweep it, and so the frame header after it,
      // over the boundary.
      for (uint32_t pad = edge - 40; pad <= edge; ++pad) {
        SCOPED_TRACE(std::string(bigBlock ? "big" : "small") + " block, COM payload " + std::to_string(pad));
        TempFile file(JpegBuilder().Soi().Segment(0xFE, Bytes(pad, 0x20)).App1(app1).Sof0(640, 480).Sos().Build());
        ExifParser p;
        ASSERT_TRUE(p.OpenFD(file.Open(), false));
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        EXPECT_EQ(p.orientation, 6);
        EXPECT_EQ(p.exifSize, app1.size());
        EXPECT_EQ(p.thumbnailLength, bigBlock ? thumbnail.size() : 0u);
        const zelt::ExifTag* make = p.FindTag(0x010F, false);
        ASSERT_NE(make, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(make->data), make->size), std::string("Maker", 6));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(SegmentReader, WalkLeavesTheCallersFilePositionAlone) {
  // After dup() both descriptors share one file position: a walk that moved it would move
  // the Java caller's stream under its feet.
  TempFile file(JpegBuilder().Soi().App1(ExifBuilder(false).Short(zelt::kTagOrientation, 3).Build())
                    .Sof0(5, 6).Sos().Build());
  int callers = file.Open();
  ASSERT_GE(callers, 0);
  ASSERT_EQ(lseek(callers, 7, SEEK_SET), 7);
  ExifParser p;
  ASSERT_TRUE(p.OpenFD(dup(callers), true));
  EXPECT_EQ(p.orientation, 3);
  EXPECT_EQ(lseek(callers, 0, SEEK_CUR), 7) << "have the caller's position moved by the walk";
  p.Close();
  close(callers);
}
