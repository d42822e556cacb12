// Faults a real JVM and file system rarely produce on demand: every allocation of a
// native failing in turn, every JNI function a native uses giving null, descriptors
// that cannot be read or duplicated, and a file cut short under an open parser. Each
// must give the stated result, leave no descriptor open and give back everything it
// borrowed from the JVM; under AddressSanitizer (tests/suites/10-asan-ubsan.sh) and
// memcheck (30-valgrind.sh) it must also free every byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "com_tarquo_Korvane_FolderScanner.h"
#include "com_tarquo_Korvane_GifMovie.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/Corpus.h"
#include "fixtures/FakeJniEnv.h"
#include "fixtures/TempFile.h"
#include "scanner/FileType.h"
#include "support/Alloc.h"

using fixtures::Bytes;
using fixtures::ExifBuilder;
using fixtures::FakeJni;
using fixtures::GifBuilder;
using fixtures::JpegBuilder;
using fixtures::TempFile;
using zelt::ExifParser;

namespace {

// Descriptors open in this process.
int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the one opendir itself holds
}

// Arms the allocation seam so that allocation `n` from now fails, and only that one.
// End() disarms it and says whether the call under test reached allocation n.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) { zelt::FailOneAllocationAfter(n); }
  ~FailingAllocation() { zelt::ResetAllocFailure(); }
  bool End() {
    bool reached = !zelt::AllocFailurePending();
    zelt::ResetAllocFailure();
    return reached;
  }
};

// Runs attempt(n) for n = 0, 1, 2 ... until an attempt reports that its call made no
// allocation n, so every allocation the call makes has failed once. Returns how many
// failed.
long EveryAllocation(const std::function<bool(long)>& attempt) {
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    if (!attempt(n) || ::testing::Test::HasFatalFailure()) return n;
  }
  ADD_FAILURE() << "the call never stopped allocating";
  return -1;
}

// A parser's record as text, one entry per line, for comparisons.
std::vector<std::string> Entries(const zelt::ArrayT<zelt::ExifTag>* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
    const zelt::ExifTag& t = list->items[i];
    std::string s = std::to_string(t.tag) + ":" + std::to_string(t.type) + ":" + std::to_string(t.count) + ":";
    for (uint32_t k = 0; k < t.size; ++k) s += std::to_string(t.data[k]) + ".";
    out.push_back(s);
  }
  return out;
}

std::string Fields(const ExifParser& p) {
  return "size " + std::to_string(p.width) + "x" + std::to_string(p.height) + " orientation " +
         std::to_string(p.orientation) + " entry " + std::to_string(p.orientationEntryOffset) +
         " thumb " + std::to_string(p.thumbnailOffset) + "+" + std::to_string(p.thumbnailLength) +
         " block " + std::to_string(p.exifFileOffset) + "+" + std::to_string(p.exifSize);
}

// Whether `part` is `whole` with some entries left out, the rest in their order.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto it = whole.begin();
  for (const std::string& s : part) {
    it = std::find(it, whole.end(), s);
    if (it == whole.end()) return false;
    ++it;
  }
  return true;
}

// A fresh folder under TMPDIR (or the system's temporary folder).
std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base != 0 ? base : P_tmpdir) + "/zelt-faults-XXXXXX";
  return mkdtemp(&path[0]) != nullptr ? path : std::string();
}

// An EXIF block that makes the reader use everything it can allocate: more entries than
// the first storage of both lists holds (64 and 32), an Exif sub-directory, a GPS
// directory and a thumbnail in IFD1; no Orientation, so a rotation rebuilds it.
Bytes BusyExif(bool mm) {
  ExifBuilder ifd0(mm);
  for (uint32_t i = 0; i < 70; ++i) ifd0.Short(uint16_t(0xC100 + i), i);
  ExifBuilder sub(mm);
  sub.Rationals(0x829A, {{1, 250}}).Ascii(0x9003, "2024:01:02 03:04:05");
  ExifBuilder gps(mm);
  for (uint32_t i = 0; i < 40; ++i) gps.Short(uint16_t(0x100 + i), i);
  gps.Rationals(2, {{52, 1}, {31, 1}, {1234, 100}});
  ExifBuilder ifd1(mm);
  ifd1.Short(0x0103, 6).Thumbnail({0xFF, 0xD8, 0xFF, 0xD9});
  ifd0.Ascii(0x010F, "Maker").SubIfd(0x8769, sub).SubIfd(0x8825, gps).Next(ifd1);
  return ifd0.Build();
}

