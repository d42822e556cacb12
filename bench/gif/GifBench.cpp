// The GIF frame table: our walk against giflib reading the same frame timing, both by
// decoding every frame (DGifSlurp) and by its record walk that steps over the image data
// (DGifGetRecordType, DGifGetImageDesc, DGifGetCode/DGifGetCodeNext, DGifGetExtension and
// DGifExtensionToGCB, reading from memory through a read callback), and against the floor
// of touching one byte in every 256, the cost of any pass that looks at each full
// 255-byte sub-block once.
//
// Inputs are animations made with giflib's encoder before any timing: small, medium and
// large (about 20 MB). Gif/<contender>/<input> times one whole file per iteration with the
// file warm in the caches, as a byte[] just filled by the caller is. Large-cold walks a
// different copy of the large file in each iteration, out of copies that together exceed
// the last-level cache many times, so every pass starts from memory.
//
// After the runs a summary prints each contender's MB/s (10^6 bytes of file per second,
// median over repetitions) and the ratios the walk is held to.
//
// The same walk built with other prefetch distances (WalkAhead0, no prefetch, to
// WalkAhead16384) runs only when asked for, with --walk-ahead or ZELT_BENCH_GIF_WALK_AHEAD=1:
// it is the experiment behind the distance the walk uses, not a figure.
//
// --write-inputs=DIR writes the warm inputs (small, medium, large) to DIR/<input>.gif and
// runs nothing, so that the JVM side of the figure (GifJvmBench.java) times the same bytes.
//
//   bench_gif [--walk-ahead] [Google Benchmark flags, e.g. --benchmark_repetitions=5]
//   bench_gif --write-inputs=DIR
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gif/GifParser.h"

namespace zeltbench {
// The walk built with other prefetch distances (WalkVariant.cpp); the same list as in
// CMakeLists.txt.
#define ZELT_BENCH_WALK_VARIANTS X(0) X(1024) X(4096) X(16384)
#define X(ahead) int WalkAhead##ahead(const uint8_t* data, uint32_t size);
ZELT_BENCH_WALK_VARIANTS
#undef X
}  // namespace zeltbench

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------
// Inputs.

struct InputSpec {
  const char* name;
  int width, height, frames;
  int copies;        // > 1: a new copy for each iteration (cold)
  int subBlockSize;  // of the image data; encoders write 255. 0: 128 to 255, at random
};

const InputSpec kInputs[] = {
    {"small", 160, 120, 6, 1, 255},
    {"medium", 320, 240, 30, 1, 255},
    {"large", 640, 480, 58, 1, 255},
    {"large-cold", 640, 480, 58, 12, 255},
    // Image data cut into 254-byte sub-blocks, as a few encoders write it: every length
    // byte's address then depends on the byte before it.
    {"large-cold-254", 640, 480, 58, 12, 254},
    // Sub-blocks of random sizes: no length byte can be foreseen from the one before.
    {"large-cold-mixed", 640, 480, 58, 12, 0},
};

int WriteToVector(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// Frame i's Graphic Control Extension: delays and disposals vary so that a contender
// that misreads them is caught by the check in Input().
int WantDelay(int i) { return 2 + i % 7; }
int WantDisposal(int i) { return 1 + i % 3; }

// An animation of `frames` full-screen frames of 8-bit pixels: a drifting diagonal
// gradient with 4 bits of noise, which LZW packs to about 0.9 byte per pixel, close to
// what frames taken from video give.
Bytes MakeAnimation(int width, int height, int frames) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteToVector, &err);
  if (gif == nullptr) return {};
  EGifSetGifVersion(gif, true);
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  bool ok = map != nullptr && EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
  GifFreeMapObject(map);
  // NETSCAPE2.0 looping, as animations carry it.
  const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByteType loop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK &&
       EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  uint32_t seed = 0x9E3779B9u;
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int f = 0; ok && f < frames; ++f) {
    GraphicsControlBlock gcb{WantDisposal(f), false, WantDelay(f), NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        line[size_t(x)] = GifPixelType(((x + y + 3 * f) >> 1) + (seed >> 28));
      }
      ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
  }
  if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
  return ok ? out : Bytes{};
}

