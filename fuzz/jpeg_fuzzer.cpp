// A JPEG from the fuzzer's bytes, opened the ways Java opens one (by descriptor, read-only
// and read-write, and by path), every value read back through the natives, then a copy
// rotated to each of the four orientations.
//
// Invariants, beyond "no crash, no read out of bounds, no leak":
//  - the record: the held block is the file's bytes at exifFileOffset; every listed
//    entry has a type of 0..12, a size of count x type size and its value inside the
//    block; the tags the reader takes out (274, 513, 514 and the three pointers) are
//    never listed; orientation 0..8;
//  - every value native agrees with a decoding of the entry's bytes made here, takes
//    the first entry of a tag, gives back everything it borrowed from the (fake) JVM
//    and calls nothing with an exception pending;
//  - a read-only and a read-write open of one file hold the same block and lists;
//  - rotation: the call's result matches the file. True: the in-place road changed
//    exactly the 12 bytes of the Orientation entry; the rebuild road left every byte
//    before the segment and every byte after it, moved by the growth, and wrote the
//    held block behind a correct APP1 header; a re-open reads the new orientation and
//    the same tags and thumbnail. False: the file is byte for byte as it was. A second
//    rebuild on one handle neither grows the file nor moves the segment;
//  - one read or write of a rotation failing: false, the file as it was, and the same
//    handle then rotates it exactly; one moving half of what was asked: no difference.
//  - a handle opened by path (which writes a new file and renames it over where the
//    block grows) leaves the same bytes as the descriptor handle's move in place, and
//    nothing beside the photo.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "FuzzSupport.h"
#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/FileIo.h"
#include "exif/HandleTable.h"
#include "fixtures/FakeJniEnv.h"
#include "support/Alloc.h"
#include "write/AtomicReplace.h"
#include "write/InPlaceMove.h"

using fixtures::FakeJni;
using fuzz::Bytes;
using fuzz::MemFile;
using zelt::ExifParser;
using zelt::ExifTag;

