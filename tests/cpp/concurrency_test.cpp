// What the library allows to run at once, run at once: listings, folder listings, file
// times, GIF parses and opens and closes of different parsers on many threads, many
// threads reading one open parser, and closes of a handle racing every call on it.
// Every thread calls the natives through a fake JNIEnv of its own, and every result
// must equal the one the same call gave on one thread before (or, on a handle being
// closed, the failure value). The library has no lock but the handle table's, so the
// point is what ThreadSanitizer and AddressSanitizer see here (tests/suites/20-tsan.sh,
// 10-asan-ubsan.sh); without them these tests still catch results that depend on what
// other threads do.
//
// Worker threads only count mismatches; every assertion is made on the test's thread,
// after the join.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "com_tarquo_Korvane_FolderScanner.h"
#include "com_tarquo_Korvane_GifMovie.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/FakeJniEnv.h"
#include "fixtures/NamedFixtures.h"
#include "fixtures/TempFile.h"
#include "scanner/FileType.h"

using fixtures::Bytes;
using fixtures::FakeJni;
using fixtures::GifBuilder;

namespace {

constexpr int kThreads = 8;

// A folder tree of its own, removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr && *base != 0 ? base : P_tmpdir) + "/zelt-threads-XXXXXX";
    if (mkdtemp(&path_[0]) == nullptr) path_.clear();
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  bool File(const std::string& name, const Bytes& bytes, time_t mtime) {
    std::string p = path_ + "/" + name;
    int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok && Touch(name, mtime);
  }
  bool Dir(const std::string& name, time_t mtime) {
    return mkdir((path_ + "/" + name).c_str(), 0755) == 0 && Touch(name, mtime);
  }
  bool Touch(const std::string& name, time_t mtime) {
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    return utimes((path_ + "/" + name).c_str(), times) == 0;
  }

 private:
  std::string path_;
};

// Runs `body(thread, round)` on kThreads threads, `rounds` times each, all started
// together; returns the number of rounds whose body returned false.
int RunTogether(int rounds, const std::function<bool(int, int)>& body) {
  std::atomic<int> ready{0};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r) {
        if (!body(t, r)) ++wrong[size_t(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  int total = 0;
  for (int w : wrong) total += w;
  return total;
}

std::string Text(jstring s) { return s == nullptr ? "<null>" : FakeJni::Get(s)->text; }

std::string Listing(FakeJni& jni, const std::string& folder, int flags, bool folders) {
  jstring path = jni.NewJavaString(folder);
  jstring text = folders
                     ? Java_com_tarquo_Korvane_FolderScanner_jniScanFolders(jni.env(), nullptr, path, flags)
                     : Java_com_tarquo_Korvane_FolderScanner_jniScanPictures(jni.env(), nullptr, path, flags);
  return Text(text);
}

jint FileTime(FakeJni& jni, const std::string& path) {
  return Java_com_tarquo_Korvane_FolderScanner_jniGetFileTime(jni.env(), nullptr, jni.NewJavaString(path));
}

std::vector<jint> Frames(FakeJni& jni, const Bytes& gif) {
  jintArray table = Java_com_tarquo_Korvane_GifMovie_jniParse(jni.env(), nullptr,
                                                             jni.NewJavaBytes(gif.data(), gif.size()));
  return table == nullptr ? std::vector<jint>{-1} : FakeJni::Get(table)->ints;
}

// Everything the value natives give for one handle, as one comparable text.
std::string Values(FakeJni& jni, jint h) {
  std::string out = std::to_string(Java_com_tarquo_Korvane_ExifParser_jniGetImageSize(jni.env(), nullptr, h)) +
                    "/" + std::to_string(Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, h));
  const zelt::ParserRef p = zelt::LookupHandle(h);
  for (int gps = 0; gps < 2 && p != nullptr; ++gps) {
    const zelt::ArrayT<zelt::ExifTag>* list = gps ? p->gpsTags : p->tags;
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
      int tag = list->items[i].tag;
      jobject v = Java_com_tarquo_Korvane_ExifParser_jniGetValue(jni.env(), nullptr, h, tag, gps);
      out += "|" + std::to_string(tag) + ":";
      if (v != nullptr) {
        const FakeJni::Obj* o = FakeJni::Get(v);
        out += std::to_string(o->i) + "," + std::to_string(o->d) + "," +
               std::string(o->bytes.begin(), o->bytes.end());
      }
      jdoubleArray three = Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(jni.env(), nullptr, h, tag, gps);
      if (three != nullptr) {
        for (jdouble d : FakeJni::Get(three)->doubles) out += "," + std::to_string(d);
      }
    }
  }
  jbyteArray thumb = Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(jni.env(), nullptr, h);
  if (thumb != nullptr) out += "|thumb:" + std::to_string(FakeJni::Get(thumb)->bytes.size());
  return out;
}

