/*
 * Both qsort comparators share one three-way compare; descending order swaps its arguments, so
 * equal times give 0 either way.
 */
#include "scanner/FileItem.h"

namespace zelt {
namespace {

const FileItem& ItemAt(const void* element) { return *static_cast<const FileItem*>(element); }

int Order(const FileItem& a, const FileItem& b) {
  if (a.time != b.time) return a.time > b.time ? 1 : -1;
  // Nanoseconds 5 against 9 give 0 - 1 = -1; equal ones give 0.
  return (a.nanoseconds > b.nanoseconds) - (a.nanoseconds < b.nanoseconds);
}

}  // namespace

int FileItem::CompareByTimeASC(const void* a, const void* b) { return Order(ItemAt(a), ItemAt(b)); }

int FileItem::CompareByTimeDESC(const void* a, const void* b) { return Order(ItemAt(b), ItemAt(a)); }

}  // namespace zelt
