// The media type table, the time comparators and the listing cores. The JUnit tests
// pin the listing texts through the JVM; these cover what only native code can reach:
// the table itself, entries of unknown type, pipes and sockets, allocation failures,
// names no Java string can carry, and a folder its reader may not open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scanner/FileItem.h"
#include "scanner/FileType.h"
#include "scanner/Listing.h"
#include "scanner/ListingCore.h"
#include "support/Alloc.h"

using zelt::FileItem;
using zelt::FindFileType;
using zelt::MakeExtKey;
using zelt::s_FileTypes;
using zelt::StringT;

namespace {

const char* const kCommonOrder[] = {"3g2", "mp4",  "gif", "png", "jpg",  "avi",  "3gp", "bmp",
                                    "jps", "m4v",  "mkv", "jpeg", "mpeg", "wbmp", "3gpp"};
const char* const kAllOrder[] = {"rm",   "ts",   "3g2",  "mp4",  "gif",  "asf",  "k3g",  "png",
                                 "jpg",  "avi",  "skm",  "mpo",  "3gp",  "bmp",  "jps",  "m4v",
                                 "mkv",  "flv",  "wmv",  "mov",  "rmvb", "heic", "heif", "avif",
                                 "jpeg", "mpeg", "webm", "webp", "wbmp", "3gpp", "divx"};
const char kAllExtras[] = "mpo,heic,heif,avif,webp,asf,divx,flv,k3g,mov,rm,rmvb,skm,ts,webm,wmv,";
const char* const kVideos[] = {"3g2", "3gp", "3gpp", "avi", "m4v", "mkv", "mp4", "mpeg", "asf",
                               "divx", "flv", "k3g", "mov", "rm", "rmvb", "skm", "ts", "webm",
                               "wmv"};

bool IsVideo(const std::string& ext) {
  return std::find(std::begin(kVideos), std::end(kVideos), ext) != std::end(kVideos);
}

// The extensions of the table, in table order, with a "?" for a key no list has and a
// "!" after an entry whose kind is not the one its list gives.
std::string TableNames() {
  std::string out;
  for (int32_t i = 0; i < s_FileTypes.count; ++i) {
    const zelt::FileType& t = s_FileTypes.items[i];
    std::string name = "?";
    for (const char* ext : kAllOrder) {
      if (MakeExtKey(ext) == t.key) name = ext;
    }
    const char* want = IsVideo(name) ? zelt::kKindVideo : zelt::kKindPicture;
    out += (out.empty() ? "" : " ") + name + (t.kind == want ? "" : "!");
  }
  return out;
}

std::string Joined(const char* const* names, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i == 0 ? "" : " ") + std::string(names[i]);
  return out;
}

// Every table test starts from the empty table of a freshly loaded library.
class FileTypes : public ::testing::Test {
 protected:
  void SetUp() override { s_FileTypes.Release(); }
  void TearDown() override {
    zelt::ResetAllocFailure();
    s_FileTypes.Release();
  }
};

}  // namespace

TEST(MakeExtKey, PacksFourBytesCaseFolded) {
  struct Case {
    const char* ext;
    uint32_t want;
  } cases[] = {
      {"jpg", 0x0067706A}, {"jpeg", 0x6765706A}, {"JPG", 0x0067706A},   {"JpEg", 0x6765706A},
      {"jpegx", 0x6765706A}, {"", 0},           {"3GPP", 0x70706733}, {"ts", 0x00007374},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(MakeExtKey(c.ext), c.want);
  }
}

TEST_F(FileTypes, OrderWithoutAndWithAllOptionalExtensions) {
  zelt::InitFileTypes("");
  EXPECT_EQ(TableNames(), Joined(kCommonOrder, 15));
  EXPECT_EQ(s_FileTypes.capacity, 15) << "shrunk to its count";

  s_FileTypes.Release();
  zelt::InitFileTypes(kAllExtras);
  EXPECT_EQ(TableNames(), Joined(kAllOrder, 31));
  EXPECT_EQ(s_FileTypes.capacity, 31);
}

TEST_F(FileTypes, NullExtrasGiveTheCommonTable) {
  zelt::InitFileTypes(nullptr);
  EXPECT_EQ(TableNames(), Joined(kCommonOrder, 15));
}

