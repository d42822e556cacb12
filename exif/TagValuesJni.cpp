// Natives of com.tarquo.Korvane.ExifParser that read tag values and the thumbnail.
// They only read the parser: no field, list or byte of the held block changes, and the
// file is not touched. Every failure is a null result; nothing is thrown by us (a JNI
// allocation that fails leaves the runtime's own exception pending, and we return at
// once). Classes and constructors are looked up on every call and never cached.
#include <cstdint>

#include "com_tarquo_Korvane_ExifParser.h"
#include "exif/ExifParser.h"
#include "exif/HandleTable.h"

using zelt::ExifParser;
using zelt::ExifTag;

namespace {

// The size of the APP1 payload's "Exif\0\0" header: thumbnailOffset, like every
// offset of the block, counts from the TIFF header after it.
constexpr uint32_t kTiffHeaderAt = 6;

// The value bytes the reader guarantees to lie inside the held block: the entry's own
// 4-byte value field when the value fits there (size <= 4, count 0 included), else
// `size` bytes at `data`. No read below goes past them.
uint32_t VouchedBytes(const ExifTag& entry) { return entry.size <= 4 ? 4 : entry.size; }

// A new java.lang.Integer or java.lang.Double, or null. The class local reference is
// ours and is deleted on every path (DeleteLocalRef is safe with an exception pending).
jobject NewInteger(JNIEnv* env, jint value) {
  jclass cls = env->FindClass("java/lang/Integer");
  if (cls == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(cls, "<init>", "(I)V");
  jobject boxed = init == nullptr ? nullptr : env->NewObject(cls, init, value);
  env->DeleteLocalRef(cls);
  return boxed;
}

jobject NewDouble(JNIEnv* env, jdouble value) {
  jclass cls = env->FindClass("java/lang/Double");
  if (cls == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(cls, "<init>", "(D)V");
  jobject boxed = init == nullptr ? nullptr : env->NewObject(cls, init, value);
  env->DeleteLocalRef(cls);
  return boxed;
}

// A byte[] holding `length` bytes copied from `bytes`, or null.
jbyteArray NewBytes(JNIEnv* env, const uint8_t* bytes, uint32_t length) {
  // jsize is 32-bit signed. A held block is at most an APP1 payload (under 64 KiB), so
  // this never refuses a real value; it keeps the conversion below exact.
  if (length > uint32_t(INT32_MAX)) return nullptr;
  jbyteArray array = env->NewByteArray(jsize(length));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, jsize(length), reinterpret_cast<const jbyte*>(bytes));
  return array;
}

}  // namespace

// Orientation (274, not GPS): its stored value 1 to 8 as an Integer, null when none.
// Integer for BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG (first component); Double for
// RATIONAL, SRATIONAL, FLOAT, DOUBLE (first component); byte[] of every stored byte for
// ASCII. Null for a dead handle, a tag not in the chosen list (gps: the GPS directory,
// else IFD0, Exif, Interoperability and IFD1), UNDEFINED, type 0, an empty ASCII value,
// a RATIONAL, SRATIONAL or DOUBLE of count 0, or a failed allocation.
JNIEXPORT jobject JNICALL Java_com_tarquo_Korvane_ExifParser_jniGetValue(JNIEnv* env, jclass,
                                                                         jint handle, jint tag,
                                                                         jboolean gps) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  if (parser == nullptr) return nullptr;
  // The reader holds Orientation out of the lists, as the value it read (or last wrote):
  // the stored 1 to 8, which tells a mirrored photo from a plain one where the degrees
  // cannot.
  if (tag == zelt::kTagOrientation && gps == JNI_FALSE) {
    return parser->orientation >= 1 && parser->orientation <= 8 ? NewInteger(env, parser->orientation)
                                                                 : nullptr;
  }
  const ExifTag* entry = parser->FindTag(tag, gps != JNI_FALSE);
  if (entry == nullptr) return nullptr;
  switch (entry->type) {
    case zelt::kTypeByte:
    case zelt::kTypeShort:
    case zelt::kTypeLong:
    case zelt::kTypeSByte:
    case zelt::kTypeSShort:
    case zelt::kTypeSLong:
      // The first component, read from the value field even for count 0 (its bytes
      // then lie in the entry itself, inside the block).
      return NewInteger(env, parser->GetIntegerValue(*entry));
    case zelt::kTypeRational:
    case zelt::kTypeSRational:
    case zelt::kTypeFloat:
    case zelt::kTypeDouble:
      // Count 0 has no component. For the 8-byte types the value field holds only 4
      // vouched bytes, and an entry that ends the block has nothing after them, so
      // such an entry has no value: null, as for an empty ASCII value. (A FLOAT of
      // count 0 fits its 4 bytes in the field and reads it, as the integer types do.)
      if (VouchedBytes(*entry) < zelt::s_TiffTypeSizes[entry->type]) return nullptr;
      return NewDouble(env, parser->GetRealValue(entry->type, entry->data));
    case zelt::kTypeAscii:
      // Exactly as stored, the terminating NUL included when the count includes it;
      // no character decoding. size <= VouchedBytes, so the copy stays in the block.
      if (entry->size == 0) return nullptr;
      return NewBytes(env, entry->data, entry->size);
    default:  // type 0 and UNDEFINED have no Java form
      return nullptr;
  }
}