Bytes Jpeg(const Bytes* exif) {
  JpegBuilder j;
  j.Soi();
  if (exif != nullptr) j.App1(*exif);
  return j.Sof0(320, 200).Sos().Raw(Bytes(3000, 0x5A)).Eoi().Build();
}

jint OpenByPath(FakeJni& jni, const std::string& path, bool readOnly) {
  return Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(path),
                                                    readOnly ? JNI_TRUE : JNI_FALSE);
}

jint OpenByDescriptor(FakeJni& jni, const std::string& path, bool readOnly) {
  int fd = open(path.c_str(), readOnly ? O_RDONLY : O_RDWR);
  if (fd < 0) return 0;
  jint h = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd),
                                                        readOnly ? JNI_TRUE : JNI_FALSE);
  close(fd);  // the parser holds a duplicate of its own
  return h;
}

void Close(jint h) { Java_com_tarquo_Korvane_ExifParser_jniClose(nullptr, nullptr, h); }

// ---------------------------------------------------------------------------------------
// Allocation failures

TEST(AllocationFailure, OpensGiveNoParserOrOneMissingOnlyEntriesAndReleaseEverything) {
  // The failure of a list's first storage, of its growth, of the payload buffer or of
  // the path's conversion: the open either fails having released everything, or holds
  // a parser whose lists lack entries (a failed growth ends its directory), never one
  // with an entry made up or out of order.
  const Bytes exif = BusyExif(true);
  TempFile file(Jpeg(&exif));
  struct Way {
    const char* name;
    jint (*open)(FakeJni&, const std::string&, bool);
    bool readOnly;
  } ways[] = {{"path, read-only", OpenByPath, true},
              {"path, read-write", OpenByPath, false},
              {"descriptor, read-only", OpenByDescriptor, true},
              {"descriptor, read-write", OpenByDescriptor, false}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FakeJni jni;
    jint h = way.open(jni, file.path(), way.readOnly);
    ASSERT_NE(h, 0);
    const ExifParser& whole = *zelt::LookupHandle(h);
    const std::vector<std::string> tags = Entries(whole.tags), gps = Entries(whole.gpsTags);
    const std::string fields = Fields(whole);
    ASSERT_GT(tags.size(), 64u);
    ASSERT_GT(gps.size(), 32u);
    Close(h);
    const int descriptors = OpenDescriptors();

    long failures = EveryAllocation([&](long n) {
      FailingAllocation failing(n);
      jint opened = way.open(jni, file.path(), way.readOnly);
      bool reached = failing.End();
      EXPECT_EQ(jni.Outstanding(), 0) << "the path's characters were kept";
      if (opened != 0) {
        const ExifParser& p = *zelt::LookupHandle(opened);
        if (!reached) {
          EXPECT_EQ(Fields(p), fields);
          EXPECT_EQ(Entries(p.tags), tags);
        }
        EXPECT_TRUE(IsSubsequence(Entries(p.tags), tags)) << "tags gained or reordered";
        EXPECT_TRUE(IsSubsequence(Entries(p.gpsTags), gps)) << "GPS tags gained or reordered";
        // One descriptor per handle: a read-write one by path opens its folder only to
        // rotate.
        EXPECT_EQ(OpenDescriptors(), descriptors + 1);
        Close(opened);
      } else {
        EXPECT_TRUE(reached) << "the open failed without a failed allocation";
      }
      EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
      return reached;
    });
    // The path's text, both lists' storage and growth, and the payload, at least.
    EXPECT_GE(failures, way.open == OpenByPath ? 6 : 5);
  }
}

