// The GIF block walk over the fuzzer's bytes, directly and through jniParse.
//
// Invariants, beyond "no crash, no read out of bounds, no leak":
//  - every frame entry came from a Graphic Control Extension present in the input: the
//    entries match GCEs (21 F9, with the packed byte and the delay inside the data)
//    behind the logical screen, at rising offsets, one GCE per entry;
//  - bits 19 to 31 of an entry are 0; Parse is true exactly when an entry was recorded;
//  - a file cut short gives a prefix of the entries of the whole file;
//  - the first growth of the table failing loses exactly the first entry;
//  - jniParse returns the same table, or null when there is none, calls no JNI function
//    while it holds the bytes, gives them back unwritten (JNI_ABORT) before making the
//    result, and returns null at once when the bytes or the result array cannot be had.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "com_tarquo_Korvane_GifMovie.h"
#include "fixtures/FakeJniEnv.h"
#include "gif/GifParser.h"
#include "support/Alloc.h"

using fixtures::FakeJni;

namespace {

std::vector<int> Walk(const uint8_t* data, size_t size, bool* found) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees a read past the end.
  std::vector<uint8_t> copy(data, data + size);
  zelt::GifParser gif;
  *found = gif.Parse(copy.empty() ? nullptr : copy.data(), uint32_t(copy.size()));
  return std::vector<int>(gif.frames.items, gif.frames.items + gif.frames.count);
}

// Where each entry came from: a GCE at a rising offset, past the header and screen.
void CheckSources(const uint8_t* data, size_t size, const std::vector<int>& frames) {
  size_t p = 13;
  for (size_t i = 0; i < frames.size(); ++i) {
    int e = frames[i];
    FUZZ_CHECK((uint32_t(e) >> 19) == 0, "entry %zu is %08x", i, e);
    bool matched = false;
    for (; p + 5 < size; ++p) {
      if (data[p] != 0x21 || data[p + 1] != 0xF9) continue;
      int from = int(data[p + 4] | data[p + 5] << 8) | ((data[p + 3] >> 2) & 7) << 16;
      if (from == e) {
        matched = true;
        p += 2;  // the next entry needs a GCE of its own, later in the file
        break;
      }
    }
    FUZZ_CHECK(matched, "entry %zu (%08x) matches no Graphic Control Extension after the last", i, e);
  }
}

void CheckJni(FakeJni& jni, const char* what) {
  FUZZ_CHECK(jni.Outstanding() == 0, "%s kept the elements", what);
  FUZZ_CHECK(jni.CallsWhilePending() == 0, "%s called on with an exception pending", what);
  FUZZ_CHECK(jni.Misuses() == 0, "%s misused the JNI", what);
}

}  // namespace

void FuzzGif(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  bool found = false;
  const std::vector<int> frames = Walk(data, size, &found);
  FUZZ_CHECK(found == !frames.empty(), "Parse %d with %zu entries", found, frames.size());
  if (size <= 12) FUZZ_CHECK(!found, "a file of %zu bytes has frames", size);
  CheckSources(data, size, frames);

  // Cut short: a prefix of the entries.
  bool cutFound = false;
  std::vector<int> cut = Walk(data, size / 2, &cutFound);
  FUZZ_CHECK(cut.size() <= frames.size() && std::equal(cut.begin(), cut.end(), frames.begin()),
             "the first half gives %zu entries that are no prefix of the %zu", cut.size(), frames.size());

  // The first growth fails: the table starts afresh after it.
  zelt::FailOneAllocationAfter(0);
  bool lossyFound = false;
  std::vector<int> lossy = Walk(data, size, &lossyFound);
  zelt::ResetAllocFailure();
  if (!frames.empty()) {
    FUZZ_CHECK(lossy.size() + 1 == frames.size() && std::equal(lossy.begin(), lossy.end(), frames.begin() + 1),
               "after a failed growth %zu entries, want the last %zu", lossy.size(), frames.size() - 1);
  } else {
    FUZZ_CHECK(lossy.empty(), "entries appeared after a failed growth");
  }

  FakeJni jni;
  jbyteArray array = jni.NewJavaBytes(data, size);
  jintArray table = Java_com_tarquo_Korvane_GifMovie_jniParse(jni.env(), nullptr, array);
  CheckJni(jni, "jniParse");
  if (!found) {
    FUZZ_CHECK(table == nullptr, "jniParse gave a table where Parse found none");
  } else {
    FUZZ_CHECK(table != nullptr && FakeJni::Get(table)->ints == frames, "jniParse's table differs");
    FUZZ_CHECK(jni.LastCriticalReleaseMode() == JNI_ABORT, "bytes given back with mode %d, want JNI_ABORT",
               jni.LastCriticalReleaseMode());
  }
  FUZZ_CHECK(FakeJni::Get(array)->bytes == std::vector<jbyte>(data, data + size), "the GIF's bytes changed");

  jni.Fail(FakeJni::kGetPrimitiveArrayCritical);
  FUZZ_CHECK(Java_com_tarquo_Korvane_GifMovie_jniParse(jni.env(), nullptr, array) == nullptr,
             "a table without the elements");
  FUZZ_CHECK(jni.Calls(FakeJni::kNewIntArray) == (found ? 1 : 0), "went on without the elements");
  CheckJni(jni, "jniParse without elements");
  jni.Reset();
  if (found) {
    jni.Fail(FakeJni::kNewIntArray);
    FUZZ_CHECK(Java_com_tarquo_Korvane_GifMovie_jniParse(jni.env(), nullptr, array) == nullptr,
               "a table without an array");
    CheckJni(jni, "jniParse without an array");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzGif(data, size);
  return 0;
}
