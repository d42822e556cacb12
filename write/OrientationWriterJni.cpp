// The rotation native of com.tarquo.Korvane.ExifParser. It calls no function of the
// JNI environment.
#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"

namespace {

// EXIF 2.3 Orientation for a clockwise rotation: 6 is "rotate 90 CW to view", 3 is
// 180, 8 is 270; every other angle is written as 1, the picture as stored. A mirrored
// photo (2, 4, 5, 7: a horizontal flip, then a turn) keeps its flip and takes the turn
// asked for: 2, 7, 4, 5; written plain, the picture would come back flipped. A negative
// angle gets one turn added, then the remainder keeps the sign of the dividend (C++
// truncates toward zero), so -360..-1 map like their positive turns while anything
// below -360 stays negative and gives 1 (or 2).
int OrientationForDegrees(jint degrees, bool mirrored) {
  int32_t d = degrees;
  if (d < 0) d += 360;  // cannot overflow: d is negative
  switch (d % 360) {
    case 90:
      return mirrored ? 7 : 6;
    case 180:
      return mirrored ? 4 : 3;
    case 270:
      return mirrored ? 5 : 8;
    default:
      return mirrored ? 2 : 1;
  }
}

bool Mirrored(int orientation) {
  return orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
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
  return parser->SetOrientation(OrientationForDegrees(degrees, Mirrored(parser->orientation))) ? JNI_TRUE
                                                                                              : JNI_FALSE;
}