namespace {

constexpr uint32_t kTiffHeaderAt = 6;  // "Exif\0\0"
constexpr uint32_t kEntrySize = 12;
constexpr int kTakenOutTags[] = {274, 513, 514, 34665, 40965, 34853};

// Numbers in block order, assembled here byte by byte (not with the library's readers,
// so that a fault there shows up as a disagreement).
uint32_t U16(const uint8_t* p, bool mm) { return mm ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool mm) {
  return mm ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
            : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
uint64_t U64(const uint8_t* p, bool mm) {
  return mm ? (uint64_t(U32(p, true)) << 32 | U32(p + 4, true))
            : (uint64_t(U32(p + 4, false)) << 32 | U32(p, false));
}

// One listed entry as a value: its fields and its `size` value bytes.
struct TagSnap {
  uint16_t tag, type;
  uint32_t count, size;
  Bytes value;
  size_t at;  // offset of the value in the held block; not compared
  bool operator==(const TagSnap& o) const {
    return tag == o.tag && type == o.type && count == o.count && size == o.size && value == o.value;
  }
};

struct Snap {
  bool held = false;
  bool mm = false;
  std::vector<TagSnap> tags, gps;
  bool hasTags = false, hasGps = false;
  Bytes thumbnail;  // what jniGetThumbnail would give; empty: null
};

std::vector<TagSnap> SnapList(const zelt::ArrayT<ExifTag>* list, const uint8_t* block) {
  std::vector<TagSnap> out;
  if (list == nullptr) return out;
  for (int32_t i = 0; i < list->count; ++i) {
    const ExifTag& t = list->items[i];
    out.push_back({t.tag, t.type, t.count, t.size, Bytes(t.data, t.data + t.size), size_t(t.data - block)});
  }
  return out;
}

// The same entries with their values read from another copy of the block.
std::vector<TagSnap> ReadFrom(std::vector<TagSnap> list, const Bytes& block) {
  for (TagSnap& t : list) t.value.assign(block.begin() + long(t.at), block.begin() + long(t.at + t.size));
  return list;
}

Bytes ThumbnailOf(const ExifParser& p) {
  if (p.thumbnailOffset == 0 || p.thumbnailLength == 0 || p.exifData == nullptr) return {};
  uint64_t end = uint64_t{kTiffHeaderAt} + p.thumbnailOffset + p.thumbnailLength;
  if (end > p.exifSize) return {};
  const uint8_t* at = p.exifData + kTiffHeaderAt + p.thumbnailOffset;
  return Bytes(at, at + p.thumbnailLength);
}

Snap SnapOf(const ExifParser& p) {
  Snap s;
  s.held = p.exifData != nullptr;
  s.mm = p.motorolaOrder;
  s.hasTags = p.tags != nullptr;
  s.hasGps = p.gpsTags != nullptr;
  s.tags = SnapList(p.tags, p.exifData);
  s.gps = SnapList(p.gpsTags, p.exifData);
  s.thumbnail = ThumbnailOf(p);
  return s;
}

void CheckList(const ExifParser& p, const zelt::ArrayT<ExifTag>* list, bool gps) {
  if (list == nullptr) return;
  FUZZ_CHECK(list->count >= 0 && list->count <= list->capacity, "count %d capacity %d",
             list->count, list->capacity);
  FUZZ_CHECK(list->count == 0 || p.exifData != nullptr, "entries without a held block");
  for (int32_t i = 0; i < list->count; ++i) {
    const ExifTag& t = list->items[i];
    FUZZ_CHECK(t.type <= 12, "entry %d type %u", i, t.type);
    FUZZ_CHECK(uint64_t{t.size} == uint64_t{t.count} * zelt::s_TiffTypeSizes[t.type],
               "entry %d size %u count %u type %u", i, t.size, t.count, t.type);
    // The bytes the reader vouches for: the 4-byte value field, or `size` bytes.
    uint64_t vouched = t.size <= 4 ? 4 : t.size;
    FUZZ_CHECK(t.data >= p.exifData + kTiffHeaderAt &&
                   uint64_t(t.data - p.exifData) + vouched <= p.exifSize,
               "entry %d (tag %u) value outside the block", i, t.tag);
    if (!gps) {
      for (int taken : kTakenOutTags) FUZZ_CHECK(t.tag != taken, "tag %u listed", t.tag);
    }
  }
}

void CheckRecord(const ExifParser& p, const Bytes& file) {
  // Another container the input became is the other targets' (fuzz_webp, fuzz_png).
  if (p.format != zelt::ImageFormat::kJpeg) return;
  FUZZ_CHECK(p.orientation >= 0 && p.orientation <= 8, "orientation %d", p.orientation);
  FUZZ_CHECK((p.exifFileOffset != 0) == (p.exifData != nullptr), "exifFileOffset %u, data %p",
             p.exifFileOffset, static_cast<const void*>(p.exifData));
  FUZZ_CHECK(p.width >= 0 && p.width <= 0xFFFF && p.height >= 0 && p.height <= 0xFFFF,
             "size %d x %d", p.width, p.height);
  FUZZ_CHECK((p.tags == nullptr) == (p.gpsTags == nullptr), "one list without the other");
  if (p.exifData != nullptr) {
    FUZZ_CHECK(uint64_t{p.exifFileOffset} + p.exifSize <= file.size(), "block past the file");
    FUZZ_CHECK(std::memcmp(p.exifData, file.data() + p.exifFileOffset, p.exifSize) == 0,
               "held block is not the file's bytes at %u", p.exifFileOffset);
    FUZZ_CHECK(p.exifSize >= 14 && std::memcmp(p.exifData, "Exif\0\0", 6) == 0, "not EXIF");
    uint32_t length = p.exifSize - kTiffHeaderAt;
    if (p.thumbnailOffset != 0) {
      FUZZ_CHECK(p.thumbnailOffset <= length ? p.thumbnailLength <= length - p.thumbnailOffset
                                             : p.thumbnailLength == 0,
                 "thumbnail %u+%u in %u", p.thumbnailOffset, p.thumbnailLength, length);
    }
    if (p.orientationEntryOffset != 0) {
      FUZZ_CHECK(uint64_t{p.orientationEntryOffset} + kEntrySize <= length,
                 "orientation entry at %u", p.orientationEntryOffset);
      FUZZ_CHECK(U16(p.exifData + kTiffHeaderAt + p.orientationEntryOffset, p.motorolaOrder) == 274,
                 "orientation entry holds another tag");
    }
  } else {
    FUZZ_CHECK(p.exifSize == 0 && p.orientationEntryOffset == 0, "fields without a block");
    FUZZ_CHECK((p.tags == nullptr || p.tags->count == 0) &&
                   (p.gpsTags == nullptr || p.gpsTags->count == 0),
               "entries without a block");
  }
  CheckList(p, p.tags, false);
  CheckList(p, p.gpsTags, true);
}

// The JVM-side checks after each native returns.
void CheckJni(FakeJni& jni, const char* what) {
  FUZZ_CHECK(jni.Outstanding() == 0, "%s kept %d borrowed buffers", what, jni.Outstanding());
  FUZZ_CHECK(jni.CallsWhilePending() == 0, "%s called on with an exception pending", what);
  FUZZ_CHECK(jni.Misuses() == 0, "%s misused the JNI", what);
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// GetRealValue as the table of TIFF types defines it, from the bytes at p.
double RealOf(uint16_t type, const uint8_t* p, bool mm) {
  switch (type) {
    case 5:
    case 10: {
      int32_t n = int32_t(U32(p, mm)), d = int32_t(U32(p + 4, mm));
      return d == 0 ? 0.0 : double(n) / double(d);
    }
    case 11: {
      uint32_t bits = U32(p, mm);
      float f;
      std::memcpy(&f, &bits, 4);
      return double(f);
    }
    case 12: {
      uint64_t bits = U64(p, mm);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return 0.0;
  }
}

const ExifTag* FirstWithTag(const zelt::ArrayT<ExifTag>* list, int tag) {
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->items[i].tag == tag) return &list->items[i];
  }
  return nullptr;
}

void CheckValue(FakeJni& jni, jint h, const ExifParser& p, int tag, bool gps) {
  const zelt::ArrayT<ExifTag>* list = gps ? p.gpsTags : p.tags;
  const ExifTag* t = (tag < 0 || tag > 0xFFFF) ? nullptr : FirstWithTag(list, tag);
  const bool mm = p.motorolaOrder;
  jobject v = Java_com_tarquo_Korvane_ExifParser_jniGetValue(jni.env(), nullptr, h, tag, gps);
  CheckJni(jni, "jniGetValue");
  const FakeJni::Obj* o = v == nullptr ? nullptr : FakeJni::Get(v);
  if (tag == 274 && !gps) {
    // The stored orientation, held as a field.
    if (p.orientation == 0) {
      FUZZ_CHECK(o == nullptr, "no orientation, yet a value");
    } else {
      FUZZ_CHECK(o != nullptr && o->kind == FakeJni::Kind::kInteger && o->i == p.orientation,
                 "orientation %d: not its Integer", p.orientation);
    }
  } else if (t == nullptr) {
    FUZZ_CHECK(o == nullptr, "tag %d (gps %d) not listed, yet a value", tag, gps);
  } else {
    const uint8_t* d = t->data;
    switch (t->type) {
      case 1: case 3: case 4: case 6: case 8: case 9: {
        int32_t want = t->type == 1 ? d[0]
                     : t->type == 6 ? int8_t(d[0])
                     : t->type == 3 ? int32_t(U16(d, mm))
                     : t->type == 8 ? int16_t(U16(d, mm))
                                    : int32_t(U32(d, mm));
        FUZZ_CHECK(o != nullptr && o->kind == FakeJni::Kind::kInteger && o->i == want,
                   "tag %d type %u: want Integer %d", tag, t->type, want);
        break;
      }
      case 5: case 10: case 11: case 12: {
        // An 8-byte type of count 0 has no component to read: null.
        if (t->size == 0 && t->type != 11) {
          FUZZ_CHECK(o == nullptr, "tag %d: count 0 of type %u gave a value", tag, t->type);
          break;
        }
        double want = RealOf(t->type, d, mm);
        FUZZ_CHECK(o != nullptr && o->kind == FakeJni::Kind::kDouble && SameDouble(o->d, want),
                   "tag %d type %u: want Double %g", tag, t->type, want);
        break;
      }
      case 2:
        if (t->size == 0) {
          FUZZ_CHECK(o == nullptr, "tag %d: empty ASCII gave a value", tag);
        } else {
          FUZZ_CHECK(o != nullptr && o->kind == FakeJni::Kind::kBytes &&
                         o->bytes.size() == t->size && std::memcmp(o->bytes.data(), d, t->size) == 0,
                     "tag %d: ASCII bytes differ", tag);
        }
        break;
      default:
        FUZZ_CHECK(o == nullptr, "tag %d type %u gave a value", tag, t->type);
    }
  }

  jdoubleArray three = Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(jni.env(), nullptr, h, tag, gps);
  CheckJni(jni, "jniGet3RealValue");
  const FakeJni::Obj* a = three == nullptr ? nullptr : FakeJni::Get(three);
  uint32_t stride = t != nullptr && t->type == 11 ? 4 : 8;
  if (t == nullptr || t->size < 3 * stride) {
    FUZZ_CHECK(a == nullptr, "tag %d: three reals from %u bytes", tag, t == nullptr ? 0 : t->size);
  } else {
    FUZZ_CHECK(a != nullptr && a->doubles.size() == 3, "tag %d: no three reals", tag);
    for (uint32_t i = 0; i < 3; ++i) {
      FUZZ_CHECK(SameDouble(a->doubles[i], RealOf(t->type, t->data + i * stride, mm)),
                 "tag %d: real %u differs", tag, i);
    }
  }
}

// Every value the handle holds, read through the natives and checked.
void QueryAll(FakeJni& jni, jint h) {
  const zelt::ParserRef p = zelt::LookupHandle(h);
  FUZZ_CHECK(p != nullptr, "live handle %d has no parser", h);
  jlong size = Java_com_tarquo_Korvane_ExifParser_jniGetImageSize(jni.env(), nullptr, h);
  FUZZ_CHECK(size == jlong(uint64_t(uint32_t(p->height)) << 32 | uint32_t(p->width)), "image size");
  jint degrees = Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, h);
  static const int kDegrees[9] = {0, 0, 0, 180, 180, 270, 90, 90, 270};
  FUZZ_CHECK(degrees == kDegrees[p->orientation], "degrees %d for orientation %d", degrees,
             p->orientation);
  for (int gps = 0; gps < 2; ++gps) {
    const zelt::ArrayT<ExifTag>* list = gps ? p->gpsTags : p->tags;
    int32_t n = list == nullptr ? 0 : list->count;
    // A block with thousands of entries (a directory walked at every level) need not
    // be read in full on every run; the first 256 and the last are enough to meet
    // every decoder.
    for (int32_t i = 0; i < n; ++i) {
      if (i >= 256 && i != n - 1) continue;
      int tag = list->items[i].tag;
      CheckValue(jni, h, *p, tag, gps != 0);
      CheckValue(jni, h, *p, tag + 0x10000, gps != 0);  // must not alias the 16-bit tag
    }
  }
  for (int taken : kTakenOutTags) CheckValue(jni, h, *p, taken, false);
  CheckValue(jni, h, *p, -1, false);
  CheckValue(jni, h, *p, 0, true);

  jbyteArray thumb = Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(jni.env(), nullptr, h);
  CheckJni(jni, "jniGetThumbnail");
  Bytes want = ThumbnailOf(*p);
  if (want.empty()) {
    FUZZ_CHECK(thumb == nullptr, "a thumbnail where none lies in the block");
  } else {
    FUZZ_CHECK(thumb != nullptr && FakeJni::Get(thumb)->bytes ==
                                       std::vector<jbyte>(want.begin(), want.end()),
               "thumbnail bytes differ");
  }
}

jint OpenFd(FakeJni& jni, int fd, bool readOnly) {
  jint h = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd),
                                                        readOnly ? JNI_TRUE : JNI_FALSE);
  CheckJni(jni, "jniOpenFD");
  return h;
}