Bytes Animation(int frames, int salt) {
  GifBuilder g;
  g.Header(4, 4).Application();
  for (int i = 0; i < frames; ++i) g.Gce(uint32_t(i * 3 + salt), uint32_t(i % 4)).Comment("x").Image();
  return g.Trailer().Build();
}

TEST(Concurrency, ListingsFileTimesAndGifParsesAtOnce) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Bytes jpeg = fixtures::JpegBuilder().Soi().Sof0(1, 1).Sos().Eoi().Build();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(dir.File("img" + std::to_string(i) + ".jpg", jpeg, 1000 + (i * 7919) % 97));
  }
  ASSERT_TRUE(dir.File("clip.mp4", jpeg, 500) && dir.File("old.MOV", jpeg, 400) &&
              dir.File(".hidden.png", jpeg, 300) && dir.File("notes.txt", jpeg, 200));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(dir.Dir("sub" + std::to_string(i), 2000 + 13 * i));
  ASSERT_EQ(symlink((dir.path() + "/sub0").c_str(), (dir.path() + "/link").c_str()), 0);

  // The type table is built before any listing starts, as Java must see to.
  zelt::s_FileTypes.Release();
  {
    FakeJni jni;
    Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(jni.env(), nullptr, jni.NewJavaString("mov,"));
  }

  const int flagsList[] = {0x00, 0x07, 0x17, 0x27, 0x0F, 0x02};
  const std::vector<Bytes> gifs = {Animation(3, 1), Animation(300, 2), Animation(1, 5)};
  struct Want {
    std::vector<std::string> pictures, folders;
    jint time;
    std::vector<std::vector<jint>> frames;
  } want;
  {
    FakeJni jni;
    for (int f : flagsList) {
      want.pictures.push_back(Listing(jni, dir.path(), f, false));
      want.folders.push_back(Listing(jni, dir.path() + "/", f, true));
    }
    want.time = FileTime(jni, dir.path() + "/img3.jpg");
    for (const Bytes& g : gifs) want.frames.push_back(Frames(jni, g));
  }
  ASSERT_NE(want.pictures[1], "<null>");
  ASSERT_NE(want.folders[2], "<null>");
  ASSERT_EQ(want.frames[1].size(), 300u);

  int wrong = RunTogether(60, [&](int t, int r) {
    FakeJni jni;  // one per call, as each Java thread has its own JNIEnv
    size_t i = size_t(t + r) % std::size(flagsList);
    bool ok = true;
    switch ((t + r) % 4) {
      case 0: ok = Listing(jni, dir.path(), flagsList[i], false) == want.pictures[i]; break;
      case 1: ok = Listing(jni, dir.path() + "/", flagsList[i], true) == want.folders[i]; break;
      case 2: ok = FileTime(jni, dir.path() + "/img3.jpg") == want.time; break;
      default: ok = Frames(jni, gifs[i % gifs.size()]) == want.frames[i % gifs.size()]; break;
    }
    return ok && jni.Outstanding() == 0 && jni.Misuses() == 0;
  });
  EXPECT_EQ(wrong, 0) << "calls whose result depended on the other threads";
  zelt::s_FileTypes.Release();
}

