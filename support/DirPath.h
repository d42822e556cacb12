#pragma once

#include "support/String.h"

namespace zelt {

// Copies `folderPath` into the fresh `pathBuf` with one trailing '/', and makes sure
// there is room for any entry name (255 bytes) and its terminator after it, never less
// than 1024 bytes in all. Returns the append point (the byte after the slash, holding
// 0), or null on failure; the caller frees pathBuf's storage on every way out.
char* PrepareDirPath(const char* folderPath, StringT<char>* pathBuf);

}  // namespace zelt
