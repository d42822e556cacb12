// Maker notes on the rebuild road: most cameras count the offsets inside their maker note
// from the TIFF header, so the rebuild leaves every old byte where it was and writes only
// IFD0 anew after them. Checked on synthetic blocks, through exiftool on a maker note it
// decodes, and on the corpus files that carry one.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "fixtures/Builder.h"
#include "fixtures/TagLists.h"
#include "fixtures/TempFile.h"
#include "support/Alloc.h"

using fixtures::Bytes;
using fixtures::Parsed;
using fixtures::TagValue;
using fixtures::Values;
using fixtures::ByteWriter;
using fixtures::ExifBuilder;
using fixtures::IfdBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;
using zelt::ExifTag;
namespace fs = std::filesystem;

namespace {

const ExifTag* Find(const ExifParser& p, uint16_t tag) { return p.FindTag(tag, false); }

// TIFF offset of a listed tag's value in the held block.
uint32_t OffsetOf(const ExifParser& p, uint16_t tag) {
  const ExifTag* t = Find(p, tag);
  return t == nullptr ? 0 : uint32_t(t->data - (p.exifData + 6));
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
  return b;
}

// IFD0 holding Make and the Exif pointer; the Exif directory holding the maker note and
// then `after` (an ASCII value). As the builder lays it out: IFD0 [8, 38), Make at 38
// (10 bytes), the Exif directory at 48 [48, 78), the maker note at 78 (40 bytes), `after`
// at 118. Flattened, IFD0 has 4 entries and ends at 62: the maker note's offset can stay.
Bytes TwoDirectories(bool mm, const std::string& after) {
  return ExifBuilder(mm)
      .Ascii(0x010F, "Maker 123")
      .SubIfd(zelt::kTagExifIfdPointer,
              IfdBuilder(mm).Entry(zelt::kTagMakerNote, 7, 40, Pattern(40, 0x41)).Ascii(0x9290, after))
      .Build();
}

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// exiftool's tags of one file as JSON, each named with its family-1 group ("-G1 -n").
nlohmann::json Exiftool(const std::string& path) {
  std::string out = Shell("exiftool -j -G1 -s -n " + Quoted(path) + " 2>/dev/null");
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  return j.is_array() && !j.empty() ? j[0] : nlohmann::json();
}

}  // namespace

// TIFF offsets of every listed value, in list order.
std::vector<uint32_t> Offsets(const ExifParser& p) {
  std::vector<uint32_t> out;
  for (int i = 0; i < p.tags->count; ++i) out.push_back(uint32_t(p.tags->items[i].data - (p.exifData + 6)));
  return out;
}

TEST(MakerNote, StaysWhereItWasAndSoDoesEveryOtherValue) {
  for (bool mm : {false, true}) {
    struct Case {
      const char* name;
      Bytes exif;
    } cases[] = {
        {"a value after it", TwoDirectories(mm, "nineteen characters")},
        {"a short value after it", TwoDirectories(mm, "four")},
        {"right after IFD0, where a 12-byte longer IFD0 would cover it",
         ExifBuilder(mm).Entry(zelt::kTagMakerNote, 7, 64, Pattern(64, 0x20)).Build()},
        {"a value inside its bytes",
         ExifBuilder(mm)
             .Ascii(0x010F, "Maker 123")
             .SubIfd(zelt::kTagExifIfdPointer, IfdBuilder(mm)
                                                   .Entry(zelt::kTagMakerNote, 7, 40, Pattern(40, 0x41))
                                                   .RawEntry(0x9286, 7, 12, 78 + 8))
             .Build()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mm ? ", MM" : ", II"));
      Parsed in(c.exif);
      ASSERT_TRUE(in.ok);
      ExifParser& p = in.p;
      const std::vector<TagValue> before = Values(p.tags);
      const std::vector<uint32_t> at = Offsets(p);
      p.orientation = 6;
      ASSERT_TRUE(p.RebuildExif());
      EXPECT_TRUE(Values(p.tags) == before);
      EXPECT_EQ(Offsets(p), at);
      // Every old byte stands where it stood, but the TIFF header's IFD0 offset.
      Bytes old = c.exif, now(p.exifData, p.exifData + old.size());
      std::fill(old.begin() + 10, old.begin() + 14, 0);
      std::fill(now.begin() + 10, now.begin() + 14, 0);
      EXPECT_TRUE(now == old);

      Parsed back(Bytes(p.exifData, p.exifData + p.exifSize));
      ASSERT_TRUE(back.ok);
      EXPECT_TRUE(Values(back.p.tags) == before);
      EXPECT_EQ(Offsets(back.p), at);
      EXPECT_EQ(back.p.orientation, 6);
    }
  }
}