void Close(FakeJni& jni, jint h) {
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
  FUZZ_CHECK(zelt::LookupHandle(h) == nullptr, "handle %d alive after jniClose", h);
}

// The parse of `block` (an APP1 payload) on its own, as a re-open of a file holding it
// would make it.
struct Model {
  ExifParser parser;
  bool taken;
  explicit Model(const uint8_t* block, uint32_t size) {
    parser.tags = new (std::nothrow) zelt::ArrayT<ExifTag>(64);
    parser.gpsTags = new (std::nothrow) zelt::ArrayT<ExifTag>(32);
    uint8_t* copy = static_cast<uint8_t*>(zelt::Malloc(size));
    FUZZ_CHECK(copy != nullptr && parser.tags != nullptr && parser.gpsTags != nullptr, "memory");
    std::memcpy(copy, block, size);
    taken = parser.TakeExifBlock(copy, size);
  }
};

int OrientationFor(int degrees, bool mirrored) {
  switch (degrees) {
    case 90: return mirrored ? 7 : 6;
    case 180: return mirrored ? 4 : 3;
    case 270: return mirrored ? 5 : 8;
    default: return mirrored ? 2 : 1;
  }
}

// The entries the in-place road writes: IFD0's, IFD1's, the first read, each once, none
// overlapping one already taken.
std::vector<uint32_t> InPlaceEntries(const ExifParser& p) {
  std::vector<uint32_t> out;
  for (uint32_t e : {p.ifd0OrientationOffset, p.ifd1OrientationOffset, p.orientationEntryOffset}) {
    bool seen = e == 0;
    for (uint32_t o : out) seen = seen || (o < e ? e - o : o - e) < kEntrySize;
    if (!seen) out.push_back(e);
  }
  return out;
}

