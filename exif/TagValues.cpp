// Tag values: decoding value bytes of the held EXIF block into numbers in block order
// (TIFF 6.0 section 2, "Types"), and finding an entry by tag number.
//
// Nothing here checks a length: the callers pass `data` of an entry whose value bytes
// the reader already placed inside the block, and they keep each read within them
// (see the natives in TagValuesJni.cpp).
#include <cstring>

#include "exif/ExifParser.h"
#include "support/Bytes.h"

namespace zelt {

int32_t ExifParser::Get32S(const uint8_t* p) const {
  // Two's complement reinterpretation of the assembled bits; well defined since C++20
  // and what every compiler we build with does for C++17.
  return int32_t(ReadU32(p, motorolaOrder));
}

double ExifParser::GetRealValue(unsigned short type, const uint8_t* p) const {
  switch (type) {
    case kTypeRational:
    case kTypeSRational: {
      // One rule for both types: each half is a signed 32-bit number. TIFF 6.0 calls
      // RATIONAL's halves unsigned, so a RATIONAL numerator of 2^31 or more reads
      // negative here where a tool that follows TIFF to the letter reads it unsigned.
      int32_t numerator = Get32S(p);
      int32_t denominator = Get32S(p + 4);
      // A zero denominator is a value the writer could not express, not a failure.
      if (denominator == 0) return 0.0;
      // Every int32 converts to double exactly, so the only rounding is the division.
      return double(numerator) / double(denominator);
    }
    case kTypeFloat: {
      // IEEE 754 binary32, assembled in block order, then widened exactly.
      uint32_t bits = ReadU32(p, motorolaOrder);
      float value;
      static_assert(sizeof value == sizeof bits, "binary32");
      std::memcpy(&value, &bits, sizeof value);
      return double(value);
    }
    case kTypeDouble: {
      // IEEE 754 binary64: "MM" stores the most significant byte first, "II" last.
      uint64_t bits = ReadU64(p, motorolaOrder);
      double value;
      static_assert(sizeof value == sizeof bits, "binary64");
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    default:
      return 0.0;
  }
}

const ExifTag* ExifParser::FindTag(int32_t tag, bool gps) const {
  // Tag numbers are 16 bits; a Java int outside 0..65535 must not alias one by
  // truncation (65807 is not Make, 271).
  if (tag < 0 || tag > 0xFFFF) return nullptr;
  const ArrayT<ExifTag>* list = gps ? gpsTags : tags;
  if (list == nullptr || list->count <= 0 || list->items == nullptr) return nullptr;
  // The first entry in walk order wins: IFD0 before the Exif directory before IFD1,
  // so a thumbnail directory's entry never shadows the main image's.
  for (int32_t i = 0; i < list->count; ++i) {
    if (uint32_t{list->items[i].tag} == uint32_t(tag)) return &list->items[i];
  }
  return nullptr;
}

}  // namespace zelt
