// Writes the starting corpus of one fuzz target into a folder:
//
//   fuzz_seeds jpeg <folder> <file or folder>...   JPEGs, each cut after its start of scan
//   fuzz_seeds gif <folder> <file or folder>...    GIFs, each cut to 64 KiB
//   fuzz_seeds rebuild <folder> <file or folder>...  the EXIF block of each JPEG
//   fuzz_seeds extensions <folder>
//   fuzz_seeds heif <folder> <file or folder>...   HEIF and AVIF files, each cut to 128 KiB
//   fuzz_seeds repair <folder>                     moves in place and power losses in them
//
// Besides the files given, each target gets a few inputs made with the fixture builder
// (tests/fixtures/Builder.h) for what real files rarely show. Only the header of a JPEG
// matters to the library, so its compressed data is left out: the fuzzer then spends
// its time on the segments, not on copying scan data. Files are named by target and
// source, so that a rerun overwrites rather than duplicates.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FileWalk.h"

#include "fixtures/BoxBuilder.h"
#include "fixtures/Builder.h"

using fixtures::Bytes;
using fixtures::ExifBuilder;
using fixtures::GifBuilder;
using fixtures::ByteWriter;
using fixtures::HeifBuilder;
using fixtures::JpegBuilder;
using fixtures::PngBuilder;
using fixtures::WebpBuilder;

namespace {

bool ReadFile(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}


std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasSuffix(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  std::string tail = s.substr(s.size() - n);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return char(c | 0x20); });
  return tail == suffix;
}

// A segment walk (ITU-T T.81 B.1.1) that reports the end of the SOS segment's header
// and the first EXIF APP1 payload; independent of the library's, and lenient.
struct Header {
  size_t end = 0;  // 0: no start of scan found
  size_t exifAt = 0, exifLength = 0;
};

Header Walk(const Bytes& b) {
  Header h;
  size_t pos = 2;
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return h;
  for (int segments = 0; segments < 100 && pos + 4 <= b.size(); ++segments) {
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos + 3 > b.size()) break;
    uint8_t code = b[pos];
    size_t length = size_t(b[pos + 1]) << 8 | b[pos + 2];
    size_t payload = pos + 3;
    if (length < 2) break;
    if (code == 0xE1 && h.exifAt == 0 && payload + 6 <= b.size() &&
        std::memcmp(&b[payload], "Exif\0\0", 6) == 0) {
      h.exifAt = payload;
      h.exifLength = std::min(length - 2, b.size() - payload);
    }
    if (code == 0xDA) {
      h.end = std::min(b.size(), payload + length - 2);
      return h;
    }
    pos = payload + length - 2;
  }
  return h;
}

// A few bytes of scan data stay behind the header, so that the file has a tail the
// rotation must move intact.
Bytes CutJpeg(const Bytes& b) {
  Header h = Walk(b);
  size_t keep = h.end != 0 ? std::min(b.size(), h.end + 64) : std::min(b.size(), size_t(1) << 17);
  return Bytes(b.begin(), b.begin() + long(keep));
}