Bytes EntryBytes(int orientation, bool mm) {
  Bytes e(kEntrySize, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    e[at + (mm ? 0 : 1)] = uint8_t(v >> 8);
    e[at + (mm ? 1 : 0)] = uint8_t(v);
  };
  put16(0, 274);
  put16(2, 3);                         // SHORT
  if (mm) e[7] = 1; else e[4] = 1;     // count 1
  put16(8, uint32_t(orientation));     // value, left-justified; the last 2 bytes stay 0
  return e;
}

// The block as the in-place road leaves it in the file.
Bytes Patch(Bytes block, const std::vector<uint32_t>& entries, int orientation, bool mm) {
  Bytes entry = EntryBytes(orientation, mm);
  for (uint32_t e : entries) std::memcpy(block.data() + kTiffHeaderAt + e, entry.data(), kEntrySize);
  return block;
}

// ... and parsed on its own.
Model PatchedBlock(const Bytes& block, const std::vector<uint32_t>& entries, int orientation, bool mm) {
  Bytes patched = Patch(block, entries, orientation, mm);
  return Model(patched.data(), uint32_t(patched.size()));
}

// Where a file without EXIF gets its new segment: after the SOI, past a JFIF APP0 right
// after it and the JFXX APP0 right after that.
uint32_t NewSegmentAt(const Bytes& file) {
  uint32_t at = 2;
  for (const char* id : {"JFIF", "JFXX"}) {
    if (uint64_t{at} + 9 > file.size() || file[at] != 0xFF || file[at + 1] != 0xE0 ||
        std::memcmp(&file[at + 4], id, 5) != 0) {
      break;
    }
    const uint32_t length = uint32_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 7 || uint64_t{at} + 2 + length > file.size()) break;
    at += 2 + length;
  }
  return at;
}

