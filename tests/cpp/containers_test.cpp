// The growth rule and the failure rule shared by every list and text, and the path
// buffer of the listings.
#include <gtest/gtest.h>

#include <string>

#include "support/Array.h"
#include "support/DirPath.h"
#include "support/Growth.h"
#include "support/String.h"

using zelt::ArrayT;
using zelt::StringT;

// The expected values fit a step that is the largest of 256, half the capacity, and the capacity
// itself up to 8192. So 100 grows by 256 to 356, 8192 doubles to 16384, 8193 gains 8192 to make
// 16385, and 1 << 20 gains half. A request beyond that step is met exactly: from 0, 300 gives 300.
TEST(GrowthRule, StepsAndExactRequests) {
  struct Case {
    int32_t capacity, needed, want;
  } cases[] = {
      {0, 1, 256}, {100, 101, 356}, {256, 257, 512}, {8192, 8193, 16384},
      {8193, 8194, 16385}, {0, 300, 300},
      // Past 16 KiB by half the capacity; a larger single request exactly.
      {16384, 16385, 24576}, {16385, 16386, 24577}, {1 << 20, (1 << 20) + 1, 3 << 19},
      {20000, 100000, 100000},
      // Cut to the largest count rather than refused while the request fits.
      {INT32_MAX - 10, INT32_MAX, INT32_MAX}, {0x60000000, 0x60000001, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(zelt::GrowCapacity(c.capacity, c.needed), c.want);
  }
}

// One unit at a time up to 500 million units (a listing text of that many bytes) takes
// a few dozen growths, each at least as large as the one before; by a fixed step it took
// over 60,000, each copying the whole storage where realloc moves it.
TEST(GrowthRule, LargeContainersGrowGeometrically) {
  int32_t capacity = 0, growths = 0, lastStep = 0;
  while (capacity < 500000000) {
    int32_t grown = zelt::GrowCapacity(capacity, capacity + 1);
    // Without strict growth the loop would never end, so this assertion stops the test at once.
    ASSERT_GT(grown, capacity);
    // Equal steps are allowed because they do occur: 0 to 256 and 256 to 512 both add 256, and
    // 8192 to 16384 to 24576 adds 8192 twice.
    ASSERT_GE(grown - capacity, lastStep) << "at capacity " << capacity;
    lastStep = grown - capacity;
    capacity = grown;
    ++growths;
  }
  // The rule needs about 33: seven growths to reach 16384, then some 26 by half. The bound leaves
  // slack but still catches a fixed step.
  EXPECT_LE(growths, 60);
}

TEST(StringT, AddsWithoutAllocatingWhenThereIsNothingToAdd) {
  StringT<char> s;
  // A length of -1 means the text is measured up to its NUL; null counts as empty text and as
  // success. The buffer stays null after such calls, so a successful Add does not promise a
  // readable buffer.
  EXPECT_EQ(s.Add(nullptr, -1), 1);
  EXPECT_EQ(s.Add("", -1), 1);
  EXPECT_EQ(s.Add("abc", 0), 1);
  EXPECT_EQ(s.capacity, 0);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.buffer, nullptr);
}

TEST(StringT, GrowsByTheRule) {
  StringT<char> s;
  ASSERT_EQ(s.Add("abc", 3), 1);
  EXPECT_EQ(s.capacity, 256);
  EXPECT_EQ(s.length, 3);
  EXPECT_EQ(s.buffer[3], 0);

  StringT<char> big;
  std::string b300(300, 'x');
  ASSERT_EQ(big.Add(b300.c_str(), 300), 1);
  // The terminating NUL counts towards the request: 300 characters need 301 units, which is past
  // the first step of 256 and so is granted exactly.
  EXPECT_EQ(big.capacity, 301);

  StringT<char> mid;
  std::string b250(250, 'y');
  mid.Add(b250.c_str(), -1);
  ASSERT_EQ(mid.capacity, 256);
  // 250 characters and the NUL fit in 256; ten more need 261, which forces the growth to 512.
  mid.Add("0123456789", 10);
  EXPECT_EQ(mid.capacity, 512);

  for (int32_t cap : {8192, 8193}) {
    StringT<char> full;
    full.InitCapacity(cap);
    std::string fill(size_t(cap - 1), 'z');
    // The text and its NUL now fill the storage to the last unit, so a single further character
    // must grow it.
    full.Add(fill.c_str(), cap - 1);
    ASSERT_EQ(full.capacity, cap);
    full.Add("!", 1);
    EXPECT_EQ(full.capacity, cap == 8192 ? 16384 : 8193 + 8192);
    EXPECT_EQ(full.buffer[full.length], 0);
  }
}

TEST(StringT, FailedGrowthEmptiesAndTheNextAddStartsAfresh) {
  StringT<char> s;
  s.Add("abc", 3);
  zelt::FailAllocationsAfter(0);
  std::string big(1000, 'q');
  // The request has to exceed the 256 units already held, or no allocation would be tried and
  // nothing would fail. The earlier "abc" is lost along with the storage.
  EXPECT_EQ(s.Add(big.c_str(), 1000), 0);
  zelt::ResetAllocFailure();
  EXPECT_EQ(s.capacity, 0);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.Add("x", 1), 1);
  EXPECT_EQ(s.capacity, 256);
}