std::vector<std::pair<std::string, Bytes>> BuiltJpegs() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (bool mm : {false, true}) {
    std::string order = mm ? "mm" : "ii";
    // Orientation in IFD0: the in-place road.
    out.push_back({"builder-orientation-" + order + ".jpg",
                   JpegBuilder().Soi().App1(ExifBuilder(mm).Short(0x0112, 6).Ascii(0x010F, "Maker").Build())
                       .Sof0(640, 480).Sos().Eoi().Build()});
    // No orientation, a thumbnail in IFD1, a GPS directory and an Exif sub-directory:
    // the rebuild road with everything it carries.
    ExifBuilder gps(mm);
    gps.Rationals(2, {{52, 1}, {31, 1}, {1234, 100}}).Ascii(1, "N");
    ExifBuilder sub(mm);
    sub.Rationals(0x829A, {{1, 125}}).Short(0x8827, 200);
    ExifBuilder ifd1(mm);
    ifd1.Short(0x0103, 6).Thumbnail(JpegBuilder().Soi().Sof0(8, 8).Sos().Eoi().Build());
    ExifBuilder ifd0(mm);
    ifd0.Ascii(0x010F, "Maker").SubIfd(0x8769, sub).SubIfd(0x8825, gps).Next(ifd1);
    out.push_back({"builder-rebuild-" + order + ".jpg",
                   JpegBuilder().Soi().App0Jfif().App1(ifd0.Build()).Sof0(100, 50).Sos().Eoi().Build()});
    // Orientation only in the Exif sub-directory, after IFD0's own entries.
    ExifBuilder deep(mm);
    deep.Short(0x0112, 3);
    out.push_back({"builder-sub-orientation-" + order + ".jpg",
                   JpegBuilder().Soi().App1(ExifBuilder(mm).Long(0x0100, 1).SubIfd(0x8769, deep).Build())
                       .Sof0(1, 1).Sos().Eoi().Build()});
  }
  // No EXIF block: a segment is inserted after the SOI.
  out.push_back({"builder-no-exif.jpg", JpegBuilder().Soi().App0Jfif().Sof0(3, 2).Sos().Eoi().Build()});
  // Fill bytes before the EXIF marker, and a second EXIF block that must stay unread.
  Bytes exif = ExifBuilder(false).Short(0x0112, 8).Build();
  out.push_back({"builder-fill-two-exif.jpg", JpegBuilder().Soi().Raw({0xFF, 0xFF}).App1(exif)
                                                  .App1(ExifBuilder(true).Short(0x0112, 3).Build())
                                                  .Sof0(2, 2).Sos().Eoi().Build()});
  return out;
}

// WebP and PNG files in the chunk orders writers use, with the EXIF in both byte orders.
Bytes Tiff(bool mm, uint32_t orientation) {
  ExifBuilder gps(mm);
  gps.Ascii(1, "N").Rationals(2, {{45, 1}, {30, 1}, {0, 1}});
  ExifBuilder ifd1(mm);
  ifd1.Thumbnail({0xFF, 0xD8, 0xFF, 0xD9});
  ExifBuilder ifd0(mm);
  ifd0.Short(0x0112, orientation).Ascii(0x010F, "Maker").SubIfd(0x8825, gps).Next(ifd1);
  return ifd0.BuildTiff();
}

std::vector<std::pair<std::string, Bytes>> BuiltWebps() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (bool mm : {false, true}) {
    std::string order = mm ? "mm" : "ii";
    out.push_back({"builder-still-" + order + ".webp", WebpBuilder().Vp8x(0x28, 64, 48).Chunk("ICCP", Bytes(33, 1))
                                                         .Vp8(64, 48).Chunk("EXIF", Tiff(mm, 6)).Build()});
    Bytes prefixed = ByteWriter().Raw(std::string("Exif", 4)).U8(0).U8(0).Raw(Tiff(mm, 8)).Build();
    out.push_back({"builder-anim-" + order + ".webp",
                   WebpBuilder().Vp8x(0x0A, 30, 20).Chunk("ANIM", Bytes(6, 0))
                       .Chunk("ANMF", WebpBuilder().Vp8(30, 20).Build()).Chunk("ANMF", WebpBuilder().Vp8l(3, 2).Build())
                       .Chunk("EXIF", prefixed).Build()});
  }
  out.push_back({"builder-lossless.webp", WebpBuilder().Vp8l(300, 200).Build()});
  return out;
}