// Rotates a copy of `original` to each orientation on one read-write handle.
void RotateCopy(FakeJni& jni, const Bytes& original) {
  MemFile copy(original);
  jint h = OpenFd(jni, copy.fd(), false);
  FUZZ_CHECK(h != 0, "a copy of a file that opened read-write did not");
  // The open handle keeps the parser; a reference held here would stand for a reading
  // call under way, which every rotation below would wait for.
  zelt::ExifParser* const p = zelt::LookupHandle(h).get();
  const Snap first = SnapOf(*p);
  if (first.held) {
    // Where the writer will put the segment: its 0xFF (or its code, when none came
    // before it), then the code, the length and the payload the walk read.
    uint32_t seg = p->segmentFileOffset;
    uint32_t header = p->exifFileOffset - seg;
    FUZZ_CHECK((header == 4 && original[seg] == 0xFF && original[seg + 1] == 0xE1) ||
                   (header == 3 && original[seg] == 0xE1),
               "segment start %u for payload at %u", seg, p->exifFileOffset);
    FUZZ_CHECK(p->diskPayloadSize == p->exifSize, "payload %u, held %u", p->diskPayloadSize, p->exifSize);
    uint32_t len = uint32_t(original[p->exifFileOffset - 2]) << 8 | original[p->exifFileOffset - 1];
    FUZZ_CHECK(len == p->exifSize + 2, "segment length %u for %u bytes", len, p->exifSize);
  }

  for (int degrees : {90, 180, 270, 0}) {
    const int o = p->orientation;
    const int want = OrientationFor(degrees, o == 2 || o == 4 || o == 5 || o == 7);
    // The road: IFD0's entry written in place where the file holds the held block;
    // otherwise IFD0 written anew (or a new block), which makes the next call in place.
    const bool inPlace = p->ifd0OrientationOffset != 0 && p->exifFileOffset != 0 && p->diskSegment == nullptr;
    const std::vector<uint32_t> entries = InPlaceEntries(*p);
    const Bytes heldBefore = p->exifData != nullptr ? Bytes(p->exifData, p->exifData + p->exifSize) : Bytes();
    const uint32_t exifAt = p->exifFileOffset;
    const bool mmBefore = p->motorolaOrder;
    const uint32_t thumbOffsetBefore = p->thumbnailOffset;
    // The entries a new IFD0 sets in the old bytes, which a crafted list may overlap.
    std::vector<uint32_t> others;
    for (uint32_t e : {p->ifd1OrientationOffset, p->orientationEntryOffset}) {
      if (e != 0) others.push_back(e);
    }
    const Snap snapBefore = SnapOf(*p);
    const Bytes before = copy.Read();
    const bool held = p->exifFileOffset != 0;
    const uint32_t start = held ? p->segmentFileOffset : NewSegmentAt(before);
    const uint32_t oldLength = held ? p->exifFileOffset - p->segmentFileOffset + p->diskPayloadSize : 0;

    jboolean ok = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, degrees);
    CheckJni(jni, "jniSetDegrees");
    FUZZ_CHECK(p->orientation == want, "orientation %d after setting %d", p->orientation, want);
    const Bytes after = copy.Read();
    if (!ok) {
      // On a file in memory the 12-byte road cannot fail; a new IFD0 is refused where
      // the block would outgrow a segment or read otherwise (fuzz_rebuild checks which).
      FUZZ_CHECK(!inPlace, "rotation to %d refused in place", degrees);
      FUZZ_CHECK(after == before, "a failed rotation to %d changed the file at %ld", degrees,
                 fuzz::FirstDifference(after, before));
      continue;
    }

    Bytes expected;
    if (inPlace) {
      expected = before;
      Bytes entry = EntryBytes(want, p->motorolaOrder);
      for (uint32_t e : entries) {
        const uint64_t entryAt = uint64_t{exifAt} + kTiffHeaderAt + e;
        FUZZ_CHECK(entryAt + kEntrySize <= expected.size(), "entry past the file");
        std::memcpy(expected.data() + entryAt, entry.data(), kEntrySize);
      }
    } else {
      FUZZ_CHECK(p->exifSize + 2 <= 0xFFFF, "a payload of %u bytes was written", p->exifSize);
      FUZZ_CHECK(uint64_t{start} + oldLength <= before.size(), "old segment past the file");
      expected.assign(before.begin(), before.begin() + start);
      expected.push_back(0xFF);
      expected.push_back(0xE1);
      expected.push_back(uint8_t((p->exifSize + 2) >> 8));
      expected.push_back(uint8_t(p->exifSize + 2));
      expected.insert(expected.end(), p->exifData, p->exifData + p->exifSize);
      expected.insert(expected.end(), before.begin() + start + oldLength, before.end());
      FUZZ_CHECK(p->ifd0OrientationOffset != 0, "after a rebuild, IFD0 has no entry");
    }
    FUZZ_CHECK(after == expected, "rotation to %d: file differs from the expected at %ld (%s)",
               degrees, fuzz::FirstDifference(after, expected), inPlace ? "in place" : "rebuilt");

    // The handle itself still reads the same values: on the rebuild road from its new
    // block; in place, from its block with the entry patched as in the file, which
    // changes a value only where a crafted block let it overlap the entry.
    Snap now = SnapOf(*p);
    if (inPlace) {
      Bytes patched = Patch(heldBefore, entries, want, mmBefore);
      FUZZ_CHECK(now.tags == ReadFrom(snapBefore.tags, patched) && now.gps == ReadFrom(snapBefore.gps, patched),
                 "the handle's tags differ from its patched block");
    } else {
      const Bytes patched = heldBefore.empty() ? heldBefore : Patch(heldBefore, others, want, mmBefore);
      FUZZ_CHECK(now.tags == ReadFrom(snapBefore.tags, patched) && now.gps == ReadFrom(snapBefore.gps, patched),
                 "the handle's tags changed");
      // The thumbnail where it was (a crafted one may overlap an entry or the TIFF header,
      // which change; one cut at the old block's end may reach further).
      FUZZ_CHECK(p->thumbnailOffset == thumbOffsetBefore && now.thumbnail.size() >= snapBefore.thumbnail.size(),
                 "thumbnail moved");
    }
    QueryAll(jni, h);

    // A re-open of the file reads the new orientation and the same tags.
    int ro = copy.Reopen(O_RDONLY);
    if (ro < 0) continue;
    jint again = OpenFd(jni, ro, true);
    close(ro);
    if (again == 0) {
      // Only a block whose patched entry broke its own IFD0 may be refused.
      FUZZ_CHECK(inPlace && !PatchedBlock(heldBefore, entries, want, mmBefore).taken,
                 "the rotated file does not open");
      continue;
    }
    const zelt::ParserRef q = zelt::LookupHandle(again);
    CheckRecord(*q, after);
    Snap reread = SnapOf(*q);
    if (inPlace) {
      // A crafted block may use the entry's 12 bytes for something else as well (an
      // overlapping directory); the re-open must then read what the patched block
      // reads on its own, and otherwise exactly the tags it had. A patched block that
      // no longer parses lets the walk take a later APP1 segment: nothing to compare.
      Model model = PatchedBlock(heldBefore, entries, want, mmBefore);
      if (model.taken) {
        Snap m = SnapOf(model.parser);
        FUZZ_CHECK(reread.tags == m.tags && reread.gps == m.gps && reread.thumbnail == m.thumbnail,
                   "re-open differs from the patched block");
        FUZZ_CHECK(q->orientation == model.parser.orientation, "re-open orientation %d, block %d",
                   q->orientation, model.parser.orientation);
        if (m.tags == snapBefore.tags && m.gps == snapBefore.gps &&
            model.parser.orientationEntryOffset == p->orientationEntryOffset) {
          FUZZ_CHECK(q->orientation == want, "re-open orientation %d, want %d", q->orientation, want);
        }
      }
    } else {
      FUZZ_CHECK(q->orientation == want, "re-open orientation %d, want %d", q->orientation, want);
      FUZZ_CHECK(reread.tags == now.tags, "re-open: tags differ");
      FUZZ_CHECK(reread.gps == now.gps, "re-open: GPS tags differ");
      FUZZ_CHECK(reread.thumbnail == now.thumbnail, "re-open: thumbnail differs");
    }
    QueryAll(jni, again);
    Close(jni, again);
    // The rotated file still walks to the start of scan, so it can be rotated again;
    // unless a segment was inserted into a file that had no EXIF block, which may
    // push the start of scan past the walk's segment limit.
    int rw = first.held ? copy.Reopen(O_RDWR) : -1;
    if (rw >= 0) {
      jint writable = OpenFd(jni, rw, false);
      close(rw);
      FUZZ_CHECK(writable != 0, "the rotated file does not open read-write");
      Close(jni, writable);
    }
  }
  Close(jni, h);
}