TEST(AllocationFailure, AnExifPayloadThatCannotBeHeldGivesWayToTheNextOne) {
  // The walk's allocations come in a fixed order: the storage of `tags`, of `gpsTags`
  // (both at the first APP1), then the payload. A payload that cannot be held is as
  // one that does not parse: the walk goes on and takes a later EXIF segment.
  const Bytes first = ExifBuilder(false).Short(0x0112, 6).Ascii(0x010F, "first").Build();
  const Bytes second = ExifBuilder(true).Short(0x0112, 3).Ascii(0x010F, "second").Build();
  const Bytes two = JpegBuilder().Soi().App1(first).App1(second).Sof0(8, 8).Sos().Eoi().Build();
  const uint32_t secondPayload = 2 + 4 + uint32_t(first.size()) + 4;
  TempFile twoFile(two);
  {
    ExifParser p;
    FailingAllocation failing(2);
    ASSERT_TRUE(p.OpenFD(twoFile.Open(), true));
    EXPECT_TRUE(failing.End());
    EXPECT_EQ(p.exifFileOffset, secondPayload);
    EXPECT_EQ(p.orientation, 3);
    EXPECT_TRUE(p.motorolaOrder);
  }
  {
    // The lists' first storage failing changes nothing: they grow by the rule.
    ExifParser whole, p;
    ASSERT_TRUE(whole.OpenFD(twoFile.Open(), true));
    for (long n : {0, 1}) {
      ExifParser q;
      FailingAllocation failing(n);
      ASSERT_TRUE(q.OpenFD(twoFile.Open(), true));
      EXPECT_TRUE(failing.End());
      EXPECT_EQ(Fields(q), Fields(whole));
      EXPECT_EQ(Entries(q.tags), Entries(whole.tags));
    }
  }
  TempFile oneFile(Jpeg(&first));
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    ExifParser p;
    FailingAllocation failing(2);
    // Read-only wants an EXIF block; read-write only the start of scan.
    EXPECT_EQ(p.OpenFD(oneFile.Open(readOnly ? O_RDONLY : O_RDWR), readOnly), !readOnly);
    EXPECT_EQ(p.exifFileOffset, 0u);
    EXPECT_EQ(p.exifData, nullptr);
    ASSERT_NE(p.tags, nullptr);
    EXPECT_EQ(p.tags->count, 0);
  }
}

TEST(AllocationFailure, RotationCompletesOrLeavesFileAndHandleAsTheyWere) {
  // Whatever allocation fails (the rebuilt block, the copy of the old segment kept for
  // the checks and for putting back, what the new file beside the photo needs), the call
  // either reports false with the file byte for byte as before, after which the same
  // handle rotates it exactly as one that never met a failure; or it took another road
  // (a move in place where the new file could not be made) and wrote exactly that.
  const Bytes busy = BusyExif(false);
  const Bytes small = ExifBuilder(true).Ascii(0x010F, "Maker").Build();
  const Bytes withOrientation = ExifBuilder(true).Short(0x0112, 1).Build();
  struct Case {
    const char* name;
    Bytes jpeg;
    long allocations;  // at least: the copy of the old segment kept for putting back, the new block
  } cases[] = {{"rebuild, the block grows", Jpeg(&busy), 2},
               {"rebuild, a small block", Jpeg(&small), 2},
               {"no EXIF block: a segment is inserted, nothing to keep", Jpeg(nullptr), 1},
               {"in place: nothing to allocate", Jpeg(&withOrientation), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    Bytes want;
    {
      TempFile file(c.jpeg);
      jint h = OpenByPath(jni, file.path(), false);
      ASSERT_NE(h, 0);
      ASSERT_TRUE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 90));
      Close(h);
      want = file.Read();
      ASSERT_NE(want, c.jpeg);
    }
    long failures = EveryAllocation([&](long n) {
      TempFile file(c.jpeg);
      jint h = OpenByPath(jni, file.path(), false);
      EXPECT_NE(h, 0);
      if (h == 0) return false;
      FailingAllocation failing(n);
      bool ok = Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 90);
      bool reached = failing.End();
      if (reached && !ok) {
        EXPECT_EQ(file.Read(), c.jpeg) << "a failed rotation changed the file";
        EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(nullptr, nullptr, h), 90)
            << "the orientation is stored whatever happens next";
        EXPECT_TRUE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 90));
      } else if (!reached) {
        EXPECT_TRUE(ok);
      }
      EXPECT_EQ(file.Read(), want);
      Close(h);
      return reached;
    });
    if (c.allocations > 0) {
      EXPECT_GE(failures, c.allocations);
    } else {
      EXPECT_EQ(failures, 0) << "the in-place road allocates nothing";
    }
  }
}

