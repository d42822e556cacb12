// The JVM side's measuring natives, of the benchmark program's class GifJvmBench: an empty
// native call taking the same byte[] as jniParse, and the walk itself timed inside one
// native over the array the JVM holds, so that the figure's floor (the walk plus the
// call) is measured in the same process on the same bytes as the native it bounds.
#include <jni.h>

#include <time.h>

#include <cstdint>

#include "gif/GifParser.h"

namespace {

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Does nothing with the array: the cost of entering and leaving a native with it.
extern "C" JNIEXPORT jint JNICALL Java_GifJvmBench_emptyCall(JNIEnv*, jclass, jbyteArray) { return 0; }

// Nanoseconds that `iterations` walks of the array took, one after the other inside one
// critical section (the clock is read twice in all); -1 when the array cannot be had or
// holds no frame table. The benchmark allocates nothing meanwhile, so holding the array
// that long stalls no one.
extern "C" JNIEXPORT jlong JNICALL Java_GifJvmBench_walkNanos(JNIEnv* env, jclass, jbyteArray gif,
                                                             jint iterations) {
  if (gif == nullptr) return -1;
  jsize length = env->GetArrayLength(gif);
  void* bytes = env->GetPrimitiveArrayCritical(gif, nullptr);
  if (bytes == nullptr) return -1;
  bool found = true;
  int64_t start = NowNs();
  for (jint i = 0; i < iterations; ++i) {
    zelt::GifParser parser;
    found = parser.Parse(static_cast<const uint8_t*>(bytes), uint32_t(length)) && found;
  }
  int64_t total = NowNs() - start;
  env->ReleasePrimitiveArrayCritical(gif, bytes, JNI_ABORT);
  return found ? total : -1;
}