// I/O faults for the writer, through its positional I/O seam (FileIo.h): the k-th read
// or write fails (-1, EIO), reports nothing done (0), or moves only half of what was
// asked, which a regular file may do and the writer must then finish. k = -1 only
// counts the calls.
struct IoFault {
  long k = -1;
  int mode = 0;  // 0: -1 and EIO, 1: 0 bytes, 2: half
  long calls = 0;
} s_Fault;

template <typename Buf, typename Call>
ssize_t Faulty(int fd, Buf buf, size_t n, off_t at, Call call) {
  if (s_Fault.calls++ != s_Fault.k) return call(fd, buf, n, at);
  switch (s_Fault.mode) {
    case 0: errno = EIO; return -1;
    case 1: return 0;
    default: return call(fd, buf, n > 1 ? n / 2 : n, at);
  }
}
ssize_t FaultyRead(int fd, void* buf, size_t n, off_t at) { return Faulty(fd, buf, n, at, ::pread); }
ssize_t FaultyWrite(int fd, const void* buf, size_t n, off_t at) { return Faulty(fd, buf, n, at, ::pwrite); }

void FaultyCalls() {
  zelt::FileCalls calls = {};
  calls.pread = FaultyRead;
  calls.pwrite = FaultyWrite;
  zelt::SetFileCallsForTest(calls);
}