TEST(AllocationFailure, TypeTableInitialisationThroughTheNative) {
  // A failed append empties the table, earlier calls' entries included, and the call
  // goes on: the table then holds exactly the entries appended after the failure (or
  // all of them, when only the final shrink failed). The characters of the list are
  // given back on every path.
  const char* appended[] = {"jpg", "jpeg", "jps", "png", "gif", "bmp", "wbmp",
                            "3g2", "3gp", "3gpp", "avi", "m4v", "mkv", "mp4", "mpeg", "mov", "ts"};
  const size_t total = std::size(appended);
  auto keys = [] {
    std::vector<uint32_t> k;
    for (int32_t i = 0; i < zelt::s_FileTypes.count; ++i) k.push_back(zelt::s_FileTypes.items[i].key);
    return k;
  };
  FakeJni jni;
  jstring extras = jni.NewJavaString("x,mov,ts,");
  long failures = EveryAllocation([&](long n) {
    zelt::s_FileTypes.Release();
    Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(jni.env(), nullptr, extras);
    FailingAllocation failing(n);
    Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(jni.env(), nullptr, extras);
    bool reached = failing.End();
    EXPECT_EQ(jni.Outstanding(), 0);
    std::vector<uint32_t> have = keys();
    EXPECT_TRUE(std::is_sorted(have.begin(), have.end()));
    bool matched = have.size() == 2 * total;  // nothing lost
    for (size_t lost = 1; lost <= total && !matched; ++lost) {
      std::vector<uint32_t> rest;
      for (size_t i = lost; i < total; ++i) rest.push_back(zelt::MakeExtKey(appended[i]));
      std::sort(rest.begin(), rest.end());
      matched = have == rest;
    }
    EXPECT_TRUE(matched) << have.size() << " entries are no suffix of the appends";
    EXPECT_TRUE(reached || have.size() == 2 * total);
    // The next initialisation makes every extension known again.
    Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(jni.env(), nullptr, extras);
    for (const char* ext : appended) EXPECT_NE(zelt::FindFileType(zelt::MakeExtKey(ext)), nullptr) << ext;
    return reached;
  });
  EXPECT_GE(failures, 2);  // the growth and the shrink
  zelt::s_FileTypes.Release();
}

