// What a growing list or text costs where realloc cannot grow in place. An allocator
// without mremap copies on every reallocation (Android's may be one); here a realloc of
// this program's own stands in for it: malloc, copy, free, whenever a benchmark arms it.
// Each workload runs over today's growth rule (Zelt*) and over the fixed 8 KiB step it
// replaced (FixedStep*, the same sources built again, FixedStep.h), with the copying
// realloc and with the C library's; the floor has all its room from the start and
// grows nothing. Names are Figure/Contender/Input; the notes give the reallocations
// and the bytes they copied per run.
//
//   GrowthListing: the picture listing of a folder of 100,000 and 1,000,000 entries
//                  (names in memory, so the file system's time is not in it)
//   GrowthGif:     the frame table of a GIF of 5,000,000 one-pixel frames in memory
//
// The fixed step with the copying realloc runs once on the million entries: it copies
// some 60 GB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Workloads.h"
#include "tests/fixtures/Builder.h"

extern "C" void* __libc_realloc(void* p, size_t bytes);

namespace zelt_fixedstep {
namespace growthbench {
void MakeFolder(int32_t entries);
int64_t ListFolder(bool presized);
int32_t CountFrames(const uint8_t* data, uint32_t size, bool presized, int32_t frames);
}  // namespace growthbench
}  // namespace zelt_fixedstep

namespace {

std::atomic<bool> s_Counting{false};
std::atomic<bool> s_Copying{false};
std::atomic<uint64_t> s_Reallocs{0};
std::atomic<uint64_t> s_CopiedBytes{0};

}  // namespace

// Every realloc of the process comes here: the C library's unless a benchmark armed the
// copying one, which never extends a block and always moves what it holds.
extern "C" void* realloc(void* p, size_t bytes) {
  if (s_Counting.load(std::memory_order_relaxed)) s_Reallocs.fetch_add(1, std::memory_order_relaxed);
  if (!s_Copying.load(std::memory_order_relaxed)) return __libc_realloc(p, bytes);
  if (bytes == 0) {
    free(p);
    return nullptr;
  }
  void* moved = malloc(bytes);
  if (moved == nullptr) return nullptr;
  if (p != nullptr) {
    size_t held = malloc_usable_size(p);
    size_t copied = held < bytes ? held : bytes;
    std::memcpy(moved, p, copied);
    s_CopiedBytes.fetch_add(copied, std::memory_order_relaxed);
    free(p);
  }
  return moved;
}

namespace {

enum Rule { kToday, kFixedStep, kPresized };

struct Counted {
  explicit Counted(bool copying) : copying_(copying) {
    s_Reallocs = 0;
    s_CopiedBytes = 0;
    s_Copying = copying;
    s_Counting = true;
  }
  ~Counted() { s_Copying = s_Counting = false; }
  void Report(benchmark::State& state) {
    s_Copying = s_Counting = false;
    double runs = double(state.iterations());
    // Left out when none, as a counter that is 0 in every repetition makes the JSON
    // report's coefficient of variation NaN, which no JSON reader takes.
    if (s_Reallocs > 0) state.counters["reallocs"] = double(s_Reallocs) / runs;
    // The C library's realloc may move a block too; only the copying one says how much.
    if (copying_) state.counters["copied_MB"] = double(s_CopiedBytes) / runs / 1e6;
  }
  bool copying_;
};

void Listing(benchmark::State& state, int32_t entries, Rule rule, bool copying) {
  zelt::growthbench::MakeFolder(entries);
  zelt_fixedstep::growthbench::MakeFolder(entries);
  int64_t want = zelt::growthbench::ListFolder(true);
  Counted counted(copying);
  for (auto _ : state) {
    int64_t length = rule == kFixedStep ? zelt_fixedstep::growthbench::ListFolder(false)
                                        : zelt::growthbench::ListFolder(rule == kPresized);
    if (length != want) {
      state.SkipWithError("the listing lost lines");
      break;
    }
  }
  counted.Report(state);
  state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

constexpr int32_t kGifFrames = 5000000;

const std::vector<uint8_t>& ManyFrames() {
  static const std::vector<uint8_t> bytes = [] {
    fixtures::GifBuilder gif;
    gif.Header(1, 1);
    for (int32_t i = 0; i < kGifFrames; ++i) gif.Gce(uint32_t(i % 100), 1).Image();
    return gif.Trailer().Build();
  }();
  return bytes;
}

void Frames(benchmark::State& state, Rule rule, bool copying) {
  const std::vector<uint8_t>& gif = ManyFrames();
  Counted counted(copying);
  for (auto _ : state) {
    int32_t frames = rule == kFixedStep
                         ? zelt_fixedstep::growthbench::CountFrames(gif.data(), uint32_t(gif.size()), false, 0)
                         : zelt::growthbench::CountFrames(gif.data(), uint32_t(gif.size()),
                                                          rule == kPresized, kGifFrames);
    if (frames != kGifFrames) {
      state.SkipWithError("the frame table lost frames");
      break;
    }
  }
  counted.Report(state);
  state.SetItemsProcessed(int64_t(state.iterations()) * kGifFrames);
}

struct Contender {
  const char* name;
  Rule rule;
  bool copying;
};

const Contender kContenders[] = {
    {"Floor", kPresized, false},
    {"ZeltCopyingRealloc", kToday, true},
    {"FixedStepCopyingRealloc", kFixedStep, true},
    {"ZeltRealloc", kToday, false},
    {"FixedStepRealloc", kFixedStep, false},
};

// One run for a row that takes tens of seconds a run; the others repeat as asked.
void Slow(benchmark::internal::Benchmark* b) { b->Iterations(1)->Repetitions(1); }

int Register() {
  for (const Contender& c : kContenders) {
    for (int entries : {100000, 1000000}) {
      auto* b = benchmark::RegisterBenchmark(
          (std::string("GrowthListing/") + c.name + "/" + std::to_string(entries)).c_str(),
          [c, entries](benchmark::State& s) { Listing(s, entries, c.rule, c.copying); });
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (c.rule == kFixedStep && c.copying && entries == 1000000) Slow(b);
    }
    auto* g = benchmark::RegisterBenchmark((std::string("GrowthGif/") + c.name + "/5000000frames").c_str(),
                                           [c](benchmark::State& s) { Frames(s, c.rule, c.copying); });
    g->Unit(benchmark::kMillisecond)->UseRealTime();
    if (c.rule == kFixedStep && c.copying) Slow(g);
  }
  return 0;
}

const int s_Registered = Register();

}  // namespace

BENCHMARK_MAIN();
