// Natives of com.tarquo.Korvane.FolderScanner. Paths arrive in Java's modified UTF-8
// and are converted to the file system's bytes before any call sees them; listing texts
// leave in modified UTF-8 (Listing.h). None of these raises a Java exception itself.
#include "com_tarquo_Korvane_FolderScanner.h"
#include "scanner/FileType.h"
#include "scanner/Listing.h"
#include "support/JniScoped.h"

namespace {

// The Java string of a listing text, or null for an empty one. A null from
// NewStringUTF leaves the runtime's OutOfMemoryError pending and is returned as is.
jstring ToJava(JNIEnv* env, const zelt::StringT<char>& text) {
  return text.length > 0 ? env->NewStringUTF(text.buffer) : nullptr;
}

}  // namespace

// Adds the common extensions and those that `extras` names (each in lower case followed
// by a comma) to the process-wide media type table, then sorts it. Must not overlap a
// listing or another initialisation: the table has no lock.
JNIEXPORT void JNICALL Java_com_tarquo_Korvane_FolderScanner_jniInitExtensions(JNIEnv* env,
                                                                              jclass,
                                                                              jstring extras) {
  zelt::AddCommonFileTypes();
  {
    // The probes are ASCII, which reads the same in modified UTF-8.
    zelt::UtfChars chars(env, extras);
    if (chars.chars != nullptr) zelt::AddOptionalFileTypes(chars.chars);
  }
  zelt::SortFileTypes();
}

// The picture listing text, or null when the path is null or cannot name a file, the
// folder cannot be opened, holds nothing to list, or holds ".nomedia" under SCAN_NOMEDIA.
JNIEXPORT jstring JNICALL Java_com_tarquo_Korvane_FolderScanner_jniScanPictures(
    JNIEnv* env, jclass, jstring folderPath, jint flags) {
  zelt::FileSystemPath folder(env, folderPath);
  if (folder.path == nullptr) return nullptr;
  zelt::StringT<char> text;
  zelt::ScanPictures(folder.path, flags, &text);
  return ToJava(env, text);
}

// The sub-folder listing text, or null when the path is null or cannot name a file, the
// folder cannot be opened or has no sub-folder.
JNIEXPORT jstring JNICALL Java_com_tarquo_Korvane_FolderScanner_jniScanFolders(
    JNIEnv* env, jclass, jstring folderPath, jint flags) {
  zelt::FileSystemPath folder(env, folderPath);
  if (folder.path == nullptr) return nullptr;
  zelt::StringT<char> text;
  zelt::ScanFolders(folder.path, flags, &text);
  return ToJava(env, text);
}

// Modification time in seconds since 1970 (links followed), or 0 when the path is null,
// cannot name a file, or its status cannot be read.
JNIEXPORT jint JNICALL Java_com_tarquo_Korvane_FolderScanner_jniGetFileTime(JNIEnv* env,
                                                                           jclass,
                                                                           jstring path) {
  zelt::FileSystemPath file(env, path);
  return file.path == nullptr ? 0 : zelt::GetFileTime(file.path);
}
