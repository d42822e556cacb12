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

// A mirrored orientation is a horizontal flip, then the turn of its plain partner.
int DegreesOf(int orientation) {
  switch (orientation) {
    case 3: case 4: return 180;
    case 6: case 7: return 90;
    case 8: case 5: return 270;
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
      // Each directory's first entry, as exiftool found them, where the walk found the
      // same first one (it ends a directory at an entry it refuses; exiftool goes on).
      const uint32_t firstAt = first.is_null() ? 0 : first["entry_offset_tiff"].get<uint32_t>();
      uint32_t want[2] = {0, 0};
      const uint32_t tiff = rec["tiff_header_offset"].get<uint32_t>();
      for (const json& e : rec["orientation_entries"]) {
        if (e["dir"] != "IFD0" && e["dir"] != "IFD1") continue;
        uint32_t& w = want[e["dir"] == "IFD0" ? 0 : 1];
        if (w == 0) w = e["value_file_offset"].get<uint32_t>() - 8 - tiff;
      }
      if (ro.orientationEntryOffset == firstAt) {
        EXPECT_EQ(ro.ifd0OrientationOffset, want[0]);
        EXPECT_EQ(ro.ifd1OrientationOffset, want[1]);
      }
      if (!rec["thumbnail_offset"].is_null()) {
        EXPECT_EQ(ro.thumbnailOffset, rec["thumbnail_offset"].get<uint32_t>());
      }
    }
  }
  EXPECT_GT(checked, 100);
}
