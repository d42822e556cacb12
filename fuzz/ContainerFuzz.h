// The fuzz body the WebP and PNG targets share: the fuzzer's bytes as a file, opened the
// ways Java opens one, the record checked against the file, every value read back
// through the natives, and a rotation refused without a byte written.
//
// Invariants, beyond "no crash, no read out of bounds, no leak, no hang":
//  - an input of the target's container opens read-only exactly when it opens
//    read-write, by descriptor and by path, with the same record: size above 0 and
//    within the format's limits, orientation 0..8, the held block "Exif\0\0" and then
//    the file's own bytes from 6 bytes past exifFileOffset (unless it came from a PNG's
//    hex text chunk, whose offset exifFileOffset is then), every listed value inside it;
//  - the format native names the container, and the block's bit agrees with the record;
//  - a prefix of the input that opens gives the whole input's size (it comes from the
//    first chunk alone) and never an EXIF block the whole input lacks (but for a PNG whose
//    walk may pass a chunk over, PngWalkMaySkip);
//  - SetOrientation and jniSetDegrees are false on every handle and the file is as it was.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/FakeJniEnv.h"

namespace fuzz {

constexpr uint32_t kTiffHeaderAt = 6;  // "Exif\0\0"

inline void CheckContainerRecord(const zelt::ExifParser& p, const Bytes& file, int64_t maxSide) {
  FUZZ_CHECK(p.width > 0 && p.height > 0 && p.width <= maxSide && p.height <= maxSide, "size %d x %d",
             p.width, p.height);
  FUZZ_CHECK(p.orientation >= 0 && p.orientation <= 8, "orientation %d", p.orientation);
  FUZZ_CHECK((p.exifFileOffset != 0) == (p.exifData != nullptr), "exifFileOffset %u, data %p",
             p.exifFileOffset, static_cast<const void*>(p.exifData));
  if (p.exifData == nullptr) {
    FUZZ_CHECK(p.orientation == 0 && p.exifSize == 0, "orientation %d without a block", p.orientation);
    FUZZ_CHECK((p.tags == nullptr || p.tags->count == 0) && (p.gpsTags == nullptr || p.gpsTags->count == 0),
               "entries without a block");
    return;
  }
  FUZZ_CHECK(p.exifSize >= kTiffHeaderAt + 8 && std::memcmp(p.exifData, "Exif\0\0", 6) == 0, "not EXIF");
  uint64_t tiffAt = uint64_t{p.exifFileOffset} + kTiffHeaderAt;
  // A PNG's hex text chunk holds the block in other bytes: exifFileOffset is that chunk's.
  bool fromText = p.format == zelt::ImageFormat::kPng && uint64_t{p.exifFileOffset} + 8 <= file.size() &&
                  std::memcmp(file.data() + p.exifFileOffset + 4, "tEXt", 4) == 0;
  if (!fromText) {
    FUZZ_CHECK(tiffAt + (p.exifSize - kTiffHeaderAt) <= file.size(), "block past the file");
    FUZZ_CHECK(std::memcmp(p.exifData + kTiffHeaderAt, file.data() + tiffAt, p.exifSize - kTiffHeaderAt) == 0,
               "held block is not the file's bytes at %llu", static_cast<unsigned long long>(tiffAt));
  }
  uint32_t length = p.exifSize - kTiffHeaderAt;
  if (p.thumbnailOffset != 0) {
    FUZZ_CHECK(p.thumbnailOffset <= length ? p.thumbnailLength <= length - p.thumbnailOffset
                                           : p.thumbnailLength == 0,
               "thumbnail %u+%u in %u", p.thumbnailOffset, p.thumbnailLength, length);
  }
  for (const zelt::ArrayT<zelt::ExifTag>* list : {p.tags, p.gpsTags}) {
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      const zelt::ExifTag& t = list->items[i];
      uint64_t vouched = t.size <= 4 ? 4 : t.size;
      FUZZ_CHECK(t.type <= 12 && t.data >= p.exifData + kTiffHeaderAt &&
                     uint64_t(t.data - p.exifData) + vouched <= p.exifSize,
                 "entry %d (tag %u) outside the block", i, t.tag);
    }
  }
}