// The same GIF with its image data cut into sub-blocks of `size` bytes (GIF89a section
// 15), or of 128 to 255 bytes at random when `size` is 0; everything else is copied as
// it is. The input is giflib's own well-formed output.
Bytes Rechunk(const Bytes& gif, size_t size) {
  uint32_t seed = 12345;
  auto tableSize = [](uint8_t packed) { return (packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0; };
  size_t p = 13 + tableSize(gif[10]);
  Bytes out(gif.begin(), gif.begin() + long(p));
  auto chainEnd = [&](size_t q) {
    while (gif[q] != 0) q += 1 + gif[q];
    return q + 1;
  };
  while (p < gif.size() && gif[p] != 0x3B) {
    if (gif[p] == 0x21) {  // introducer, label, sub-blocks: copied
      size_t end = chainEnd(p + 2);
      out.insert(out.end(), gif.begin() + long(p), gif.begin() + long(end));
      p = end;
      continue;
    }
    size_t data = p + 10 + tableSize(gif[p + 9]) + 1;  // past descriptor, table, code size
    out.insert(out.end(), gif.begin() + long(p), gif.begin() + long(data));
    Bytes lzw;
    size_t q = data;
    for (; gif[q] != 0; q += 1 + gif[q]) lzw.insert(lzw.end(), gif.begin() + long(q + 1), gif.begin() + long(q + 1 + gif[q]));
    for (size_t i = 0, n; i < lzw.size(); i += n) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      n = std::min(size != 0 ? size : 128 + (seed >> 25), lzw.size() - i);
      out.push_back(uint8_t(n));
      out.insert(out.end(), lzw.begin() + long(i), lzw.begin() + long(i + n));
    }
    out.push_back(0);
    p = q + 1;
  }
  out.push_back(0x3B);
  return out;
}

// ---------------------------------------------------------------------------------
// Contenders. Each returns the frame table it read (first Graphic Control Extension of
// each frame, as our walk records it) or leaves it empty on failure.

struct MemoryReader {
  const uint8_t* data;
  size_t size, at;
};

int ReadFromMemory(GifFileType* gif, GifByteType* into, int n) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  size_t k = n <= 0 ? 0 : std::min(size_t(n), r->size - r->at);
  std::memcpy(into, r->data + r->at, k);
  r->at += k;
  return int(k);
}

int Entry(const GraphicsControlBlock& gcb) { return zelt::FrameEntry(uint32_t(gcb.DelayTime), uint32_t(gcb.DisposalMode)); }

int OurWalk(const uint8_t* data, size_t size, std::vector<int>* table) {
  zelt::GifParser gif;
  if (!gif.Parse(data, uint32_t(size))) return 0;
  if (table != nullptr) table->assign(gif.frames.items, gif.frames.items + gif.frames.count);
  return gif.frames.count;
}

int GiflibSlurp(const uint8_t* data, size_t size, std::vector<int>* table) {
  MemoryReader reader{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
  if (gif == nullptr) return 0;
  int frames = 0;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb;
      if (DGifSavedExtensionToGCB(gif, i, &gcb) != GIF_OK) continue;
      if (table != nullptr) table->push_back(Entry(gcb));
      ++frames;
    }
  }
  DGifCloseFile(gif, &err);
  return frames;
}

int GiflibRecords(const uint8_t* data, size_t size, std::vector<int>* table) {
  MemoryReader reader{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &err);
  if (gif == nullptr) return 0;
  int frames = 0;
  bool timed = false;  // this frame's first Graphic Control Extension was read
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  bool ok = true;
  while (ok && type != TERMINATE_RECORD_TYPE) {
    ok = DGifGetRecordType(gif, &type) == GIF_OK;
    if (!ok) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      int codeSize = 0;
      GifByteType* block = nullptr;
      ok = DGifGetImageDesc(gif) == GIF_OK && DGifGetCode(gif, &codeSize, &block) == GIF_OK;
      while (ok && block != nullptr) ok = DGifGetCodeNext(gif, &block) == GIF_OK;
      timed = false;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      ok = DGifGetExtension(gif, &code, &ext) == GIF_OK;
      if (ok && code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && !timed) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
          if (table != nullptr) table->push_back(Entry(gcb));
          ++frames;
          timed = true;
        }
      }
      while (ok && ext != nullptr) ok = DGifGetExtensionNext(gif, &ext) == GIF_OK;
    }
  }
  DGifCloseFile(gif, &err);
  return frames;
}