TEST(StringT, ExactStartingCapacityAndItsFailure) {
  StringT<char> s;
  s.InitCapacity(4096);
  EXPECT_EQ(s.capacity, 4096);
  EXPECT_EQ(s.length, 0);
  StringT<char> t;
  zelt::FailAllocationsAfter(0);
  t.InitCapacity(4096);
  zelt::ResetAllocFailure();
  // The failed reservation shows only as a null buffer; the next Add then grows from zero by the
  // usual rule, to 256 rather than 4096.
  EXPECT_EQ(t.buffer, nullptr);
  EXPECT_EQ(t.Add("a", 1), 1);
  EXPECT_EQ(t.capacity, 256);
}

TEST(ArrayT, GrowsFrom256To512OnThe257thAdd) {
  ArrayT<int> a;
  // A list keeps no terminator, so 256 items fill 256 places, where a text of that capacity holds
  // 255 characters.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(a.Add(i));
  EXPECT_EQ(a.capacity, 256);
  ASSERT_TRUE(a.Add(256));
  EXPECT_EQ(a.capacity, 512);
  EXPECT_EQ(a.count, 257);
  EXPECT_EQ(a.items[256], 256);
}

TEST(ArrayT, FailedGrowthEmptiesAndAppendingGoesOn) {
  // A capacity of 2 makes the third Add the first one that has to allocate.
  ArrayT<int> a(2);
  a.Add(1);
  a.Add(2);
  zelt::FailAllocationsAfter(0);
  EXPECT_FALSE(a.Add(3));
  zelt::ResetAllocFailure();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.items, nullptr);
  EXPECT_TRUE(a.Add(4));
  EXPECT_EQ(a.capacity, 256);
  // The new item lands at index 0: the items added before the failure are gone, so a caller that
  // goes on after a false result holds only the later ones.
  EXPECT_EQ(a.items[0], 4);
}

TEST(ArrayT, InitialCapacityIsZeroFilledAndItsFailureIsSilent) {
  ArrayT<int> a(64);
  EXPECT_EQ(a.capacity, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a.items[i], 0);
  zelt::FailAllocationsAfter(0);
  ArrayT<int> b(64);
  zelt::ResetAllocFailure();
  EXPECT_EQ(b.capacity, 0);
  EXPECT_TRUE(b.Add(7));
  EXPECT_EQ(b.capacity, 256);
}

TEST(ArrayT, ShrinkFitsAndReleasesWhenEmpty) {
  ArrayT<int> a;
  for (int i = 0; i < 10; ++i) a.Add(i);
  a.Shrink();
  EXPECT_EQ(a.capacity, 10);
  EXPECT_EQ(a.items[9], 9);
  ArrayT<int> empty(8);
  empty.Shrink();
  EXPECT_EQ(empty.capacity, 0);
  EXPECT_EQ(empty.items, nullptr);
  // A failed shrink keeps the old storage.
  ArrayT<int> keep(16);
  keep.Add(1);
  zelt::FailAllocationsAfter(0);
  keep.Shrink();
  zelt::ResetAllocFailure();
  EXPECT_EQ(keep.capacity, 16);
  EXPECT_EQ(keep.items[0], 1);
}

// The result points into the buffer at its NUL, where an entry's name is to be written:
// "/sdcard/DCIM" has 12 characters, the added slash makes 13. An empty path gets no slash, which
// would turn it into the root.
TEST(PrepareDirPath, SlashAppendPointAndRoom) {
  struct Case {
    std::string path, text;
    int32_t appendAt;
  } cases[] = {
      {"/sdcard/DCIM", "/sdcard/DCIM/", 13},
      {"/sdcard/DCIM/", "/sdcard/DCIM/", 13},
      {"/", "/", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StringT<char> buf;
    char* at = zelt::PrepareDirPath(c.path.c_str(), &buf);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at - buf.buffer, c.appendAt);
    EXPECT_EQ(std::string(buf.buffer), c.text);
    EXPECT_EQ(*at, 0);
    EXPECT_EQ(buf.capacity, 1024);
  }
  std::string longPath(1500, 'd');
  longPath += "/";
  StringT<char> buf;
  char* at = zelt::PrepareDirPath(longPath.c_str(), &buf);
  ASSERT_NE(at, nullptr);
  // 1501 characters exceed the usual 1024, so the buffer must be larger here and still leave 256
  // units from the append point, enough for a 255-byte name and its NUL.
  EXPECT_GE(buf.capacity - (at - buf.buffer), 256);
}

TEST(PrepareDirPath, FailureIsNull) {
  StringT<char> buf;
  zelt::FailAllocationsAfter(0);
  EXPECT_EQ(zelt::PrepareDirPath("/x", &buf), nullptr);
  zelt::ResetAllocFailure();
  StringT<char> empty;
  zelt::FailAllocationsAfter(0);
  // Even an empty path allocates, so null stands for failure and not for an empty path.
  EXPECT_EQ(zelt::PrepareDirPath("", &empty), nullptr);
  zelt::ResetAllocFailure();
}
