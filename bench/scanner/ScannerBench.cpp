// The listing cores against the bare loops they stand on, on folders of 1,000, 10,000
// and 100,000 entries made once, outside the timed loops, and read once before timing
// so that the directory is in the cache. Names are Figure/Contender/entries: Scan (the
// picture listing in directory order against a bare readdir loop), ScanByTime (newest
// first, against readdir + stat + sort) and ScanFolders (the folder listing against the
// bare readdir loop); each entry read is an item. Ends with a table of the ratios.
//
//   scanner_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//
// Repetitions in a random interleaving keep a drifting machine from favouring whichever
// benchmark runs first; the ratios use the medians.
// The folders go under $TMPDIR (or /tmp); that file system is what is measured.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BareLoops.h"
#include "scanner/FileType.h"
#include "scanner/Listing.h"

namespace {

class BenchFolders {
 public:
  ~BenchFolders() {
    if (!root_.empty()) nftw(root_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  // The folder of `entries` entries, made on first use; "" when it cannot be made.
  const std::string& Get(int entries) {
    auto found = made_.find(entries);
    if (found != made_.end()) return found->second;
    if (root_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      root_ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zelt-scanbench-XXXXXX";
      if (mkdtemp(&root_[0]) == nullptr) root_.clear();
    }
    std::string path = root_.empty() ? "" : root_ + "/n" + std::to_string(entries);
    if (!path.empty() && !scanbench::MakeBenchFolder(path.c_str(), entries)) path.clear();
    return made_[entries] = path;
  }

 private:
  static int Remove(const char* p, const struct stat*, int, FTW*) { return remove(p) == 0 ? 0 : 0; }
  std::string root_;
  std::map<int, std::string> made_;
};

BenchFolders s_Folders;

const int kSizes[] = {1000, 10000, 100000};  // entries per folder
constexpr int kFlags = zelt::SCAN_DIRS | zelt::SCAN_VIDEOS;
constexpr int kTimeFlags = kFlags | 0x20;  // newest first

// Every entry read counts as an item, so the table shows the time per entry.
template <class Body>
void Run(benchmark::State& state, Body body) {
  int entries = int(state.range(0));
  const std::string& folder = s_Folders.Get(entries);
  if (folder.empty()) {
    state.SkipWithError("cannot make the folder");
    return;
  }
  if (!body(folder)) {  // warms the cache and checks the body works
    state.SkipWithError("the listing failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(body(folder));
  state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

bool Readdir(const std::string& f) { return scanbench::BareReaddir(f.c_str()) > 0; }

bool ReaddirStatSort(const std::string& f) { return scanbench::BareReaddirStatSort(f.c_str()) > 0; }

bool ReaddirFstatatSort(const std::string& f) { return scanbench::BareReaddirFstatatSort(f.c_str()) > 0; }

bool Pictures(const std::string& f) {
  zelt::StringT<char> text;
  zelt::ScanPictures(f.c_str(), kFlags, &text);
  return text.length > 0;
}

bool PicturesByTime(const std::string& f) {
  zelt::StringT<char> text;
  zelt::ScanPictures(f.c_str(), kTimeFlags, &text);
  return text.length > 0;
}

bool Folders(const std::string& f) {
  zelt::StringT<char> text;
  zelt::ScanFolders(f.c_str(), 0, &text);
  return text.length > 0;
}

void Listing(benchmark::State& state, bool (*body)(const std::string&)) { Run(state, body); }

// Figure/Contender/entries (bench/README.md): the floor and our listing of each figure
// on the same folders. The folder listing gets a floor of its own, timed separately, so
// that each figure stands alone in the table.
struct Case {
  const char* name;
  bool (*body)(const std::string&);
};
const Case kCases[] = {
    {"Scan/Floor", Readdir},
    {"Scan/ZeltScanPictures", Pictures},
    {"ScanByTime/Floor", ReaddirStatSort},
    // The same floor with each status read relative to the open folder, as the listing
    // reads them; the table's ratios stay against the first floor.
    {"ScanByTime/FloorFstatat", ReaddirFstatatSort},
    {"ScanByTime/ZeltScanPicturesByTime", PicturesByTime},
    {"ScanFolders/Floor", Readdir},
    {"ScanFolders/ZeltScanFolders", Folders},
};

// The console output, then per figure and size the ratio of each listing to its floor
// (medians over the repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      // An aggregate's accumulated time over its iterations (the repetition count) is
      // the statistic per iteration; of the aggregates only the median is kept.
      double perIteration = r.real_accumulated_time / double(r.iterations);
      std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration) {
        seconds_[name].push_back(perIteration);
      } else if (r.aggregate_name == "median") {
        medians_[name] = perIteration;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %-36s %12s %12s %8s\n", "entries", "listing / floor", "listing", "floor", "ratio");
    for (int entries : kSizes) {
      std::string size = std::to_string(entries);
      for (const Case& c : kCases) {
        std::string name = c.name;
        size_t slash = name.find('/');
        std::string floor = name.substr(0, slash) + "/Floor";
        if (name == floor) continue;
        double a = Median(name + "/" + size), b = Median(floor + "/" + size);
        if (a <= 0 || b <= 0) continue;
        double n = entries;
        std::printf("%-8s %-36s %9.3f us %9.3f us %7.2fx   (per entry: %.3f / %.3f us)\n", size.c_str(), c.name,
                    a * 1e6, b * 1e6, a / b, a * 1e6 / n, b * 1e6 / n);
      }
    }
  }

 private:
  double Median(const std::string& name) {
    double reported = medians_[name];
    if (reported > 0) return reported;
    auto& v = seconds_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // The table the picture listing classifies by, with every optional extension.
  zelt::InitFileTypes("mpo,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,");
  for (const Case& c : kCases) {
    auto* b = benchmark::RegisterBenchmark(c.name, Listing, c.body)->Unit(benchmark::kMicrosecond);
    for (int entries : kSizes) b->Arg(entries);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every folder made before any timing, and written out: the write-back of 100,000 new
  // entries would otherwise fall on whichever benchmarks run in the next half minute.
  for (int entries : kSizes) s_Folders.Get(entries);
  sync();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