TEST(Concurrency, ManyThreadsReadOneOpenParser) {
  std::vector<jint> handles;
  std::vector<std::string> want;
  std::vector<std::unique_ptr<fixtures::TempFile>> files;
  FakeJni jni;
  for (const fixtures::NamedFixture& f : fixtures::NamedFixtures()) {
    if (f.name.rfind("tag-values", 0) != 0 && f.name.rfind("thumb-at-end", 0) != 0) continue;
    files.push_back(std::make_unique<fixtures::TempFile>(f.bytes));
    jint h = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr,
                                                        jni.NewJavaString(files.back()->path()), JNI_TRUE);
    ASSERT_NE(h, 0) << f.name;
    handles.push_back(h);
    want.push_back(Values(jni, h));
  }
  ASSERT_EQ(handles.size(), 4u);

  // Every thread reads every handle, starting at a different one, so that the same
  // parser is read by several threads at each moment.
  int wrong = RunTogether(40, [&](int t, int r) {
    FakeJni mine;
    size_t i = size_t(t + r) % handles.size();
    return Values(mine, handles[i]) == want[i] && mine.Outstanding() == 0;
  });
  EXPECT_EQ(wrong, 0) << "reads whose result depended on the other readers";
  for (jint h : handles) Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
}

TEST(Concurrency, OpensAndClosesOfDifferentParsersAtOnce) {
  // Each thread opens, reads and closes parsers of its own, by path and by descriptor,
  // read-only and read-write, while the others do the same: the handle table is the one
  // thing they share, and a handle must never lead to another thread's parser.
  const Bytes bytes = fixtures::NamedFixtures()[0].bytes;
  fixtures::TempFile file(bytes);
  std::string want;
  {
    FakeJni jni;
    jint h = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(file.path()), JNI_TRUE);
    ASSERT_NE(h, 0);
    want = Values(jni, h);
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
  }
  std::vector<std::vector<jint>> seen(kThreads);
  int wrong = RunTogether(50, [&](int t, int r) {
    FakeJni jni;
    jint h;
    if (r % 2 == 0) {
      h = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(file.path()),
                                                     (r % 4 == 0) ? JNI_TRUE : JNI_FALSE);
    } else {
      int fd = open(file.path().c_str(), O_RDONLY);
      h = Java_com_tarquo_Korvane_ExifParser_jniOpenFD(jni.env(), nullptr, jni.NewFileDescriptor(fd), JNI_TRUE);
      close(fd);
    }
    if (h == 0) return false;
    seen[size_t(t)].push_back(h);
    bool ok = Values(jni, h) == want;
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
    // Closed is closed: the handle now finds nothing, whatever the others opened since.
    ok = ok && zelt::LookupHandle(h) == nullptr &&
         Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, h) == 0;
    return ok;
  });
  EXPECT_EQ(wrong, 0);
  // Handles are not reused while a stale copy could still be about: no two opens got
  // the same number.
  std::vector<jint> all;
  for (auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle number was given out twice";
}

