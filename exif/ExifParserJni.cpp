// Natives of com.tarquo.Korvane.ExifParser: opening, closing, size and rotation.
// Every native returns its failure value (0, false or null) for a handle that is 0,
// was never issued, or was already closed.
#include <new>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"
#include "support/JniScoped.h"

using zelt::ExifParser;

namespace {

// Hands a walked parser to Java, or destroys it when the walk failed or no handle is
// free. Close() closes the descriptor exactly once on either road.
jint Adopt(ExifParser* parser, bool walked) {
  jint handle = walked ? zelt::AcquireHandle(parser) : 0;
  if (handle == 0) delete parser;  // ~ExifParser closes and frees everything
  return handle;
}

}  // namespace

// Returns a handle, or 0 when the path is null or cannot name a file, open() fails, the
// file is not a regular file (a FIFO, a device or a folder gives 0 at once, without
// blocking), or the walk fails (readOnly: no EXIF block taken; read-write: no start of
// scan).
JNIEXPORT jint JNICALL Java_com_tarquo_Korvane_ExifParser_jniOpen(JNIEnv* env, jclass,
                                                                  jstring path,
                                                                  jboolean readOnly) {
  zelt::FileSystemPath file(env, path);
  if (file.path == nullptr) return 0;
  ExifParser* parser = new (std::nothrow) ExifParser();
  if (parser == nullptr) return 0;
  return Adopt(parser, parser->OpenPath(file.path, readOnly != JNI_FALSE));
}

// Returns a handle over a duplicate of the caller's descriptor (the caller keeps its
// own, and its file position, which no call of the handle moves), or 0 when the object
// is null, has no descriptor field, dup() fails, the file is not a regular file or the
// walk fails as for jniOpen.
JNIEXPORT jint JNICALL Java_com_tarquo_Korvane_ExifParser_jniOpenFD(JNIEnv* env, jclass,
                                                                    jobject descriptor,
                                                                    jboolean readOnly) {
  if (descriptor == nullptr) return 0;
  jclass cls = env->FindClass("java/io/FileDescriptor");
  if (cls == nullptr) return 0;
  // Android names the field "descriptor"; OpenJDK names it "fd".
  jfieldID field = env->GetFieldID(cls, "descriptor", "I");
  if (field == nullptr) {
    env->ExceptionClear();  // the NoSuchFieldError of the lookup we expected to miss
    field = env->GetFieldID(cls, "fd", "I");
  }
  env->DeleteLocalRef(cls);
  if (field == nullptr) return 0;
  int callerFd = env->GetIntField(descriptor, field);
  if (callerFd < 0) return 0;
  ExifParser* parser = new (std::nothrow) ExifParser();
  if (parser == nullptr) return 0;
  return Adopt(parser, parser->OpenDuplicate(callerFd, readOnly != JNI_FALSE));
}

// May overlap any call on the same handle: from here on those calls get their failure
// value, and the parser is freed when the last one still running ends (see HandleTable.h).
JNIEXPORT void JNICALL Java_com_tarquo_Korvane_ExifParser_jniClose(JNIEnv*, jclass, jint handle) {
  zelt::CloseHandle(handle);
}

// Width in bits 0 to 31, height in bits 32 to 63; 0 for a dead handle.
JNIEXPORT jlong JNICALL Java_com_tarquo_Korvane_ExifParser_jniGetImageSize(JNIEnv*, jclass,
                                                                           jint handle) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  if (parser == nullptr) return 0;
  return jlong((uint64_t(uint32_t(parser->height)) << 32) | uint32_t(parser->width));
}

// 0, 90, 180 or 270; 0 for a dead handle.
JNIEXPORT jint JNICALL Java_com_tarquo_Korvane_ExifParser_jniGetDegrees(JNIEnv*, jclass,
                                                                        jint handle) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  return parser == nullptr ? 0 : parser->Degrees();
}

// The container the handle was opened on in bits 0 to 7: 0 JPEG, 1 HEIF, 2 AVIF, 3 WebP,
// 4 PNG (the order of ImageFormat in Java); bit 8 set when an EXIF block was taken. -1
// for a dead handle.
JNIEXPORT jint JNICALL Java_com_tarquo_Korvane_ExifParser_jniGetFormat(JNIEnv*, jclass, jint handle) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  if (parser == nullptr) return -1;
  return jint(parser->format) | (parser->exifFileOffset != 0 ? 0x100 : 0);
}
