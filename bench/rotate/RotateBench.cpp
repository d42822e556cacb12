// Figure: rotating a 20 MB JPEG on disk, side by side in one run.
//
//   RotateGrow/<contender>/20MB: the file's EXIF block has no Orientation entry, so the
//     block is rebuilt 12 bytes longer and the whole picture behind it moves forward.
//     ZeltPath (ExifParser::OpenPath read-write, SetOrientation, Close: what jniOpen +
//     jniSetDegrees + jniClose do; it writes a new file beside the photo, flushes it and
//     renames it over) and ZeltFd (the same over a descriptor, as jniOpenFD: the rest of
//     the file moved in place, journaled and flushed in batches, which FloorFsync bounds:
//     the move writes each byte twice, once to its batch's copy), against Floor (copying the same bytes into a new file
//     with a read/write loop of 1 MiB), FloorFsync (the same copy flushed to the disk,
//     which the new file of ZeltPath must be), FloorReplace (that flushed copy renamed
//     over the photo and the folder flushed: the least a safe replacement does) and
//     FloorCp (the cp command), and exiv2 and exiftool setting Orientation 6 on the same
//     file.
//   RotateGrowCold/<contender>/20MB: the same with the file's pages evicted before each
//     iteration (posix_fadvise DONTNEED after a flush), as on a phone for a photo not
//     viewed lately. Floor is then a cold sequential copy.
//   RotateInPlace/<contender>/20MB: the block has an Orientation entry. ZeltPath and
//     ZeltFd (open, walk, the lock and the checks, one positional 12-byte write, close)
//     against Floor (open, one 12-byte pwrite, close) and exiv2 and exiftool on the same
//     file.
//
// In the growing figures every iteration starts from a fresh copy of the input, made and
// written out to the disk outside the timed part (after one rotation the block has its
// entry and the file grows no more). In RotateInPlace the iterations alternate between orientations 6 and 8 on
// one copy, so that every contender really writes (exiftool leaves a file alone that
// already holds the value). Before timing, each contender is run once and checked: our
// parser must read the new orientation back.
//
//   bench_rotate [--inputs=DIR] [Google Benchmark flags]
//
// --inputs names the folder of the inputs (default $ZELT_BENCH_WORK, else
// bench-work/rotate in the build folder); they are made there once by cjpeg.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "fixtures/Builder.h"

extern char** environ;

namespace {

using fixtures::Bytes;

std::string g_work;          // folder of the inputs and work copies
std::string g_grow, g_inPlace;  // the two inputs
std::string g_error;         // set when the inputs could not be made

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool ReadAll(const std::string& path, Bytes* out) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  out->clear();
  uint8_t buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
  close(fd);
  return n == 0;
}

bool WriteAll(const std::string& path, const Bytes& b) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = write(fd, b.data() + done, b.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  return close(fd) == 0 && done == b.size();
}

// Copies with a read/write loop through one buffer of `chunk` bytes: the floor, and
// the untimed fresh copy before each iteration.
bool CopyFile(const std::string& from, const std::string& to, size_t chunk) {
  static std::vector<uint8_t> buf;
  buf.resize(chunk);
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  ssize_t n = 0;
  while (ok && (n = read(in, buf.data(), chunk)) > 0) ok = write(out, buf.data(), size_t(n)) == n;
  ok = ok && n == 0;
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// Runs a command (no shell) and waits; true when it exited 0.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveTool(const char* name) { return Spawn({"sh", "-c", std::string("command -v ") + name}); }

// An IFD0 of the usual camera entries, with or without an Orientation.
Bytes CameraExif(bool withOrientation) {
  fixtures::ExifBuilder e(false);
  e.Ascii(0x010F, "Bench Camera Co.").Ascii(0x0110, "Model 20").Rationals(0x011A, {{72, 1}})
      .Rationals(0x011B, {{72, 1}}).Short(0x0128, 2).Ascii(0x0132, "2024:05:06 07:08:09");
  if (withOrientation) e.Short(zelt::kTagOrientation, 1);
  return e.Build();
}

// The two inputs: one picture of noise made by cjpeg (it hardly compresses, so about
// 20 MB of real scan data), with a camera EXIF block after its SOI.
bool MakeInputs() {
  std::string base = g_work + "/base.jpg";
  if (!Exists(base)) {
    const int w = 4928, h = 3460;
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    ppm.reserve(ppm.size() + size_t(w) * h * 3);
    uint32_t seed = 20240506;
    for (size_t i = 0; i < size_t(w) * h * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      ppm.push_back(uint8_t(seed >> 24));
    }
    std::string ppmPath = g_work + "/noise.ppm";
    if (!WriteAll(ppmPath, ppm)) return false;
    bool made = Spawn({"cjpeg", "-quality", "95", "-outfile", base, ppmPath});
    unlink(ppmPath.c_str());
    if (!made) return false;
  }
  Bytes jpeg;
  if (!ReadAll(base, &jpeg) || jpeg.size() < 4) return false;
  for (bool orientation : {false, true}) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    Bytes seg = fixtures::JpegBuilder().App1(CameraExif(orientation)).Build();
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    if (!WriteAll(orientation ? g_inPlace : g_grow, out)) return false;
  }
  return true;
}

