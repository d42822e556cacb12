// The handle table on one thread: how handles are numbered, that every dead number gives
// every native's failure value, and what a reference held across a close keeps alive
// (the parser and its descriptor, and its slot from being handed out again) until the
// holder lets go. The same close racing calls on other threads is in
// concurrency_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "fixtures/Builder.h"
#include "fixtures/FakeJniEnv.h"
#include "fixtures/TempFile.h"

using fixtures::Bytes;
using fixtures::FakeJni;
using zelt::ExifParser;

namespace {

constexpr jint kSlotMask = 0xFFFF;

// A JPEG on which every native has something to return: orientation 6, a Make, a GPS
// latitude and a thumbnail.
Bytes Photo() {
  const bool mm = false;
  Bytes exif = fixtures::ExifBuilder(mm)
                   .Short(zelt::kTagOrientation, 6)
                   .Ascii(0x010F, "Handle Camera")
                   .SubIfd(zelt::kTagGpsIfdPointer,
                           fixtures::IfdBuilder(mm).Rationals(2, {{52, 1}, {31, 1}, {1234, 100}}))
                   .Thumbnail(Bytes(300, 0x5C))
                   .Build();
  return fixtures::JpegBuilder().Soi().App1(exif).Sof0(64, 48).Sos().Eoi().Build();
}

jint Open(FakeJni& jni, const fixtures::TempFile& file, bool readOnly) {
  return Java_com_tarquo_Korvane_ExifParser_jniOpen(jni.env(), nullptr, jni.NewJavaString(file.path()),
                                                    readOnly ? JNI_TRUE : JNI_FALSE);
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The number of natives that gave their failure value for `h`, of the seven that read
// or write through a handle (six without the rotation, which waits for the reading
// calls under way).
int FailureValues(FakeJni& jni, jint h, bool rotate = true) {
  JNIEnv* env = jni.env();
  return (Java_com_tarquo_Korvane_ExifParser_jniGetImageSize(env, nullptr, h) == 0) +
         (Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(env, nullptr, h) == 0) +
         (Java_com_tarquo_Korvane_ExifParser_jniGetValue(env, nullptr, h, 0x010F, false) == nullptr) +
         (Java_com_tarquo_Korvane_ExifParser_jniGetValue(env, nullptr, h, 2, true) == nullptr) +
         (Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(env, nullptr, h, 2, true) == nullptr) +
         (Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(env, nullptr, h) == nullptr) +
         (rotate && Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(env, nullptr, h, 90) == JNI_FALSE);
}
constexpr int kNatives = 7;

TEST(HandleTable, DeadNumbersGiveFailureValuesAndSlotsComeRoundWithTheNextGeneration) {
  fixtures::TempFile file(Photo());
  FakeJni jni;
  jint h = Open(jni, file, false);
  ASSERT_GT(h, 0);
  const jint slot = h & kSlotMask, generation = h >> 16;
  ASSERT_NE(slot, 0);
  ASSERT_GE(generation, 1);
  ASSERT_EQ(FailureValues(jni, h), 0) << "a live handle answers every native";

  struct Case {
    const char* name;
    jint handle;
  } dead[] = {
      {"0", 0},
      {"-1", -1},
      {"INT32_MIN", INT32_MIN},
      {"slot 0 of the live generation", h & ~kSlotMask},
      {"the live slot, an earlier generation", generation > 1 ? h - (1 << 16) : h + (32766 << 16)},
      {"the live slot, a later generation", generation < 32767 ? h + (1 << 16) : slot | (1 << 16)},
      {"the live handle with the sign bit set", jint(uint32_t(h) | 0x80000000u)},
  };
  for (const Case& c : dead) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zelt::LookupHandle(c.handle), nullptr);
    EXPECT_EQ(FailureValues(jni, c.handle), kNatives);
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, c.handle);
    EXPECT_EQ(FailureValues(jni, h), 0) << "closing a dead number ended the live handle";
  }

  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
  EXPECT_EQ(zelt::LookupHandle(h), nullptr);
  EXPECT_EQ(FailureValues(jni, h), kNatives) << "a closed handle";

  // Free slots are handed out in turn, so the slot comes round again only after every
  // other free one, and then under the next generation.
  jint back = 0;
  for (int i = 0; i < 0x10000 && back == 0; ++i) {
    jint d = zelt::AcquireHandle(new ExifParser());
    ASSERT_NE(d, 0);
    if ((d & kSlotMask) == slot) back = d;
    else zelt::CloseHandle(d);
  }
  EXPECT_EQ(back, (generation == 32767 ? 1 : generation + 1) << 16 | slot);
  EXPECT_EQ(FailureValues(jni, h), kNatives) << "the stale handle reached the slot's new parser";
  zelt::CloseHandle(back);
}

