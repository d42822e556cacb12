// The HEIF/AVIF header reader: the corpus files against what independent tools read from
// them (reference-formats.json), synthetic files from the box builder for the layouts
// writers use, and damaged ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "exif/ExifParser.h"
#include "fixtures/BoxBuilder.h"
#include "fixtures/Builder.h"
#include "fixtures/TempFile.h"
#include "formats/Heif.h"

using fixtures::BoxBuilder;
using fixtures::Bytes;
using fixtures::ExifBuilder;
using fixtures::ExifItemData;
using fixtures::HeifBuilder;
using fixtures::TempFile;
using nlohmann::json;
using zelt::ExifParser;
using zelt::HeifBrand;

namespace {

constexpr uint16_t kTagMake = 0x010F, kTagModel = 0x0110, kTagDateTimeOriginal = 0x9003;

// What a caller's dispatch does: the first bytes, then the reader on the same descriptor.
bool ReadDescriptor(int fd, ExifParser& p) {
  p.fd = fd;
  uint8_t head[32];
  ssize_t n = fd >= 0 ? pread(fd, head, sizeof head, 0) : -1;
  return zelt::ReadHeifHeader(p, head, n > 0 ? size_t(n) : 0);
}
bool ReadPath(const std::string& path, ExifParser& p) { return ReadDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC), p); }
bool ReadBytes(const Bytes& bytes, ExifParser& p) {
  TempFile file(bytes);
  return ReadDescriptor(file.Open(), p);  // the descriptor outlives the name
}

// An ASCII tag as exiftool prints it: trailing NULs and spaces trimmed.
std::string Text(const ExifParser& p, uint16_t tag) {
  const zelt::ExifTag* t = p.FindTag(tag, false);
  if (t == nullptr || t->type != zelt::kTypeAscii) return "";
  std::string s(reinterpret_cast<const char*>(t->data), t->size);
  while (!s.empty() && (s.back() == 0 || s.back() == ' ')) s.pop_back();
  return s;
}

// Signed decimal degrees from a GPS coordinate and its reference letter; NAN when absent.
double Coordinate(const ExifParser& p, uint16_t tag, uint16_t refTag) {
  const zelt::ExifTag* t = p.FindTag(tag, true);
  const zelt::ExifTag* ref = p.FindTag(refTag, true);
  if (t == nullptr || t->count < 3 || (t->type != zelt::kTypeRational && t->type != zelt::kTypeSRational)) return NAN;
  double v = 0, scale = 1;
  for (int i = 0; i < 3; ++i, scale *= 60) v += p.GetRealValue(t->type, t->data + 8 * i) / scale;
  bool negative = ref != nullptr && (ref->data[0] == 'S' || ref->data[0] == 'W');
  return negative ? -v : v;
}

const json* Reference() {
  static json ref = [] {
    std::ifstream in(std::string(ZELT_CORPUS_DIR) + "/reference-formats.json");
    return in ? json::parse(in, nullptr, false) : json();
  }();
  return ref.is_object() ? &ref : nullptr;
}

std::string OrNothing(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

}  // namespace

