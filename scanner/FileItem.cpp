#include "scanner/FileItem.h"

namespace zelt {
namespace {

int32_t TimeAt(const void* element) { return (*static_cast<const FileItem* const*>(element))->time; }

int Order(int32_t a, int32_t b) { return (a > b) - (a < b); }

}  // namespace

int FileItem::CompareByTimeASC(const void* a, const void* b) { return Order(TimeAt(a), TimeAt(b)); }

int FileItem::CompareByTimeDESC(const void* a, const void* b) { return Order(TimeAt(b), TimeAt(a)); }

}  // namespace zelt