TEST(AllocationFailure, ListingsCloseTheirFolderAndGiveBackThePathOnEveryFailure) {
  // What the listing texts keep under a failed growth is pinned by the listing tests;
  // here, through the natives, every failure point: the folder is closed, the path's
  // characters given back, and the result is null or a well-formed listing text.
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (int i = 0; i < 300; ++i) {
    std::string name = dir + "/picture_with_a_long_name_" + std::to_string(i) + (i % 3 ? ".jpg" : ".mp4");
    close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
  }
  for (int i = 0; i < 20; ++i) mkdir((dir + "/folder" + std::to_string(i)).c_str(), 0755);
  FakeJni init;
  zelt::s_FileTypes.Release();
  Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(init.env(), nullptr, nullptr);
  auto wellFormed = [](const std::string& t) {
    size_t last = t.rfind('\n');
    return !t.empty() && t[0] == '\n' && last != std::string::npos && last + 1 < t.size() &&
           t.find_first_not_of("0123456789", last + 1) == std::string::npos;
  };
  const int descriptors = OpenDescriptors();
  for (int flags : {0x07, 0x17, 0x27}) {
    for (bool folders : {false, true}) {
      SCOPED_TRACE(std::string(folders ? "folders" : "pictures") + ", flags " + std::to_string(flags));
      long failures = EveryAllocation([&](long n) {
        FakeJni jni;
        jstring path = jni.NewJavaString(dir);
        FailingAllocation failing(n);
        jstring text = folders ? Java_com_tarquo_Korvane_FolderScanner_jniScanFolders(jni.env(), nullptr, path, flags)
                               : Java_com_tarquo_Korvane_FolderScanner_jniScanPictures(jni.env(), nullptr, path, flags);
        bool reached = failing.End();
        EXPECT_TRUE(text == nullptr || wellFormed(FakeJni::Get(text)->text));
        EXPECT_TRUE(reached || text != nullptr);
        EXPECT_EQ(jni.Outstanding(), 0);
        EXPECT_EQ(jni.Misuses(), 0);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "the folder was left open";
        return reached;
      });
      // The path buffer, the text and its growths, and, sorted by time, the item list.
      EXPECT_GE(failures, 3);
    }
  }
  zelt::s_FileTypes.Release();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------------------------------
// JNI functions that give null

TEST(JniFailure, EveryNativeReturnsItsFailureValueAtOnce) {
  // Each native, with each JNI function it uses failing in turn at each of its calls,
  // as the JVM fails them (null, an exception pending): the native returns its failure
  // value without calling on, gives back what it borrowed and leaves no descriptor.
  const Bytes exif = ExifBuilder(true)
                         .Short(0x0100, 7)
                         .Rationals(0x829A, {{1, 3}, {2, 3}, {3, 3}})
                         .Ascii(0x010F, "Maker")
                         .Next(ExifBuilder(true).Thumbnail({0xFF, 0xD8, 0xFF, 0xD9}))
                         .Build();
  TempFile jpeg(Jpeg(&exif));
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"/a.jpg", "/b.png"}) close(open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644));
  mkdir((dir + "/sub").c_str(), 0755);
  const Bytes gif = GifBuilder().Header(1, 1).Gce(10, 2).Image().Trailer().Build();

  FakeJni opener;
  const jint h = OpenByPath(opener, jpeg.path(), true);
  ASSERT_NE(h, 0);
  Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(opener.env(), nullptr, nullptr);

  using C = FakeJni::Call;
  struct Case {
    const char* name;
    std::vector<C> uses;
    // Calls the native; true when it gave its failure value.
    std::function<bool(FakeJni&)> failed;
  } cases[] = {
      {"jniOpen", {C::kGetStringUTFChars},
       [&](FakeJni& j) {
         jint o = OpenByPath(j, jpeg.path(), true);
         Close(o);
         return o == 0;
       }},
      {"jniOpenFD", {C::kFindClass, C::kGetFieldID},
       [&](FakeJni& j) {
         jint o = OpenByDescriptor(j, jpeg.path(), true);
         Close(o);
         return o == 0;
       }},
      {"jniGetValue, Integer", {C::kFindClass, C::kGetMethodID, C::kNewObject},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_ExifParser_jniGetValue(j.env(), nullptr, h, 0x0100, false) == nullptr; }},
      {"jniGetValue, Double", {C::kFindClass, C::kGetMethodID, C::kNewObject},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_ExifParser_jniGetValue(j.env(), nullptr, h, 0x829A, false) == nullptr; }},
      {"jniGetValue, byte[]", {C::kNewByteArray},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_ExifParser_jniGetValue(j.env(), nullptr, h, 0x010F, false) == nullptr; }},
      {"jniGet3RealValue", {C::kNewDoubleArray},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(j.env(), nullptr, h, 0x829A, false) == nullptr; }},
      {"jniGetThumbnail", {C::kNewByteArray},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(j.env(), nullptr, h) == nullptr; }},
      {"jniScanPictures", {C::kGetStringUTFChars, C::kNewStringUTF},
       [&](FakeJni& j) {
         return Java_com_tarquo_Korvane_FolderScanner_jniScanPictures(j.env(), nullptr, j.NewJavaString(dir), 0x07) == nullptr;
       }},
      {"jniScanFolders", {C::kGetStringUTFChars, C::kNewStringUTF},
       [&](FakeJni& j) {
         return Java_com_tarquo_Korvane_FolderScanner_jniScanFolders(j.env(), nullptr, j.NewJavaString(dir), 0x10) == nullptr;
       }},
      {"jniGetFileTime", {C::kGetStringUTFChars},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_FolderScanner_jniGetFileTime(j.env(), nullptr, j.NewJavaString(dir)) == 0; }},
      {"jniInitExtensions", {C::kGetStringUTFChars},
       [&](FakeJni& j) {
         // Its failure value is a table of the common extensions alone.
         zelt::s_FileTypes.Release();
         Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(j.env(), nullptr, j.NewJavaString("mov,"));
         return zelt::s_FileTypes.count == 15;
       }},
      {"jniParse", {C::kGetPrimitiveArrayCritical, C::kNewIntArray},
       [&](FakeJni& j) { return Java_com_tarquo_Korvane_GifMovie_jniParse(j.env(), nullptr, j.NewJavaBytes(gif.data(), gif.size())) == nullptr; }},
  };

  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Android names FileDescriptor's field "descriptor", OpenJDK "fd"; the native looks
    // for the one, then the other.
    for (bool openJdk : {false, true}) {
      if (openJdk && std::string(c.name) != "jniOpenFD") continue;
      SCOPED_TRACE(openJdk ? "FileDescriptor.fd" : "FileDescriptor.descriptor");
      FakeJni normal(openJdk);
      ASSERT_FALSE(c.failed(normal)) << "the native fails without any fault";
      ASSERT_EQ(normal.CallsWhilePending(), 0);
      for (C call : c.uses) {
        ASSERT_GT(normal.Calls(call), 0) << "call " << int(call) << " is not made";
        for (int skip = 0; skip < normal.Calls(call); ++skip) {
          SCOPED_TRACE("call " + std::to_string(int(call)) + " #" + std::to_string(skip) + " gives null");
          FakeJni jni(openJdk);
          jni.Fail(call, skip);
          // Where "descriptor" is missing anyway, its lookup failing changes nothing.
          bool fallback = openJdk && call == C::kGetFieldID && skip == 0;
          EXPECT_EQ(c.failed(jni), !fallback);
          EXPECT_EQ(jni.CallsWhilePending(), 0) << "called on with an exception pending";
          EXPECT_EQ(jni.Outstanding(), 0) << "kept what it borrowed";
          EXPECT_EQ(jni.Misuses(), 0);
          EXPECT_EQ(OpenDescriptors(), descriptors);
        }
      }
    }
  }
  Close(h);
  zelt::s_FileTypes.Release();
  std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------------------------------
