// Figure 1: the gallery's thumbnail pass. Open a JPEG, read its size, rotation, Make,
// Model and GPS latitude, close it: our parser against libexif and Exiv2 reading the same
// values, and against the floor of open(), one 64 KiB read() and close().
//
// Names are Jpeg/<contender>/<input set> on a warm cache and JpegCold/... with each
// file's pages dropped from the page cache (posix_fadvise DONTNEED, outside the timed
// part) before it is read. One iteration reads one file; the files of a set are taken in
// turn, so a time is the mean over the set's files.
//
//   bench_jpeg [--inputs=DIR] [--make-inputs] [Google Benchmark flags]
//
// --inputs names the work folder of the inputs (default $ZELT_BENCH_WORK, else
// bench-work/jpeg in the build folder); --make-inputs makes them, prints the set lists and stops.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HeaderReaders.h"
#include "Inputs.h"

using zeltbench::HeaderValues;
using zeltbench::InputSet;

namespace {

using Reader = bool (*)(const char*, HeaderValues*);

struct Contender {
  const char* name;
  Reader read;
};

const Contender kContenders[] = {
    {"Floor", zeltbench::ReadFloor},
    {"ZeltCpp", zeltbench::ReadZelt},
    {"libexif", zeltbench::ReadLibexif},
    {"Exiv2", zeltbench::ReadExiv2},
};

// The sets of other containers than JPEG, which libexif does not read (it takes a JPEG's
// APP1 segment or a bare EXIF block): it is left out of their rows and of their check.
bool JpegSet(const std::string& set) {
  return set != "webp" && set != "png" && set != "screenshot" && set != "heif" && set != "avif";
}

// The sets measured with a cold cache as well: cold reads are slow, so only the two that
// show the header against the body.
bool MeasuredCold(const std::string& set) { return set == "camera" || set == "large"; }

void DropFromPageCache(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The read() calls and bytes a reader costs per file, from /proc/self/io over one pass.
struct IoCost {
  double calls = -1;
  double bytes = -1;
};

bool ReadProcIo(double* calls, double* bytes) {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value;
  bool gotCalls = false, gotBytes = false;
  while (io >> key >> value) {
    if (key == "syscr:") *calls = value, gotCalls = true;
    if (key == "rchar:") *bytes = value, gotBytes = true;
  }
  return gotCalls && gotBytes;
}

IoCost MeasureIo(Reader read, const std::vector<std::string>& files) {
  IoCost cost;
  double calls0, bytes0, calls1, bytes1, calls2, bytes2;
  // Reading /proc/self/io is itself a few calls and bytes: the first two readings give
  // that cost, which the third is then corrected by.
  if (!ReadProcIo(&calls0, &bytes0) || !ReadProcIo(&calls1, &bytes1)) return cost;
  for (const std::string& f : files) {
    HeaderValues v;
    read(f.c_str(), &v);
  }
  if (!ReadProcIo(&calls2, &bytes2)) return cost;
  cost.calls = (calls2 - calls1 - (calls1 - calls0)) / double(files.size());
  cost.bytes = (bytes2 - bytes1 - (bytes1 - bytes0)) / double(files.size());
  return cost;
}

void BM_Header(benchmark::State& state, Reader read, const InputSet* set, bool cold, IoCost io) {
  const std::vector<std::string>& files = set->files;
  size_t next = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    const char* path = files[next].c_str();
    if (++next == files.size()) next = 0;
    if (cold) {
      state.PauseTiming();
      DropFromPageCache(path);
      state.ResumeTiming();
    }
    HeaderValues values;
    if (!read(path, &values)) ++failures;
    benchmark::DoNotOptimize(values);
  }
  state.counters["files"] = double(files.size());
  if (io.calls >= 0) {
    state.counters["read_calls"] = io.calls;
    state.counters["read_KiB"] = io.bytes / 1024.0;
  }
  if (failures > 0) state.counters["failed_reads"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgIterations);
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fmax(1.0, std::fabs(a)); }

// Compares what libexif and Exiv2 read with what we read, so that the figure is known to
// compare equal work. Differences are printed, not fatal: they are the libraries' readings
// of odd files, and the time each takes is its cost either way.
void CheckValues(const std::vector<InputSet>& sets) {
  for (const InputSet& set : sets) {
    int agreeExiv2 = 0, agreeLibexif = 0, shown = 0;
    for (const std::string& f : set.files) {
      HeaderValues ours, exiv2, libexif;
      bool okOurs = zeltbench::ReadZelt(f.c_str(), &ours);
      bool okExiv2 = zeltbench::ReadExiv2(f.c_str(), &exiv2);
      bool okLibexif = JpegSet(set.name) && zeltbench::ReadLibexif(f.c_str(), &libexif);
      auto same = [&](const HeaderValues& other, bool sizeToo, std::string* why) {
        if (ours.orientation != other.orientation) *why += " orientation " + std::to_string(other.orientation) + " vs ours " + std::to_string(ours.orientation);
        if (ours.make != other.make) *why += " make '" + other.make + "' vs ours '" + ours.make + "'";
        if (ours.model != other.model) *why += " model '" + other.model + "' vs ours '" + ours.model + "'";
        if (ours.hasLatitude != other.hasLatitude) {
          *why += std::string(" latitude ") + (other.hasLatitude ? "present" : "absent") + " vs ours";
        } else if (ours.hasLatitude) {
          for (int i = 0; i < 3; ++i) {
            if (!Near(ours.latitude[i], other.latitude[i])) *why += " latitude[" + std::to_string(i) + "] differs";
          }
        }
        if (sizeToo && (ours.width != other.width || ours.height != other.height)) {
          *why += " size " + std::to_string(other.width) + "x" + std::to_string(other.height) + " vs ours " +
                  std::to_string(ours.width) + "x" + std::to_string(ours.height);
        }
        return why->empty();
      };
      std::string whyExiv2, whyLibexif;
      if (!okExiv2) whyExiv2 = " no EXIF read";
      if (!okLibexif && JpegSet(set.name)) whyLibexif = " no EXIF read";
      if (okOurs && okExiv2 && same(exiv2, true, &whyExiv2)) ++agreeExiv2;
      // libexif has no frame-header reader, so its size is not compared.
      if (okOurs && okLibexif && same(libexif, false, &whyLibexif)) ++agreeLibexif;
      for (const auto& [lib, why] : {std::pair<const char*, const std::string&>{"Exiv2", whyExiv2},
                                     std::pair<const char*, const std::string&>{"libexif", whyLibexif}}) {
        if (!why.empty() && shown++ < 8) {
          std::fprintf(stderr, "jpeg check: %s: %s:%s\n", f.substr(f.rfind('/') + 1).c_str(), lib, why.c_str());
        }
      }
    }
    std::fprintf(stderr, "jpeg check: %s: %zu files; Exiv2 reads the same values on %d, libexif on %d\n",
                 set.name.c_str(), set.files.size(), agreeExiv2, agreeLibexif);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("ZELT_BENCH_WORK");
  std::string work = env != nullptr && *env != '\0' ? env : ZELT_BENCH_DEFAULT_WORK;
  bool makeOnly = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--inputs=", 0) == 0) {
      work = arg.substr(9);
    } else if (arg == "--make-inputs") {
      makeOnly = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;

  zeltbench::QuietExiv2();
  std::vector<InputSet> sets;
  zeltbench::InputSources sources{ZELT_BENCH_CAMERA_DIR, ZELT_TEST_DATA_DIR, ZELT_CORPUS_DIR};
  if (!zeltbench::MakeInputs(work, sources, &sets)) return 1;
  if (makeOnly) {
    for (const InputSet& set : sets) std::printf("%s\t%s/%s.list\t%zu files\n", set.name.c_str(), work.c_str(), set.name.c_str(), set.files.size());
    return 0;
  }
  CheckValues(sets);

  for (const InputSet& set : sets) {
    for (const Contender& c : kContenders) {
      if (c.read == zeltbench::ReadLibexif && !JpegSet(set.name)) continue;
      IoCost io = MeasureIo(c.read, set.files);
      std::string name = std::string("Jpeg/") + c.name + "/" + set.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Header, c.read, &set, false, io)->UseRealTime();
    }
  }
  for (const InputSet& set : sets) {
    if (!MeasuredCold(set.name)) continue;
    for (const Contender& c : kContenders) {
      std::string name = std::string("JpegCold/") + c.name + "/" + set.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Header, c.read, &set, true, IoCost{})->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