TEST(HeifCorpus, EveryFileMatchesTheReference) {
  const json* ref = Reference();
  if (ref == nullptr) GTEST_SKIP() << "no reference-formats.json at " ZELT_CORPUS_DIR;
  int checked = 0;
  for (const json& rec : (*ref)["files"]) {
    if (rec["format"] != "heif" && rec["format"] != "avif") continue;
    std::string file = rec["file"];
    SCOPED_TRACE(file);
    std::string path = std::string(ZELT_CORPUS_DIR) + "/" + file;
    Bytes bytes = TempFile::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(zelt::SniffHeif(bytes.data(), 12), rec["format"] == "avif" ? HeifBrand::kAvif : HeifBrand::kHeic);
    ExifParser p;
    bool ok = ReadPath(path, p);
    if (!rec["intact"].get<bool>()) {
      // Damaged: a refusal, or a record as sane as any other.
      if (!ok) continue;
      EXPECT_GT(p.width, 0);
      EXPECT_GT(p.height, 0);
      EXPECT_GE(p.orientation, 1);
      EXPECT_LE(p.orientation, 8);
    } else {
      ASSERT_TRUE(ok);
    }
    ++checked;
    EXPECT_EQ(p.width, rec["width"].get<int>());
    EXPECT_EQ(p.height, rec["height"].get<int>());
    EXPECT_EQ(p.orientation, rec["view_orientation"].get<int>());
    EXPECT_EQ(p.orientationEntryOffset, 0u);
    EXPECT_EQ(p.exifFileOffset != 0, rec["exif"].get<bool>());
    EXPECT_EQ(Text(p, kTagMake), OrNothing(rec["make"]));
    EXPECT_EQ(Text(p, kTagModel), OrNothing(rec["model"]));
    EXPECT_EQ(Text(p, kTagDateTimeOriginal), OrNothing(rec["datetime_original"]));
    for (auto [tag, refTag, field] : {std::make_tuple(2, 1, "gps_latitude"), std::make_tuple(4, 3, "gps_longitude")}) {
      double have = Coordinate(p, uint16_t(tag), uint16_t(refTag));
      if (rec[field].is_null()) {
        EXPECT_TRUE(std::isnan(have)) << field << ": have " << have << ", want none";
      } else {
        EXPECT_NEAR(have, rec[field].get<double>(), 1e-9) << field;
      }
    }
    if (rec["exif"].get<bool>()) {
      // The held block's TIFF header is where the tools found the item's data, past its
      // 4-byte offset.
      const json& extent = rec["detail"]["exif_item_extents"][0];
      std::string head = rec["exif_head"];
      uint32_t skip = uint32_t(std::stoul(head.substr(0, 8), nullptr, 16));
      EXPECT_EQ(p.exifFileOffset + 6, extent[0].get<uint32_t>() + 4 + skip);
      ASSERT_NE(p.exifData, nullptr);
      EXPECT_EQ(0, std::memcmp(p.exifData + 6, &bytes[p.exifFileOffset + 6], p.exifSize - 6));
    }
    const json& thumb = rec["thumbnail"];
    EXPECT_EQ(p.thumbnailLength, thumb.is_null() ? 0u : thumb["length"].get<uint32_t>());
    if (!thumb.is_null()) {
      // exiftool's offset counts from the start of the file.
      uint32_t at = rec["thumbnail_offset"].get<uint32_t>();
      EXPECT_EQ(p.exifFileOffset + 6 + p.thumbnailOffset, at);
      ASSERT_LE(size_t(6) + p.thumbnailOffset + p.thumbnailLength, size_t(p.exifSize));
      EXPECT_TRUE(std::equal(bytes.begin() + at, bytes.begin() + at + p.thumbnailLength,
                             p.exifData + 6 + p.thumbnailOffset));
    }
  }
  EXPECT_GE(checked, 14);
}