// Descriptors and files that fail

TEST(Descriptors, ThatCannotBeReadOrSoughtGiveNoParserAndStayTheCallers) {
  const Bytes exif = ExifBuilder(false).Short(0x0112, 6).Build();
  const Bytes bytes = Jpeg(&exif);
  TempFile file(bytes);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Small enough to sit in the pipe whole: the EXIF block can be read, the seek past
  // it cannot. Read-write, the walk must reach the start of scan and fails; read-only,
  // a walk that took the block before failing may keep it.
  ASSERT_EQ(write(pipeFds[1], bytes.data(), 2048), 2048);
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int closedNumber = open("/dev/null", O_RDONLY);
  close(closedNumber);

  struct Case {
    const char* name;
    int fd;
    bool mayOpenReadOnly;
  } cases[] = {{"a pipe", pipeFds[0], true},
               {"a descriptor open for writing only", open(file.path().c_str(), O_WRONLY), false},
               {"a directory", open(dir.c_str(), O_RDONLY | O_DIRECTORY), false},
               {"a number no descriptor has", closedNumber, false},
               {"a negative number", -1, false}};
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool readOnly : {true, false}) {
      FakeJni jni;
      jint h = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(c.fd),
                                                            readOnly ? JNI_TRUE : JNI_FALSE);
      if (h != 0) {
        EXPECT_TRUE(readOnly && c.mayOpenReadOnly);
        EXPECT_EQ(zelt::LookupHandle(h)->orientation, 0) << "a walk that failed keeps no orientation";
        Close(h);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors) << "the duplicate was not closed";
      if (c.fd >= 0 && c.fd != closedNumber) EXPECT_NE(fcntl(c.fd, F_GETFD), -1) << "the caller's descriptor was closed";
    }
  }
  FakeJni jni;
  EXPECT_EQ(OpenByPath(jni, dir, true), 0) << "a directory opens read-only but reads nothing";
  EXPECT_EQ(OpenByPath(jni, dir, false), 0);
  EXPECT_EQ(OpenByPath(jni, dir + "/missing.jpg", true), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(access((dir + "/missing.jpg").c_str(), F_OK), -1) << "an open created the file";
  for (const Case& c : cases) {
    if (c.fd >= 0 && c.fd != closedNumber) close(c.fd);
  }
  close(pipeFds[1]);
  rmdir(dir.c_str());
}