// One rotation of a fresh copy meets one fault, chosen by the input: a failed call
// leaves the file byte for byte as it was and the same handle then rotates it as if
// nothing had happened, or (a move in place finished from its record) the call is true
// and the rotation whole; a half transfer changes nothing of the outcome.
void RotateWithFault(FakeJni& jni, const Bytes& original, uint32_t choice) {
  const int degrees = 90 * int(1 + choice % 3);
  Bytes want;
  long calls;
  {
    MemFile copy(original);
    jint h = OpenFd(jni, copy.fd(), false);
    FUZZ_CHECK(h != 0, "the copy does not open read-write");
    s_Fault = IoFault();
    FaultyCalls();
    bool ok = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, degrees);
    zelt::ResetFileCallsForTest();
    calls = s_Fault.calls;
    want = copy.Read();
    Close(jni, h);
    if (!ok || calls == 0) return;  // nothing to break
  }
  MemFile copy(original);
  jint h = OpenFd(jni, copy.fd(), false);
  FUZZ_CHECK(h != 0, "the copy does not open read-write");
  // The file as the open left it: a read-write open puts right a mark it finds.
  const Bytes opened = copy.Read();
  s_Fault = IoFault();
  s_Fault.k = long(choice / 3 % uint32_t(calls));
  s_Fault.mode = int(choice / 3 / uint32_t(calls) % 3);
  FaultyCalls();
  bool ok = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, degrees);
  zelt::ResetFileCallsForTest();
  const Bytes after = copy.Read();
  if (s_Fault.mode == 2) {
    FUZZ_CHECK(ok && after == want, "a half transfer at call %ld of %ld: result %d, file differs at %ld",
               s_Fault.k, calls, ok, fuzz::FirstDifference(after, want));
  } else if (ok) {
    // A move in place that failed after its first chunk moved is finished from its
    // record rather than undone: then the rotation is whole.
    FUZZ_CHECK(after == want, "call %ld of %ld failed, the rotation reported done, and the file differs at %ld",
               s_Fault.k, calls, fuzz::FirstDifference(after, want));
  } else {
    FUZZ_CHECK(after == opened, "call %ld of %ld failed (mode %d): the file differs at %ld", s_Fault.k,
               calls, s_Fault.mode, fuzz::FirstDifference(after, opened));
    FUZZ_CHECK(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, degrees),
               "the handle does not rotate after a failed call");
    FUZZ_CHECK(copy.Read() == want, "after a failed call the rotation differs at %ld",
               fuzz::FirstDifference(copy.Read(), want));
  }
  Close(jni, h);
}

// The first rotation once more, by a handle opened by path on a real file in a folder of
// its own (on tmpfs, where the flush of the new file costs nothing): where the block
// grows, that handle writes a new file beside the photo and renames it over, and the
// result must be byte for byte what the descriptor handle's move in place gives, with
// nothing left beside it. Skipped where /dev/shm is not there.
void RotateByPath(FakeJni& jni, const Bytes& original) {
  static const std::string dir = [] {
    std::string t = "/dev/shm/zelt-fuzz-XXXXXX";
    if (mkdtemp(&t[0]) == nullptr) return std::string();
    static std::string removeAtExit = t;
    std::atexit([] { rmdir(removeAtExit.c_str()); });
    return t;
  }();
  if (dir.empty()) return;
  Bytes want;
  bool wantOk;
  {
    MemFile copy(original);
    jint h = OpenFd(jni, copy.fd(), false);
    FUZZ_CHECK(h != 0, "the copy does not open read-write");
    wantOk = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, 90);
    want = copy.Read();
    Close(jni, h);
  }
  const std::string photo = dir + "/photo.jpg";
  int fd = open(photo.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot make %s", photo.c_str());
  for (size_t done = 0; done < original.size();) {
    ssize_t n = pwrite(fd, original.data() + done, original.size() - done, off_t(done));
    FUZZ_CHECK(n > 0, "cannot write %s", photo.c_str());
    done += size_t(n);
  }
  close(fd);
  {
    ExifParser p;
    FUZZ_CHECK(p.OpenPath(photo.c_str(), false), "opens read-write by descriptor, not by path");
    const int o = p.orientation;
    bool ok = p.SetOrientation(OrientationFor(90, o == 2 || o == 4 || o == 5 || o == 7));
    p.Close();
    int back = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(back >= 0, "the photo is gone");
    Bytes after;
    uint8_t buf[65536];
    for (ssize_t n; (n = read(back, buf, sizeof buf)) > 0;) after.insert(after.end(), buf, buf + n);
    close(back);
    FUZZ_CHECK(ok == wantOk, "by path %d, by descriptor %d", ok, wantOk);
    FUZZ_CHECK(after == (ok ? want : original), "by path the file differs at %ld",
               fuzz::FirstDifference(after, ok ? want : original));
  }
  char temp[zelt::kTemporaryNameSize];
  FUZZ_CHECK(zelt::TemporaryNameFor("photo.jpg", temp), "no temporary name");
  FUZZ_CHECK(access((dir + "/" + temp).c_str(), F_OK) != 0, "a new file was left beside the photo");
  unlink(photo.c_str());
}

}  // namespace