inline void CheckJniClean(fixtures::FakeJni& jni, const char* what) {
  FUZZ_CHECK(jni.Outstanding() == 0, "%s kept %d borrowed buffers", what, jni.Outstanding());
  FUZZ_CHECK(jni.CallsWhilePending() == 0, "%s called on with an exception pending", what);
  FUZZ_CHECK(jni.Misuses() == 0, "%s misused the JNI", what);
}

// The reading natives of one live handle, checked against the parser behind it.
inline void QueryValues(fixtures::FakeJni& jni, jint h, zelt::ImageFormat want, const Bytes& file) {
  const zelt::ParserRef p = zelt::LookupHandle(h);
  FUZZ_CHECK(p != nullptr, "live handle %d has no parser", h);
  CheckContainerRecord(*p, file, INT32_MAX);
  JNIEnv* env = jni.env();
  jint format = Java_com_tarquo_Korvane_ExifParser_jniGetFormat(env, nullptr, h);
  FUZZ_CHECK(format == (jint(want) | (p->exifFileOffset != 0 ? 0x100 : 0)), "format code %d", format);
  jint degrees = Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(env, nullptr, h);
  FUZZ_CHECK(degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270, "degrees %d", degrees);
  for (int gps = 0; gps < 2; ++gps) {
    const zelt::ArrayT<zelt::ExifTag>* list = gps ? p->gpsTags : p->tags;
    for (int32_t i = 0; list != nullptr && i < list->count && i < 256; ++i) {
      jobject v = Java_com_tarquo_Korvane_ExifParser_jniGetValue(env, nullptr, h, list->items[i].tag, gps != 0);
      CheckJniClean(jni, "jniGetValue");
      // The first entry of a tag is the one that answers (the JPEG target checks each
      // value's decoding): a number or text there has a value.
      const zelt::ExifTag* first = p->FindTag(list->items[i].tag, gps != 0);
      bool answers = first->size > 0 && first->type != 0 && first->type != zelt::kTypeUndefined;
      FUZZ_CHECK(first != &list->items[i] || v != nullptr || !answers, "listed tag %u of type %u has no value",
                 list->items[i].tag, list->items[i].type);
      Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(env, nullptr, h, list->items[i].tag, gps != 0);
      CheckJniClean(jni, "jniGet3RealValue");
    }
  }
  jbyteArray thumb = Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(env, nullptr, h);
  CheckJniClean(jni, "jniGetThumbnail");
  if (thumb != nullptr) {
    const uint8_t* at = p->exifData + kTiffHeaderAt + p->thumbnailOffset;
    FUZZ_CHECK(fixtures::FakeJni::Get(thumb)->bytes == std::vector<jbyte>(at, at + p->thumbnailLength),
               "thumbnail bytes differ");
  }
}

// Every native of one live handle: the values of all listed tags, the thumbnail, the
// format, and a rotation that must be refused.
inline void QueryContainer(fixtures::FakeJni& jni, jint h, zelt::ImageFormat want, const Bytes& file) {
  QueryValues(jni, h, want, file);
  // Without a reference held: a rotation waits for every reading call on its handle.
  FUZZ_CHECK(!Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(jni.env(), nullptr, h, 90), "a non-JPEG rotated");
}

// Whether a PNG's header walk may pass over a chunk that a walk through every header
// meets: one among the IDATs (PNG keeps them together), or a header typed IDAT inside
// another chunk's data (or past where the chunks stop) at a whole number of strides of
// the first IDAT's length from it, which the jump over equal IDATs can take for one of
// theirs. Only there may a prefix find a block the whole input does not.
inline bool PngWalkMaySkip(const Bytes& f) {
  auto u32 = [&](size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
  };
  auto typed = [&](size_t at, const char* type) { return at + 8 <= f.size() && std::memcmp(&f[at + 4], type, 4) == 0; };
  std::vector<size_t> starts;
  size_t first = 0, at = 8;
  bool other = false;
  while (at + 8 <= f.size() && u32(at) <= 0x7fffffff && !typed(at, "IEND")) {
    starts.push_back(at);
    if (typed(at, "IDAT")) {
      if (first == 0) first = at;
      if (other) return true;  // a chunk among the IDATs
    } else if (first != 0) {
      other = true;
    }
    at += 12 + size_t(u32(at));
  }
  if (first == 0) return false;
  const size_t stride = 12 + size_t(u32(first));
  for (size_t place = first + stride; place + 8 <= f.size(); place += stride) {
    if (typed(place, "IDAT") && !std::binary_search(starts.begin(), starts.end(), place)) return true;
  }
  return false;
}

