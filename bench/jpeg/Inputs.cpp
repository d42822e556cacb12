#include "Inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include <zlib.h>

#include "HeaderReaders.h"

namespace zeltbench {
namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsNonEmptyFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool MakeDirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      if (!IsDir(part) && mkdir(part.c_str(), 0755) != 0 && !IsDir(part)) return false;
    }
  }
  return true;
}

bool EndsWithName(const std::string& name, std::initializer_list<const char*> suffixes) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* s : suffixes) {
    size_t n = std::strlen(s);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, s) == 0) return true;
  }
  return false;
}

bool EndsWithJpegName(const std::string& name) { return EndsWithName(name, {".jpg", ".jpeg"}); }

// The names in `dir` that do not start with a dot, sorted; none when it cannot be read.
std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Files under `dir` whose names end in one of `suffixes`, in name order, not below.
void FindNamed(const std::string& dir, std::initializer_list<const char*> suffixes, std::vector<std::string>* out) {
  for (const std::string& name : SortedNames(dir)) {
    std::string path = dir + "/" + name;
    if (EndsWithName(name, suffixes) && IsNonEmptyFile(path)) out->push_back(path);
  }
}

// JPEG files under `dir`, sub-folders included, in name order.
void FindJpegs(const std::string& dir, std::vector<std::string>* out) {
  for (const std::string& name : SortedNames(dir)) {
    std::string path = dir + "/" + name;
    if (IsDir(path)) {
      FindJpegs(path, out);
    } else if (EndsWithJpegName(name) && IsNonEmptyFile(path)) {
      out->push_back(path);
    }
  }
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Where the leading APPn and COM segments after SOI end (T.81 B.2.4.6: application data
// and comments come before the tables and the frame header). 2 when there are none,
// 0 when the bytes are not such a JPEG.
size_t EndOfLeadingAppSegments(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF &&
         ((jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) || jpeg[at + 1] == 0xFE)) {
    size_t length = (size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return 0;
    at += 2 + length;
  }
  return at;
}

// A real baseline JPEG of w x h pixels of noise (which compresses little, so the body
// is big), made by cjpeg, with the camera file's own APPn segments (its EXIF block among
// them) in place of cjpeg's JFIF segment: a camera header before a 5 to 20 MB body.
bool MakeLargeJpeg(const std::string& camera, int w, int h, int quality, const std::string& out) {
  std::vector<uint8_t> cameraBytes;
  size_t cameraAppEnd = 0;
  if (!ReadWholeFile(camera, &cameraBytes) || (cameraAppEnd = EndOfLeadingAppSegments(cameraBytes)) <= 2) {
    std::fprintf(stderr, "jpeg inputs: %s has no leading APPn segments\n", camera.c_str());
    return false;
  }
  std::string body = out + ".cjpeg";
  std::string command = "cjpeg -quality " + std::to_string(quality) + " -outfile '" + body + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) return false;
  std::fprintf(pipe, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> row(size_t(w) * 3);
  uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64: the same noise on every machine
  for (int y = 0; y < h; ++y) {
    for (uint8_t& b : row) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = uint8_t(state >> 32);
    }
    std::fwrite(row.data(), 1, row.size(), pipe);
  }
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "jpeg inputs: cjpeg failed (Debian package libjpeg-turbo-progs)\n");
    std::remove(body.c_str());
    return false;
  }
  std::vector<uint8_t> bodyBytes;
  bool read = ReadWholeFile(body, &bodyBytes);
  std::remove(body.c_str());
  size_t bodyAppEnd = read ? EndOfLeadingAppSegments(bodyBytes) : 0;
  if (bodyAppEnd == 0) return false;
  std::vector<uint8_t> result(cameraBytes.begin(), cameraBytes.begin() + long(cameraAppEnd));
  result.insert(result.end(), bodyBytes.begin() + long(bodyAppEnd), bodyBytes.end());
  return WriteWholeFile(out, result);
}

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutU32BE(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

void PngChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t n) {
  PutU32BE(out, uint32_t(n));
  size_t typeAt = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data, data + n);
  PutU32BE(out, Crc32(out->data() + typeAt, 4 + n));
}

