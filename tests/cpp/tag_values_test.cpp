// Tag value decoding and the three value natives, driven through a fake JNIEnv so that
// each call's JNI traffic can be checked: lookups made anew on every call, every local
// reference we create deleted, nothing called after an allocation failed. Run under
// AddressSanitizer, the sweeps at the end are what catch a read past the held block.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/FakeJniEnv.h"
#include "fixtures/NamedFixtures.h"
#include "fixtures/Corpus.h"
#include "fixtures/TempFile.h"
#include "support/Alloc.h"

using fixtures::Bytes;
using fixtures::ByteWriter;
using fixtures::IfdBuilder;
using fixtures::TempFile;
using zelt::ExifParser;
using zelt::ExifTag;
namespace tv = fixtures::tv;

namespace {

// ---------------------------------------------------------------------------------------
// The shared fake JNIEnv, with new arrays filled with a pattern instead of Java's zeros,
// so that an element the native never sets shows in the result.
class FakeJni : public fixtures::FakeJni {
 public:
  FakeJni() { FillNewArrays(jbyte(0xEE), 0, -12345.0); }
};

// The bytes of a byte[] result, as the fixtures hold them.
Bytes BytesOf(const FakeJni::Obj* o) { return Bytes(o->bytes.begin(), o->bytes.end()); }

// ---------------------------------------------------------------------------------------
// A parser behind a live handle, closed and freed with the holder.
class Handle {
 public:
  // The whole walk over `bytes` as a file; `ok` says whether the open succeeded.
  static std::unique_ptr<Handle> Open(const Bytes& bytes, bool readOnly = true) {
    TempFile file(bytes);
    auto* p = new ExifParser();
    if (!p->OpenFD(file.Open(), readOnly)) {
      delete p;
      return nullptr;
    }
    return std::unique_ptr<Handle>(new Handle(p));
  }
  // The reader alone over an APP1 payload held in a buffer of exactly its size.
  static std::unique_ptr<Handle> Take(const Bytes& payload) {
    auto* p = new ExifParser();
    p->tags = new zelt::ArrayT<ExifTag>(64);
    p->gpsTags = new zelt::ArrayT<ExifTag>(32);
    auto* block = static_cast<uint8_t*>(zelt::Malloc(payload.size()));
    std::copy(payload.begin(), payload.end(), block);
    if (!p->TakeExifBlock(block, uint32_t(payload.size()))) {
      delete p;
      return nullptr;
    }
    return std::unique_ptr<Handle>(new Handle(p));
  }
  ~Handle() { zelt::CloseHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  jint id() const { return handle_; }
  ExifParser& parser() { return *parser_; }

 private:
  explicit Handle(ExifParser* p) : parser_(p), handle_(zelt::AcquireHandle(p)) {}
  ExifParser* parser_;
  jint handle_;
};

// One native call with its JNI traffic checked.
const FakeJni::Obj* GetValue(FakeJni& jni, jint handle, jint tag, bool gps) {
  jni.Begin();
  jobject r = Java_com_tarquo_Korvane_ExifParser_jniGetValue(jni.env(), nullptr, handle, tag, gps);
  jni.End(r);
  return FakeJni::Get(r);
}
const FakeJni::Obj* Get3(FakeJni& jni, jint handle, jint tag, bool gps) {
  jni.Begin();
  jobject r = Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(jni.env(), nullptr, handle, tag, gps);
  jni.End(r);
  return FakeJni::Get(r);
}
const FakeJni::Obj* Thumbnail(FakeJni& jni, jint handle) {
  jni.Begin();
  jobject r = Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(jni.env(), nullptr, handle);
  jni.End(r);
  return FakeJni::Get(r);
}

std::string Describe(const FakeJni::Obj* o) {
  if (o == nullptr) return "null";
  switch (o->kind) {
    case FakeJni::Kind::kInteger: return "Integer " + std::to_string(o->i);
    case FakeJni::Kind::kDouble: return "Double " + std::to_string(o->d);
    case FakeJni::Kind::kBytes: return "byte[" + std::to_string(o->bytes.size()) + "]";
    case FakeJni::Kind::kDoubles: return "double[" + std::to_string(o->doubles.size()) + "]";
    default: return "a class";
  }
}

bool SameDouble(double have, double want) {
  return std::memcmp(&have, &want, sizeof have) == 0 || (std::isnan(have) && std::isnan(want));
}

// "Exif\0\0", a TIFF header with IFD0 at 8, then `rest`.
Bytes Payload(bool mm, const Bytes& rest) {
  return ByteWriter().Raw(std::string("Exif", 4)).U8(0).U8(0).Raw(std::string(mm ? "MM" : "II"))
      .U16(42, mm).U32(8, mm).Raw(rest).Build();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding, on bytes given in block order.

TEST(TagValues, Get32SAndGetRealValueReadBlockOrderByteByByte) {
  struct Case {
    const char* name;
    uint16_t type;
    Bytes mm;  // the value's bytes in an "MM" block; "II" reverses each 4-byte half
    double want;
  } cases[] = {
      {"RATIONAL 1/3", 5, {0, 0, 0, 1, 0, 0, 0, 3}, 1.0 / 3.0},
      {"RATIONAL x/0 is 0.0, not a failure", 5, {0, 0, 0, 5, 0, 0, 0, 0}, 0.0},
      {"RATIONAL halves are signed", 5, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, -1.0},
      {"RATIONAL signed denominator", 5, {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFE}, -1.5},
      // In integer arithmetic INT32_MIN / -1 overflows; in double it is exact.
      {"SRATIONAL INT32_MIN / -1", 10, {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 2147483648.0},
      {"SRATIONAL -5/2", 10, {0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 2}, -2.5},
      {"FLOAT 1.0", 11, {0x3F, 0x80, 0, 0}, 1.0},
      {"FLOAT -0.0 keeps its sign", 11, {0x80, 0, 0, 0}, -0.0},
      {"FLOAT smallest subnormal", 11, {0, 0, 0, 1}, double(std::numeric_limits<float>::denorm_min())},
      {"FLOAT infinity", 11, {0x7F, 0x80, 0, 0}, std::numeric_limits<double>::infinity()},
      {"FLOAT 0.1 widened exactly", 11, {0x3D, 0xCC, 0xCC, 0xCD}, double(0.1f)},
      {"integer types give 0.0", 4, {0, 0, 0, 7, 0, 0, 0, 0}, 0.0},
      {"ASCII gives 0.0", 2, {'1', '.', '5', 0, 0, 0, 0, 0}, 0.0},
      {"type 13 gives 0.0", 13, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 0.0},
  };
  for (bool mm : {true, false}) {
    ExifParser p;
    p.motorolaOrder = mm;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mm ? " MM" : " II"));
      Bytes b = c.mm;
      b.resize(8, 0);
      if (!mm) {
        std::reverse(b.begin(), b.begin() + 4);
        std::reverse(b.begin() + 4, b.end());
      }
      double have = p.GetRealValue(c.type, b.data());
      EXPECT_TRUE(SameDouble(have, c.want)) << "have " << have << ", want " << c.want;
    }
    // DOUBLE: all eight bytes reversed in "II", not two halves.
    Bytes one = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0x01};  // 1 + 2^-52
    if (!mm) std::reverse(one.begin(), one.end());
    EXPECT_EQ(p.GetRealValue(12, one.data()), 1.0 + std::ldexp(1.0, -52)) << (mm ? "MM" : "II");
    Bytes s = {0x80, 0x00, 0x00, 0x01};
    if (!mm) std::reverse(s.begin(), s.end());
    EXPECT_EQ(p.Get32S(s.data()), INT32_MIN + 1) << (mm ? "MM" : "II");
  }
}