TEST(HeifSniff, BrandsOfTheFtyp) {
  struct Case {
    const char* name;
    Bytes head;
    HeifBrand want;
  } cases[] = {
      {"heic major", BoxBuilder("ftyp").Raw("heic").U32(0).Raw("mif1").Build(), HeifBrand::kHeic},
      {"mif1 major, heic later", BoxBuilder("ftyp").Raw("mif1").U32(0).Raw("miaf").Raw("heic").Build(),
       HeifBrand::kHeic},
      {"avif among mif1", BoxBuilder("ftyp").Raw("mif1").U32(0).Raw("mif1").Raw("avif").Build(), HeifBrand::kAvif},
      {"avis sequence", BoxBuilder("ftyp").Raw("avis").U32(0).Build(), HeifBrand::kAvif},
      {"an MP4 video", BoxBuilder("ftyp").Raw("isom").U32(0x200).Raw("isom").Raw("mp41").Build(), HeifBrand::kNone},
      // The minor version is a number, not a brand.
      {"heic as minor version", BoxBuilder("ftyp").Raw("isom").Raw("heic").Raw("mp42").Build(), HeifBrand::kNone},
      // A brand list longer than the ftyp says is not read.
      {"brand past the box", BoxBuilder("ftyp").SizeField(16).Raw("isom").U32(0).Raw("mp41").Raw("heic").Build(),
       HeifBrand::kNone},
      {"64-bit ftyp size", BoxBuilder("ftyp").LargeSize().Raw("avif").U32(0).Build(), HeifBrand::kAvif},
      {"not ftyp", BoxBuilder("free").Raw("heic").U32(0).Build(), HeifBrand::kNone},
      {"JPEG", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f', 0, 0}, HeifBrand::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelt::SniffHeif(c.head.data(), c.head.size()), c.want);
    EXPECT_EQ(zelt::SniffHeif(c.head.data(), 11), HeifBrand::kNone);
  }
}

namespace {

// A 2x3 picture of distinct values, turned and mirrored as a viewer would show it.
using Picture = std::vector<std::vector<int>>;
Picture TurnCounterClockwise(const Picture& in) {
  Picture out(in[0].size(), std::vector<int>(in.size()));
  for (size_t y = 0; y < in.size(); ++y)
    for (size_t x = 0; x < in[0].size(); ++x) out[in[0].size() - 1 - x][y] = in[y][x];
  return out;
}
Picture SwapLeftRight(Picture in) {
  for (auto& row : in) std::reverse(row.begin(), row.end());
  return in;
}
Picture SwapTopBottom(Picture in) {
  std::reverse(in.begin(), in.end());
  return in;
}
// The EXIF orientations by their definitions (TIFF 6.0 Orientation: where the stored
// first row and column go when the picture is shown).
Picture ShowExif(const Picture& in, int orientation) {
  switch (orientation) {
    case 2: return SwapLeftRight(in);
    case 3: return TurnCounterClockwise(TurnCounterClockwise(in));
    case 4: return SwapTopBottom(in);
    case 5: return TurnCounterClockwise(SwapLeftRight(in));
    case 6: return TurnCounterClockwise(TurnCounterClockwise(TurnCounterClockwise(in)));
    case 7: return TurnCounterClockwise(TurnCounterClockwise(TurnCounterClockwise(SwapLeftRight(in))));
    case 8: return TurnCounterClockwise(in);
    default: return in;
  }
}

}  // namespace

// Every irot angle with no imir, each imir axis, before and after it: the file read gives
// the one EXIF orientation that shows the picture as the properties do.
TEST(HeifOrientation, IrotAndImirInEitherOrder) {
  const Picture picture{{1, 2, 3}, {4, 5, 6}};
  // The four that turn, written out: 5 mirrors across the main diagonal, 7 across the
  // other, 6 turns clockwise, 8 counter-clockwise.
  ASSERT_EQ(ShowExif(picture, 5), (Picture{{1, 4}, {2, 5}, {3, 6}}));
  ASSERT_EQ(ShowExif(picture, 7), (Picture{{6, 3}, {5, 2}, {4, 1}}));
  ASSERT_EQ(ShowExif(picture, 6), (Picture{{4, 1}, {5, 2}, {6, 3}}));
  ASSERT_EQ(ShowExif(picture, 8), (Picture{{3, 6}, {2, 5}, {1, 4}}));
  for (int angle = 0; angle < 4; ++angle) {
    for (int mirror = -1; mirror < 2; ++mirror) {
      for (bool mirrorFirst : {false, true}) {
        if (mirror < 0 && mirrorFirst) continue;
        SCOPED_TRACE("irot " + std::to_string(angle) + " imir " + std::to_string(mirror) +
                     (mirrorFirst ? " first" : ""));
        Picture shown = picture;
        HeifBuilder b;
        b.Item(1, "hvc1").Primary(1).Ispe(1, 3, 2);
        auto turn = [&] {
          b.Irot(1, uint32_t(angle) | 0xFC);  // the reserved bits set: ignored
          for (int i = 0; i < angle; ++i) shown = TurnCounterClockwise(shown);
        };
        auto flip = [&] {
          b.Imir(1, uint32_t(mirror) | 0xFE);
          shown = mirror == 0 ? SwapTopBottom(shown) : SwapLeftRight(shown);
        };
        if (mirror >= 0 && mirrorFirst) flip();
        turn();
        if (mirror >= 0 && !mirrorFirst) flip();
        ExifParser p;
        ASSERT_TRUE(ReadBytes(b.Build(), p));
        EXPECT_EQ(ShowExif(picture, p.orientation), shown) << "have orientation " << p.orientation;
      }
    }
  }
}

namespace {

// A camera's EXIF: the fields the wrapper reads, an Orientation the container overrides,
// and a thumbnail in IFD1.
Bytes CameraTiff(bool motorola) {
  ExifBuilder gps(motorola);
  gps.Ascii(1, "S").Rationals(2, {{33, 1}, {51, 1}, {3600, 100}}).Ascii(3, "E").Rationals(4, {{151, 1}, {12, 1}, {0, 1}});
  ExifBuilder sub(motorola);
  sub.Ascii(kTagDateTimeOriginal, "2024:03:01 10:20:30");
  ExifBuilder ifd1(motorola);
  ifd1.Short(0x0103, 6).Thumbnail(Bytes{0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9});
  ExifBuilder ifd0(motorola);
  ifd0.Ascii(kTagMake, "Maker").Ascii(kTagModel, "Model 7").Short(zelt::kTagOrientation, 6)
      .SubIfd(0x8769, sub).SubIfd(0x8825, gps).Next(ifd1);
  return ifd0.BuildTiff();
}

// Where `needle` first starts in `hay`; npos when nowhere.
size_t Find(const Bytes& hay, const Bytes& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : size_t(it - hay.begin());
}

void ExpectCamera(const ExifParser& p, const Bytes& file, const Bytes& tiff) {
  EXPECT_EQ(Text(p, kTagMake), "Maker");
  EXPECT_EQ(Text(p, kTagModel), "Model 7");
  EXPECT_EQ(Text(p, kTagDateTimeOriginal), "2024:03:01 10:20:30");
  EXPECT_NEAR(Coordinate(p, 2, 1), -(33 + 51 / 60.0 + 36 / 3600.0), 1e-9);
  EXPECT_NEAR(Coordinate(p, 4, 3), 151 + 12 / 60.0, 1e-9);
  EXPECT_EQ(p.thumbnailLength, 8u);
  ASSERT_NE(p.exifData, nullptr);
  EXPECT_EQ(p.exifData[6 + p.thumbnailOffset + 2], 1);
  // The container has no irot: the EXIF Orientation 6 is not applied again.
  EXPECT_EQ(p.orientation, 1);
  EXPECT_EQ(p.orientationEntryOffset, 0u);
  size_t at = Find(file, tiff);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(p.exifFileOffset, at >= 7 ? at - 6 : 1);
}

HeifBuilder Camera(const Bytes& exifItem) {
  HeifBuilder b;
  b.Item(1, "hvc1").Primary(1).Ispe(1, 640, 480).Item(2, "Exif").Ref("cdsc", 2, {1}).Data(2, exifItem);
  return b;
}

}  // namespace

TEST(HeifExif, BothByteOrdersAndBothOffsets) {
  for (bool motorola : {false, true}) {
    for (uint32_t skip : {6u, 0u, 3u}) {
      SCOPED_TRACE(std::string(motorola ? "MM" : "II") + " skip " + std::to_string(skip));
      Bytes tiff = CameraTiff(motorola);
      Bytes file = Camera(ExifItemData(tiff, skip)).Build();
      ExifParser p;
      ASSERT_TRUE(ReadBytes(file, p));
      EXPECT_EQ(p.width, 640);
      EXPECT_EQ(p.height, 480);
      EXPECT_EQ(p.motorolaOrder, motorola);
      ExpectCamera(p, file, tiff);
    }
  }
}

// An offset of 0 before a JPEG-style "Exif\0\0": the TIFF header is past it.
TEST(HeifExif, ZeroOffsetBeforeAnExifHeader) {
  Bytes tiff = CameraTiff(true);
  Bytes item = fixtures::ByteWriter().U32BE(0).Raw(std::string("Exif", 4)).U8(0).U8(0).Raw(tiff).Build();
  Bytes file = Camera(item).Build();
  ExifParser p;
  ASSERT_TRUE(ReadBytes(file, p));
  ExpectCamera(p, file, tiff);
}

// The layouts writers use: meta's children in other orders, mdat before meta, every iloc
// version and field width, a base offset, extent indices; the EXIF in one extent or cut
// into several, in mdat or in idat.
TEST(HeifLayout, OrdersVersionsAndExtents) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    bool mdatFirst;
    uint32_t version, offsetSize, lengthSize, baseSize, indexSize;
    uint32_t method;
    std::vector<size_t> cuts;
  } cases[] = {
      {"one writer's order", {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp", "idat"}, false, 1, 4, 4, 0, 0, 0, {}},
      {"another's, mdat first", {"hdlr", "dinf", "pitm", "iinf", "iref", "iprp", "iloc", "idat"}, true, 0, 4, 4, 0, 0, 0, {}},
      {"iloc before hdlr", {"iloc", "iprp", "iinf", "pitm", "hdlr", "iref"}, false, 2, 8, 8, 0, 0, 0, {}},
      {"base offset, 64-bit", {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}, true, 1, 4, 8, 8, 0, 0, {}},
      {"three extents with indices", {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}, false, 1, 4, 4, 4, 4, 0, {5, 40}},
      {"extent cut inside the offset", {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp"}, false, 2, 4, 4, 0, 8, 0, {2, 7}},
      {"idat, one extent", {"hdlr", "pitm", "iloc", "iinf", "iref", "iprp", "idat"}, false, 1, 4, 4, 0, 0, 1, {}},
      {"idat, two extents", {"hdlr", "idat", "pitm", "iloc", "iinf", "iref", "iprp"}, true, 2, 8, 4, 4, 0, 1, {30}},
  };
  for (bool motorola : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (motorola ? " MM" : " II"));
      Bytes tiff = CameraTiff(motorola);
      HeifBuilder b;
      b.Item(1, "hvc1").Item(2, "Exif").Primary(1).Ispe(1, 4032, 3024).Ref("cdsc", 2, {1})
          .Data(1, Bytes(100, 0x55)).Data(2, ExifItemData(tiff, 6), c.method, c.cuts)
          .MetaOrder(c.order).MdatFirst(c.mdatFirst)
          .Iloc(c.version, c.offsetSize, c.lengthSize, c.baseSize, c.indexSize);
      Bytes file = b.Build();
      ExifParser p;
      ASSERT_TRUE(ReadBytes(file, p));
      EXPECT_EQ(p.width, 4032);
      EXPECT_EQ(p.height, 3024);
      if (c.cuts.empty()) {
        ExpectCamera(p, file, tiff);
      } else {
        // Cut: the held block is the extents joined, placed at the first one's TIFF header.
        EXPECT_EQ(Text(p, kTagModel), "Model 7");
        EXPECT_EQ(p.exifSize, 6 + tiff.size());
        EXPECT_EQ(0, std::memcmp(p.exifData + 6, tiff.data(), tiff.size()));
      }
    }
  }
}

// The box sizes of 14496-12 4.2: 0 running to the end of the file, 1 with a 64-bit size;
// and an extent of length 0, which runs to the end of the file too.
TEST(HeifLayout, SizeToTheEndAndLargeSize) {
  struct Case {
    const char* name;
    bool mdatFirst, lastToEnd, metaLarge, extentToEnd;
  } cases[] = {
      {"mdat to the end", false, true, false, false},
      {"meta to the end", true, true, false, false},
      {"meta of 64-bit size", false, false, true, false},
      {"meta of 64-bit size to the end", true, false, true, false},
      {"extent of length 0", false, false, false, true},
      {"extent of length 0 in mdat to the end", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes tiff = CameraTiff(false);
    HeifBuilder b = Camera(ExifItemData(tiff, 6));
    b.MdatFirst(c.mdatFirst);
    if (c.lastToEnd) b.LastBoxSizeToEnd();
    if (c.metaLarge) b.MetaLargeSize();
    if (c.extentToEnd) b.LengthToEnd(2);
    Bytes file = b.Build();
    ExifParser p;
    ASSERT_TRUE(ReadBytes(file, p));
    EXPECT_EQ(p.width, 640);
    ExpectCamera(p, file, tiff);
  }
}

// Item ids past 16 bits: pitm version 1, infe version 3, ipma and iref version 1, iloc
// version 2, each with 32-bit ids; ids that agree in their low 16 bits stay apart.
TEST(HeifLayout, ThirtyTwoBitItemIds) {
  Bytes tiff = CameraTiff(true);
  HeifBuilder b;
  b.Item(0x10001, "Exif").Item(0x20001, "hvc1").Item(1, "hvc1").Primary(0x20001, 1).Ispe(1, 9, 9)
      .Ispe(0x20001, 300, 200).Irot(0x20001, 2).Ref("cdsc", 0x10001, {0x20001})
      .Data(1, Bytes(9, 0)).Data(0x10001, ExifItemData(tiff, 6)).Iloc(2, 4, 4, 4, 0).IpmaWide(true);
  Bytes file = b.Build();
  ExifParser p;
  ASSERT_TRUE(ReadBytes(file, p));
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(p.height, 200);
  EXPECT_EQ(p.orientation, 3);
  EXPECT_EQ(Text(p, kTagMake), "Maker");
}

// A phone's grid: the primary item is a grid of tiles that each have their own ispe (and
// here are not hidden); the size is the grid's, whichever item's properties come first.
TEST(HeifLayout, GridSizeIsTheGrids) {
  for (bool tilesFirst : {false, true}) {
    SCOPED_TRACE(tilesFirst ? "tiles' properties first" : "grid's properties first");
    HeifBuilder b;
    b.Brands("heic", {"mif1", "MiHE", "heic"}).Primary(49, 1);
    for (uint32_t tile = 1; tile <= 4; ++tile) b.Item(tile, "hvc1");
    b.Item(49, "grid");
    if (!tilesFirst) b.Ispe(49, 1000, 700).Irot(49, 3);
    for (uint32_t tile = 1; tile <= 4; ++tile) b.Ispe(tile, 512, 512);
    if (tilesFirst) b.Ispe(49, 1000, 700).Irot(49, 3);
    b.Ref("dimg", 49, {1, 2, 3, 4}).Data(49, Bytes{0, 0, 1, 1, 0x03, 0xE8, 0x02, 0xBC}, 1).IpmaWide(true);
    ExifParser p;
    ASSERT_TRUE(ReadBytes(b.Build(), p));
    EXPECT_EQ(p.width, 1000);
    EXPECT_EQ(p.height, 700);
    EXPECT_EQ(p.orientation, 6);
    EXPECT_EQ(p.exifFileOffset, 0u);
    EXPECT_EQ(p.FindTag(kTagMake, false), nullptr);
  }
}

// Which Exif item: the one that describes the primary item, else the first there is.
TEST(HeifExif, TheItemDescribingThePrimary) {
  Bytes other = ExifBuilder(false).Ascii(kTagMake, "Tile").BuildTiff();
  Bytes mine = ExifBuilder(true).Ascii(kTagMake, "Primary").BuildTiff();
  struct Case {
    const char* name;
    bool refToPrimary, refToOther;
    const char* want;
  } cases[] = {
      {"second describes the primary", true, true, "Primary"},
      {"none refers", false, false, "Tile"},
      {"only the first refers, to another item", false, true, "Tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeifBuilder b;
    b.Item(7, "hvc1").Item(8, "hvc1").Primary(7).Ispe(7, 10, 10).Ispe(8, 5, 5)
        .Item(20, "Exif").Item(21, "Exif").Data(20, ExifItemData(other, 6)).Data(21, ExifItemData(mine, 0));
    if (c.refToOther) b.Ref("cdsc", 20, {8});
    if (c.refToPrimary) b.Ref("cdsc", 21, {8, 7});
    ExifParser p;
    ASSERT_TRUE(ReadBytes(b.Build(), p));
    EXPECT_EQ(Text(p, kTagMake), c.want);
  }
}

// Items whose references loop (a grid made of itself, metadata describing metadata): the
// reader looks references up and follows none, so it ends as for any other file.
TEST(HeifDamaged, LoopOfItemReferences) {
  Bytes tiff = CameraTiff(true);
  HeifBuilder b;
  b.Item(1, "grid").Item(2, "grid").Item(3, "Exif").Item(4, "Exif").Primary(1).Ispe(1, 64, 64)
      .Ref("dimg", 1, {2}).Ref("dimg", 2, {1}).Ref("dimg", 1, {1}).Ref("cdsc", 4, {3}).Ref("cdsc", 3, {4, 1})
      .Data(3, ExifItemData(tiff, 6)).Data(4, ExifItemData(tiff, 6));
  ExifParser p;
  ASSERT_TRUE(ReadBytes(b.Build(), p));
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(Text(p, kTagMake), "Maker");
}

namespace {

// One good file and the file offsets of the fields the damaged cases change.
struct Good {
  Bytes file, tiff;
  Good() {
    tiff = CameraTiff(false);
    file = Camera(ExifItemData(tiff, 6)).Iloc(1, 4, 4).Build();
  }
  size_t BoxAt(const char* type) const {
    size_t at = Find(file, Bytes(type, type + 4));
    return at == std::string::npos ? at : at - 4;
  }
  Bytes With(size_t at, const Bytes& bytes) const {
    Bytes out = file;
    std::copy(bytes.begin(), bytes.end(), out.begin() + long(at));
    return out;
  }
};

Bytes U32Be(uint32_t v) { return fixtures::ByteWriter().U32BE(v).Build(); }
Bytes U16Be(uint32_t v) { return fixtures::ByteWriter().U16BE(v).Build(); }

}  // namespace

// Single fields of one good file changed. `exif` says whether the Exif item is still
// read; `ok` whether the file is read at all.
TEST(HeifDamaged, OneFieldChanged) {
  Good g;
  size_t meta = g.BoxAt("meta"), iloc = g.BoxAt("iloc"), iinf = g.BoxAt("iinf"), ipma = g.BoxAt("ipma"),
         iref = g.BoxAt("iref"), ispe = g.BoxAt("ispe"), hdlr = g.BoxAt("hdlr"), pitm = g.BoxAt("pitm");
  // iloc v1, sizes 0x44 0x00, 2 items: the Exif item (2) is the only one with data.
  size_t ilocItem = iloc + 16;
  size_t extentOffset = ilocItem + 2 + 2 + 2 + 2;
  struct Case {
    const char* name;
    Bytes file;
    bool ok, exif;
  } cases[] = {
      {"unchanged", g.file, true, true},
      {"meta's length past the end of the file", g.With(meta, U32Be(0x7FFFFFF0)), false, false},
      {"meta's length past the end, by a little", g.With(meta, U32Be(uint32_t(g.file.size() - meta + 1))), true, true},
      {"meta's length below its header", g.With(meta, U32Be(5)), false, false},
      // A child reaching past its parent ends the parent's children: iprp, after these,
      // is not reached.
      {"iloc's length past meta", g.With(iloc, U32Be(0x10000)), false, false},
      {"iinf's length past meta", g.With(iinf, U32Be(0xFFFFFFFF)), false, false},
      {"ipma's length past meta", g.With(ipma, U32Be(0x01000000)), false, false},
      {"an extent outside the file", g.With(extentOffset, U32Be(uint32_t(g.file.size()))), true, false},
      {"an extent past the end", g.With(extentOffset + 4, U32Be(0xFFFFFF00)), true, false},
      {"iinf count huge", g.With(iinf + 12, U16Be(0xFFFF)), true, true},
      {"iloc item count huge", g.With(iloc + 14, U16Be(0xFFFF)), true, true},
      {"iloc extent count huge", g.With(extentOffset - 2, U16Be(0xFFFF)), true, false},
      {"ipma entry count huge", g.With(ipma + 12, U32Be(0xFFFFFFFF)), true, true},
      {"iref reference count huge", g.With(iref + 12 + 10, U16Be(0xFFFF)), true, true},
      {"iloc offset size 3", g.With(iloc + 12, Bytes{0x34}), true, false},
      {"iloc version 3", g.With(iloc + 8, Bytes{3}), true, false},
      {"construction method 2", g.With(ilocItem + 2, U16Be(2)), true, false},
      {"data in another file", g.With(ilocItem + 4, U16Be(1)), true, false},
      {"the TIFF offset past the item", g.With(g.BoxAt("mdat") + 8, U32Be(0xFFFFFFF0)), true, false},
      {"ispe of width 0", g.With(ispe + 12, U32Be(0)), false, false},
      {"ispe past what int holds", g.With(ispe + 16, U32Be(0x80000000)), false, false},
      {"no pict handler", g.With(hdlr + 16, Bytes{'v', 'i', 'd', 'e'}), false, false},
      {"no primary item's properties", g.With(pitm + 12, U16Be(9)), false, false},
      {"pitm cut short", g.With(pitm, U32Be(13)), false, false},
      {"the TIFF header damaged", g.With(Find(g.file, g.tiff), Bytes{'X', 'X'}), true, false},
      {"no ftyp", g.With(4, Bytes{'f', 'r', 'e', 'e'}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifParser p;
    bool ok = ReadBytes(c.file, p);
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.orientation, 1);
    EXPECT_EQ(p.exifFileOffset != 0, c.exif);
    EXPECT_EQ(Text(p, kTagMake), c.exif ? "Maker" : "");
  }
}

// Every prefix of a good file: a refusal or a sane record, never a read past what is
// there (run under AddressSanitizer, this catches overruns).
TEST(HeifDamaged, EveryPrefix) {
  Good g;
  size_t exifEnd = g.file.size();
  for (size_t n = 0; n <= g.file.size(); ++n) {
    ExifParser p;
    Bytes cut(g.file.begin(), g.file.begin() + long(n));
    bool ok = ReadBytes(cut, p);
    if (!ok) continue;
    EXPECT_EQ(p.width, 640) << n;
    EXPECT_EQ(p.exifFileOffset != 0, n == exifEnd) << n;
  }
}

// The primary item's properties are looked up for at most 64 associations, each a walk
// of ipco: a list of hundreds of thousands pointing at the last of 32767 properties would
// otherwise cost billions of steps. The ispe listed after that many is not reached.
TEST(HeifDamaged, ManyAssociationsWithTheLastProperty) {
  for (int before : {63, 64, 300000}) {
    SCOPED_TRACE(before);
    HeifBuilder b;
    b.Item(1, "hvc1").Primary(1).IpmaWide(true);
    for (int i = 1; i < 32767; ++i) b.Property(2, BoxBuilder("free"));
    for (int i = 0; i < before; ++i) b.Associate(1, 32766);
    b.Ispe(1, 20, 10);  // index 32767
    ExifParser p;
    EXPECT_EQ(ReadBytes(b.Build(), p), before < 64);
  }
}

// A meta box above the bound is refused unread, whatever it holds.
TEST(HeifDamaged, MetaAboveTheBound) {
  for (size_t pad : {size_t(1000), size_t(1) << 20}) {
    SCOPED_TRACE(pad);
    HeifBuilder b = Camera(ExifItemData(CameraTiff(false), 6));
    b.Data(3, Bytes(pad, 0), 1);
    ExifParser p;
    EXPECT_EQ(ReadBytes(b.Build(), p), pad < 1000000);
  }
}

TEST(HeifDamaged, NotAFileOrNotHeif) {
  ExifParser p;
  EXPECT_FALSE(ReadDescriptor(-1, p));
  ExifParser q;
  EXPECT_FALSE(ReadBytes(ExifBuilder(false).Build(), q));
}
