// Names between Java and the file system. JNI's GetStringUTFChars and NewStringUTF
// speak "modified UTF-8": U+0000 as C0 80, and a character beyond U+FFFF as two 3-byte
// surrogate halves. Linux file names are bytes, standard UTF-8 by convention. Without
// conversion a name holding an emoji could neither be opened from Java nor listed to it.
#pragma once

#include <cstdint>

#include "support/String.h"

namespace zelt {

// Appends `modified` (NUL-terminated modified UTF-8 from Java) to `out` as standard
// UTF-8. False when the text cannot be a file name (an encoded NUL, a lone surrogate,
// a malformed sequence) or the storage failed; `out` is then of no use.
bool JavaToFileName(const char* modified, StringT<char>* out);

// Byte length of `name` (len bytes of standard UTF-8) once re-encoded for Java, or -1
// when it is not strict UTF-8 (overlong forms, encoded surrogates, beyond U+10FFFF,
// truncated sequences): Java could not name such a file to open it.
int32_t JavaLengthOfFileName(const char* name, int32_t len);

// Appends `name` to `out` in modified UTF-8. Returns 1, -1 when the name is not strict
// UTF-8 (nothing appended), or 0 when the storage failed to grow (out emptied).
int AppendFileNameForJava(StringT<char>* out, const char* name, int32_t len);

}  // namespace zelt