// One rotation by each contender, on the file at `path`, to EXIF orientation 6 or 8.
using Rotate = bool (*)(const std::string& path, int orientation);

bool ZeltFdRotate(const std::string& path, int orientation) {
  zelt::ExifParser p;
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = p.OpenFD(fd, false) && p.SetOrientation(orientation);
  return p.Close() == 0 && ok;
}

bool ZeltPathRotate(const std::string& path, int orientation) {
  zelt::ExifParser p;
  bool ok = p.OpenPath(path.c_str(), false) && p.SetOrientation(orientation);
  return p.Close() == 0 && ok;
}

// The least an in-place write needs: open, one seek, one 12-byte write, close.
uint32_t g_entryAt = 0;  // file offset of the Orientation entry of the in-place input
bool FloorInPlace(const std::string& path, int orientation) {
  const uint8_t entry[12] = {0x12, 0x01, 0x03, 0x00, 0x01, 0, 0, 0, uint8_t(orientation), 0, 0, 0};
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool ok = pwrite(fd, entry, 12, off_t(g_entryAt)) == 12;
  return close(fd) == 0 && ok;
}

std::string g_copyTarget;
bool FloorCopy(const std::string& path, int) { return CopyFile(path, g_copyTarget, 1 << 20); }
bool FloorCopyFsync(const std::string& path, int) {
  if (!CopyFile(path, g_copyTarget, 1 << 20)) return false;
  int fd = open(g_copyTarget.c_str(), O_RDONLY);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The least a safe replacement does: the same bytes copied into a new file beside the
// photo, flushed, renamed over it, the folder flushed. Its cost beyond FloorFsync is
// mostly the old file's blocks and pages being freed once nothing holds it.
bool FloorReplace(const std::string& path, int) {
  std::string temp = path + ".floor";
  if (!CopyFile(path, temp, 1 << 20)) return false;
  int fd = open(temp.c_str(), O_RDONLY);
  bool ok = fd >= 0 && fsync(fd) == 0 && rename(temp.c_str(), path.c_str()) == 0;
  if (fd >= 0) close(fd);
  int dir = open(g_work.c_str(), O_RDONLY | O_DIRECTORY);
  ok = ok && dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  return ok;
}

// Writes the fresh copy's pages out, as a photo on disk has them, and when `cold` also
// drops them from the cache, so that the next read of it comes from the disk. (A copy
// still dirty would make every road that replaces or rewrites the file pay for throwing
// its unwritten pages away, which no photo taken a while ago has.)
bool Settle(const std::string& path, bool cold) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = fdatasync(fd) == 0 && (!cold || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0);
  close(fd);
  return ok;
}
bool CpCopy(const std::string& path, int) { return Spawn({"cp", path, g_copyTarget}); }
bool Exiv2Rotate(const std::string& path, int orientation) {
  return Spawn({"exiv2", "-M", "set Exif.Image.Orientation Short " + std::to_string(orientation), path});
}
bool ExiftoolRotate(const std::string& path, int orientation) {
  return Spawn({"exiftool", "-q", "-overwrite_original", "-n",
                "-Orientation=" + std::to_string(orientation), path});
}

// The orientation our parser reads back, or -1.
int OrientationOf(const std::string& path) {
  zelt::ExifParser p;
  return p.OpenFD(open(path.c_str(), O_RDONLY), false) ? p.orientation : -1;
}

// Runs `rotate` once on a fresh copy and checks the result: false with a reason.
bool CheckOnce(const std::string& input, Rotate rotate, bool copies, std::string* why) {
  std::string work = g_work + "/rotating.jpg";
  if (!CopyFile(input, work, 1 << 20)) return *why = "cannot copy the input", false;
  if (!rotate(work, 6)) return *why = "the rotation failed", false;
  if (copies) {
    // A replacement's copy is the file itself by now.
    const std::string& copy = rotate == FloorReplace ? work : g_copyTarget;
    if (FileSize(copy) != FileSize(input)) return *why = "the copy has another size", false;
    return true;
  }
  if (OrientationOf(work) != 6) return *why = "orientation 6 not read back", false;
  return true;
}