TEST(TagValues, FindTagTakesTheFirstAndOnlySixteenBitNumbers) {
  auto h = Handle::Open(fixtures::JpegWith(fixtures::TagValuesExif(true)));
  ASSERT_NE(h, nullptr);
  ExifParser& p = h->parser();
  const ExifTag* dup = p.FindTag(tv::kDuplicate, false);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(p.GetIntegerValue(*dup), 7) << "IFD0's entry comes before IFD1's";
  EXPECT_NE(p.FindTag(tv::kMaxTag, false), nullptr);
  struct Case {
    const char* name;
    int32_t tag;
    bool gps;
  } none[] = {
      {"Make + 65536", tv::kMake + 65536, false},
      {"65536", 65536, false},
      {"-1", -1, false},
      {"INT32_MIN + Make", INT32_MIN + tv::kMake, false},
      {"Orientation", tv::kOrientation, false},
      {"thumbnail offset", tv::kJpegInterchangeFormat, false},
      {"thumbnail length", tv::kJpegInterchangeFormatLength, false},
      {"Exif pointer", tv::kExifPointer, false},
      {"Interop pointer", tv::kInteropPointer, false},
      {"GPS pointer", tv::kGpsPointer, false},
      {"GPS list has no Make", tv::kMake, true},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.FindTag(c.tag, c.gps), nullptr);
  }
  // An absent list and an emptied one (a failed growth leaves count 0, no storage).
  ExifParser bare;
  EXPECT_EQ(bare.FindTag(tv::kMake, false), nullptr);
  zelt::ArrayT<ExifTag>* gps = p.gpsTags;
  zelt::ArrayT<ExifTag> emptied;
  p.gpsTags = &emptied;
  EXPECT_EQ(p.FindTag(2, true), nullptr);
  p.gpsTags = gps;
  EXPECT_NE(p.FindTag(2, true), nullptr);
}

