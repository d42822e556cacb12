// The two halves of a kill experiment driven through the library's C++ core:
//
//   zelt_kill_child rotate FILE   opens FILE for writing as the open natives do, says "go"
//                                 on stdout, then rotates it by 90 degrees on the in-place
//                                 road and says how long that took; the harness kills it
//                                 somewhere in between
//   zelt_kill_child open FILE     opens FILE read-write by path, once, as a gallery would
//                                 after the kill; prints the degrees, or "0" when the open
//                                 failed
//   zelt_kill_child next FILE     rotates FILE by path once more, as the gallery's next
//                                 rotation of that photo would
//
// The rotation replaces the EXIF segment with ReplaceSegmentInPlace directly, as the writer
// does on its in-place road, so that the road is measured whatever else the writer chooses
// for a handle opened by path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exif/ExifParser.h"
#include "write/FileLock.h"
#include "write/InPlaceMove.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Rotate(const char* path) {
  zelt::ExifParser p;
  int fd = open(path, O_RDWR);
  if (fd < 0 || !p.OpenFD(fd, false)) return 2;
  if (p.ifd0OrientationOffset != 0) return 3;  // the 12-byte road moves nothing
  // What the writer's rebuild road hands the in-place replacement.
  const bool held = p.exifFileOffset != 0;
  const uint32_t start = held ? p.segmentFileOffset : 2;
  const uint32_t length = held ? p.exifFileOffset - p.segmentFileOffset + p.diskPayloadSize : 0;
  p.orientation = 6;
  if (!p.RebuildExif()) return 4;
  std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((p.exifSize + 2) >> 8),
                                  uint8_t(p.exifSize + 2)};
  segment.insert(segment.end(), p.exifData, p.exifData + p.exifSize);
  struct stat st;
  if (fstat(p.fd, &st) != 0) return 5;
  zelt::SegmentReplacement r;
  r.fileSize = st.st_size;
  r.start = start;
  r.oldLength = length;
  r.segment = segment.data();
  r.newLength = uint32_t(segment.size());

  std::printf("go\n");
  std::fflush(stdout);
  double t0 = Now();
  bool ok;
  {
    zelt::FileWriteLock lock(p.fd);
    ok = lock.Held() && zelt::ReplaceSegmentInPlace(p.fd, r);
  }
  double t1 = Now();
  std::printf("%s %.0f\n", ok ? "done" : "failed", (t1 - t0) * 1e6);
  return ok ? 0 : 1;
}

// Read-write by path, as a gallery opens a photo to rotate it again: that open repairs a
// move in place cut short.
int OpenOnce(const char* path) {
  zelt::ExifParser p;
  bool ok = p.OpenPath(path, false);
  std::printf("%d\n", ok ? p.Degrees() : 0);
  return 0;
}

// The rotation after it, by path: the growing road again where the kill left the old
// photo, the 12-byte road where it left the rotated one. Either removes the new file a
// process killed after naming it left beside the photo, which an open alone leaves.
int RotateNext(const char* path) {
  zelt::ExifParser p;
  if (!p.OpenPath(path, false)) return 2;
  return p.SetOrientation(p.orientation == 6 ? 8 : 6) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // ZELT_KILL_CHUNK: the bytes moved per chunk, for measuring the choice of buffer.
  if (const char* chunk = std::getenv("ZELT_KILL_CHUNK")) {
    zelt::SetInPlaceChunkForTest(uint32_t(std::atol(chunk)));
  }
  if (argc == 3 && std::strcmp(argv[1], "rotate") == 0) return Rotate(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) return OpenOnce(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "next") == 0) return RotateNext(argv[2]);
  std::fprintf(stderr, "usage: zelt_kill_child rotate|open|next FILE\n");
  return 2;
}