TEST_F(FileTypes, ExtrasNeedLowerCaseAndAComma) {
  struct Case {
    const char* extras;
    std::vector<std::string> on;  // the optional extensions turned on
  } cases[] = {
      {"mov", {}},                    // no comma after it
      {"MOV,", {}},                   // the search is case-sensitive
      {"Mov,mov ,", {}},              // a space breaks the probe
      {"mov,", {"mov"}},
      {"flv,mov", {"flv"}},           // the last one of a list without a final comma
      {",,webm,,", {"webm"}},
      {"xts,", {"ts"}},               // substring search: a longer word ending in ts
      {"rmvb,", {"rmvb"}},            // "rm," does not occur in "rmvb,"
      {"3gpp,mpo,", {"mpo"}},         // naming a common extension adds nothing
      {"jpg,divx,", {"divx"}},
      {"webp,heic,", {"webp", "heic"}},  // pictures, told from webm by their last byte
      {"heif,avif,", {"heif", "avif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extras);
    s_FileTypes.Release();
    zelt::InitFileTypes(c.extras);
    EXPECT_EQ(s_FileTypes.count, int32_t(15 + c.on.size()));
    for (const char* ext : kAllOrder) {
      bool common = std::find(std::begin(kCommonOrder), std::end(kCommonOrder),
                              std::string(ext)) != std::end(kCommonOrder);
      bool want = common || std::find(c.on.begin(), c.on.end(), ext) != c.on.end();
      EXPECT_EQ(FindFileType(MakeExtKey(ext)) != nullptr, want) << ext;
    }
  }
}

TEST_F(FileTypes, RepeatedInitialisationKeepsEverything) {
  zelt::InitFileTypes("mov,");
  // Kinds, not entries: the next call moves the table's storage.
  std::vector<const char*> once;
  for (const char* ext : kAllOrder) {
    const zelt::FileType* t = FindFileType(MakeExtKey(ext));
    once.push_back(t == nullptr ? nullptr : t->kind);
  }

  zelt::InitFileTypes("mov,");
  EXPECT_EQ(s_FileTypes.count, 32) << "each of the 16 keys twice";
  for (int32_t i = 1; i < s_FileTypes.count; ++i) {
    EXPECT_LE(s_FileTypes.items[i - 1].key, s_FileTypes.items[i].key) << "sorted at " << i;
  }
  for (size_t i = 0; i < std::size(kAllOrder); ++i) {
    const zelt::FileType* now = FindFileType(MakeExtKey(kAllOrder[i]));
    EXPECT_EQ(now == nullptr ? nullptr : now->kind, once[i]) << kAllOrder[i];
  }

  // An extension once turned on stays on, whatever later calls pass.
  zelt::InitFileTypes(nullptr);
  EXPECT_EQ(s_FileTypes.count, 47);
  EXPECT_NE(FindFileType(MakeExtKey("mov")), nullptr);
}

TEST_F(FileTypes, LookupAtTheEndsAndOfNothing) {
  EXPECT_EQ(FindFileType(MakeExtKey("jpg")), nullptr) << "empty table";
  zelt::InitFileTypes(nullptr);
  const zelt::FileType* largest = FindFileType(MakeExtKey("3gpp"));
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest, &s_FileTypes.items[s_FileTypes.count - 1]);
  const zelt::FileType* smallest = FindFileType(MakeExtKey("3g2"));
  EXPECT_EQ(smallest, &s_FileTypes.items[0]);
  EXPECT_EQ(FindFileType(0), nullptr) << "an empty extension";
  EXPECT_EQ(FindFileType(1), nullptr) << "below the smallest key";
  EXPECT_EQ(FindFileType(0xFFFFFFFFu), nullptr) << "above the largest key";
  EXPECT_EQ(FindFileType(MakeExtKey("divx")), nullptr) << "optional, not asked for";

  zelt::InitFileTypes(kAllExtras);
  EXPECT_EQ(FindFileType(MakeExtKey("divx")), &s_FileTypes.items[s_FileTypes.count - 1]);
}

TEST_F(FileTypes, FailedGrowthKeepsWhatComesAfterIt) {
  // The very first append cannot allocate: "jpg" is lost, the 14 after it go in.
  zelt::FailOneAllocationAfter(0);
  zelt::InitFileTypes(nullptr);
  zelt::ResetAllocFailure();
  EXPECT_EQ(s_FileTypes.count, 14);
  EXPECT_EQ(FindFileType(MakeExtKey("jpg")), nullptr);
  EXPECT_NE(FindFileType(MakeExtKey("jpeg")), nullptr);
  EXPECT_NE(FindFileType(MakeExtKey("3gpp")), nullptr);
}

TEST(FileItemCompare, OrdersEveryPairOfTimes) {
  // The far pairs are the ones a subtraction gets wrong: 1906 against 2033 differs by
  // more than INT32_MAX. Past INT32_MAX (2038) a time cut to 32 bits would wrap to
  // before 1970; the nanoseconds order times of one second.
  struct Time {
    int64_t seconds;
    int32_t nanoseconds;
  };
  const Time times[] = {{INT64_MIN, 0},        {INT32_MIN, 0},        {-2000000000, 0},   {-1, 999999999},
                        {0, 0},                {0, 1},                {1, 0},             {1700000000, 0},
                        {1700000000, 500000000}, {2000000000, 0},     {INT32_MAX, 0},     {2208988800, 0},
                        {int64_t{1} << 32, 0}, {INT64_MAX, 999999999}};
  for (const Time& a : times) {
    for (const Time& b : times) {
      FileItem ia{}, ib{};
      ia.time = a.seconds;
      ia.nanoseconds = a.nanoseconds;
      ib.time = b.seconds;
      ib.nanoseconds = b.nanoseconds;
      const FileItem* pa = &ia;
      const FileItem* pb = &ib;
      int want = a.seconds != b.seconds ? (a.seconds > b.seconds ? 1 : -1)
                                        : (a.nanoseconds > b.nanoseconds) - (a.nanoseconds < b.nanoseconds);
      int asc = FileItem::CompareByTimeASC(pa, pb);
      int desc = FileItem::CompareByTimeDESC(pa, pb);
      std::string pair = std::to_string(a.seconds) + "." + std::to_string(a.nanoseconds) + " vs " +
                         std::to_string(b.seconds) + "." + std::to_string(b.nanoseconds);
      EXPECT_EQ((asc > 0) - (asc < 0), want) << "ASC " << pair;
      EXPECT_EQ((desc > 0) - (desc < 0), -want) << "DESC " << pair;
    }
  }
}

namespace {

// A folder tree under TMPDIR, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    root_ = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/zelt-scan-XXXXXX";
    if (mkdtemp(&root_[0]) == nullptr) root_.clear();
  }
  ~TempFolder() {
    if (root_.empty()) return;
    nftw(root_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string At(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Each maker returns whether the entry now exists, so a test can ASSERT on it.
  bool File(const std::string& rel) {
    int fd = open(At(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  bool Dir(const std::string& rel) { return mkdir(At(rel).c_str(), 0755) == 0; }
  bool Link(const std::string& rel, const std::string& target) {
    return symlink(target.c_str(), At(rel).c_str()) == 0;
  }
  bool Fifo(const std::string& rel) { return mkfifo(At(rel).c_str(), 0644) == 0; }
  bool Socket(const std::string& rel) {
    std::string path = At(rel);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);  // the socket file stays
    return bound;
  }
  // Sets the modification time (and access time) of an entry, not of a link's target.
  // False also where time_t cannot hold `seconds`.
  bool Time(const std::string& rel, int64_t seconds, long nanoseconds = 0) {
    if (int64_t(time_t(seconds)) != seconds) return false;
    timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    return utimensat(AT_FDCWD, At(rel).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }
  bool FileAt(const std::string& rel, int64_t seconds) { return File(rel) && Time(rel, seconds); }

 private:
  static int Remove(const char* path, const struct stat*, int type, FTW*) {
    // A test may have locked it. Never through a link: chmod follows it, and a link to
    // ".." would lock the folder the tree was made in.
    if (type != FTW_SL && type != FTW_SLN) chmod(path, 0700);
    return remove(path) == 0 ? 0 : 0;
  }

  std::string root_;
};

// Listing texts as std::string; "" stands for the null result (a real text never is empty).
std::string Pictures(const std::string& folder, int flags) {
  StringT<char> text;
  zelt::ScanPictures(folder.c_str(), flags, &text);
  return text.length == 0 ? std::string() : std::string(text.buffer, size_t(text.length));
}

std::string Folders(const std::string& folder, int flags) {
  StringT<char> text;
  zelt::ScanFolders(folder.c_str(), flags, &text);
  return text.length == 0 ? std::string() : std::string(text.buffer, size_t(text.length));
}

// The names of a folder in the order readdir yields them.
std::vector<std::string> DirectoryOrder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

struct Line {
  char kind;         // 'I', 'V' or 'D'
  std::string name;  // as the text carries it (modified UTF-8)
};

// The listing text that lists `lines` in directory order, then `sorted` in the order
// given; the count is of the file lines, or of all lines for a folder listing.
std::string Expected(const std::string& folder, const std::vector<Line>& lines,
                     const std::vector<Line>& sorted = {}, bool countDirs = false) {
  std::string text;
  int count = 0;
  for (const std::string& name : DirectoryOrder(folder)) {
    for (const Line& l : lines) {
      if (l.name != name) continue;
      text += std::string("\n") + l.kind + l.name;
      count += countDirs || l.kind != 'D';
    }
  }
  for (const Line& l : sorted) {
    text += std::string("\n") + l.kind + l.name;
    count += countDirs || l.kind != 'D';
  }
  return text.empty() ? text : text + "\n" + std::to_string(count);
}

std::string ExpectedFolders(const std::string& folder, const std::vector<Line>& lines) {
  return Expected(folder, lines, {}, true);
}

// Readers that report every entry as DT_UNKNOWN, as some file systems do.
class UnknownTypeDirectory {
 public:
  explicit UnknownTypeDirectory(const char* path) : dir_(path) {}
  bool IsOpen() const { return dir_.IsOpen(); }
  dirent* Next() {
    dirent* e = dir_.Next();
    if (e != nullptr) e->d_type = DT_UNKNOWN;
    return e;
  }
  int StatAt(const char* name, struct stat* st) { return dir_.StatAt(name, st); }
  void Close() { dir_.Close(); }

 private:
  zelt::PosixDirectory dir_;
};

// The listings' earlier road to a status: stat of the folder's path and the name, the
// path built anew for each entry. `Types` is the reader whose entries it takes.
template <class Types>
class FullPathStatDirectory {
 public:
  explicit FullPathStatDirectory(const char* path) : dir_(path), folder_(path) {}
  bool IsOpen() const { return dir_.IsOpen(); }
  dirent* Next() { return dir_.Next(); }
  int StatAt(const char* name, struct stat* st) { return stat((folder_ + name).c_str(), st); }
  void Close() { dir_.Close(); }

 private:
  Types dir_;
  std::string folder_;  // with its trailing slash, as the listing's path buffer holds it
};

template <class Directory>
std::string PicturesWith(const std::string& folder, int flags) {
  StringT<char> text;
  zelt::ScanPicturesIn<Directory>(folder.c_str(), flags, &text);
  return text.length == 0 ? std::string() : std::string(text.buffer, size_t(text.length));
}

template <class Directory>
std::string FoldersWith(const std::string& folder, int flags) {
  StringT<char> text;
  zelt::ScanFoldersIn<Directory>(folder.c_str(), flags, &text);
  return text.length == 0 ? std::string() : std::string(text.buffer, size_t(text.length));
}

constexpr int kEverything = zelt::SCAN_DIRS | zelt::SCAN_HIDDEN | zelt::SCAN_VIDEOS;

// Listings need the table; each test gets the common table and "mov".
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    s_FileTypes.Release();
    zelt::InitFileTypes("mov,");
    ASSERT_TRUE(tmp.ok());
  }
  void TearDown() override {
    zelt::ResetAllocFailure();
    s_FileTypes.Release();
  }
  TempFolder tmp;
};

}  // namespace

TEST_F(Listing, PipesSocketsAndLinksAreNotFiles) {
  ASSERT_TRUE(tmp.File("a.jpg") && tmp.Dir("sub") && tmp.Fifo("pipe.jpg") &&
              tmp.Fifo("pipedir") && tmp.Socket("sock.png") && tmp.Link("null.jpg", "/dev/null"));
  EXPECT_EQ(Pictures(tmp.root(), kEverything), Expected(tmp.root(), {{'I', "a.jpg"}, {'D', "sub"}}));
  EXPECT_EQ(Pictures(tmp.root(), kEverything | zelt::SCAN_SORT_TIME_ASC),
            Expected(tmp.root(), {{'D', "sub"}}, {{'I', "a.jpg"}}));
  EXPECT_EQ(Folders(tmp.root(), kEverything), ExpectedFolders(tmp.root(), {{'D', "sub"}}));
}

TEST_F(Listing, UnknownEntryTypes) {
  // Without d_type the picture listing takes nothing (it reads no status to find out),
  // while the folder listing finds folders, and links to them, through stat.
  ASSERT_TRUE(tmp.File("a.jpg") && tmp.File("b.mp4") && tmp.Dir("sub") && tmp.Dir(".hid") &&
              tmp.Link("dirlink", "sub") && tmp.Link("filelink", "a.jpg") &&
              tmp.Link("dangling", "gone") && tmp.Fifo("pipe"));
  ASSERT_TRUE(tmp.Time("sub", 3000) && tmp.Time(".hid", 1000) && tmp.Time("a.jpg", 2000));

  EXPECT_EQ(PicturesWith<UnknownTypeDirectory>(tmp.root(), kEverything), "");
  EXPECT_EQ(PicturesWith<UnknownTypeDirectory>(tmp.root(), kEverything | zelt::SCAN_SORT_TIME_ASC),
            "");
  EXPECT_EQ(PicturesWith<zelt::PosixDirectory>(tmp.root(), kEverything),
            Expected(tmp.root(), {{'I', "a.jpg"}, {'V', "b.mp4"}, {'D', "sub"}, {'D', ".hid"}}));

  // The same folder through both readers: "." and ".." are folders by their status too,
  // and must still never be listed.
  for (int flags : {0, zelt::SCAN_HIDDEN}) {
    SCOPED_TRACE(flags);
    std::vector<Line> want = {{'D', "sub"}, {'D', "dirlink"}};
    if (flags != 0) want.push_back({'D', ".hid"});
    EXPECT_EQ(FoldersWith<UnknownTypeDirectory>(tmp.root(), flags),
              ExpectedFolders(tmp.root(), want));
    EXPECT_EQ(FoldersWith<zelt::PosixDirectory>(tmp.root(), flags),
              ExpectedFolders(tmp.root(), want));
  }
  // A link is sorted by its target's time (stat follows it): sub and dirlink tie at 3000.
  std::string asc = FoldersWith<UnknownTypeDirectory>(tmp.root(), zelt::SCAN_HIDDEN | 0x10);
  EXPECT_EQ(asc.substr(0, 6), "\nD.hid") << asc;
  EXPECT_EQ(asc.substr(asc.size() - 2), "\n3") << asc;
}

TEST_F(Listing, StatusReadInTheOpenFolderGivesWhatTheFullPathGave) {
  // Every kind of entry the listings meet, with distinct times (a link's target's time
  // is the one a listing sees), read both ways, with and without d_type.
  ASSERT_TRUE(tmp.FileAt("a.jpg", 500) && tmp.FileAt("b.mp4", -300) && tmp.FileAt("c.png", 2000000000) &&
              tmp.FileAt(".h.jpg", 40) && tmp.FileAt("notes.txt", 60) && tmp.Dir("sub") && tmp.Time("sub", 700) &&
              tmp.Dir(".hid") && tmp.Time(".hid", 10) && tmp.Dir("sub/inner") && tmp.Link("dirlink", "sub") &&
              tmp.Link("filelink.jpg", "a.jpg") && tmp.Link("dangling", "gone") && tmp.Fifo("pipe.jpg") &&
              tmp.Link("up", "..") && tmp.FileAt("sub/deep.jpg", 800) && tmp.FileAt(".nomedia", 1));
  ASSERT_TRUE(tmp.Time("a.jpg", 500, 250000000) && tmp.Time("sub", 700, 1));
  const int sorts[] = {0, zelt::SCAN_SORT_TIME_ASC, 0x20, 0xF0};
  const int others[] = {0, zelt::SCAN_HIDDEN, kEverything, kEverything | zelt::SCAN_NOMEDIA};
  int texts = 0;
  for (const std::string& folder : {tmp.root(), tmp.root() + "/", tmp.At("sub")}) {
    for (int sort : sorts) {
      for (int other : others) {
        int flags = sort | other;
        SCOPED_TRACE(folder + " flags " + std::to_string(flags));
        std::string pictures = PicturesWith<zelt::PosixDirectory>(folder, flags);
        EXPECT_EQ(pictures, PicturesWith<FullPathStatDirectory<zelt::PosixDirectory>>(folder, flags));
        EXPECT_EQ(PicturesWith<UnknownTypeDirectory>(folder, flags),
                  PicturesWith<FullPathStatDirectory<UnknownTypeDirectory>>(folder, flags));
        std::string folders = FoldersWith<zelt::PosixDirectory>(folder, flags);
        EXPECT_EQ(folders, FoldersWith<FullPathStatDirectory<zelt::PosixDirectory>>(folder, flags));
        EXPECT_EQ(FoldersWith<UnknownTypeDirectory>(folder, flags),
                  FoldersWith<FullPathStatDirectory<UnknownTypeDirectory>>(folder, flags));
        texts += !pictures.empty() + !folders.empty();
      }
    }
  }
  EXPECT_GT(texts, 40) << "the trees gave too few listings to compare";
  // The sorted texts in full, so that both roads cannot agree on a wrong order.
  EXPECT_EQ(Pictures(tmp.root(), kEverything | zelt::SCAN_SORT_TIME_ASC),
            Expected(tmp.root(), {{'D', "sub"}, {'D', ".hid"}},
                     {{'V', "b.mp4"}, {'I', ".h.jpg"}, {'I', "a.jpg"}, {'I', "c.png"}}));
  EXPECT_EQ(FoldersWith<UnknownTypeDirectory>(tmp.root(), zelt::SCAN_HIDDEN | zelt::SCAN_SORT_TIME_ASC).substr(0, 6),
            "\nD.hid")
      << "the oldest folder, found by its status";
}

TEST_F(Listing, TimeOrderPast2038) {
  // A file dated 2040 is the newest, not one from before 1970 (its seconds do not fit
  // in 32 bits). The file times themselves stay the natives' 32 bits.
  const int64_t y2040 = 2208988800;  // 2040-01-01
  if (sizeof(time_t) < 8) GTEST_SKIP() << "time_t has 32 bits here: no time after 2038 can be set or read";
  ASSERT_TRUE(tmp.FileAt("old.jpg", -2000000000) && tmp.FileAt("now.jpg", 1700000000) &&
              tmp.FileAt("later.jpg", 2100000000) && tmp.FileAt("far.jpg", y2040) && tmp.Dir("d2040") &&
              tmp.Time("d2040", y2040) && tmp.Dir("d2001") && tmp.Time("d2001", 1000000000));
  EXPECT_EQ(Pictures(tmp.root(), zelt::SCAN_SORT_TIME_ASC),
            "\nIold.jpg\nInow.jpg\nIlater.jpg\nIfar.jpg\n4");
  EXPECT_EQ(Pictures(tmp.root(), zelt::SCAN_DIRS | 0x20),
            Expected(tmp.root(), {{'D', "d2040"}, {'D', "d2001"}},
                     {{'I', "far.jpg"}, {'I', "later.jpg"}, {'I', "now.jpg"}, {'I', "old.jpg"}}));
  EXPECT_EQ(Folders(tmp.root(), zelt::SCAN_SORT_TIME_ASC), "\nDd2001\nDd2040\n2");
  EXPECT_EQ(Folders(tmp.root(), 0x20), "\nDd2040\nDd2001\n2");
  EXPECT_EQ(zelt::GetFileTime(tmp.At("far.jpg").c_str()), int32_t(uint32_t(y2040)))
      << "the file time keeps its 32 bits";
}

TEST_F(Listing, TimeOrderWithinOneSecond) {
  // Three files of one second, their nanoseconds in the reverse of their names' order.
  ASSERT_TRUE(tmp.FileAt("a.jpg", 1600000000) && tmp.Time("a.jpg", 1600000000, 900000000) &&
              tmp.FileAt("b.jpg", 1600000000) && tmp.Time("b.jpg", 1600000000, 500000000) &&
              tmp.FileAt("c.jpg", 1600000000) && tmp.Time("c.jpg", 1600000000, 1));
  struct stat st;
  ASSERT_EQ(stat(tmp.At("a.jpg").c_str(), &st), 0);
  if (st.st_mtim.tv_nsec != 900000000) GTEST_SKIP() << "this file system keeps no nanoseconds";
  EXPECT_EQ(Pictures(tmp.root(), zelt::SCAN_SORT_TIME_ASC), "\nIc.jpg\nIb.jpg\nIa.jpg\n3");
  EXPECT_EQ(Pictures(tmp.root(), 0x20), "\nIa.jpg\nIb.jpg\nIc.jpg\n3");
}

TEST_F(Listing, NamesJavaCannotCarryAreSkippedAndOthersConverted) {
  // The text goes to NewStringUTF: a character beyond U+FFFF must arrive as two 3-byte
  // surrogate halves, or Java gets a different string than the one naming the file.
  const std::string smile = "\xF0\x9F\x98\x80";      // U+1F600 in UTF-8
  const std::string smileJava = "\xED\xA0\xBD\xED\xB8\x80";  // the same for Java
  const std::string cafe = "caf\xC3\xA9";
  struct Name {
    std::string disk, text;  // text empty: must not be listed
  } names[] = {
      {smile + ".jpg", smileJava + ".jpg"},
      {cafe + ".jpg", cafe + ".jpg"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"},
      {"bad\xFF.jpg", ""},                       // not UTF-8 at all
      {"latin1-caf\xE9.jpg", ""},                // ISO 8859-1, as old cameras wrote
      {"nul\xC0\x80.jpg", ""},                   // overlong NUL: Java would read U+0000
      {"slash\xE0\x80\xAF.jpg", ""},             // overlong '/'
      {"cesu" + smileJava + ".jpg", ""},         // surrogates spelled out: not UTF-8
      {"cut\xF0\x9F\x98.jpg", ""},               // a truncated sequence
      {"two\nIlines.jpg", ""},                   // a newline would make up a line
  };
  std::vector<Line> files, dirs;
  int64_t t = 100;
  for (const Name& n : names) {
    ASSERT_TRUE(tmp.FileAt(n.disk, t)) << n.disk;
    std::string dir = "d-" + n.disk.substr(0, n.disk.size() - 4);
    ASSERT_TRUE(tmp.Dir(dir) && tmp.Time(dir, t));
    ++t;
    if (!n.text.empty()) {
      files.push_back({'I', n.text});
      dirs.push_back({'D', "d-" + n.text.substr(0, n.text.size() - 4)});
    }
  }
  // Directory order of names that differ on disk and in the text: rebuild it by hand.
  std::string dirOrder, dirOrderFolders;
  int fileCount = 0;
  for (const std::string& disk : DirectoryOrder(tmp.root())) {
    for (const Name& n : names) {
      if (n.text.empty()) continue;
      if (disk == n.disk) {
        dirOrder += "\nI" + n.text;
        ++fileCount;
      }
      if (disk == "d-" + n.disk.substr(0, n.disk.size() - 4)) {
        dirOrderFolders += "\nDd-" + n.text.substr(0, n.text.size() - 4);
      }
    }
  }
  EXPECT_EQ(Pictures(tmp.root(), 0), dirOrder + "\n" + std::to_string(fileCount));
  ASSERT_EQ(fileCount, 3);
  EXPECT_EQ(Folders(tmp.root(), 0), dirOrderFolders + "\n3");

  std::string asc;
  for (const Line& l : files) asc += "\nI" + l.name;
  EXPECT_EQ(Pictures(tmp.root(), zelt::SCAN_SORT_TIME_ASC), asc + "\n3");
  std::string foldersAsc;
  for (const Line& l : dirs) foldersAsc += "\nD" + l.name;
  EXPECT_EQ(Folders(tmp.root(), zelt::SCAN_SORT_TIME_ASC), foldersAsc + "\n3");
}

TEST_F(Listing, LongestNamesAndALongFolderPath) {
  // 255 bytes is the most a name may have; the emoji one grows to 379 bytes for Java.
  std::string ascii = std::string(251, 'a') + ".jpg";
  std::string emoji, emojiJava;
  for (int i = 0; i < 62; ++i) {
    emoji += "\xF0\x9F\x98\x80";
    emojiJava += "\xED\xA0\xBD\xED\xB8\x80";
  }
  emoji += "abc.jpg";
  emojiJava += "abc.jpg";
  ASSERT_EQ(emoji.size(), 255u);
  std::string longDir = std::string(255, 'd');

  // A folder path of more than 1024 bytes: the path buffer must grow past its usual size.
  std::string deep;
  for (int i = 0; i < 5; ++i) {
    deep += (deep.empty() ? "" : "/") + std::string(250, char('p' + i));
    ASSERT_TRUE(tmp.Dir(deep));
  }
  ASSERT_GT(tmp.At(deep).size(), 1024u);
  ASSERT_TRUE(tmp.Dir("short"));
  for (const std::string& base : {std::string("short"), deep}) {
    SCOPED_TRACE(base.size());
    ASSERT_TRUE(tmp.FileAt(base + "/" + ascii, 20) && tmp.FileAt(base + "/" + emoji, 10) &&
                tmp.Dir(base + "/" + longDir));
    std::string folder = tmp.At(base);
    std::string dirOrder;
    for (const std::string& name : DirectoryOrder(folder)) {
      if (name == ascii) dirOrder += "\nI" + ascii;
      if (name == emoji) dirOrder += "\nI" + emojiJava;
      if (name == longDir) dirOrder += "\nD" + longDir;
    }
    EXPECT_EQ(Pictures(folder, zelt::SCAN_DIRS), dirOrder + "\n2");
    EXPECT_EQ(Pictures(folder + "/", zelt::SCAN_SORT_TIME_ASC),
              "\nI" + emojiJava + "\nI" + ascii + "\n2");
    EXPECT_EQ(Folders(folder, 0x20), "\nD" + longDir + "\n1");
    EXPECT_EQ(zelt::GetFileTime((folder + "/" + ascii).c_str()), 20);
  }
}

TEST_F(Listing, AllocationFailuresLoseLinesNeverShape) {
  // Enough files that the text outgrows its first 4096 bytes and the item list its
  // first 256 entries, so that every growth can be made to fail in turn.
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%04d_with_a_longer_name.jpg", i);
    ASSERT_TRUE(tmp.FileAt(name, 1000 + 7 * ((i * 37) % 300)));  // distinct times
  }
  for (int i = 0; i < 5; ++i) {
    std::string dir = "dir" + std::to_string(i);
    ASSERT_TRUE(tmp.Dir(dir) && tmp.Time(dir, 500 + i));
  }

  struct Run {
    const char* what;
    std::function<std::string()> list;
  } runs[] = {
      {"pictures, directory order", [&] { return Pictures(tmp.root(), zelt::SCAN_DIRS); }},
      {"pictures, oldest first", [&] { return Pictures(tmp.root(), zelt::SCAN_DIRS | 0x10); }},
      {"folders, newest first", [&] { return Folders(tmp.root(), 0x20); }},
  };
  auto split = [](const std::string& text, std::vector<std::string>* lines, std::string* count) {
    size_t last = text.rfind('\n');
    *count = text.substr(last + 1);
    for (size_t at = 0; at < last;) {
      size_t next = text.find('\n', at + 1);
      lines->push_back(text.substr(at, next - at));
      at = next;
    }
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    const std::string full = run.list();
    std::vector<std::string> fullLines;
    std::string fullCount;
    split(full, &fullLines, &fullCount);
    if (run.what[0] == 'p') ASSERT_GT(full.size(), 8192u) << "the text must grow twice";

    for (long n = 0; n < 30; ++n) {
      SCOPED_TRACE(n);
      zelt::FailOneAllocationAfter(n);
      std::string text = run.list();
      zelt::ResetAllocFailure();
      if (text.empty()) continue;  // the path buffer, or everything, was lost
      ASSERT_EQ(text[0], '\n');
      std::vector<std::string> lines;
      std::string count;
      split(text, &lines, &count);
      // What survives keeps its order: lines are lost, never made up or reordered.
      auto it = fullLines.begin();
      for (const std::string& l : lines) {
        it = std::find(it, fullLines.end(), l);
        ASSERT_NE(it, fullLines.end()) << "line not in the full listing, or out of order: " << l;
      }
      int files = int(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l[1] != 'D'; }));
      if (run.what[0] == 'f') files = int(lines.size());
      ASSERT_FALSE(count.empty());
      EXPECT_GE(std::stoi(count), files) << "the count covers at least the lines carried";
      EXPECT_LE(std::stoi(count), std::stoi(fullCount));
    }
    EXPECT_EQ(run.list(), full) << "after the seam is off";
  }
}

TEST_F(Listing, ManyThreadsGetTheSameTexts) {
  ASSERT_TRUE(tmp.FileAt("a.jpg", 30) && tmp.FileAt("b.mp4", 10) && tmp.FileAt("c.png", 20) &&
              tmp.Dir("x") && tmp.Dir("y") && tmp.Link("z", "x"));
  const int flagsList[] = {0, kEverything, kEverything | 0x10, kEverything | 0x20};
  std::vector<std::string> want;
  for (int f : flagsList) want.push_back(Pictures(tmp.root(), f) + "|" + Folders(tmp.root(), f));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        size_t i = size_t(round + t) % std::size(flagsList);
        int f = flagsList[i];
        if (Pictures(tmp.root(), f) + "|" + Folders(tmp.root(), f) != want[i]) ++wrong[size_t(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

TEST_F(Listing, FolderChangingWhileListedGivesWellFormedTexts) {
  // Another thread adds and removes pictures and folders all along; every listing must
  // still be a listing of names that existed at some point, with a count that matches.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(tmp.FileAt("keep" + std::to_string(i) + ".jpg", i));
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop.load(); ++round) {
      std::string n = "tmp" + std::to_string(round % 40);
      tmp.File(n + ".jpg");
      tmp.Dir(n);
      unlink(tmp.At(n + ".jpg").c_str());
      rmdir(tmp.At(n).c_str());
    }
  });
  int bad = 0;
  std::string example;
  for (int i = 0; i < 300; ++i) {
    int flags = kEverything | (i % 3 == 0 ? 0 : i % 3 == 1 ? 0x10 : 0x20);
    std::string text = i % 2 == 0 ? Pictures(tmp.root(), flags) : Folders(tmp.root(), flags);
    if (text.empty() && i % 2 == 1) continue;  // no folder at that moment
    size_t last = text.rfind('\n');
    int lines = 0, files = 0;
    bool ok = !text.empty() && text[0] == '\n' && last != std::string::npos;
    for (size_t at = 0; ok && at < last;) {
      size_t next = text.find('\n', at + 1);
      std::string name = text.substr(at + 2, next - at - 2);
      char kind = text[at + 1];
      ok = (kind == 'I' || kind == 'D') && !name.empty() &&
           (name.rfind("keep", 0) == 0 || name.rfind("tmp", 0) == 0);
      ++lines;
      files += kind == 'I';
      at = next;
    }
    if (ok) ok = text.substr(last + 1) == std::to_string(i % 2 == 0 ? files : lines);
    if (ok && i % 2 == 0) ok = files >= 50;
    if (!ok && bad++ == 0) example = text;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(bad, 0) << "first bad text: " << example;
}

TEST_F(Listing, FileTime) {
  ASSERT_TRUE(tmp.FileAt("old.jpg", -2000000000) && tmp.FileAt("new.jpg", 2000000000) &&
              tmp.Dir("sub") && tmp.Time("sub", 123456) && tmp.Link("link", "old.jpg") &&
              tmp.Time("link", 5));
  struct Case {
    std::string path;
    int32_t want;
  } cases[] = {
      {tmp.At("old.jpg"), -2000000000},  // before 1970: negative, not a failure
      {tmp.At("new.jpg"), 2000000000},
      {tmp.At("sub"), 123456},
      {tmp.At("sub/"), 123456},
      {tmp.At("link"), -2000000000},  // the target's time, not the link's
      {tmp.At("missing"), 0},
      {tmp.At("old.jpg/x"), 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zelt::GetFileTime(c.path.c_str()), c.want);
  }
}

namespace {

// Runs `body` with the rights of an ordinary user and returns its texts. Root reads
// every folder whatever its mode, so as root the body runs in a child process that
// drops to uid and gid 65534 first. Returns false (with `why`) when that is impossible.
bool AsOrdinaryUser(const std::function<std::vector<std::string>()>& body,
                    std::vector<std::string>* out, std::string* why) {
  if (geteuid() != 0) {
    *out = body();
    return true;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "no pipe";
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *why = "no fork";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string msg;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      msg = std::string("!cannot drop to uid 65534");
    } else {
      for (const std::string& s : body()) msg += s + '\0';
    }
    ssize_t n = write(fds[1], msg.data(), msg.size());
    _exit(n == ssize_t(msg.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!all.empty() && all[0] == '!') {
    *why = all.substr(1);
    return false;
  }
  out->clear();
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    out->push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(Listing, FoldersTheReaderMayNotOpenOrSearch) {
  ASSERT_EQ(chmod(tmp.root().c_str(), 0755), 0);  // the ordinary user must reach inside
  ASSERT_TRUE(tmp.Dir("locked") && tmp.File("locked/a.jpg") && tmp.Dir("locked/sub"));
  // Readable but not searchable: names and types can be read, statuses cannot.
  ASSERT_TRUE(tmp.Dir("blind") && tmp.FileAt("blind/a.jpg", 77) && tmp.Dir("blind/sub") &&
              tmp.Time("blind/sub", 88) && tmp.Link("blind/link", "sub"));
  ASSERT_EQ(chmod(tmp.At("locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(tmp.At("blind").c_str(), 0444), 0);

  std::vector<std::string> got;
  std::string why;
  bool ran = AsOrdinaryUser(
      [&] {
        return std::vector<std::string>{
            Pictures(tmp.At("locked"), kEverything),
            Folders(tmp.At("locked"), kEverything),
            Pictures(tmp.At("blind"), kEverything),
            Pictures(tmp.At("blind"), kEverything | zelt::SCAN_SORT_TIME_ASC),
            Pictures(tmp.At("blind"), kEverything | zelt::SCAN_NOMEDIA),
            Folders(tmp.At("blind"), 0),
            Folders(tmp.At("blind"), zelt::SCAN_SORT_TIME_ASC),
            std::to_string(zelt::GetFileTime(tmp.At("blind/a.jpg").c_str())),
        };
      },
      &got, &why);
  // Unlocked again, for the directory order below and for the clean-up.
  ASSERT_EQ(chmod(tmp.At("blind").c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.At("locked").c_str(), 0755), 0);
  if (!ran && !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(ran);
  std::vector<std::string> want = {
      "",
      "",
      Expected(tmp.At("blind"), {{'I', "a.jpg"}, {'D', "sub"}}),
      "\nDsub\nIa.jpg\n1",  // the file's time could not be read: 0, still listed
      Expected(tmp.At("blind"), {{'I', "a.jpg"}, {'D', "sub"}}),  // no marker seen
      "\nDsub\n1",  // the link needs a status to be told a folder: skipped
      "\nDsub\n1",
      "0",
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "result " << i;
}
