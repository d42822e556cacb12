#include "scanner/Listing.h"

#include <cstdio>
#include <cstdlib>

#include "scanner/ListingCore.h"
#include "support/Growth.h"
#include "support/Utf8.h"

namespace zelt {
namespace listing {

int32_t JavaNameLength(const char* name, int32_t len) {
  // No byte of a multi-byte UTF-8 sequence is 0x0A, so a byte search finds every newline.
  if (std::memchr(name, '\n', size_t(len)) != nullptr) return -1;
  // All ASCII (the usual name) reads the same in both encodings. The test ORs eight
  // bytes at a time and looks at the top bit of each, whatever the byte order.
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
  uint64_t high = 0;
  int32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    high |= word;
  }
  for (; i < len; ++i) high |= s[i];
  return (high & 0x8080808080808080u) == 0 ? len : JavaLengthOfFileName(name, len);
}

int AppendLine(StringT<char>* text, const char* kind, const char* name, int32_t len,
               int32_t javaLen) {
  int64_t needed = int64_t{text->length} + 2 + javaLen + 1;
  if (needed > INT32_MAX) {
    text->Release();
    return 0;
  }
  if (!text->Ensure(int32_t(needed))) return 0;
  std::memcpy(text->buffer + text->length, kind, 2);
  text->length += 2;
  if (javaLen == len) {
    // No 4-byte sequence: strict UTF-8 without NUL is already modified UTF-8.
    std::memcpy(text->buffer + text->length, name, size_t(len));
    text->length += len;
    text->buffer[text->length] = 0;
    return 1;
  }
  // The room is there, so this cannot fail; the name was checked by JavaNameLength.
  return AppendFileNameForJava(text, name, len) == 1 ? 1 : 0;
}

const char* KindOfFile(const char* name, size_t len, int flags) {
  // The extension follows the last dot and may have at most 4 bytes, so only a dot
  // among the last five bytes can give one; a leading dot counts like any other.
  size_t reach = len < 5 ? len : 5;
  for (size_t back = 1; back <= reach; ++back) {
    if (name[len - back] != '.') continue;
    // A trailing dot leaves an empty extension, key 0, which no entry has.
    const FileType* type = FindFileType(MakeExtKey(name + len - back + 1));
    if (type == nullptr) return nullptr;
    if (type->kind == kKindVideo && (flags & SCAN_VIDEOS) == 0) return nullptr;
    return type->kind;
  }
  return nullptr;
}

int32_t TimeOf(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? int32_t(st.st_mtime) : 0;
}

FileItem* MakeItem(const char* kind, FileTime time, const char* name, size_t len) {
  FileItem* item = new (std::nothrow) FileItem;
  if (item == nullptr) return nullptr;
  item->kind = kind;
  item->time = time.seconds;
  item->nanoseconds = time.nanoseconds;
  item->nameLength = int32_t(len);
  std::memcpy(item->name, name, len + 1);
  return item;
}

void ItemList::Add(FileItem* item) {
  if (list.count == list.capacity) {
    // Grown here rather than by ArrayT::Add, which frees its storage when it cannot
    // grow: the items it points to must be deleted first.
    int32_t grown = GrowCapacity(list.capacity, list.count + 1);
    size_t bytes = grown < 0 ? 0 : StorageBytes(grown, sizeof(FileItem*));
    void* moved = bytes == 0 ? nullptr : Realloc(list.items, bytes);
    if (moved == nullptr) {
      Clear();
      delete item;
      return;
    }
    list.items = static_cast<FileItem**>(moved);
    list.capacity = grown;
  }
  list.items[list.count++] = item;
}

void ItemList::Clear() {
  for (int32_t i = 0; i < list.count; ++i) delete list.items[i];
  list.Release();
}

void AppendItems(ItemList* items, int sortField, StringT<char>* text, int32_t* count) {
  ArrayT<FileItem*>& list = items->list;
  if (list.count == 0) return;
  std::qsort(list.items, size_t(list.count), sizeof(FileItem*),
             sortField == SCAN_SORT_TIME_ASC ? FileItem::CompareByTimeASC
                                             : FileItem::CompareByTimeDESC);
  for (int32_t i = 0; i < list.count; ++i) {
    FileItem* item = list.items[i];
    AppendLine(text, item->kind, item->name, item->nameLength,
               JavaNameLength(item->name, item->nameLength));
    ++*count;
  }
  items->Clear();
}

void AppendCount(StringT<char>* text, int32_t count) {
  if (text->length == 0) return;
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "\n%d", int(count));
  text->Add(digits, n);  // a failed growth empties the text: the result is then null
}

}  // namespace listing

void ScanPictures(const char* folderPath, int flags, StringT<char>* text) {
  ScanPicturesIn<PosixDirectory>(folderPath, flags, text);
}

void ScanFolders(const char* folderPath, int flags, StringT<char>* text) {
  ScanFoldersIn<PosixDirectory>(folderPath, flags, text);
}

int32_t GetFileTime(const char* path) { return listing::TimeOf(path); }

}  // namespace zelt