// ---------------------------------------------------------------------------------------
// The natives: results, and the JNI rules on every call.

TEST(TagValueNatives, ChoicesForCountZeroAndFloatTriples) {
  for (bool mm : {true, false}) {
    SCOPED_TRACE(mm ? "MM" : "II");
    auto h = Handle::Open(fixtures::JpegWith(fixtures::TagValuesExif(mm)));
    ASSERT_NE(h, nullptr);
    FakeJni jni;
    // Count 0 of an 8-byte type has no component inside the vouched bytes: null. The
    // 4-byte FLOAT reads its value field, as SHORT does.
    for (uint16_t tag : {tv::kRationalCount0, tv::kSRationalCount0, tv::kDoubleCount0, tv::kAsciiCount0}) {
      EXPECT_EQ(Describe(GetValue(jni, h->id(), tag, false)), "null") << std::hex << tag;
    }
    const FakeJni::Obj* f0 = GetValue(jni, h->id(), tv::kFloatCount0, false);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->d, 1.0);
    const FakeJni::Obj* s0 = GetValue(jni, h->id(), tv::kShortCount0, false);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->i, 42);
    // FLOAT triples are the first three 4-byte components, and need three of them.
    struct Case {
      uint16_t tag;
      std::vector<double> want;  // empty: null
    } triples[] = {
        {tv::kFloat3, {1.0, -0.5, 2.0}},
        {tv::kFloat6, {1.0, 2.0, 3.0}},
        {tv::kFloat2, {}},
        {tv::kRationalZeroMid, {3.5, 0.0, 2.25}},
    };
    for (const Case& c : triples) {
      const FakeJni::Obj* r = Get3(jni, h->id(), c.tag, false);
      if (c.want.empty()) {
        EXPECT_EQ(r, nullptr) << std::hex << c.tag;
      } else {
        ASSERT_NE(r, nullptr) << std::hex << c.tag;
        EXPECT_EQ(r->doubles, c.want) << std::hex << c.tag;
      }
    }
    EXPECT_EQ(jni.Problems(), std::vector<std::string>{});
  }
}

TEST(TagValueNatives, EightByteValueOfCountZeroAtTheBlocksEnd) {
  // IFD0 of one entry ending exactly at the block's end (no next link): the entry's
  // 4-byte value field is the block's last 4 bytes, so an 8-byte read there would pass
  // the end of the buffer. AddressSanitizer reports it if one happens.
  for (bool mm : {true, false}) {
    for (uint16_t type : {5, 10, 12, 11}) {
      SCOPED_TRACE(std::string(mm ? "MM" : "II") + " type " + std::to_string(type));
      ByteWriter dir;
      dir.U16(1, mm).U16(0xC0DE, mm).U16(type, mm).U32(0, mm).U32(0x3F800000, mm);
      auto h = Handle::Take(Payload(mm, dir.Build()));
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(h->parser().exifSize, 6u + 8 + 2 + 12);
      FakeJni jni;
      const FakeJni::Obj* v = GetValue(jni, h->id(), 0xC0DE, false);
      if (type == 11) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->d, 1.0);
      } else {
        EXPECT_EQ(v, nullptr) << "have " << Describe(v);
      }
      EXPECT_EQ(Get3(jni, h->id(), 0xC0DE, false), nullptr);
      EXPECT_EQ(jni.Problems(), std::vector<std::string>{});
    }
  }
}