TEST(HandleTable, AParserHeldAcrossItsCloseLivesUntilTheHolderLetsGo) {
  fixtures::TempFile file(Photo());
  FakeJni jni;
  jint h = Open(jni, file, true);
  ASSERT_NE(h, 0);
  int fd;
  std::vector<jint> others;
  {
    const zelt::ParserRef held = zelt::LookupHandle(h);
    ASSERT_NE(held, nullptr);
    fd = held->fd;
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
    EXPECT_EQ(zelt::LookupHandle(h), nullptr) << "a handle being closed is found";
    EXPECT_EQ(FailureValues(jni, h), kNatives);
    Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);  // a second close: nothing

    // The holder still reads everything the parser holds (ASan: nothing freed) ...
    EXPECT_EQ(held->width, 64);
    EXPECT_EQ(held->Degrees(), 90);
    ASSERT_NE(held->FindTag(0x010F, false), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(held->FindTag(0x010F, false)->data), "Handle Camera");
    EXPECT_TRUE(DescriptorOpen(fd));
    // ... and its slot is not handed out, however many parsers are opened meanwhile.
    for (;;) {
      auto* dummy = new ExifParser();
      jint d = zelt::AcquireHandle(dummy);
      if (d == 0) {
        delete dummy;  // a full table leaves it to us
        break;
      }
      others.push_back(d);
      EXPECT_NE(d & kSlotMask, h & kSlotMask) << "the slot of a parser still held was reused";
    }
    EXPECT_GE(others.size(), 60000u) << "the table ran full early";
    for (jint d : others) zelt::CloseHandle(d);
  }
  // The holder was the last: letting go deleted the parser, closing its descriptor.
  EXPECT_FALSE(DescriptorOpen(fd));

  // With nothing held, the close itself deletes it at once.
  jint h2 = Open(jni, file, true);
  ASSERT_NE(h2, 0);
  int fd2 = zelt::LookupHandle(h2)->fd;
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h2);
  EXPECT_FALSE(DescriptorOpen(fd2));
}

TEST(HandleTable, ReferencesBeyondTheCountRefuseInsteadOfWrapping) {
  fixtures::TempFile file(Photo());
  FakeJni jni;
  jint h = Open(jni, file, true);
  ASSERT_NE(h, 0);
  const int fd = zelt::LookupHandle(h)->fd;
  std::vector<zelt::ParserRef> held;
  held.reserve(0x10000);
  for (;;) {
    zelt::ParserRef r = zelt::LookupHandle(h);
    if (r == nullptr) break;
    held.push_back(std::move(r));
    ASSERT_LT(held.size(), 0x10000u) << "the count wrapped around";
  }
  // 16 bits of count, one of them the table's own reference.
  EXPECT_EQ(held.size(), 0xFFFEu);
  EXPECT_EQ(FailureValues(jni, h), kNatives) << "a call past the count";
  held.pop_back();
  EXPECT_EQ(FailureValues(jni, h, false), 0) << "one reference freed: every reading call works again";
  // The references stand for reading calls under way: a rotation waits for them all.
  std::atomic<bool> rotated{false};
  std::thread rotation([&] {
    Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(nullptr, nullptr, h, 90);
    rotated = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(rotated) << "the rotation did not wait for the reading calls";

  // Closed with every reference held: the parser stays until the last one goes.
  Java_com_tarquo_Korvane_ExifParser_jniClose(jni.env(), nullptr, h);
  EXPECT_TRUE(DescriptorOpen(fd));
  while (held.size() > 1) held.pop_back();
  EXPECT_TRUE(DescriptorOpen(fd));
  EXPECT_FALSE(rotated);
  held.pop_back();
  rotation.join();
  EXPECT_FALSE(DescriptorOpen(fd));
}

}  // namespace