void Run(benchmark::State& state, const std::string* input, Rotate rotate, bool copies,
         const char* tool, bool cold = false) {
  if (!g_error.empty()) return state.SkipWithError(g_error.c_str());
  if (tool != nullptr && !HaveTool(tool)) return state.SkipWithError((std::string(tool) + " is missing").c_str());
  std::string why;
  if (!CheckOnce(*input, rotate, copies, &why)) return state.SkipWithError(why.c_str());
  std::string work = g_work + "/rotating.jpg";
  const bool fresh = input == &g_grow;
  if (!fresh && !CopyFile(*input, work, 1 << 20)) return state.SkipWithError("cannot copy the input");
  long long before = FileSize(*input);
  int orientation = 8;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      bool copied = CopyFile(*input, work, 1 << 20);
      unlink(g_copyTarget.c_str());
      copied = copied && Settle(work, cold);
      state.ResumeTiming();
      if (!copied) {
        state.SkipWithError("cannot copy the input");
        break;
      }
    }
    orientation = fresh || orientation == 8 ? 6 : 8;
    if (!rotate(work, orientation)) {
      state.SkipWithError("a rotation failed");
      break;
    }
  }
  // Only counters that are not 0: the aggregates' coefficient of variation would be
  // NaN, which is not JSON.
  state.counters["file_MB"] = double(before) / 1e6;
  long long grew = FileSize(work) - before;
  if (!copies && grew != 0) state.counters["grew_bytes"] = double(grew);
}

// Our own roads once more with the writer's reads, writes and kernel copies counted,
// untimed, so the table shows what each one does to the file.
long g_reads, g_writes, g_copies, g_readBytes, g_writeBytes, g_flushes;
ssize_t CountRead(int fd, void* b, size_t n, off_t at) {
  ssize_t r = pread(fd, b, n, at);
  ++g_reads;
  g_readBytes += r > 0 ? r : 0;
  return r;
}
ssize_t CountWrite(int fd, const void* b, size_t n, off_t at) {
  ssize_t r = pwrite(fd, b, n, at);
  ++g_writes;
  g_writeBytes += r > 0 ? r : 0;
  return r;
}
ssize_t CountCopy(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
  ssize_t r = copy_file_range(in, inAt, out, outAt, n, flags);
  ++g_copies;
  g_writeBytes += r > 0 ? r : 0;
  return r;
}
int CountFlush(int fd) {
  ++g_flushes;
  return fdatasync(fd);
}
int CountFsync(int fd) {
  ++g_flushes;
  return fsync(fd);
}
void RunZelt(benchmark::State& state, const std::string* input, Rotate rotate, bool cold) {
  Run(state, input, rotate, false, nullptr, cold);
  if (state.error_occurred()) return;
  std::string work = g_work + "/rotating.jpg";
  CopyFile(*input, work, 1 << 20);
  g_reads = g_writes = g_copies = g_readBytes = g_writeBytes = g_flushes = 0;
  zelt::FileCalls calls = {};
  calls.pread = CountRead;
  calls.pwrite = CountWrite;
  calls.copyFileRange = CountCopy;
  calls.fdatasync = CountFlush;
  calls.fsync = CountFsync;
  zelt::SetFileCallsForTest(calls);
  rotate(work, 6);
  zelt::ResetFileCallsForTest();
  state.counters["write_calls"] = double(g_writes);
  if (g_copies > 0) state.counters["kernel_copies"] = double(g_copies);
  if (g_writeBytes < (1 << 20)) {
    state.counters["written_bytes"] = double(g_writeBytes);
  } else {
    state.counters["written_MB"] = double(g_writeBytes) / 1e6;
  }
  if (g_reads > 0) state.counters["read_calls"] = double(g_reads);
  if (g_flushes > 0) state.counters["flushes"] = double(g_flushes);
}

