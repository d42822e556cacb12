// The floors as natives of the benchmark program's class ScanBench, so that the JVM
// side measures them with the same JNI call around them as the library's natives.
#include <jni.h>

#include "BareLoops.h"

namespace {

template <int (*Loop)(const char*)>
jint CallWithPath(JNIEnv* env, jstring folder) {
  if (folder == nullptr) return -1;
  const char* chars = env->GetStringUTFChars(folder, nullptr);
  if (chars == nullptr) return -1;
  jint n = Loop(chars);
  env->ReleaseStringUTFChars(folder, chars);
  return n;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_ScanBench_bareReaddir(JNIEnv* env, jclass, jstring folder) {
  return CallWithPath<scanbench::BareReaddir>(env, folder);
}

extern "C" JNIEXPORT jint JNICALL Java_ScanBench_bareReaddirStatSort(JNIEnv* env, jclass,
                                                                     jstring folder) {
  return CallWithPath<scanbench::BareReaddirStatSort>(env, folder);
}

extern "C" JNIEXPORT jint JNICALL Java_ScanBench_bareReaddirFstatatSort(JNIEnv* env, jclass,
                                                                        jstring folder) {
  return CallWithPath<scanbench::BareReaddirFstatatSort>(env, folder);
}
