// The native of com.tarquo.Korvane.GifMovie: the frame table of a GIF held in a byte[].
// Nothing of a parse outlives the call; the bytes are borrowed, never written.
#include <cstdint>

#include "com_tarquo_Korvane_GifMovie.h"
#include "gif/GifParser.h"
#include "support/JniScoped.h"

static_assert(sizeof(jint) == sizeof(int), "frame entries go to Java as they are");

// Returns the frame table, one int per recorded Graphic Control Extension in file order
// (delay in hundredths of a second in bits 0 to 15, disposal method in bits 16 to 18),
// or null: for a null array, when the elements cannot be had, for 12 bytes or fewer, a
// signature other than GIF87a or GIF89a, no frame entry recorded, or when the result
// array cannot be made (the runtime's exception is then left pending).
JNIEXPORT jintArray JNICALL Java_com_tarquo_Korvane_GifMovie_jniParse(JNIEnv* env, jclass,
                                                                      jbyteArray gif) {
  if (gif == nullptr) return nullptr;
  zelt::ByteArrayElements bytes(env, gif);
  if (bytes.elements == nullptr) return nullptr;
  jsize length = env->GetArrayLength(gif);
  zelt::GifParser parser;  // zeroed; its destructor frees the entries on every path
  bool found = parser.Parse(reinterpret_cast<const uint8_t*>(bytes.elements),
                            length < 0 ? 0 : uint32_t(length));
  // Given back before any Java object is made: the walk is over and a pinned or copied
  // array should not be held across an allocation that may collect.
  bytes.Release();
  if (!found) return nullptr;
  jintArray table = env->NewIntArray(parser.frames.count);
  if (table == nullptr) return nullptr;
  env->SetIntArrayRegion(table, 0, parser.frames.count, parser.frames.items);
  return table;
}
