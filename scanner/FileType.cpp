#include "scanner/FileType.h"

#include <cstdlib>
#include <cstring>

namespace zelt {

const char kKindPicture[] = "\nI";
const char kKindVideo[] = "\nV";
const char kKindDirectory[] = "\nD";

// constexpr-constructed: zero before any code of the library runs.
ArrayT<FileType> s_FileTypes;

namespace {

const char* const s_ImageExtsCommon[] = {"jpg", "jpeg", "jps", "png", "gif", "bmp", "wbmp"};
// The containers of phones and the web that the parser reads besides JPEG (HEIF, AVIF,
// WebP), optional like the others so that the default table stays as it was.
const char* const s_ImageExtsExtra[] = {"mpo", "heic", "heif", "avif", "webp"};
const char* const s_VideoExtsCommon[] = {"3g2", "3gp", "3gpp", "avi", "m4v", "mkv", "mp4", "mpeg"};
const char* const s_VideoExtsExtra[] = {"asf", "divx", "flv", "k3g", "mov", "rm",
                                        "rmvb", "skm", "ts", "webm", "wmv"};

template <size_t N>
void AddAll(const char* const (&exts)[N], const char* kind) {
  // A failed growth empties the table; the next Add starts it afresh, so the table
  // then holds what comes after the failure. Nothing is reported.
  for (const char* ext : exts) s_FileTypes.Add(FileType{MakeExtKey(ext), kind});
}

template <size_t N>
void AddNamed(const char* const (&exts)[N], const char* kind, const char* extras) {
  for (const char* ext : exts) {
    // The probe is the extension as listed and one comma: at most 4 + 1 bytes.
    char probe[6];
    size_t len = std::strlen(ext);
    std::memcpy(probe, ext, len);
    probe[len] = ',';
    probe[len + 1] = 0;
    if (std::strstr(extras, probe) != nullptr) s_FileTypes.Add(FileType{MakeExtKey(ext), kind});
  }
}

}  // namespace

int FileType::Compare(const void* a, const void* b) {
  uint32_t ka = static_cast<const FileType*>(a)->key;
  uint32_t kb = static_cast<const FileType*>(b)->key;
  return static_cast<int>(static_cast<int32_t>(ka - kb));
}

uint32_t MakeExtKey(const char* ext) {
  uint32_t key = 0;
  for (int i = 0; i < 4 && ext[i] != 0; ++i) {
    key |= uint32_t(uint8_t(ext[i]) | 0x20) << (8 * i);
  }
  return key;
}

const FileType* FindFileType(uint32_t key) {
  int32_t n = s_FileTypes.count;
  if (n == 0) return nullptr;
  // An upper-bound search kept to its last step: `base` ends on the last entry whose key
  // is not greater than `key` (or on the first entry when all are greater). Halving
  // without a branch on the comparison, which no predictor guesses for mixed names.
  const FileType* base = s_FileTypes.items;
  while (n > 1) {
    int32_t half = n / 2;
    base = base[half].key <= key ? base + half : base;
    n -= half;
  }
  return base->key == key ? base : nullptr;
}

void AddCommonFileTypes() {
  AddAll(s_ImageExtsCommon, kKindPicture);
  AddAll(s_VideoExtsCommon, kKindVideo);
}

void AddOptionalFileTypes(const char* extras) {
  if (extras == nullptr) return;
  AddNamed(s_ImageExtsExtra, kKindPicture, extras);
  AddNamed(s_VideoExtsExtra, kKindVideo, extras);
}

void SortFileTypes() {
  if (s_FileTypes.count > 1) {
    std::qsort(s_FileTypes.items, size_t(s_FileTypes.count), sizeof(FileType), FileType::Compare);
  }
  s_FileTypes.Shrink();
}

void InitFileTypes(const char* extras) {
  AddCommonFileTypes();
  AddOptionalFileTypes(extras);
  SortFileTypes();
}

}  // namespace zelt