TEST(MakerNote, RefusedOnlyWhereTheBlockWouldOutgrowAnApp1Segment) {
  // One UNDEFINED value of V bytes and a maker note of M after IFD0: held 44 + V + M;
  // rebuilt 6 + even(38 + V + M) + 6 + 3 x 12.
  struct Case {
    const char* name;
    uint32_t value, maker;
    bool rebuilt;
  } cases[] = {
      {"65484 bytes, 65526 rebuilt", 30000, 35440, true},
      {"65514 bytes, 65556 rebuilt", 30000, 35470, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exif = ExifBuilder(false)
                     .Entry(0x9286, 7, c.value, Pattern(c.value, 0x10))
                     .Entry(zelt::kTagMakerNote, 7, c.maker, Pattern(c.maker, 0x20))
                     .Build();
    Parsed in(exif);
    ASSERT_TRUE(in.ok);
    ExifParser& p = in.p;
    const uint8_t* held = p.exifData;
    const uint32_t makerAt = OffsetOf(p, zelt::kTagMakerNote);
    p.orientation = 6;
    ASSERT_EQ(p.RebuildExif(), c.rebuilt);
    if (c.rebuilt) {
      EXPECT_EQ(OffsetOf(p, zelt::kTagMakerNote), makerAt);
      continue;
    }
    EXPECT_EQ(p.exifData, held);
    EXPECT_TRUE(Bytes(p.exifData, p.exifData + p.exifSize) == exif);

    // Through the writer: false, and the file as it was.
    Bytes jpeg = JpegBuilder().Soi().App1(exif).Sof0(16, 16).Sos().Raw(Pattern(500, 3)).Eoi().Build();
    TempFile f(jpeg);
    ExifParser w;
    ASSERT_TRUE(w.OpenFD(f.Open(O_RDWR), false));
    EXPECT_FALSE(w.SetOrientation(6));
    EXPECT_TRUE(f.Read() == jpeg) << "a refused rebuild wrote to the file";
  }
}

namespace {

// A Canon maker note as the cameras write it: a directory whose long values follow it,
// at offsets counted from the TIFF header, the maker note itself lying at TIFF offset
// `base`. exiftool decodes it and warns when the offsets do not point where they should.
Bytes CanonMakerNote(bool mm, uint32_t base) {
  const std::string imageType = std::string("IMG:PowerShot JPEG") + '\0';
  const std::string firmware = std::string("Firmware Version 1.00") + '\0';
  std::string owner = "Zelt Tester";
  owner.resize(32, '\0');
  // CameraSettings: 10 SHORTs, of which exiftool names several (macro mode, quality...).
  Bytes settings = ByteWriter().U16(20, mm).U16(2, mm).U16(0, mm).U16(3, mm).U16(1, mm)
                       .U16(0, mm).U16(0, mm).U16(1, mm).U16(0, mm).U16(0, mm).Build();
  const uint32_t entries = 5;
  uint32_t at = base + 2 + 12 * entries + 4;
  ByteWriter dir, values;
  dir.U16(entries, mm);
  auto outOfLine = [&](uint16_t tag, uint16_t type, uint32_t count, const Bytes& v) {
    dir.U16(tag, mm).U16(type, mm).U32(count, mm).U32(at, mm);
    values.Raw(v);
    at += uint32_t(v.size());
  };
  outOfLine(0x0001, 3, 10, settings);
  outOfLine(0x0006, 2, uint32_t(imageType.size()), Bytes(imageType.begin(), imageType.end()));
  outOfLine(0x0007, 2, uint32_t(firmware.size()), Bytes(firmware.begin(), firmware.end()));
  outOfLine(0x0009, 2, 32, Bytes(owner.begin(), owner.end()));
  dir.U16(0x000C, mm).U16(4, mm).U32(1, mm).U32(0x12D687, mm);  // SerialNumber, in line
  dir.U32(0, mm);
  return dir.Raw(values.Build()).Build();
}

Bytes CanonExif(bool mm, const Bytes& makerNote) {
  return ExifBuilder(mm)
      .Ascii(0x010F, "Canon")
      .Ascii(0x0110, "Canon PowerShot S330")
      .Ascii(0x0132, "2002:07:13 15:58:28")
      // Before the maker note here, after every listed value in a rebuilt block: without
      // its offset kept, the maker note would move.
      .SubIfd(zelt::kTagGpsIfdPointer, IfdBuilder(mm).Ascii(0x0001, "N").Rationals(0x0002, {{52, 1}, {31, 1}, {7, 1}}))
      .SubIfd(zelt::kTagExifIfdPointer, IfdBuilder(mm)
                                            .Rationals(0x829A, {{1, 60}})
                                            .Rationals(0x829D, {{28, 10}})
                                            .Entry(zelt::kTagMakerNote, 7, uint32_t(makerNote.size()), makerNote)
                                            .Ascii(0x9003, "2002:07:13 15:58:28"))
      .Build();
}

// The tags of one exiftool group family-1 name, as exiftool reports them.
std::map<std::string, nlohmann::json> Group(const nlohmann::json& tags, const std::string& group) {
  std::map<std::string, nlohmann::json> out;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    if (it.key().rfind(group + ":", 0) == 0) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace

TEST(MakerNote, ExiftoolReadsEveryMakerNoteTagAfterARebuild) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  for (bool mm : {false, true}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    // Laid out once to learn where the maker note lands, then made for that offset.
    Bytes probe = CanonExif(mm, CanonMakerNote(mm, 0));
    Parsed first(probe);
    ASSERT_TRUE(first.ok);
    const uint32_t base = OffsetOf(first.p, zelt::kTagMakerNote);
    Bytes exif = CanonExif(mm, CanonMakerNote(mm, base));
    Bytes jpeg = JpegBuilder().Soi().App1(exif).Sof0(16, 16).Sos().Raw(Pattern(600, 5)).Eoi().Build();
    TempFile f(jpeg);
    const nlohmann::json before = Exiftool(f.path());
    const auto canonBefore = Group(before, "Canon");
    ASSERT_GE(canonBefore.size(), 5u) << before.dump();
    ASSERT_EQ(canonBefore.at("Canon:OwnerName"), "Zelt Tester");
    ASSERT_FALSE(before.contains("ExifTool:Warning")) << before["ExifTool:Warning"];

    ExifParser w;
    ASSERT_TRUE(w.OpenFD(f.Open(O_RDWR), false));
    ASSERT_EQ(w.ifd0OrientationOffset, 0u) << "the rebuild road";
    ASSERT_TRUE(w.SetOrientation(6));
    EXPECT_EQ(OffsetOf(w, zelt::kTagMakerNote), base);
    const nlohmann::json after = Exiftool(f.path());
    EXPECT_EQ(after.value("IFD0:Orientation", 0), 6);
    EXPECT_FALSE(after.contains("ExifTool:Warning")) << after["ExifTool:Warning"];
    EXPECT_TRUE(Group(after, "Canon") == canonBefore) << after.dump();
  }
}

namespace {

// exiftool's view of a file, "-a -G1 -s -n": one "group tag value" per tag, duplicates
// kept, sorted, without the file's own fields (System: size, times, name) and exiftool's
// version. Every directory keeps its group: a rebuild moves no entry from one to another.
using Lines = std::multiset<std::string>;

// The lines of every JPEG of `dir`, by file name, from one exiftool run.
std::map<std::string, Lines> ExiftoolLines(const std::string& dir) {
  std::map<std::string, Lines> out;
  Lines* lines = nullptr;
  std::istringstream text(Shell("exiftool -a -G1 -s -n -ext jpg " + Quoted(dir) + " 2>/dev/null"));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("======== ", 0) == 0) {
      lines = &out[fs::path(line.substr(9)).filename().string()];
      continue;
    }
    size_t close = line.find(']');
    size_t colon = line.find(" : ");
    if (lines == nullptr || line.empty() || line[0] != '[' || close == std::string::npos ||
        colon == std::string::npos)
      continue;
    std::string group = line.substr(1, close - 1);
    std::string tag = line.substr(close + 1, colon - close - 1);
    tag.erase(0, tag.find_first_not_of(' '));
    tag.erase(tag.find_last_not_of(' ') + 1);
    std::string value = line.substr(colon + 3);
    if (group == "System" || (group == "ExifTool" && tag == "ExifToolVersion")) continue;
    lines->insert(group + " " + tag + " = " + value);
  }
  return out;
}

std::string Difference(const Lines& a, const Lines& b) {
  std::vector<std::string> only;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
  std::string s;
  for (const std::string& line : only) s += "  " + line + "\n";
  return s;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

}  // namespace

// Every corpus file with a maker note, rotated on the rebuild road (where it has an
// Orientation entry, a copy without one is made with exiftool first): exiftool reads
// every tag the same, in the same directory, before and after, maker notes and the
// thumbnail included.
TEST(MakerNoteCorpus, RebuildKeepsEveryTagExiftoolReads) {
  fs::path corpus = fs::path(ZELT_CORPUS_DIR) / "jpeg";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zelt-mn-XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);

  // The files with a maker note that open for writing, copied; those with an
  // Orientation entry lose it in one exiftool run.
  std::vector<std::string> names;
  std::string withOrientation;
  for (const fs::path& src : files) {
    ExifParser probe;
    if (!probe.OpenFD(open(src.c_str(), O_RDONLY), false)) continue;
    const ExifTag* note = Find(probe, zelt::kTagMakerNote);
    if (note == nullptr || note->size <= 4) continue;
    names.push_back(src.filename().string());
    CopyFile(src.string(), dir + "/" + names.back());
    if (probe.orientationEntryOffset != 0) withOrientation += " " + Quoted(dir + "/" + names.back());
  }
  if (!withOrientation.empty()) {
    Shell("exiftool -q -q -overwrite_original -IFD0:Orientation= -IFD1:Orientation=" + withOrientation +
          " 2>/dev/null");
  }
  std::map<std::string, Lines> before = ExiftoolLines(dir);

  int rotated = 0;
  std::string notOnTheRoad;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string copy = dir + "/" + name;
    const Bytes original = TempFile::ReadFile(copy);
    ExifParser w;
    ASSERT_TRUE(w.OpenFD(open(copy.c_str(), O_RDWR), false));
    if (w.ifd0OrientationOffset != 0) {
      // exiftool would not write this one (it reports an error in the file).
      notOnTheRoad += " " + name;
      before.erase(name);
      continue;
    }
    const uint32_t at = OffsetOf(w, zelt::kTagMakerNote);
    const uint32_t oldEnd = w.exifFileOffset + w.diskPayloadSize;
    const uint32_t thumbnail = w.thumbnailLength;
    ASSERT_TRUE(w.SetOrientation(6));
    ++rotated;
    EXPECT_EQ(OffsetOf(w, zelt::kTagMakerNote), at);
    const Bytes after = TempFile::ReadFile(copy);
    const uint32_t newEnd = w.exifFileOffset + w.diskPayloadSize;
    EXPECT_TRUE(after.size() - newEnd == original.size() - oldEnd &&
                std::equal(original.begin() + oldEnd, original.end(), after.begin() + newEnd))
        << "the rest of the file moved as one";
    EXPECT_EQ(w.thumbnailLength, thumbnail) << "the thumbnail is always kept";
  }

  std::map<std::string, Lines> after = ExiftoolLines(dir);
  for (auto& [name, want] : before) {
    SCOPED_TRACE(name);
    Lines& got = after[name];
    auto written = got.find("IFD0 Orientation = 6");
    ASSERT_NE(written, got.end()) << "exiftool reads no Orientation 6 in IFD0";
    got.erase(written);
    EXPECT_TRUE(want == got) << "only before:\n" << Difference(want, got) << "only after:\n"
                             << Difference(got, want);
  }
  fs::remove_all(dir);
  EXPECT_GT(rotated, 20) << "corpus files with a maker note";
  if (!notOnTheRoad.empty()) RecordProperty("kept their Orientation entry", notOnTheRoad);
  RecordProperty("rotated", rotated);
}