TEST(Descriptors, NoDescriptorLeftToOpen) {
  // With the process at its descriptor limit, open(), dup() and opendir() fail: the
  // opens give 0 and the listings null, and nothing is left half done. The file time
  // needs no descriptor and still answers.
  TempFile file(Jpeg(nullptr));
  struct timeval times[2] = {{123456789, 0}, {123456789, 0}};
  ASSERT_EQ(utimes(file.path().c_str(), times), 0);
  const std::string folder = file.path().substr(0, file.path().rfind('/'));
  int keep = open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(keep, 0);
  const int descriptors = OpenDescriptors();

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = rlim_t(keep + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  const bool full = errno == EMFILE;

  FakeJni jni;
  jint byPath = full ? OpenByPath(jni, file.path(), false) : -1;
  jint byFd = full ? Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(keep), JNI_FALSE) : -1;
  jstring pictures = full ? Java_com_tarquo_Korvane_FolderScanner_jniScanPictures(jni.env(), nullptr, jni.NewJavaString(folder), 0x07) : nullptr;
  jstring folders = full ? Java_com_tarquo_Korvane_FolderScanner_jniScanFolders(jni.env(), nullptr, jni.NewJavaString(folder), 0) : nullptr;
  jint time = full ? Java_com_tarquo_Korvane_FolderScanner_jniGetFileTime(jni.env(), nullptr, jni.NewJavaString(file.path())) : 0;

  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(full) << "the descriptor limit could not be reached";
  EXPECT_EQ(byPath, 0);
  EXPECT_EQ(byFd, 0);
  EXPECT_EQ(pictures, nullptr);
  EXPECT_EQ(folders, nullptr);
  EXPECT_EQ(time, 123456789);
  EXPECT_EQ(jni.Outstanding(), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // And with descriptors to spare again, all is as before.
  jint h = OpenByPath(jni, file.path(), false);
  EXPECT_NE(h, 0);
  Close(h);
  close(keep);
}

TEST(Descriptors, FileCutShortUnderAnOpenParser) {
  // Another program truncates the picture after the parser read its header. The values
  // live in memory and still read; a rebuild over a segment the file no longer holds
  // whole writes nothing.
  const Bytes exif = BusyExif(true);
  const Bytes bytes = Jpeg(&exif);
  TempFile file(bytes);
  FakeJni jni;
  jint h = OpenByPath(jni, file.path(), false);
  ASSERT_NE(h, 0);
  const uint32_t segmentEnd = zelt::LookupHandle(h)->exifFileOffset + uint32_t(exif.size());
  for (uint32_t cut : {segmentEnd - 1, 100u, 3u, 0u}) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    ASSERT_EQ(truncate(file.path().c_str(), off_t(cut)), 0);
    jobject make = Java_com_tarquo_Korvane_ExifParser_jniGetValue(jni.env(), nullptr, h, 0x010F, false);
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(std::string(FakeJni::Get(make)->bytes.begin(), FakeJni::Get(make)->bytes.end()), std::string("Maker", 6));
    EXPECT_NE(Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(jni.env(), nullptr, h), nullptr);
    EXPECT_FALSE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 270));
    Bytes now = file.Read();
    EXPECT_EQ(now, Bytes(bytes.begin(), bytes.begin() + cut)) << "the cut file was written";
  }
  Close(h);
}


