// The rotation native of com.tarquo.Korvane.ExifParser. It calls no function of the
// JNI environment.
#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"

namespace {

// EXIF 2.3 Orientation for a clockwise rotation: 6 is "rotate 90 CW to view", 3 is
// 180, 8 is 270; every other angle is written as 1, the picture as stored. A negative
// angle gets one turn added, then the remainder keeps the sign of the dividend (C++
// truncates toward zero), so -360..-1 map like their positive turns while anything
// below -360 stays negative and gives 1.
int OrientationForDegrees(jint degrees) {
  int32_t d = degrees;
  if (d < 0) d += 360;  // cannot overflow: d is negative
  switch (d % 360) {
    case 90:
      return 6;
    case 180:
      return 3;
    case 270:
      return 8;
    default:
      return 1;
  }
}

}  // namespace

// True when the file now holds the new orientation; false for a dead handle, a parser
// opened read-only, or any failure to write, which leaves the file as it was. Waits for
// the reading calls on the handle under way, and holds new ones off until it returns.
JNIEXPORT jboolean JNICALL Java_com_tarquo_Korvane_ExifParser_jniSetDegrees(JNIEnv*, jclass,
                                                                           jint handle,
                                                                           jint degrees) {
  const zelt::ParserRef parser = zelt::LookupHandleToWrite(handle);
  if (parser == nullptr) return JNI_FALSE;
  return parser->SetOrientation(OrientationForDegrees(degrees)) ? JNI_TRUE : JNI_FALSE;
}