// One load in every 256 bytes, each independent of the last.
int Floor(const uint8_t* data, size_t size, std::vector<int>*) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; i += 256) sum += data[i];
  benchmark::DoNotOptimize(sum);
  return 1;
}

#define X(ahead) \
  int WalkAhead##ahead(const uint8_t* data, size_t size, std::vector<int>*) { \
    return zeltbench::WalkAhead##ahead(data, uint32_t(size));                 \
  }
ZELT_BENCH_WALK_VARIANTS
#undef X

using Contender = int (*)(const uint8_t*, size_t, std::vector<int>*);

struct Named {
  const char* name;
  Contender run;
};

const Named kContenders[] = {
    {"Floor", Floor},
    {"ZeltWalk", OurWalk},
    {"GiflibRecords", GiflibRecords},
    {"GiflibSlurp", GiflibSlurp},
};

const Named kWalkAhead[] = {
#define X(ahead) {"WalkAhead" #ahead, WalkAhead##ahead},
    ZELT_BENCH_WALK_VARIANTS
#undef X
};

// The contenders of this run: kContenders, and kWalkAhead when asked for.
std::vector<Named> s_Contenders;

// ---------------------------------------------------------------------------------
// Inputs, made once, checked once.

struct Input {
  std::vector<std::unique_ptr<uint8_t[]>> copies;
  size_t size = 0;
  std::string error;  // non-empty: the input could not be made or the readers disagree
};

const Input& GetInput(const InputSpec& recipe) {
  static std::map<std::string, Input> made;
  auto found = made.find(recipe.name);
  if (found != made.end()) return found->second;
  Input& in = made[recipe.name];
  // large and large-cold share one animation.
  static std::map<std::string, Bytes> encoded;
  std::string key = std::to_string(recipe.width) + "x" + std::to_string(recipe.height) + "x" + std::to_string(recipe.frames);
  if (encoded.find(key) == encoded.end()) encoded[key] = MakeAnimation(recipe.width, recipe.height, recipe.frames);
  Bytes gif = encoded[key];
  if (!gif.empty() && recipe.subBlockSize != 255) gif = Rechunk(gif, size_t(recipe.subBlockSize));
  if (gif.empty()) {
    in.error = "giflib could not encode the animation";
    return in;
  }
  in.size = gif.size();
  for (int c = 0; c < recipe.copies; ++c) {
    in.copies.emplace_back(new uint8_t[gif.size()]);
    std::memcpy(in.copies.back().get(), gif.data(), gif.size());  // faulted in here, not timed
  }
  std::vector<int> want;
  for (int f = 0; f < recipe.frames; ++f) want.push_back(zelt::FrameEntry(uint32_t(WantDelay(f)), uint32_t(WantDisposal(f))));
  for (const Named& c : s_Contenders) {
    if (c.run == Floor) continue;
    std::vector<int> have;
    int n = c.run(gif.data(), gif.size(), &have);
    if (n != recipe.frames || (!have.empty() && have != want)) {
      in.error = std::string(c.name) + " read " + std::to_string(n) + " frames, want " + std::to_string(recipe.frames);
      return in;
    }
  }
  return in;
}

void Run(benchmark::State& state, const InputSpec* recipe, Contender run) {
  const Input& in = GetInput(*recipe);
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    const uint8_t* data = in.copies[next].get();
    if (++next == in.copies.size()) next = 0;
    benchmark::DoNotOptimize(run(data, in.size, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size));
  state.counters["file_MB"] = double(in.size) / 1e6;
}

// The console output, and every repetition's time kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Every repetition when they are reported, else the median that stands for them
      // (--benchmark_report_aggregates_only).
      if (r.run_type == Run::RT_Iteration) {
        micros_[Key(r)].push_back(r.GetAdjustedRealTime());
      } else if (r.aggregate_name == "median") {
        medians_[Key(r)] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median time in microseconds of Gif/<contender>/<input>, or 0.
  double Median(const std::string& contender, const std::string& input) const {
    std::string key = "Gif/" + contender + "/" + input;
    auto it = micros_.find(key);
    if (it == micros_.end() || it->second.empty()) {
      auto m = medians_.find(key);
      return m == medians_.end() ? 0 : m->second;
    }
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }

 private:
  // Gif/<contender>/<input>, without the suffix that UseRealTime adds.
  static std::string Key(const Run& r) {
    std::string name = r.run_name.str();
    const std::string suffix = "/real_time";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
    }
    return name;
  }

  std::map<std::string, std::vector<double>> micros_;
  std::map<std::string, double> medians_;
};

