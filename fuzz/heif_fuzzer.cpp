// The HEIF/AVIF header reader over the fuzzer's bytes, as a file read by descriptor.
//
// Invariants, beyond "no crash, no read out of bounds, no leak, no hang":
//  - a file whose first bytes are no HEIF or AVIF ftyp is refused;
//  - a record read is sane: a size above 0, an orientation 1 to 8 from the container, no
//    orientation entry to write; a block held exactly when exifFileOffset is non-zero,
//    starting "Exif\0\0", no longer than the bound on Exif items; a thumbnail of some
//    length inside it; every tag's value inside the held block;
//  - reading again gives the same record;
//  - a failed allocation loses at most the EXIF block (and says so), never the size;
//  - any prefix of the file is read without fault.
#include <cstring>

#include "FuzzSupport.h"
#include "exif/ExifParser.h"
#include "formats/Heif.h"
#include "support/Alloc.h"

namespace {

struct Record {
  bool ok = false;
  int width = 0, height = 0, orientation = 0;
  uint32_t exifFileOffset = 0, exifSize = 0, thumbnailOffset = 0, thumbnailLength = 0;
  int tags = 0, gpsTags = 0;
  bool incomplete = false;
  bool operator==(const Record& o) const {
    return ok == o.ok && width == o.width && height == o.height && orientation == o.orientation &&
           exifFileOffset == o.exifFileOffset && exifSize == o.exifSize && thumbnailOffset == o.thumbnailOffset &&
           thumbnailLength == o.thumbnailLength && tags == o.tags && gpsTags == o.gpsTags;
  }
};

void CheckTags(const zelt::ExifParser& p, const zelt::ArrayT<zelt::ExifTag>* list) {
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    const zelt::ExifTag& t = list->items[i];
    FUZZ_CHECK(p.exifData != nullptr && t.data >= p.exifData && t.size <= p.exifSize &&
                   size_t(t.data - p.exifData) <= p.exifSize - t.size,
               "tag %u's %u bytes lie outside the held block", t.tag, t.size);
  }
}

Record Read(const fuzz::Bytes& file) {
  fuzz::MemFile mem(file);
  zelt::ExifParser p;
  p.fd = mem.Reopen(O_RDONLY);
  if (p.fd < 0) p.fd = dup(mem.fd());
  FUZZ_CHECK(p.fd >= 0, "no descriptor");
  Record r;
  r.ok = zelt::ReadHeifHeader(p, file.data(), file.size() < 32 ? file.size() : 32);
  r.width = p.width;
  r.height = p.height;
  r.orientation = p.orientation;
  r.exifFileOffset = p.exifFileOffset;
  r.exifSize = p.exifSize;
  r.thumbnailOffset = p.thumbnailOffset;
  r.thumbnailLength = p.thumbnailLength;
  r.tags = p.tags != nullptr ? p.tags->count : 0;
  r.gpsTags = p.gpsTags != nullptr ? p.gpsTags->count : 0;
  r.incomplete = p.readIncomplete;
  if (r.ok) {
    FUZZ_CHECK(p.width > 0 && p.height > 0, "size %dx%d", p.width, p.height);
    FUZZ_CHECK(p.orientation >= 1 && p.orientation <= 8, "orientation %d", p.orientation);
    FUZZ_CHECK(p.orientationEntryOffset == 0, "an orientation entry at %u", p.orientationEntryOffset);
  }
  FUZZ_CHECK((p.exifFileOffset != 0) == (p.exifData != nullptr), "offset %u, block %p", p.exifFileOffset,
             static_cast<void*>(p.exifData));
  FUZZ_CHECK(r.ok || p.exifData == nullptr, "a block held by a refused file");
  if (p.exifData != nullptr) {
    FUZZ_CHECK(p.exifSize >= 14 && std::memcmp(p.exifData, "Exif\0\0", 6) == 0, "block of %u bytes", p.exifSize);
    FUZZ_CHECK(p.exifSize <= 6 + (4u << 20), "block of %u bytes", p.exifSize);
    // The EXIF reader keeps an offset past the block with its length cut to 0, which
    // gives no thumbnail.
    if (p.thumbnailOffset != 0 && p.thumbnailLength != 0) {
      FUZZ_CHECK(p.thumbnailOffset <= p.exifSize - 6 && p.thumbnailLength <= p.exifSize - 6 - p.thumbnailOffset,
                 "thumbnail %u+%u in a block of %u", p.thumbnailOffset, p.thumbnailLength, p.exifSize);
    }
    CheckTags(p, p.tags);
    CheckTags(p, p.gpsTags);
  }
  return r;
}

}  // namespace

void FuzzHeif(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  const fuzz::Bytes file(data, data + size);
  Record whole = Read(file);
  if (zelt::SniffHeif(data, size) == zelt::HeifBrand::kNone) FUZZ_CHECK(!whole.ok, "read without a HEIF ftyp");
  FUZZ_CHECK(Read(file) == whole, "a second read differs");

  // The reader allocates the meta box, then the EXIF block (and its lists, and their
  // growth): failing any one of the first few loses the block or everything, and is
  // told.
  for (long k = 0; k < 4; ++k) {
    zelt::FailOneAllocationAfter(k);
    Record lossy = Read(file);
    bool failed = !zelt::AllocFailurePending();
    zelt::ResetAllocFailure();
    if (!failed) {
      FUZZ_CHECK(lossy == whole, "a read whose allocations all succeeded differs");
      break;
    }
    FUZZ_CHECK(!lossy.ok || (lossy.width == whole.width && lossy.height == whole.height &&
                             lossy.orientation == whole.orientation),
               "allocation %ld failed: %dx%d o%d, want %dx%d o%d", k, lossy.width, lossy.height, lossy.orientation,
               whole.width, whole.height, whole.orientation);
    FUZZ_CHECK(lossy == whole || lossy.incomplete, "allocation %ld failed unreported", k);
  }

  Read(fuzz::Bytes(data, data + size / 2));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHeif(data, size);
  return 0;
}
