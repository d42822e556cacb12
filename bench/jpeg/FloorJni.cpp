// The floor of the header read as a native of the benchmark program's class
// HeaderReadBench, so that the JVM side measures it with the same JNI call and path
// conversion around it as the library's jniOpen: open, one 64 KiB read, close, as
// bench_jpeg's Floor does.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <cstdint>

#include "HeaderReaders.h"

extern "C" JNIEXPORT jint JNICALL Java_HeaderReadBench_floorRead(JNIEnv* env, jclass, jstring path) {
  if (path == nullptr) return -1;
  const char* chars = env->GetStringUTFChars(path, nullptr);
  if (chars == nullptr) return -1;
  static thread_local uint8_t buffer[zeltbench::kFloorReadBytes];
  int fd = open(chars, O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
  if (fd >= 0) close(fd);
  env->ReleaseStringUTFChars(path, chars);
  return jint(got);
}
