// Scoped holders for what a native borrows from the JVM, released on every way out.
//
//   UtfChars path(env, jpath);
//   if (path.chars == nullptr) return 0;   // null string, or the JVM had no memory
//   ... use path.chars ...                 // released when `path` goes out of scope
#pragma once

#include <jni.h>

#include "support/String.h"
#include "support/Utf8.h"

namespace zelt {

// The modified-UTF-8 characters of a Java string. A null jstring never reaches
// GetStringUTFChars: chars stays null and nothing is raised.
struct UtfChars {
  JNIEnv* env;
  jstring str;
  const char* chars;

  UtfChars(JNIEnv* e, jstring s)
      : env(e), str(s), chars(s == nullptr ? nullptr : e->GetStringUTFChars(s, nullptr)) {}
  ~UtfChars() { Release(); }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;

  // Idempotent: gives the characters back at an exact point; the destructor covers
  // every other path.
  void Release() {
    if (chars != nullptr) env->ReleaseStringUTFChars(str, chars);
    chars = nullptr;
  }
};

// A Java path as a file-system path: the string's characters converted to standard
// UTF-8. `path` is null when the string is null, its characters could not be had, or
// it cannot name a file (see JavaToFileName). The characters are released as soon as
// they are converted.
struct FileSystemPath {
  StringT<char> text;
  const char* path = nullptr;

  FileSystemPath(JNIEnv* env, jstring s) {
    UtfChars chars(env, s);
    if (chars.chars != nullptr && JavaToFileName(chars.chars, &text)) path = text.buffer;
  }
};

}  // namespace zelt