void BM_GrowZeltPath(benchmark::State& s) { RunZelt(s, &g_grow, ZeltPathRotate, false); }
void BM_GrowZeltFd(benchmark::State& s) { RunZelt(s, &g_grow, ZeltFdRotate, false); }
void BM_GrowFloor(benchmark::State& s) { Run(s, &g_grow, FloorCopy, true, nullptr); }
void BM_GrowFloorFsync(benchmark::State& s) { Run(s, &g_grow, FloorCopyFsync, true, nullptr); }
void BM_GrowFloorReplace(benchmark::State& s) { Run(s, &g_grow, FloorReplace, true, nullptr); }
void BM_ColdFloorReplace(benchmark::State& s) { Run(s, &g_grow, FloorReplace, true, nullptr, true); }
void BM_GrowCp(benchmark::State& s) { Run(s, &g_grow, CpCopy, true, "cp"); }
void BM_GrowExiv2(benchmark::State& s) { Run(s, &g_grow, Exiv2Rotate, false, "exiv2"); }
void BM_GrowExiftool(benchmark::State& s) { Run(s, &g_grow, ExiftoolRotate, false, "exiftool"); }
void BM_ColdZeltPath(benchmark::State& s) { RunZelt(s, &g_grow, ZeltPathRotate, true); }
void BM_ColdZeltFd(benchmark::State& s) { RunZelt(s, &g_grow, ZeltFdRotate, true); }
void BM_ColdFloor(benchmark::State& s) { Run(s, &g_grow, FloorCopy, true, nullptr, true); }
void BM_ColdFloorFsync(benchmark::State& s) { Run(s, &g_grow, FloorCopyFsync, true, nullptr, true); }
void BM_ColdExiv2(benchmark::State& s) { Run(s, &g_grow, Exiv2Rotate, false, "exiv2", true); }
void BM_ColdExiftool(benchmark::State& s) { Run(s, &g_grow, ExiftoolRotate, false, "exiftool", true); }
void BM_InPlaceZeltPath(benchmark::State& s) { RunZelt(s, &g_inPlace, ZeltPathRotate, false); }
void BM_InPlaceZeltFd(benchmark::State& s) { RunZelt(s, &g_inPlace, ZeltFdRotate, false); }
void BM_InPlaceFloor(benchmark::State& s) { Run(s, &g_inPlace, FloorInPlace, false, nullptr); }
void BM_InPlaceExiv2(benchmark::State& s) { Run(s, &g_inPlace, Exiv2Rotate, false, "exiv2"); }
void BM_InPlaceExiftool(benchmark::State& s) { Run(s, &g_inPlace, ExiftoolRotate, false, "exiftool"); }

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("ZELT_BENCH_WORK");
  g_work = env != nullptr && *env != 0 ? env : ZELT_BENCH_DEFAULT_WORK;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--inputs=", 9) == 0) {
      g_work = argv[i] + 9;
    } else {
      rest.push_back(argv[i]);
    }
  }
  Spawn({"mkdir", "-p", g_work});
  g_grow = g_work + "/grow-20MB.jpg";
  g_inPlace = g_work + "/inplace-20MB.jpg";
  g_copyTarget = g_work + "/copy.jpg";
  if (!HaveTool("cjpeg")) {
    g_error = "cjpeg is missing (Debian libjpeg-turbo-progs)";
  } else if (!MakeInputs()) {
    g_error = "cannot make the inputs in " + g_work;
  } else {
    zelt::ExifParser p;
    if (p.OpenFD(open(g_inPlace.c_str(), O_RDONLY), false) && p.orientationEntryOffset != 0) {
      g_entryAt = p.exifFileOffset + 6 + p.orientationEntryOffset;
    } else {
      g_error = "the in-place input has no Orientation entry";
    }
  }

  auto add = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  add("RotateGrow/ZeltPath/20MB", BM_GrowZeltPath);
  add("RotateGrow/ZeltFd/20MB", BM_GrowZeltFd);
  add("RotateGrow/Floor/20MB", BM_GrowFloor);
  add("RotateGrow/FloorFsync/20MB", BM_GrowFloorFsync);
  add("RotateGrow/FloorReplace/20MB", BM_GrowFloorReplace);
  add("RotateGrow/FloorCp/20MB", BM_GrowCp);
  add("RotateGrow/exiv2/20MB", BM_GrowExiv2);
  add("RotateGrow/exiftool/20MB", BM_GrowExiftool);
  add("RotateGrowCold/ZeltPath/20MB", BM_ColdZeltPath);
  add("RotateGrowCold/ZeltFd/20MB", BM_ColdZeltFd);
  add("RotateGrowCold/Floor/20MB", BM_ColdFloor);
  add("RotateGrowCold/FloorFsync/20MB", BM_ColdFloorFsync);
  add("RotateGrowCold/FloorReplace/20MB", BM_ColdFloorReplace);
  add("RotateGrowCold/exiv2/20MB", BM_ColdExiv2);
  add("RotateGrowCold/exiftool/20MB", BM_ColdExiftool);
  add("RotateInPlace/ZeltPath/20MB", BM_InPlaceZeltPath);
  add("RotateInPlace/ZeltFd/20MB", BM_InPlaceZeltFd);
  add("RotateInPlace/Floor/20MB", BM_InPlaceFloor);
  add("RotateInPlace/exiv2/20MB", BM_InPlaceExiv2);
  add("RotateInPlace/exiftool/20MB", BM_InPlaceExiftool);

  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink((g_work + "/rotating.jpg").c_str());
  unlink(g_copyTarget.c_str());
  return 0;
}
