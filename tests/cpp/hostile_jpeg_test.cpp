// Truncated and bit-flipped versions of real files: every one opens cleanly or fails
// cleanly. Run under AddressSanitizer this is what catches a read past a buffer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "fixtures/Builder.h"
#include "fixtures/Corpus.h"
#include "fixtures/TempFile.h"
#include "support/Bytes.h"

using fixtures::Bytes;
using fixtures::TempFile;

namespace {

using fixtures::CorpusJpegs;

// Opens `bytes` both ways and checks what an open promises, whatever the bytes.
void OpenBothWays(const Bytes& bytes) {
  TempFile file(bytes);
  for (bool readOnly : {true, false}) {
    zelt::ExifParser p;
    bool ok = p.OpenFD(file.Open(), readOnly);
    ASSERT_GE(p.orientation, 0);
    ASSERT_LE(p.orientation, 8);
    if (p.exifData != nullptr) {
      ASSERT_TRUE(zelt::InRange(0, p.exifSize, uint32_t(bytes.size())));
      // Every listed value lies inside the held block.
      for (const auto* list : {p.tags, p.gpsTags}) {
        for (int i = 0; list != nullptr && i < list->count; ++i) {
          const zelt::ExifTag& t = list->items[i];
          ASSERT_GE(t.data, p.exifData);
          ASSERT_LE(t.data + (t.size < 4 ? 4 : t.size), p.exifData + p.exifSize);
        }
      }
      // A thumbnail offset past the block is kept, with its length cut to 0.
      if (p.thumbnailOffset != 0 && p.thumbnailLength != 0) ASSERT_LE(6ull + p.thumbnailOffset + p.thumbnailLength, p.exifSize);
    }
    if (readOnly) ASSERT_EQ(ok, p.exifFileOffset != 0);
  }
}

// How far into a file the walk can look: past its header only scan data follows.
size_t HeaderLength(const Bytes& b) {
  for (size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDA) return std::min(b.size(), i + 8);
  }
  return b.size();
}

}  // namespace

TEST(HostileJpeg, EveryPrefixOfARealHeaderFailsOrOpensCleanly) {
  auto files = CorpusJpegs();
  if (files.empty()) GTEST_SKIP() << "no corpus at " ZELT_CORPUS_DIR;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes whole = TempFile::ReadFile(path);
    size_t header = HeaderLength(whole);
    // Every prefix through the first 300 bytes, then a stride that still lands in
    // every segment of a large header.
    for (size_t n = 0; n <= header; n += n < 300 ? 1 : 61) {
      OpenBothWays(Bytes(whole.begin(), whole.begin() + long(n)));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HostileJpeg, BitFlipsInTheHeaderFailOrOpenCleanly) {
  auto files = CorpusJpegs();
  if (files.empty()) GTEST_SKIP() << "no corpus at " ZELT_CORPUS_DIR;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes whole = TempFile::ReadFile(path);
    size_t header = HeaderLength(whole);
    if (header < 4) continue;
    for (int round = 0; round < 40; ++round) {
      Bytes b(whole.begin(), whole.begin() + long(header));
      for (int k = 0; k < 1 + round % 4; ++k) b[2 + next() % (header - 2)] ^= uint8_t(1u << (next() % 8));
      OpenBothWays(b);
      if (HasFatalFailure()) return;
    }
  }
}