void PrintSummary(const SummaryReporter& r, bool walkAhead) {
  std::printf("\nMB/s (10^6 bytes of file per second, median):\n%-15s %8s", "input", "MB");
  for (const Named& c : s_Contenders) std::printf(" %14s", c.name);
  std::printf("\n");
  for (const InputSpec& recipe : kInputs) {
    if (r.Median("ZeltWalk", recipe.name) <= 0) continue;  // filtered out
    const Input& in = GetInput(recipe);
    std::printf("%-17s %8.2f", recipe.name, double(in.size) / 1e6);
    for (const Named& c : s_Contenders) {
      double us = r.Median(c.name, recipe.name);
      if (us > 0) {
        std::printf(" %14.0f", double(in.size) / us);  // bytes per microsecond = MB/s
      } else {
        std::printf(" %14s", "-");
      }
    }
    std::printf("\n");
  }
  std::printf("\nratios of the walk (targets: >= 100x DGifSlurp, >= 2x the record walk, <= 3x the floor's time):\n");
  std::printf("%-17s %14s %14s %14s", "input", "vs Slurp", "vs Records", "time / Floor");
  std::printf(walkAhead ? " %18s\n" : "\n", "no-prefetch time");
  for (const InputSpec& recipe : kInputs) {
    double walk = r.Median("ZeltWalk", recipe.name);
    if (walk <= 0) continue;
    auto ratio = [&](const char* name) {
      double t = r.Median(name, recipe.name);
      return t > 0 ? t / walk : 0;
    };
    double floor = r.Median("Floor", recipe.name);
    std::printf("%-17s %13.0fx %13.1fx %13.2fx", recipe.name, ratio("GiflibSlurp"), ratio("GiflibRecords"),
                floor > 0 ? walk / floor : 0);
    if (walkAhead) std::printf(" %17.2fx", ratio("WalkAhead0"));
    std::printf("\n");
  }
}

}  // namespace

// Writes the inputs read warm, each checked by every contender first; false on failure.
bool WriteInputs(const std::string& dir) {
  for (const InputSpec& recipe : kInputs) {
    if (recipe.copies != 1) continue;
    const Input& in = GetInput(recipe);
    if (!in.error.empty()) {
      std::fprintf(stderr, "bench_gif: %s: %s\n", recipe.name, in.error.c_str());
      return false;
    }
    std::string path = dir + "/" + recipe.name + ".gif";
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(in.copies[0].get(), 1, in.size, f) == in.size;
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "bench_gif: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

int main(int argc, char** argv) {
  const char* env = std::getenv("ZELT_BENCH_GIF_WALK_AHEAD");
  bool walkAhead = env != nullptr && std::strcmp(env, "1") == 0;
  const char* writeInputs = nullptr;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--walk-ahead") == 0) {
      walkAhead = true;
    } else if (std::strncmp(argv[i], "--write-inputs=", 15) == 0) {
      writeInputs = argv[i] + 15;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  s_Contenders.assign(std::begin(kContenders), std::end(kContenders));
  if (writeInputs != nullptr) return WriteInputs(writeInputs) ? 0 : 1;
  // After our walk, so that each variant's row follows the walk it varies.
  if (walkAhead) s_Contenders.insert(s_Contenders.begin() + 2, std::begin(kWalkAhead), std::end(kWalkAhead));
  for (const InputSpec& recipe : kInputs) {
    for (const Named& c : s_Contenders) {
      std::string name = std::string("Gif/") + c.name + "/" + recipe.name;
      benchmark::RegisterBenchmark(name.c_str(), Run, &recipe, c.run)->Unit(benchmark::kMicrosecond)->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, walkAhead);
  benchmark::Shutdown();
  return 0;
}