TEST(AllocationFailure, AReadThatLostEntriesNeverRebuildsTheFile) {
  // A read-write open whose read lost anything to a failed allocation (a list that could
  // not be made or grown, the payload's buffer) must not write the rebuilt block: it
  // would drop the lost entries, or put a new segment in front of the real one. Each
  // allocation of the open fails in turn; whenever the parser then holds less than a
  // whole read (or no block where there is one), the rotation gives false and the file
  // is untouched. A read that lost nothing rotates as ever; so may the 12-byte entry.
  std::vector<std::string> files = fixtures::CorpusJpegs();
  const Bytes busy = BusyExif(false);
  TempFile fixture(Jpeg(&busy));
  files.insert(files.begin(), fixture.path());
  if (files.size() == 1) std::printf("[  NOTE    ] no corpus at %s: the fixture alone\n", ZELT_CORPUS_DIR);
  int refused = 0, lostEntries = 0;
  for (const std::string& path : files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    SCOPED_TRACE(name);
    const Bytes original = TempFile::ReadFile(path);
    ExifParser whole;
    if (!whole.OpenPath(path.c_str(), false) || whole.ifd0OrientationOffset != 0) continue;
    {
      // A file the rebuild refuses whole (a value past its block's end) shows nothing here.
      TempFile copy(original);
      ExifParser q;
      if (!q.OpenPath(copy.path().c_str(), false) || !q.SetOrientation(6)) continue;
    }
    const std::vector<std::string> tags = Entries(whole.tags), gps = Entries(whole.gpsTags);
    const uint32_t block = whole.exifFileOffset;
    EveryAllocation([&](long n) {
      TempFile copy(original);
      ExifParser p;
      FailingAllocation failing(n);
      bool opened = p.OpenPath(copy.path().c_str(), false);
      bool reached = failing.End();
      if (!opened) return reached;
      const bool lost = Entries(p.tags) != tags || Entries(p.gpsTags) != gps || p.exifFileOffset != block;
      if (lost) {
        ++lostEntries;
        EXPECT_TRUE(p.readIncomplete) << "entries lost, yet the read counts as whole";
      }
      if (p.readIncomplete) {
        EXPECT_FALSE(p.SetOrientation(6)) << "a rotation wrote an incomplete read";
        EXPECT_EQ(copy.Read(), original) << "the file changed";
        ++refused;
      } else {
        EXPECT_TRUE(p.SetOrientation(6));
      }
      return reached;
    });
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(lostEntries, 0);
}

TEST(Descriptors, AnythingButARegularFileGivesNoParserAtOnce) {
  // A FIFO named like a picture would block open() until a writer came; a device or a
  // folder is no picture either. Each open runs in a child, so that a regression that
  // blocks fails here within a second instead of hanging the suite.
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/x.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"a FIFO named x.jpg", fifo}, {"a folder", dir}, {"/dev/null", "/dev/null"}};
  for (const Case& c : cases) {
    for (int way = 0; way < 4; ++way) {
      const bool readOnly = way % 2 == 0, byPath = way < 2;
      SCOPED_TRACE(std::string(c.name) + (byPath ? ", by path" : ", by descriptor") + (readOnly ? ", read-only" : ", read-write"));
      pid_t pid = fork();
      if (pid == 0) {
        alarm(5);  // a child that blocks still ends
        FakeJni jni;
        jint h;
        if (byPath) {
          h = OpenByPath(jni, c.path, readOnly);
        } else {
          // A FIFO opened read-write does not wait for a writer, nor O_PATH for anything.
          int fd = open(c.path.c_str(), (c.path == dir ? O_RDONLY : O_RDWR) | O_NONBLOCK);
          if (fd < 0) _exit(3);
          h = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd),
                                                           readOnly ? JNI_TRUE : JNI_FALSE);
        }
        _exit(h == 0 ? 0 : 1);
      }
      ASSERT_GT(pid, 0);
      int status = -1;
      pid_t done = 0;
      for (int waited = 0; waited < 100 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++waited) usleep(10000);
      if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the open blocked for a second";
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "a handle" : "the test's own open failed");
    }
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(Descriptors, ACallersPositionNeverMovesAndAReadOnlyHandleNeverWrites) {
  // The parser's duplicate shares its file position with the caller's descriptor: no
  // open, read or rotation may move it. A handle opened read-only over a descriptor open
  // for reading and writing writes nothing.
  const Bytes grows = ExifBuilder(false).Ascii(0x010F, "Maker").Short(0x0128, 2).Build();
  const Bytes entry = ExifBuilder(true).Short(0x0112, 1).Build();
  const Bytes* blocks[] = {nullptr, &grows, &entry};
  for (const Bytes* block : blocks) {
    SCOPED_TRACE(block == nullptr ? "no EXIF" : block == &grows ? "growing block" : "in place");
    const Bytes original = Jpeg(block);
    TempFile file(original);
    int fd = file.Open(O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1234, SEEK_SET), 1234);
    FakeJni jni;
    jint ro = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd), JNI_TRUE);
    EXPECT_EQ(ro != 0, block != nullptr);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234) << "a read-only open moved the caller's position";
    if (ro != 0) {
      EXPECT_FALSE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, ro, 90));
      EXPECT_EQ(file.Read(), original) << "a read-only handle wrote";
      Close(ro);
    }
    jint rw = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd), JNI_FALSE);
    ASSERT_NE(rw, 0);
    EXPECT_TRUE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, rw, 90));
    EXPECT_TRUE(Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, rw, 180));
    EXPECT_NE(file.Read(), original);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234) << "a rotation moved the caller's position";
    Close(rw);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234);
    close(fd);
  }
}

}  // namespace
