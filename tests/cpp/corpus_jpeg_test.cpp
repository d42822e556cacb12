// Every JPEG of the shared corpus against the values independent tools read from it
// (reference.json: exiftool, exiv2). Skips when the corpus is not beside the checkout.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "exif/ExifParser.h"
#include "fixtures/TempFile.h"

using nlohmann::json;
using zelt::ExifParser;

namespace {

const json* Reference() {
  static json ref = [] {
    std::ifstream in(std::string(ZELT_CORPUS_DIR) + "/reference.json");
    return in ? json::parse(in, nullptr, false) : json();
  }();
  return ref.is_object() ? &ref : nullptr;
}

int DegreesOf(int orientation) {
  switch (orientation) {
    case 3: return 180;
    case 6: return 90;
    case 8: return 270;
    default: return 0;
  }
}

}  // namespace

TEST(CorpusJpeg, SizeAndRotationMatchTheReference) {
  const json* ref = Reference();
  if (ref == nullptr) GTEST_SKIP() << "no corpus at " ZELT_CORPUS_DIR;
  int checked = 0;
  for (const json& rec : (*ref)["jpeg"]) {
    std::string file = rec["file"];
    SCOPED_TRACE(file);
    std::string path = std::string(ZELT_CORPUS_DIR) + "/" + file;
    ExifParser rw, ro;
    bool rwOk = rw.OpenFD(open(path.c_str(), O_RDONLY), false);
    bool roOk = ro.OpenFD(open(path.c_str(), O_RDONLY), true);
    bool reachesSos = !rec["segments_before_sos"].is_null() && rec["segment_gaps"].empty();
    bool hasExif = !rec["exif_app1"].is_null();
    // A file with no stray bytes between segments reaches SOS exactly when exiv2 saw it.
    if (rec["segment_gaps"].empty()) EXPECT_EQ(rwOk, reachesSos && rec["segments_before_sos"] <= 65);
    if (!rwOk && !roOk) continue;
    const ExifParser& p = rwOk ? rw : ro;
    ++checked;
    // exiftool reports the first frame header, the walk keeps the last one before SOS;
    // the two differ only where a file has several (none in this corpus before SOS).
    if (!rec["width"].is_null() && rec["sof_markers"].size() == 1) {
      EXPECT_EQ(p.width, rec["width"].get<int>());
      EXPECT_EQ(p.height, rec["height"].get<int>());
    }
    if (hasExif && roOk) {
      EXPECT_EQ(ro.exifFileOffset, rec["exif_app1"]["payload_offset"].get<uint32_t>());
      EXPECT_EQ(ro.motorolaOrder, rec["exif_byte_order"] == "MM");
      const json& first = rec["orientation_first"];
      if (!first.is_null() && rwOk) {
        int value = first["value"].get<int>();
        EXPECT_EQ(rw.orientation, value > 8 ? 0 : value);
        EXPECT_EQ(rw.Degrees(), DegreesOf(value));
        EXPECT_EQ(rw.orientationEntryOffset, first["entry_offset_tiff"].get<uint32_t>());
      }
      if (!rec["thumbnail_offset"].is_null()) {
        EXPECT_EQ(ro.thumbnailOffset, rec["thumbnail_offset"].get<uint32_t>());
      }
    }
  }
  EXPECT_GT(checked, 100);
}