std::vector<std::pair<std::string, Bytes>> BuiltPngs() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (bool mm : {false, true}) {
    std::string order = mm ? "mm" : "ii";
    out.push_back({"builder-exif-first-" + order + ".png",
                   PngBuilder().Ihdr(64, 48).Chunk("eXIf", Tiff(mm, 6)).Idat(40).Iend().Build()});
    out.push_back({"builder-exif-last-" + order + ".png",
                   PngBuilder().Ihdr(64, 48).Idat(40).Idat(40).Chunk("eXIf", Tiff(mm, 3)).Iend().Build()});
    // The older hex form in a tEXt chunk: "Exif\0\0" and the block as hex digits.
    Bytes tiff = Tiff(mm, 8);
    std::string text = std::string("Raw profile type exif", 22) + "\nexif\n      " + std::to_string(tiff.size() + 6) +
                       "\n457869660000";
    for (size_t i = 0; i < tiff.size(); ++i) {
      static const char kHex[] = "0123456789abcdef";
      text += kHex[tiff[i] >> 4];
      text += kHex[tiff[i] & 15];
      if (i % 36 == 32) text += '\n';
    }
    out.push_back({"builder-raw-profile-" + order + ".png",
                   PngBuilder().Ihdr(64, 48).Chunk("tEXt", Bytes(text.begin(), text.end())).Idat(40).Iend().Build()});
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> BuiltGifs() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.push_back({"builder-animation.gif", GifBuilder().Header(2, 2).Application().Gce(10, 2).Image()
                                              .Gce(20, 1).Image().Comment("c").Gce(5, 3).Image()
                                              .Trailer().Build()});
  out.push_back({"builder-plain-text.gif",
                 GifBuilder().Header(2, 2, -1).Gce(7, 0).PlainText().Gce(1, 1).Gce(2, 2).Image(Bytes(300, 1), 2)
                     .Trailer().Build()});
  out.push_back({"builder-gce-only.gif", GifBuilder().Header(1, 1, -1, "87a").Gce(65535, 7).Trailer().Build()});
  out.push_back({"builder-unknown-label.gif",
                 GifBuilder().Header(1, 1).Gce(3, 0).Image().Extension(0x02, {1, 2}).Gce(4, 0).Image().Build()});
  return out;
}

