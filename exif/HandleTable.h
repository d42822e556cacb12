// Java holds a parser as an int handle, but native addresses here are 64-bit, so the
// int names a slot in a table of live parsers. A handle is (generation << 16) | slot:
// slot 1..65535, generation 1..32767, never 0 and never negative. Closing a parser
// bumps its slot's generation, and free slots are handed out in turn rather than most
// recently freed first, so a stale handle that Java kept finds either nothing or, only
// after 32767 reuses of that very slot, the same number again.
#pragma once

#include <cstdint>

namespace zelt {

class ExifParser;

// Registers a live parser; 0 when the table is full.
int32_t AcquireHandle(ExifParser* parser);
// The parser behind a live handle; null for 0, a number never issued or a closed one.
ExifParser* LookupHandle(int32_t handle);
// Unregisters and returns the parser, for its owner to close and delete; null when
// the handle is not live.
ExifParser* ReleaseHandle(int32_t handle);

}  // namespace zelt
