#include "scanner/Listing.h"

#include <cstdio>
#include <cstdlib>

#include "scanner/ListingCore.h"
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

void ItemList::Add(const char* kind, FileTime time, const char* name, size_t len) {
  // Room for the name, its terminator and the text's own terminator after it. The name
  // text doubles when full, a little ahead of the common rule (by half once large): the
  // names are sorted and copied out as soon as the folder ends, so the spare room is
  // short-lived.
  int64_t needed = int64_t{names.length} + int64_t(len) + 2;
  if (needed > names.capacity) {
    int64_t doubled = 2 * int64_t{names.capacity};
    int64_t want = doubled > needed ? doubled : needed;
    if (want > INT32_MAX || !names.Ensure(int32_t(want))) {
      Clear();  // the text emptied itself; the items it named go with it
      return;
    }
  }
  FileItem item;
  item.kind = kind;
  item.time = time.seconds;
  item.nanoseconds = time.nanoseconds;
  item.nameLength = int32_t(len);
  item.nameAt = names.length;
  // Each name keeps its terminator, so that every name stays a C string.
  std::memcpy(names.buffer + names.length, name, len + 1);
  names.length += int32_t(len) + 1;
  names.buffer[names.length] = 0;
  if (!list.Add(item)) Clear();  // the list emptied itself; the names go with it
}

void ItemList::Clear() {
  list.Release();
  names.Release();
}

void AppendItems(ItemList* items, int sortField, StringT<char>* text, int32_t* count) {
  ArrayT<FileItem>& list = items->list;
  if (list.count == 0) return;
  std::qsort(list.items, size_t(list.count), sizeof(FileItem),
             sortField == SCAN_SORT_TIME_ASC ? FileItem::CompareByTimeASC
                                             : FileItem::CompareByTimeDESC);
  // Room for every line at once (a name only grows when it leaves the ASCII range), so
  // the text is not moved while the lines go in, now that the item list lies above it in
  // the heap. A failed growth empties the text as any other would, and the lines below go
  // in one by one.
  int64_t room = int64_t{text->length} + int64_t{items->names.length} + 2 * int64_t{list.count} + 16;
  if (room > text->capacity && room <= INT32_MAX) text->Ensure(int32_t(room));
  for (int32_t i = 0; i < list.count; ++i) {
    const FileItem& item = list.items[i];
    const char* name = items->names.buffer + item.nameAt;
    AppendLine(text, item.kind, name, item.nameLength, JavaNameLength(name, item.nameLength));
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