// The TIFF part of a camera file's EXIF block, as a PNG eXIf chunk holds it.
bool CameraTiff(const std::string& camera, std::vector<uint8_t>* tiff) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(camera, &bytes)) return false;
  for (size_t at = 2; at + 10 <= bytes.size() && bytes[at] == 0xFF;) {
    size_t length = (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (bytes[at + 1] == 0xE1 && length > 8 && std::memcmp(&bytes[at + 4], "Exif\0\0", 6) == 0 &&
        at + 2 + length <= bytes.size()) {
      tiff->assign(bytes.begin() + long(at + 10), bytes.begin() + long(at + 2 + length));
      return true;
    }
    at += 2 + length;
  }
  return false;
}

// A phone screenshot as libpng writes one: 1080 x 2400 RGB, bands of flat colour with
// rows of "text" (scattered noise) and a row of thumbnails (noise in the low bits), deflated, the data cut into IDATs of 8 KiB (its
// default buffer); with the camera's EXIF block in an eXIf chunk before the image data or
// after it (where an editor that adds it last puts it), or none.
enum class ExifAt { kNone, kFirst, kLast };
bool MakeScreenshotPng(const std::vector<uint8_t>& tiff, ExifAt exifAt, const std::string& out) {
  const uint32_t w = 1080, h = 2400;
  std::vector<uint8_t> raw;
  raw.reserve(size_t(h) * (1 + 3 * w));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t band = uint8_t(40 + (y / 160) * 13);
    const bool text = (y % 48) >= 12 && (y % 48) < 36;
    const bool pictures = y >= 640 && y < 1440;  // a row of thumbnails
    for (uint32_t x = 0; x < w; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      uint8_t v = band;
      if (pictures && x % 360 >= 8) {
        v = uint8_t(band + (state >> 59));  // noise in the low bits, as photos have
      } else if (text && x >= 48 && x < w - 48 && (state >> 61) == 0) {
        v = uint8_t(state >> 32);
      }
      raw.insert(raw.end(), {v, uint8_t(v / 2 + 60), uint8_t(255 - v)});
    }
  }
  std::vector<uint8_t> z(compressBound(uLong(raw.size())));
  uLongf zLength = uLongf(z.size());
  if (compress2(z.data(), &zLength, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
  z.resize(zLength);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  PutU32BE(&ihdr, w);
  PutU32BE(&ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(&png, "IHDR", ihdr.data(), ihdr.size());
  const uint8_t srgb = 0;
  PngChunk(&png, "sRGB", &srgb, 1);
  if (exifAt == ExifAt::kFirst) PngChunk(&png, "eXIf", tiff.data(), tiff.size());
  for (size_t at = 0; at < z.size(); at += 8192) {
    PngChunk(&png, "IDAT", z.data() + at, std::min<size_t>(8192, z.size() - at));
  }
  if (exifAt == ExifAt::kLast) PngChunk(&png, "eXIf", tiff.data(), tiff.size());
  PngChunk(&png, "IEND", nullptr, 0);
  return WriteWholeFile(out, png);
}

void WriteList(const std::string& work, const InputSet& set) {
  std::ofstream list(work + "/" + set.name + ".list", std::ios::trunc);
  for (const std::string& f : set.files) list << f << '\n';
}

}  // namespace

bool MakeInputs(const std::string& work, const InputSources& sources, std::vector<InputSet>* sets) {
  if (!MakeDirs(work + "/large")) {
    std::fprintf(stderr, "jpeg inputs: cannot make %s/large\n", work.c_str());
    return false;
  }
  InputSet camera{"camera", {}};
  FindJpegs(sources.cameraDir, &camera.files);
  if (camera.files.empty()) {
    std::fprintf(stderr, "jpeg inputs: no camera files in %s\n", sources.cameraDir.c_str());
    return false;
  }

  // Sizes and qualities chosen so that the three bodies span the 5 to 20 MB of today's
  // phone photos: about 5.5, 11 and 17 MB.
  struct Large {
    int w, h, quality;
  };
  const Large kLarge[] = {{3000, 2000, 90}, {4000, 3000, 90}, {4000, 3000, 97}};
  InputSet large{"large", {}};
  for (size_t i = 0; i < camera.files.size() && i < sizeof kLarge / sizeof kLarge[0]; ++i) {
    const Large& recipe = kLarge[i];
    std::string stem = camera.files[i].substr(camera.files[i].rfind('/') + 1);
    stem = stem.substr(0, stem.rfind('.'));
    std::string path = work + "/large/" + stem + "-" + std::to_string(recipe.w) + "x" +
                       std::to_string(recipe.h) + "-q" + std::to_string(recipe.quality) + ".jpg";
    if (!IsNonEmptyFile(path) && !MakeLargeJpeg(camera.files[i], recipe.w, recipe.h, recipe.quality, path)) {
      std::fprintf(stderr, "jpeg inputs: could not make %s\n", path.c_str());
      return false;
    }
    large.files.push_back(path);
  }

  // The repository's own test photos: every JPEG there that holds an EXIF block.
  InputSet testdata{"testdata", {}};
  std::vector<std::string> found;
  FindJpegs(sources.testDataDir, &found);
  for (const std::string& f : found) {
    HeaderValues v;
    if (ReadZelt(f.c_str(), &v)) testdata.files.push_back(f);
  }

  // The corpus's camera files: those with an EXIF Make, which leaves out the tools'
  // test images and the deliberately broken files.
  InputSet corpus{"corpus", {}};
  if (IsDir(sources.corpusDir + "/jpeg")) {
    found.clear();
    FindJpegs(sources.corpusDir + "/jpeg", &found);
    for (const std::string& f : found) {
      HeaderValues v;
      if (ReadZelt(f.c_str(), &v) && !v.make.empty()) corpus.files.push_back(f);
    }
  }

  // The corpus's other containers, one set each: the files of the folder that the parser
  // opens, less those the corpus damaged on purpose (its README names them: mx-its-*
  // mutated, mx-pngsuite-x* broken, mx-bad-* damaged), on which a reader's time is that
  // of its error path rather than of the header a gallery meets.
  InputSet webp{"webp", {}}, png{"png", {}}, heif{"heif", {}}, avif{"avif", {}};
  struct Folder {
    InputSet* set;
    const char* dir;
    std::initializer_list<const char*> suffixes;
  } folders[] = {{&webp, "/webp", {".webp"}}, {&png, "/png", {".png"}},
                 {&heif, "/heif", {".heic", ".heif"}}, {&avif, "/avif", {".avif", ".avifs"}}};
  for (const Folder& f : folders) {
    found.clear();
    FindNamed(sources.corpusDir + f.dir, f.suffixes, &found);
    for (const std::string& path : found) {
      std::string name = path.substr(path.rfind('/') + 1);
      bool damaged = name.rfind("mx-its-", 0) == 0 || name.rfind("mx-pngsuite-x", 0) == 0 ||
                     name.rfind("mx-bad-", 0) == 0;
      HeaderValues v;
      if (!damaged && ReadZelt(path.c_str(), &v)) f.set->files.push_back(path);
    }
  }

  // Screenshots, the PNGs a phone's gallery holds most of, made here: the corpus's PNGs
  // are small, with one IDAT or a few.
  InputSet screenshot{"screenshot", {}};
  std::vector<uint8_t> tiff;
  if (!CameraTiff(camera.files[0], &tiff)) {
    std::fprintf(stderr, "jpeg inputs: %s has no EXIF block\n", camera.files[0].c_str());
    return false;
  }
  const struct {
    ExifAt at;
    const char* name;
  } kShots[] = {{ExifAt::kNone, "screenshot.png"}, {ExifAt::kFirst, "screenshot-exif-first.png"},
                {ExifAt::kLast, "screenshot-exif-last.png"}};
  for (const auto& shot : kShots) {
    std::string path = work + "/large/" + shot.name;
    if (!IsNonEmptyFile(path) && !MakeScreenshotPng(tiff, shot.at, path)) {
      std::fprintf(stderr, "jpeg inputs: could not make %s\n", path.c_str());
      return false;
    }
    screenshot.files.push_back(path);
  }

  sets->clear();
  for (InputSet* set : {&camera, &large, &testdata, &corpus, &webp, &png, &screenshot, &heif, &avif}) {
    if (set->files.empty()) {
      std::remove((work + "/" + set->name + ".list").c_str());  // a list left by an earlier run
      continue;
    }
    WriteList(work, *set);
    sets->push_back(*set);
  }
  return true;
}

}  // namespace zeltbench
