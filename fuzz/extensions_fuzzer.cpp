// The media type table built from an arbitrary optional-extension list, once or several
// times over, directly or through jniInitExtensions, with or without a failed growth.
//
// Input: one control byte, one byte naming the allocation that fails, then the list
// (cut at its first NUL, which a Java string cannot carry in modified UTF-8).
// Control bits 0 and 1: calls less 1 (1 to 3); bit 2: one allocation fails; bit 3:
// through the native and a fake JNIEnv; bit 4: its GetStringUTFChars gives null.
//
// Invariants: the table is sorted by key and fitted to its count; without a failure it
// holds each call's 15 common entries and exactly the optional ones whose probe
// (extension and comma) occurs in the list; with one, only entries of the 27 with their
// right kinds; FindFileType agrees with a linear search for every key, those of the
// list's own words included; MakeExtKey agrees with its definition; the native gives
// back the characters it borrowed.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "com_tarquo_Korvane_FolderScanner.h"
#include "fixtures/FakeJniEnv.h"
#include "scanner/FileType.h"
#include "support/Alloc.h"

using fixtures::FakeJni;

namespace {

struct Known {
  const char* ext;
  bool video;
  bool optional;
};
constexpr Known kKnown[] = {
    {"jpg", false, false},  {"jpeg", false, false}, {"jps", false, false},  {"png", false, false},
    {"gif", false, false},  {"bmp", false, false},  {"wbmp", false, false}, {"mpo", false, true},
    {"heic", false, true},  {"heif", false, true},  {"avif", false, true},  {"webp", false, true},
    {"3g2", true, false},   {"3gp", true, false},   {"3gpp", true, false},  {"avi", true, false},
    {"m4v", true, false},   {"mkv", true, false},   {"mp4", true, false},   {"mpeg", true, false},
    {"asf", true, true},    {"divx", true, true},   {"flv", true, true},    {"k3g", true, true},
    {"mov", true, true},    {"rm", true, true},     {"rmvb", true, true},   {"skm", true, true},
    {"ts", true, true},     {"webm", true, true},   {"wmv", true, true},
};

// The packed key by its definition: byte i of the extension, OR 0x20, at bits 8i.
uint32_t KeyOf(const char* ext, size_t n) {
  uint32_t key = 0;
  for (size_t i = 0; i < 4 && i < n && ext[i] != 0; ++i) key += uint32_t(uint8_t(ext[i] | 0x20)) << (8 * i);
  return key;
}

const zelt::FileType* LinearFind(uint32_t key) {
  for (int32_t i = 0; i < zelt::s_FileTypes.count; ++i) {
    if (zelt::s_FileTypes.items[i].key == key) return &zelt::s_FileTypes.items[i];
  }
  return nullptr;
}

void CheckLookup(uint32_t key) {
  const zelt::FileType* found = zelt::FindFileType(key);
  const zelt::FileType* want = LinearFind(key);
  FUZZ_CHECK((found == nullptr) == (want == nullptr), "key %08x: found %d, in the table %d", key,
             found != nullptr, want != nullptr);
  // Equal keys carry the same kind, so any one of them will do.
  if (found != nullptr) FUZZ_CHECK(found->key == key && found->kind == want->kind, "key %08x", key);
}

}  // namespace

void FuzzExtensions(const uint8_t* data, size_t size) {
  uint32_t control = size > 0 ? data[0] : 0;
  uint32_t failAt = size > 1 ? data[1] : 0;
  std::string extras;
  for (size_t i = 2; i < size && data[i] != 0; ++i) extras.push_back(char(data[i]));
  const int calls = int(control & 3) % 3 + 1;
  const bool fail = control & 4, native = control & 8, noChars = native && (control & 16);

  zelt::s_FileTypes.Release();
  FakeJni jni;
  jstring text = jni.NewJavaString(extras);
  if (noChars) jni.Fail(FakeJni::kGetStringUTFChars, 0, true);
  if (fail) zelt::FailOneAllocationAfter(long(failAt % 64));
  for (int c = 0; c < calls; ++c) {
    if (native) {
      Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(jni.env(), nullptr, text);
      FUZZ_CHECK(jni.Outstanding() == 0 && jni.Misuses() == 0, "characters not given back");
      jni.ClearException();
    } else {
      zelt::InitFileTypes(extras.c_str());
    }
  }
  zelt::ResetAllocFailure();

  const zelt::ArrayT<zelt::FileType>& table = zelt::s_FileTypes;
  // A failed shrink keeps the larger storage.
  FUZZ_CHECK(fail ? table.capacity >= table.count : table.capacity == table.count,
             "capacity %d for %d entries", table.capacity, table.count);
  for (int32_t i = 1; i < table.count; ++i) {
    FUZZ_CHECK(table.items[i - 1].key <= table.items[i].key, "entries %d and %d out of order", i - 1, i);
  }
  int turnedOn = 0;
  for (const Known& k : kKnown) {
    uint32_t key = KeyOf(k.ext, 4);
    FUZZ_CHECK(zelt::MakeExtKey(k.ext) == key, "key of %s", k.ext);
    bool named = !noChars && extras.find(std::string(k.ext) + ",") != std::string::npos;
    if (k.optional && named) ++turnedOn;
    const zelt::FileType* t = zelt::FindFileType(key);
    if (t != nullptr) {
      FUZZ_CHECK(t->kind == (k.video ? zelt::kKindVideo : zelt::kKindPicture), "kind of %s", k.ext);
      FUZZ_CHECK(!k.optional || named, "%s is on without being named", k.ext);
    } else {
      FUZZ_CHECK(fail || (k.optional && !named), "%s is missing", k.ext);
    }
  }
  for (int32_t i = 0; i < table.count; ++i) {
    bool known = false;
    for (const Known& k : kKnown) known = known || table.items[i].key == KeyOf(k.ext, 4);
    FUZZ_CHECK(known, "entry %d has key %08x", i, table.items[i].key);
  }
  if (!fail) {
    FUZZ_CHECK(table.count == calls * (15 + turnedOn), "%d entries after %d calls with %d named",
               table.count, calls, turnedOn);
  }

  // Lookups of every word of the list, each as a file's extension would be packed, and
  // of the neighbours of every key in the table.
  for (size_t i = 0; i < extras.size(); ++i) {
    uint32_t key = KeyOf(extras.c_str() + i, extras.size() - i);
    FUZZ_CHECK(zelt::MakeExtKey(extras.c_str() + i) == key, "key of the list at %zu", i);
    CheckLookup(key);
  }
  for (int32_t i = 0; i < table.count; ++i) {
    CheckLookup(table.items[i].key - 1);
    CheckLookup(table.items[i].key + 1);
  }
  CheckLookup(0);
  CheckLookup(0xFFFFFFFFu);
  zelt::s_FileTypes.Release();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzExtensions(data, size);
  return 0;
}