// The layouts of the HEIF tests, for what the corpus lacks: EXIF in both byte orders and
// with both TIFF offsets, in mdat and in idat, cut into extents; a grid; irot with imir;
// mdat first and running to the end; a 64-bit meta size; two Exif items.
std::vector<std::pair<std::string, Bytes>> BuiltHeifs() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (bool mm : {false, true}) {
    std::string order = mm ? "mm" : "ii";
    ExifBuilder gps(mm);
    gps.Ascii(1, "N").Rationals(2, {{52, 1}, {31, 1}, {1234, 100}});
    ExifBuilder ifd1(mm);
    ifd1.Short(0x0103, 6).Thumbnail(JpegBuilder().Soi().Sof0(8, 8).Sos().Eoi().Build());
    ExifBuilder ifd0(mm);
    ifd0.Ascii(0x010F, "Maker").Short(0x0112, 6).SubIfd(0x8825, gps).Next(ifd1);
    Bytes tiff = ifd0.BuildTiff();
    out.push_back({"builder-exif-" + order + ".heic",
                   HeifBuilder().Item(1, "hvc1").Primary(1).Ispe(1, 640, 480).Irot(1, 3).Item(2, "Exif")
                       .Ref("cdsc", 2, {1}).Data(1, Bytes(16, 0)).Data(2, fixtures::ExifItemData(tiff, 6))
                       .Build()});
    out.push_back({"builder-idat-extents-" + order + ".avif",
                   HeifBuilder().Brands("avif", {"mif1", "avif", "miaf"}).Item(1, "av01").Primary(1)
                       .Ispe(1, 33, 17).Imir(1, 0).Irot(1, 1).Item(2, "Exif")
                       .Data(2, fixtures::ExifItemData(tiff, 0), 1, {3, 20}).Iloc(2, 8, 4, 4, 4).Build()});
  }
  HeifBuilder grid;
  grid.Primary(100, 1).Item(100, "grid").Ispe(100, 1024, 512).Item(1, "hvc1", true).Item(2, "hvc1", true)
      .Ispe(1, 512, 512).Ispe(2, 512, 512).Ref("dimg", 100, {1, 2}).Data(100, Bytes{0, 0, 0, 1, 4, 0, 2, 0}, 1)
      .Data(1, Bytes(32, 1)).Data(2, Bytes(32, 2)).IpmaWide(true).MdatFirst(true).LastBoxSizeToEnd();
  out.push_back({"builder-grid.heic", grid.Build()});
  HeifBuilder large;
  large.Item(5, "hvc1").Primary(5).Ispe(5, 8, 8).Item(6, "Exif").Item(7, "Exif").Ref("cdsc", 7, {5})
      .Data(6, fixtures::ExifItemData(ExifBuilder(true).Ascii(0x010F, "A").BuildTiff(), 6))
      .Data(7, fixtures::ExifItemData(ExifBuilder(false).Ascii(0x010F, "B").BuildTiff(), 6)).MetaLargeSize()
      .Iloc(0, 8, 8, 8);
  out.push_back({"builder-large-meta.heic", large.Build()});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s jpeg|gif|rebuild|extensions|webp|png|heif|repair <folder> [file or folder]...\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1], dir = argv[2];
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::perror(dir.c_str());
    return 1;
  }
  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) fuzz::CollectFiles(argv[i], &files);
  std::vector<std::pair<std::string, Bytes>> seeds;
  Bytes bytes;
  for (const std::string& file : files) {
    if (!ReadFile(file, &bytes)) continue;
    std::string name = BaseName(file);
    if (kind == "jpeg" && (HasSuffix(name, ".jpg") || HasSuffix(name, ".jpeg"))) {
      seeds.push_back({name, CutJpeg(bytes)});
    } else if ((kind == "webp" && HasSuffix(name, ".webp")) || (kind == "png" && HasSuffix(name, ".png"))) {
      // The walk reads chunk headers only: the first 64 KiB hold the chunks of most, and
      // the fuzzer spends its time on them rather than on copying picture data.
      bytes.resize(std::min(bytes.size(), size_t(1) << 16));
      seeds.push_back({name, bytes});
    } else if (kind == "gif" && HasSuffix(name, ".gif")) {
      bytes.resize(std::min(bytes.size(), size_t(1) << 16));
      seeds.push_back({name, bytes});
    } else if (kind == "heif" && (HasSuffix(name, ".heic") || HasSuffix(name, ".heif") ||
                                  HasSuffix(name, ".avif") || HasSuffix(name, ".avifs"))) {
      // The header sits in the first few KiB of most; the cut keeps the Exif items that
      // come before the image data.
      bytes.resize(std::min(bytes.size(), size_t(1) << 17));
      seeds.push_back({name, bytes});
    } else if (kind == "rebuild" && (HasSuffix(name, ".jpg") || HasSuffix(name, ".jpeg"))) {
      Header h = Walk(bytes);
      if (h.exifAt == 0) continue;
      // Control byte 0x28: the reader's lists, orientation 6.
      Bytes seed{0x28};
      seed.insert(seed.end(), bytes.begin() + long(h.exifAt), bytes.begin() + long(h.exifAt + h.exifLength));
      seeds.push_back({name + ".exif", seed});
    }
  }
  if (kind == "jpeg") {
    for (auto& s : BuiltJpegs()) seeds.push_back(s);
  } else if (kind == "gif") {
    for (auto& s : BuiltGifs()) seeds.push_back(s);
  } else if (kind == "webp") {
    for (auto& s : BuiltWebps()) seeds.push_back(s);
  } else if (kind == "png") {
    for (auto& s : BuiltPngs()) seeds.push_back(s);
  } else if (kind == "heif") {
    for (auto& s : BuiltHeifs()) seeds.push_back(s);
  } else if (kind == "rebuild") {
    for (auto& s : BuiltJpegs()) {
      Header h = Walk(s.second);
      if (h.exifAt == 0) continue;
      Bytes seed{0x10};
      seed.insert(seed.end(), s.second.begin() + long(h.exifAt), s.second.begin() + long(h.exifAt + h.exifLength));
      seeds.push_back({s.first + ".exif", seed});
    }
    // Described lists: "MM", a held block of 64 bytes, two entries (a SHORT in its
    // field, a RATIONAL out of line), one GPS entry, a thumbnail of 8 bytes at 40.
    Bytes described{0x03, 0x00, 0x40};
    for (int i = 0; i < 64; ++i) described.push_back(uint8_t(i * 7));
    described.insert(described.end(), {2, 0x01, 0x00, 3, 0, 1, 0, 8, 0x82, 0x9A, 5, 0, 1, 0, 16,
                                        1, 0x00, 0x02, 2, 0, 2, 0, 30, 0, 40, 0, 8});
    seeds.push_back({"described-mm", described});
    described[0] = 0x3A;  // "II", orientation 8
    seeds.push_back({"described-ii", described});
  } else if (kind == "extensions") {
    const char* lists[] = {"", "mpo,", "mov", "MOV,", "xts,",
                           "asf,divx,flv,k3g,mov,mpo,rm,rmvb,skm,ts,webm,wmv,",
                           "mov,wmv,ts", "rmvb,webm,divx,"};
    int n = 0;
    for (const char* list : lists) {
      for (uint8_t control : {0x00, 0x09, 0x06}) {
        Bytes seed{control, 5};
        seed.insert(seed.end(), list, list + std::strlen(list));
        seeds.push_back({"list-" + std::to_string(n++), seed});
      }
    }
  } else if (kind == "repair") {
    // Each seed a move the writer makes and a power loss part-way (repair_fuzzer.cpp):
    // an insert and replacements that grow by a little, by more than a batch, and not at
    // all, with the power failing early, in the batches and at the end; some with the
    // last call torn, and one with its journal damaged; and 1.0.0's journal.
    struct Move {
      uint8_t control;
      uint16_t scan, oldPayload, growth;
    };
    const Move moves[] = {{0, 6000, 300, 12}, {1, 6000, 0, 900}, {0, 9000, 300, 3000},
                          {0, 4000, 3000, 0}, {2, 6000, 300, 12}, {6, 12000, 300, 5000}};
    int n = 0;
    for (const Move& m : moves) {
      for (uint16_t crash : {3, 9, 17, 30, 60, 200}) {
        Bytes seed{m.control};
        for (uint16_t v : {m.scan, m.oldPayload, m.growth, crash}) {
          seed.push_back(uint8_t(v >> 8));
          seed.push_back(uint8_t(v));
        }
        seed.insert(seed.end(), {0xA5, 0x5A, 0x0F, 0xF0, 0x80, 0x03});
        seeds.push_back({"move-" + std::to_string(n++), seed});
      }
    }
    Bytes damaged{0x08, 0x17, 0x70, 0x01, 0x2C, 0x00, 0x0C, 0x00, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                  0x10, 0x40, 0x01, 0x00, 0x50, 0x80};
    seeds.push_back({"move-damaged", damaged});
    // 1.0.0's move (control bit 4), killed before its first chunk, in the chunk, after the
    // tail, and after its cut; an insert and a growth by 12.
    for (uint8_t control : {uint8_t(16), uint8_t(17)}) {
      for (uint16_t crash : {4, 7, 9, 11}) {
        Bytes seed{control};
        for (uint16_t v : {uint16_t(6000), uint16_t(300), uint16_t(12), crash}) {
          seed.push_back(uint8_t(v >> 8));
          seed.push_back(uint8_t(v));
        }
        seeds.push_back({"move-1.0.0-" + std::to_string(n++), seed});
      }
    }
  } else {
    std::fprintf(stderr, "fuzz_seeds: unknown target %s\n", kind.c_str());
    return 2;
  }
  for (auto& s : seeds) {
    if (!WriteFile(dir + "/" + s.first, s.second)) {
      std::perror((dir + "/" + s.first).c_str());
      return 1;
    }
  }
  std::printf("fuzz_seeds: %zu %s seeds in %s\n", seeds.size(), kind.c_str(), dir.c_str());
  return 0;
}