inline bool OpensAs(const Bytes& bytes, zelt::ImageFormat want, int* width, int* height, bool* exif) {
  MemFile f(bytes);
  zelt::ExifParser p;
  if (!p.OpenFD(f.Reopen(O_RDONLY), true) || p.format != want) return false;
  *width = p.width;
  *height = p.height;
  *exif = p.exifData != nullptr;
  return true;
}

inline void FuzzContainer(const uint8_t* data, size_t size, zelt::ImageFormat want, int64_t maxSide) {
  if (size > (1u << 20)) return;
  const Bytes original(data, data + size);
  MemFile file(original);
  {
    zelt::ExifParser ro, rw;
    bool okRo = ro.OpenFD(file.Reopen(O_RDONLY), true);
    bool okRw = rw.OpenFD(dup(file.fd()), false);
    // A JPEG that the fuzzer made of the input follows the JPEG's own rules.
    if (ro.format != want) return;
    FUZZ_CHECK(rw.format == want, "the two opens tell different formats");
    FUZZ_CHECK(okRo == okRw, "read-only %d, read-write %d", okRo, okRw);
    if (!okRo) return;
    CheckContainerRecord(ro, original, maxSide);
    CheckContainerRecord(rw, original, maxSide);
    FUZZ_CHECK(ro.width == rw.width && ro.height == rw.height && ro.orientation == rw.orientation &&
                   ro.exifFileOffset == rw.exifFileOffset && ro.exifSize == rw.exifSize &&
                   (ro.exifSize == 0 || std::memcmp(ro.exifData, rw.exifData, ro.exifSize) == 0),
               "read-only and read-write opens differ");
    int orientation = rw.orientation;
    FUZZ_CHECK(!rw.SetOrientation(6) && rw.orientation == orientation, "a non-JPEG rotated");
  }
  fixtures::FakeJni jni;
  jint handles[3];
  int ro = file.Reopen(O_RDONLY);
  handles[0] = ro < 0 ? 0 : Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr,
                                                                         jni.NewFileDescriptor(ro), JNI_TRUE);
  if (ro >= 0) close(ro);
  handles[1] = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(file.fd()),
                                                            JNI_FALSE);
  handles[2] = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(file.Path()),
                                                          JNI_FALSE);
  CheckJniClean(jni, "the opens");
  for (int i = 0; i < 3; ++i) {
    jint h = handles[i];
    FUZZ_CHECK(h != 0 || (i == 0 && ro < 0), "an input that opened did not open through native %d", i);
    if (h == 0) continue;
    QueryContainer(jni, h, want, original);
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
  }
  FUZZ_CHECK(file.Read() == original, "the file changed");

  int width, height, wholeWidth, wholeHeight;
  bool exif, wholeExif;
  FUZZ_CHECK(OpensAs(original, want, &wholeWidth, &wholeHeight, &wholeExif), "the whole input no longer opens");
  for (size_t cut : {size / 2, size - size / 8, size > 0 ? size - 1 : 0}) {
    if (OpensAs(Bytes(original.begin(), original.begin() + long(cut)), want, &width, &height, &exif)) {
      FUZZ_CHECK(width == wholeWidth && height == wholeHeight, "a prefix of %zu bytes gives %d x %d, the whole %d x %d",
                 cut, width, height, wholeWidth, wholeHeight);
      FUZZ_CHECK(!exif || wholeExif || (want == zelt::ImageFormat::kPng && PngWalkMaySkip(original)),
                 "a prefix of %zu bytes has a block the whole input lacks", cut);
    }
  }
}

}  // namespace fuzz