void FuzzJpeg(const uint8_t* data, size_t size) {
  // Real headers run to a few hundred KiB (ICC profiles in many APP2 segments); past
  // that only the copying grows.
  if (size > (1u << 20)) return;
  // A file that a killed rotation marked is finished or undone by its first read-write
  // open, the one open allowed to change it (a read-only one leaves it as it is): that
  // open runs first, and every later check holds against what it left.
  Bytes input(data, data + size);
  if (size >= 2 && zelt::IsInterruptedReplacement(data)) {
    MemFile first(input);
    {
      ExifParser reader;
      reader.OpenFD(first.Reopen(O_RDONLY), true);
      FUZZ_CHECK(first.Read() == input, "a read-only open changed a marked file");
    }
    ExifParser p;
    p.OpenFD(first.Reopen(O_RDWR), false);
    input = first.Read();
    FUZZ_CHECK(input == Bytes(data, data + size) || !zelt::IsInterruptedReplacement(input.data()),
               "a repair left the file changed and still marked");
  }
  const Bytes original = input;
  MemFile file(original);
  FakeJni jni;

  jint handles[3] = {0, 0, 0};
  int ro = file.Reopen(O_RDONLY);
  if (ro >= 0) {
    handles[0] = OpenFd(jni, ro, true);
    close(ro);  // the parser works on its own duplicate
  }
  handles[1] = OpenFd(jni, file.fd(), false);
  jint byPath = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr,
                                                          jni.NewJavaString(file.Path()), JNI_TRUE);
  CheckJni(jni, "jniOpen");
  handles[2] = byPath;

  for (jint h : handles) {
    if (h == 0) continue;
    CheckRecord(*zelt::LookupHandle(h), original);
    QueryAll(jni, h);
  }
  if (handles[0] != 0 && handles[2] != 0) {
    // Two read-only opens of one file read the same.
    Snap a = SnapOf(*zelt::LookupHandle(handles[0])), b = SnapOf(*zelt::LookupHandle(handles[2]));
    FUZZ_CHECK(a.tags == b.tags && a.gps == b.gps && a.thumbnail == b.thumbnail, "two opens differ");
  }
  if (handles[0] != 0 && handles[1] != 0) {
    const zelt::ParserRef a = zelt::LookupHandle(handles[0]);
    const zelt::ParserRef b = zelt::LookupHandle(handles[1]);
    FUZZ_CHECK(a->exifFileOffset == b->exifFileOffset && a->exifSize == b->exifSize &&
                   a->orientationEntryOffset == b->orientationEntryOffset,
               "read-only and read-write opens hold different blocks");
    Snap sa = SnapOf(*a), sb = SnapOf(*b);
    FUZZ_CHECK(sa.tags == sb.tags && sa.gps == sb.gps && sa.thumbnail == sb.thumbnail,
               "read-only and read-write opens list different tags");
  }
  if (handles[0] != 0) {
    // A parser opened read-only never writes.
    jboolean ok = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, handles[0], 90);
    FUZZ_CHECK(!ok, "a read-only handle rotated the file");
    FUZZ_CHECK(file.Read() == original, "a read-only handle changed the file");
  }
  for (jint h : handles) {
    if (h != 0) Close(jni, h);
  }
  if (handles[1] != 0) {
    RotateCopy(jni, original);
    uint32_t choice = uint32_t(size);
    for (size_t i = 0; i < size && i < 16; ++i) choice = choice * 31 + data[size - 1 - i];
    RotateWithFault(jni, original, choice);
    RotateByPath(jni, original);
  }
  FUZZ_CHECK(file.Read() == original, "the original file changed");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzJpeg(data, size);
  return 0;
}
