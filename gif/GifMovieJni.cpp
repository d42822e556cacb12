// The native of com.tarquo.Korvane.GifMovie: the frame table of a GIF held in a byte[].
// Nothing of a parse outlives the call; the bytes are borrowed, never written.
#include <cstdint>

#include "com_tarquo_Korvane_GifMovie.h"
#include "gif/GifParser.h"

static_assert(sizeof(jint) == sizeof(int), "frame entries go to Java as they are");

namespace {

// The bytes of a Java byte[] as the runtime holds them, for a walk that calls no JNI
// function while it holds them. GetByteArrayElements copies the whole array on most
// JVMs, and its release with mode 0 copies it back over whatever other Java threads
// wrote into it meanwhile; the critical form lends the array itself (or, where the
// runtime must copy, a copy that JNI_ABORT frees unwritten). Between Get and Release
// the caller may call no JNI function and must not block on another Java thread: a
// collector may be kept waiting for the release.
struct CriticalBytes {
  JNIEnv* env;
  jbyteArray array;
  const uint8_t* bytes;

  CriticalBytes(JNIEnv* e, jbyteArray a)
      : env(e),
        array(a),
        bytes(static_cast<const uint8_t*>(e->GetPrimitiveArrayCritical(a, nullptr))) {}
  ~CriticalBytes() { Release(); }
  CriticalBytes(const CriticalBytes&) = delete;
  CriticalBytes& operator=(const CriticalBytes&) = delete;

  // Idempotent. JNI_ABORT: nothing was written, so nothing is copied back.
  void Release() {
    if (bytes != nullptr) {
      env->ReleasePrimitiveArrayCritical(array, const_cast<uint8_t*>(bytes), JNI_ABORT);
    }
    bytes = nullptr;
  }
};

}  // namespace

// Returns the frame table, one int per recorded Graphic Control Extension in file order
// (delay in hundredths of a second in bits 0 to 15, disposal method in bits 16 to 18),
// or null: for a null array, when the elements cannot be had, for 12 bytes or fewer, a
// signature other than GIF87a or GIF89a, no frame entry recorded, or when the result
// array cannot be made (the runtime's exception is then left pending).
JNIEXPORT jintArray JNICALL Java_com_tarquo_Korvane_GifMovie_jniParse(JNIEnv* env, jclass,
                                                                      jbyteArray gif) {
  if (gif == nullptr) return nullptr;
  // Asked before the critical section, in which no JNI function may be called.
  jsize length = env->GetArrayLength(gif);
  zelt::GifParser parser;  // zeroed; its destructor frees the entries on every path
  bool found;
  {
    CriticalBytes bytes(env, gif);
    if (bytes.bytes == nullptr) return nullptr;
    // The walk reads the bytes and grows the entries with realloc; it makes no JNI call
    // and waits on nothing Java holds.
    found = parser.Parse(bytes.bytes, length < 0 ? 0 : uint32_t(length));
  }
  // The array is given back before any Java object is made: the int[] allocation may
  // need the collector that a held critical section would stall.
  if (!found) return nullptr;
  jintArray table = env->NewIntArray(parser.frames.count);
  if (table == nullptr) return nullptr;
  env->SetIntArrayRegion(table, 0, parser.frames.count, parser.frames.items);
  return table;
}