// {first, second, third component} of a value of three reals (GPS latitude, longitude,
// time stamp), or null for a dead handle, a tag not found, fewer than three components'
// worth of bytes, or a failed allocation.
//
// The components are taken at byte offsets 0, 8 and 16 from a value of at least 24
// bytes, which suits RATIONAL, SRATIONAL and DOUBLE; the type is not tested, so an
// integer, ASCII or UNDEFINED value of 24 bytes or more gives 0.0 three times. FLOAT
// components are 4 bytes wide, and those offsets would land on its first, third and
// fifth: a FLOAT value instead gives its first three components, at offsets 0, 4 and 8,
// and needs 12 bytes (count 3), just as a RATIONAL needs count 3.
JNIEXPORT jdoubleArray JNICALL Java_com_tarquo_Korvane_ExifParser_jniGet3RealValue(
    JNIEnv* env, jclass, jint handle, jint tag, jboolean gps) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  if (parser == nullptr) return nullptr;
  const ExifTag* entry = parser->FindTag(tag, gps != JNI_FALSE);
  if (entry == nullptr) return nullptr;
  uint32_t stride = entry->type == zelt::kTypeFloat ? 4 : 8;
  // 3 x stride is 12 or 24, above the 4 bytes of the value field, so a value this long
  // lies out of line: `size` bytes at `data`, all inside the block. The last read ends
  // at 2 x stride + 8 (DOUBLE, RATIONAL) or 2 x 4 + 4 (FLOAT), within 3 x stride.
  if (entry->size < 3 * stride) return nullptr;
  jdouble values[3];
  for (uint32_t i = 0; i < 3; ++i) {
    values[i] = parser->GetRealValue(entry->type, entry->data + i * stride);
  }
  jdoubleArray array = env->NewDoubleArray(3);
  if (array == nullptr) return nullptr;
  env->SetDoubleArrayRegion(array, 0, 3, values);
  return array;
}

// The thumbnail's bytes as stored (nothing decodes or validates them), or null for a
// dead handle, no EXIF block, an offset or length of 0, a thumbnail that does not lie
// wholly inside the held block, or a failed allocation.
JNIEXPORT jbyteArray JNICALL Java_com_tarquo_Korvane_ExifParser_jniGetThumbnail(JNIEnv* env,
                                                                                jclass,
                                                                                jint handle) {
  const zelt::ParserRef parser = zelt::LookupHandle(handle);
  if (parser == nullptr) return nullptr;
  if (parser->thumbnailOffset == 0 || parser->exifData == nullptr ||
      parser->thumbnailLength == 0) {
    return nullptr;
  }
  // 6 + offset + length of two 32-bit numbers, summed in 64 bits so that it cannot wrap
  // around to a small number that passes.
  uint64_t end = uint64_t{kTiffHeaderAt} + parser->thumbnailOffset + parser->thumbnailLength;
  if (end > parser->exifSize) return nullptr;
  return NewBytes(env, parser->exifData + kTiffHeaderAt + parser->thumbnailOffset,
                  parser->thumbnailLength);
}
