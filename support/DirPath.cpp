#include "support/DirPath.h"

namespace zelt {

char* PrepareDirPath(const char* folderPath, StringT<char>* pathBuf) {
  if (pathBuf->Add(folderPath, -1) == 0) return nullptr;
  if (pathBuf->length > 0 && pathBuf->buffer[pathBuf->length - 1] != '/' &&
      pathBuf->Add("/", -1) == 0) {
    return nullptr;
  }
  // 255 bytes of name and its terminator after the slash: length + 256.
  int64_t wanted = int64_t{pathBuf->length} + 256;
  int32_t required = wanted < 1024 ? 1024 : (wanted > INT32_MAX ? -1 : int32_t(wanted));
  if (required < 0 || !pathBuf->Ensure(required)) return nullptr;
  // An empty folder path allocated nothing above: the terminator is ours to write.
  pathBuf->buffer[pathBuf->length] = 0;
  return pathBuf->buffer + pathBuf->length;
}

}  // namespace zelt