TEST(TagValueNatives, LookupsAreMadeOnEveryCallAndLocalsDeleted) {
  auto h = Handle::Open(fixtures::JpegWith(fixtures::TagValuesExif(false)));
  ASSERT_NE(h, nullptr);
  FakeJni jni;
  for (int round = 0; round < 3; ++round) {
    const FakeJni::Obj* i = GetValue(jni, h->id(), tv::kShortFFFF, false);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->i, 65535);
    EXPECT_EQ(jni.Calls(FakeJni::kFindClass), 1) << "round " << round;
    const FakeJni::Obj* d = GetValue(jni, h->id(), tv::kRationalThird, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->d, 1.0 / 3.0);
    EXPECT_EQ(jni.Calls(FakeJni::kFindClass), 1) << "round " << round;
    const FakeJni::Obj* a = GetValue(jni, h->id(), tv::kAsciiAbc, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(BytesOf(a), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  }
  EXPECT_EQ(jni.Problems(), std::vector<std::string>{});
}

TEST(TagValueNatives, AFailedAllocationEndsTheCallAtOnce) {
  auto h = Handle::Open(fixtures::JpegWith(fixtures::TagValuesExif(true)));
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* name;
    int allocations;  // JNI allocations the call makes when all succeed
    const FakeJni::Obj* (*call)(FakeJni&, jint);
  } cases[] = {
      {"Integer", 3, [](FakeJni& j, jint id) { return GetValue(j, id, tv::kLongFFFFFFFF, false); }},
      {"Double", 3, [](FakeJni& j, jint id) { return GetValue(j, id, tv::kDoubleOne, false); }},
      {"ASCII", 1, [](FakeJni& j, jint id) { return GetValue(j, id, tv::kAsciiLong, false); }},
      {"three reals", 1, [](FakeJni& j, jint id) { return Get3(j, id, 2, true); }},
      {"thumbnail", 1, [](FakeJni& j, jint id) { return Thumbnail(j, id); }},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < c.allocations; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n) + " fails");
      FakeJni jni;
      jni.FailNth(n);
      EXPECT_EQ(c.call(jni, h->id()), nullptr);
      EXPECT_TRUE(jni.ExceptionPending());
      EXPECT_EQ(jni.Problems(), std::vector<std::string>{});
    }
    SCOPED_TRACE(c.name);
    FakeJni jni;
    jni.FailNth(c.allocations);  // one past the last: nothing fails
    EXPECT_NE(c.call(jni, h->id()), nullptr);
    EXPECT_FALSE(jni.ExceptionPending());
  }
}