// What every reading native gives for `h`, one entry per call, values in full.
std::vector<std::string> EachCall(FakeJni& jni, jint h) {
  JNIEnv* env = jni.env();
  auto value = [&](jint tag, bool gps) {
    jobject v = Java_com_tarquo_Korvane_ExifParser_jniGetValue(env, nullptr, h, tag, gps);
    if (v == nullptr) return std::string("<null>");
    const FakeJni::Obj* o = FakeJni::Get(v);
    return std::to_string(o->i) + "," + std::to_string(o->d) + "," + std::string(o->bytes.begin(), o->bytes.end());
  };
  auto three = [&](jint tag, bool gps) {
    jdoubleArray a = Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(env, nullptr, h, tag, gps);
    std::string out = a == nullptr ? "<null>" : "";
    if (a != nullptr) for (jdouble d : FakeJni::Get(a)->doubles) out += std::to_string(d) + ",";
    return out;
  };
  jbyteArray thumb = Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(env, nullptr, h);
  return {std::to_string(Java_com_tarquo_Korvane_ExifParser_jniGetImageSize(env, nullptr, h)),
          std::to_string(Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(env, nullptr, h)),
          value(0x010F, false),
          value(0x011A, false),
          value(0x0002, true),
          three(0x0002, true),
          thumb == nullptr ? "<null>" : std::string(FakeJni::Get(thumb)->bytes.begin(), FakeJni::Get(thumb)->bytes.end())};
}

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST(Concurrency, CloseRacesEveryCallOnTheHandle) {
  // Readers call every reading native on the handle of the moment while one thread
  // closes it and opens the file again (closing before or after the new handle is
  // published, in turn) and one reader now and then closes what it holds too; a writer
  // rotates a read-write handle of another file, now and then while a thread of its
  // own closes that handle, and then opens the file again. Each result must be the file's own or the failure value: never freed
  // memory (ASan), never a race (TSan), never a value of another parser.
  const bool mm = true;
  const Bytes exif = fixtures::ExifBuilder(mm)
                         .Short(zelt::kTagOrientation, 1)
                         .Ascii(0x010F, "Race Camera Works")
                         .Rationals(0x011A, {{72, 1}})
                         .SubIfd(zelt::kTagGpsIfdPointer,
                                 fixtures::IfdBuilder(mm).Rationals(2, {{52, 1}, {31, 1}, {1234, 100}}))
                         .Thumbnail(Bytes(6000, 0xA7))
                         .Build();
  const Bytes jpeg = fixtures::JpegBuilder().Soi().App1(exif).Sof0(640, 480).Sos().Eoi().Build();
  fixtures::TempFile readFile(jpeg), writeFile(jpeg);
  const std::string readPath = readFile.path(), writePath = writeFile.path();
  const int descriptorsBefore = OpenDescriptors();

  std::vector<std::string> real, failed;
  std::atomic<jint> reading{0}, writing{0};
  {
    FakeJni jni;
    reading = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(readPath), JNI_TRUE);
    writing = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(writePath), JNI_FALSE);
    ASSERT_NE(reading.load(), 0);
    ASSERT_NE(writing.load(), 0);
    real = EachCall(jni, reading);
    failed = EachCall(jni, 0);
  }
  for (size_t i = 0; i < real.size(); ++i) {
    // The degrees of orientation 1 are 0, the failure value; every other call differs.
    if (i != 1) ASSERT_NE(real[i], failed[i]) << "call " << i << " tells nothing apart";
  }

  // Both sides are bounded, and each stops when the other has: a scheduler that starves
  // one side (valgrind runs one thread at a time) then ends the test, not the clock.
  constexpr int kCycles = 3000, kRounds = 10000;
  std::atomic<bool> done{false};
  std::atomic<int> callersLeft{kThreads - 1};
  std::atomic<long> realSeen{0}, failedSeen{0}, wrong{0}, rotated{0}, refused{0};
  std::atomic<int> lastDegrees{0};
  // The readers' first round meets an open handle: a scheduler that runs the closer's
  // whole loop first (valgrind may) would otherwise leave no real result to check.
  std::atomic<int> firstRounds{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // the closer
    FakeJni jni;
    while (firstRounds < kThreads - 2) std::this_thread::yield();
    for (int c = 0; c < kCycles && callersLeft > 0; ++c) {
      jint old = reading.load();
      if (c % 2 == 0) Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, old);
      jint fresh = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(readPath), JNI_TRUE);
      if (fresh == 0) ++wrong;
      reading = fresh;
      if (c % 2 == 1) Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, old);
    }
    done = true;
  });
  threads.emplace_back([&] {  // the writer, which closes and reopens its own handle
    for (int r = 0; r < kRounds && !done; ++r) {
      FakeJni jni;
      jint h = writing.load();
      jint degrees = 90 * (r % 4);
      if (r % 5 == 4) {
        // A close from another thread, started to land while the rotation runs: the
        // rotation either finishes (true, the file rotated) or finds the handle ended
        // (false, the file untouched).
        std::atomic<bool> go{false};
        std::thread closer([h, &go] {
          go = true;
          Java_com_tarquo_Korvane_ExifParser_jniClose(nullptr, nullptr, h);
        });
        while (!go) std::this_thread::yield();
        if (Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, degrees)) {
          ++rotated;
          lastDegrees = degrees;
        } else {
          ++refused;
        }
        closer.join();
        writing = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(writePath), JNI_FALSE);
        if (writing.load() == 0) ++wrong;
        continue;
      }
      if (Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, degrees) == JNI_TRUE) {
        ++rotated;
        lastDegrees = degrees;
      } else {
        ++wrong;  // nobody closes this handle meanwhile
      }
      if (Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, h) != degrees) ++wrong;
    }
    --callersLeft;
  });
  for (int t = 0; t < kThreads - 2; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds && !done; ++r) {
        FakeJni jni;
        jint h = reading.load();
        std::vector<std::string> got = EachCall(jni, h);
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] == real[i] && got[i] != failed[i]) ++realSeen;
          else if (got[i] == failed[i]) ++failedSeen;
          else ++wrong;
        }
        if (jni.Outstanding() != 0 || jni.Misuses() != 0) ++wrong;
        if (r == 0) ++firstRounds;
        // A second close racing the closer's: whichever comes first ends the handle,
        // the other does nothing.
        if (t == 0 && r % 16 == 15) Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
      }
      --callersLeft;
    });
  }
  for (std::thread& th : threads) th.join();
  FakeJni jni;
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, reading);
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, writing);

  EXPECT_EQ(wrong.load(), 0) << "results neither the file's nor the failure value";
  EXPECT_GT(realSeen.load(), 0);
  EXPECT_GT(failedSeen.load(), 0) << "no call met a closed handle: nothing raced";
  EXPECT_GT(rotated.load(), 0);
  // Every parser was deleted, by the close or by the call that held it last: none kept
  // its descriptor.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  EXPECT_EQ(readFile.Read(), jpeg) << "a read-only handle changed its file";
  jint again = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(writePath), JNI_TRUE);
  EXPECT_EQ(Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, again), lastDegrees.load())
      << "the last rotation that returned true is not what the file holds";
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, again);
}

}  // namespace