TEST(TagValueNatives, ThumbnailBoundsOnTheFieldsThemselves) {
  // The reader clamps the length; the native checks again on its own, in 64 bits. Here
  // the fields are set by hand to what a clamping fault could leave.
  Bytes payload = fixtures::ThumbnailExif(false, fixtures::kThumbnailTailAt, 8, Bytes(8, 0xAB));
  auto h = Handle::Take(payload);
  ASSERT_NE(h, nullptr);
  ExifParser& p = h->parser();
  const uint32_t L = p.exifSize - 6;  // bytes from the TIFF header on
  ASSERT_EQ(p.thumbnailOffset, fixtures::kThumbnailTailAt);
  ASSERT_EQ(p.thumbnailLength, 8u);
  struct Case {
    const char* name;
    uint32_t offset, length;
    size_t want;  // bytes returned; 0 = null
  } cases[] = {
      {"as read: ends at the block's end", fixtures::kThumbnailTailAt, 8, 8},
      {"one byte at the very end", L - 1, 1, 1},
      {"one byte past the end", L - 1, 2, 0},
      {"starts at the end", L, 1, 0},
      {"offset 0", 0, 8, 0},
      {"length 0", fixtures::kThumbnailTailAt, 0, 0},
      // 6 + offset + length wraps to 8 in 32 bits.
      {"sum wraps in 32 bits", 0xFFFFFFF0u, 0x12, 0},
      {"length near 2^32", 8, 0xFFFFFFFFu, 0},
  };
  FakeJni jni;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.thumbnailOffset = c.offset;
    p.thumbnailLength = c.length;
    const FakeJni::Obj* t = Thumbnail(jni, h->id());
    if (c.want == 0) {
      EXPECT_EQ(t, nullptr) << "have " << Describe(t);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(BytesOf(t), Bytes(p.exifData + 6 + c.offset, p.exifData + 6 + c.offset + c.want));
    }
  }
  // A dead handle and handle 0.
  jint dead = h->id();
  h.reset();
  EXPECT_EQ(Thumbnail(jni, dead), nullptr);
  EXPECT_EQ(Thumbnail(jni, 0), nullptr);
  EXPECT_EQ(GetValue(jni, dead, tv::kMake, false), nullptr);
  EXPECT_EQ(Get3(jni, 0, 2, true), nullptr);
  EXPECT_EQ(jni.Problems(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------
// Bad input: every query on every handle gives a value or null, and the value is what
// the entry holds.

namespace {

// Every query a caller can make of one handle: each listed tag in both lists, numbers
// outside 16 bits, and the thumbnail. Checks each result against the entry it came from.
void QueryEverything(FakeJni& jni, ExifParser& p, jint id) {
  std::vector<std::pair<int32_t, bool>> asks = {
      {-1, false}, {65536, false}, {65536 + 271, true}, {INT32_MIN, false}, {INT32_MAX, true}, {0, true}};
  for (bool gps : {false, true}) {
    const auto* list = gps ? p.gpsTags : p.tags;
    for (int i = 0; list != nullptr && i < list->count; ++i) asks.push_back({list->items[i].tag, gps});
  }
  for (const auto& ask : asks) {
    const ExifTag* e = p.FindTag(ask.first, ask.second);
    const FakeJni::Obj* v = GetValue(jni, id, ask.first, ask.second);
    const FakeJni::Obj* t = Get3(jni, id, ask.first, ask.second);
    if (e == nullptr) {
      ASSERT_EQ(v, nullptr);
      ASSERT_EQ(t, nullptr);
      continue;
    }
    ASSERT_LE(e->type, zelt::kTypeLast);
    switch (e->type) {
      case zelt::kTypeByte:
      case zelt::kTypeShort:
      case zelt::kTypeLong:
      case zelt::kTypeSByte:
      case zelt::kTypeSShort:
      case zelt::kTypeSLong:
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->kind, FakeJni::Kind::kInteger);
        ASSERT_EQ(v->i, p.GetIntegerValue(*e));
        break;
      case zelt::kTypeRational:
      case zelt::kTypeSRational:
      case zelt::kTypeDouble:
        ASSERT_EQ(v == nullptr, e->count == 0);
        if (v != nullptr) ASSERT_TRUE(SameDouble(v->d, p.GetRealValue(e->type, e->data)));
        break;
      case zelt::kTypeFloat:
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(SameDouble(v->d, p.GetRealValue(e->type, e->data)));
        break;
      case zelt::kTypeAscii:
        ASSERT_EQ(v == nullptr, e->size == 0);
        if (v != nullptr) ASSERT_EQ(BytesOf(v), Bytes(e->data, e->data + e->size));
        break;
      default:
        ASSERT_EQ(v, nullptr);
    }
    ASSERT_EQ(t == nullptr, e->size < (e->type == zelt::kTypeFloat ? 12u : 24u));
    if (t != nullptr) ASSERT_EQ(t->doubles.size(), 3u);
  }
  const FakeJni::Obj* thumb = Thumbnail(jni, id);
  if (thumb != nullptr) {
    ASSERT_GT(p.thumbnailLength, 0u);
    ASSERT_EQ(BytesOf(thumb), Bytes(p.exifData + 6 + p.thumbnailOffset,
                                  p.exifData + 6 + p.thumbnailOffset + p.thumbnailLength));
  } else {
    ASSERT_TRUE(p.exifData == nullptr || p.thumbnailOffset == 0 || p.thumbnailLength == 0);
  }
  ASSERT_EQ(jni.Problems(), std::vector<std::string>{});
}

// Opens `bytes` both ways (a read-write open keeps a handle without an EXIF block when
// the walk reaches SOS) and queries every handle that results.
void OpenAndQuery(FakeJni& jni, const Bytes& bytes) {
  TempFile file(bytes);
  for (bool readOnly : {true, false}) {
    auto* p = new ExifParser();
    if (!p->OpenFD(file.Open(), readOnly)) {
      delete p;
      continue;
    }
    jint id = zelt::AcquireHandle(p);
    ASSERT_NE(id, 0);
    QueryEverything(jni, *p, id);
    zelt::CloseHandle(id);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

using fixtures::CorpusJpegs;

// The end of the first APP1 segment that holds "Exif\0\0" (0 when there is none): past
// it, changes reach neither the held block nor the lists.
size_t ExifSegmentEnd(const Bytes& b) {
  for (size_t i = 2; i + 10 <= b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xE1 && std::memcmp(&b[i + 4], "Exif\0\0", 6) == 0) {
      return std::min(b.size(), i + 2 + ((size_t{b[i + 2]} << 8) | b[i + 3]));
    }
  }
  return 0;
}

}  // namespace

TEST(TagValueSweep, EveryPrefixAndBitFlipOfTheFixtures) {
  FakeJni jni;
  for (const fixtures::NamedFixture& f : fixtures::NamedFixtures()) {
    SCOPED_TRACE(f.name);
    const Bytes& good = f.bytes;
    OpenAndQuery(jni, good);
    for (size_t n = 0; n < good.size(); ++n) {
      SCOPED_TRACE("prefix " + std::to_string(n));
      OpenAndQuery(jni, Bytes(good.begin(), good.begin() + long(n)));
      if (HasFatalFailure()) return;
    }
    // Two single-bit flips per byte of the EXIF segment, its marker and length included.
    size_t end = ExifSegmentEnd(good);
    for (size_t at = 2; at < end; ++at) {
      for (unsigned bit : {unsigned(at % 8), unsigned((at + 3) % 8)}) {
        SCOPED_TRACE("bit " + std::to_string(bit) + " of byte " + std::to_string(at));
        Bytes b = good;
        b[at] ^= uint8_t(1u << bit);
        OpenAndQuery(jni, b);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(TagValueSweep, TruncatedAndBitFlippedCorpusFiles) {
  auto files = CorpusJpegs();
  if (files.empty()) GTEST_SKIP() << "no corpus at " ZELT_CORPUS_DIR;
  FakeJni jni;
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes whole = TempFile::ReadFile(path);
    OpenAndQuery(jni, whole);
    size_t end = ExifSegmentEnd(whole);
    if (end == 0) continue;
    // Cuts at 48 points spread over the EXIF segment and at its last 8 bytes: where the
    // block, a directory or a value is cut short.
    std::vector<size_t> cuts;
    for (size_t k = 0; k < 48; ++k) cuts.push_back(2 + (end - 2) * k / 48);
    for (size_t k = 1; k <= 8 && k < end; ++k) cuts.push_back(end - k);
    for (size_t n : cuts) {
      SCOPED_TRACE("prefix " + std::to_string(n));
      OpenAndQuery(jni, Bytes(whole.begin(), whole.begin() + long(n)));
      if (HasFatalFailure()) return;
    }
    // 64 copies with 1 to 4 flipped bits inside the EXIF segment, the file kept whole.
    for (int round = 0; round < 64; ++round) {
      Bytes b = whole;
      std::string where;
      for (int k = 0; k < 1 + round % 4; ++k) {
        size_t at = 2 + next() % (end - 2);
        b[at] ^= uint8_t(1u << (next() % 8));
        where += " " + std::to_string(at);
      }
      SCOPED_TRACE("flips at" + where);
      OpenAndQuery(jni, b);
      if (HasFatalFailure()) return;
    }
  }
}