TEST(Concurrency, ARotationKeepsApartFromTheReadingCallsOnItsHandle) {
  // The natives are public: a caller may rotate on one thread while others read the same
  // handle. The rebuild frees the block those calls read (the thumbnail's bytes among
  // them): without the handle's own lock, AddressSanitizer sees a read of freed memory.
  const bool mm = false;
  const Bytes exif = fixtures::ExifBuilder(mm)
                         .Ascii(0x010F, "Race Camera Works")
                         .Rationals(0x011A, {{72, 1}})
                         .Thumbnail(Bytes(5000, 0xA7))
                         .Build();
  const Bytes jpeg = fixtures::JpegBuilder().Soi().App1(exif).Sof0(640, 480).Sos().Eoi().Build();
  std::vector<std::string> before;
  {
    fixtures::TempFile f(jpeg);
    FakeJni jni;
    jint h = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(f.path()), JNI_FALSE);
    ASSERT_NE(h, 0);
    before = EachCall(jni, h);
    Java_com_tarquo_Korvane_ExifParser_jniClose(nullptr, nullptr, h);
  }
  std::atomic<long> wrong{0}, readsDuring{0};
  for (int round = 0; round < 60; ++round) {
    fixtures::TempFile f(jpeg);
    jint h;
    {
      FakeJni jni;
      h = Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(f.path()), JNI_FALSE);
    }
    ASSERT_NE(h, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
      readers.emplace_back([&] {
        ++started;
        while (!stop) {
          FakeJni jni;
          std::vector<std::string> got = EachCall(jni, h);
          ++readsDuring;
          // Everything but the degrees is what the file held before; the thumbnail is
          // kept or, where the grown block has no room for it, gone.
          for (size_t i = 0; i < got.size(); ++i) {
            if (i == 1 || got[i] == before[i]) continue;
            if (i + 1 == got.size() && got[i] == "<null>") continue;
            ++wrong;
          }
        }
      });
    }
    while (started < 3) std::this_thread::yield();
    if (!Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 90)) ++wrong;
    stop = true;
    for (std::thread& t : readers) t.join();
    FakeJni jni;
    if (Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(jni.env(), nullptr, h) != 90) ++wrong;
    Java_com_tarquo_Korvane_ExifParser_jniClose(nullptr, nullptr, h);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(readsDuring, 0);
}
