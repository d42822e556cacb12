/*
 * Reads one JPEG's size, orientation, make, model and GPS latitude through three parsers, with a
 * bare open-read-close as the baseline that parses nothing. Each parsing reader opens the file
 * itself and copies what it finds into the caller's HeaderValues before its parser's memory goes
 * away. A field that is not found keeps the value the caller passed in, apart from libexif's three
 * integers, which become 0, so a fresh HeaderValues is needed for each call. The readers share no
 * parsed state.
 */
#include "HeaderReaders.h"

#include <fcntl.h>
#include <unistd.h>

#include <libexif/exif-data.h>

#include <exiv2/exiv2.hpp>

#include "exif/ExifParser.h"

namespace zeltbench {
namespace {

constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagGpsLatitude = 0x0002;  // in the GPS directory

// Cuts from the end only, so inner spaces stay: the six bytes "AB C \0" give "AB C". All padding,
// or n of 0, gives an empty string.
std::string Trimmed(const char* bytes, size_t n) {
  while (n > 0 && (bytes[n - 1] == '\0' || bytes[n - 1] == ' ')) --n;
  return std::string(bytes, n);
}

}  // namespace

bool ReadFloor(const char* path, HeaderValues*) {
  // One buffer per thread, outside the timed work, as a real caller would keep one.
  static thread_local uint8_t buffer[kFloorReadBytes];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  // A file shorter than the buffer still counts as success; an empty one returns 0 bytes and so
  // false.
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  return got > 0;
}

// What the natives do for jniOpen, jniGetImageSize, jniGetDegrees, jniGetValue (Make,
// Model) and jniGet3RealValue (GPSLatitude), less the JNI boxing.
bool ReadZelt(const char* path, HeaderValues* out) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  zelt::ExifParser parser;
  bool ok = parser.OpenFD(fd, true);  // the parser owns fd from here; Close closes it
  if (ok) {
    out->width = parser.width;
    out->height = parser.height;
    out->orientation = parser.orientation;
    if (const zelt::ExifTag* make = parser.FindTag(kTagMake, false)) {
      if (make->type == zelt::kTypeAscii) {
        out->make = Trimmed(reinterpret_cast<const char*>(make->data), make->size);
      }
    }
    if (const zelt::ExifTag* model = parser.FindTag(kTagModel, false)) {
      if (model->type == zelt::kTypeAscii) {
        out->model = Trimmed(reinterpret_cast<const char*>(model->data), model->size);
      }
    }
    const zelt::ExifTag* lat = parser.FindTag(kTagGpsLatitude, true);
    // The size is in bytes: three rationals of 8 bytes each make 24, and the last one is read from
    // offset 16.
    if (lat != nullptr && lat->type != zelt::kTypeFloat && lat->size >= 24) {
      out->hasLatitude = true;
      for (int i = 0; i < 3; ++i) out->latitude[i] = parser.GetRealValue(lat->type, lat->data + 8 * i);
    }
  }
  // Runs after a failed OpenFD too, since the parser has the descriptor by then. Tag data is used
  // only before this point.
  parser.Close();
  return ok;
}

// libexif has no frame-header reader: it gives the EXIF PixelX/YDimension instead, the
// nearest it comes to the size (the same number on most camera files).
bool ReadLibexif(const char* path, HeaderValues* out) {
  ExifData* data = exif_data_new_from_file(path);
  if (data == nullptr) return false;
  // Entry data stays in the file's byte order, so each number read needs it: bytes 00 06 are 6 in
  // Motorola order but 1536 in Intel order.
  ExifByteOrder order = exif_data_get_byte_order(data);
  auto entryOf = [&](ExifIfd ifd, ExifTag tag) { return exif_content_get_entry(data->ifd[ifd], tag); };
  // EXIF allows the pixel dimensions as SHORT or LONG, so both are taken.
  auto integer = [&](ExifEntry* e) -> int {
    if (e == nullptr || e->components == 0) return 0;
    if (e->format == EXIF_FORMAT_SHORT) return exif_get_short(e->data, order);
    if (e->format == EXIF_FORMAT_LONG) return int(exif_get_long(e->data, order));
    return 0;
  };
  out->width = integer(entryOf(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION));
  out->height = integer(entryOf(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION));
  out->orientation = integer(entryOf(EXIF_IFD_0, EXIF_TAG_ORIENTATION));
  if (ExifEntry* e = entryOf(EXIF_IFD_0, EXIF_TAG_MAKE); e != nullptr && e->format == EXIF_FORMAT_ASCII) {
    out->make = Trimmed(reinterpret_cast<const char*>(e->data), e->size);
  }
  if (ExifEntry* e = entryOf(EXIF_IFD_0, EXIF_TAG_MODEL); e != nullptr && e->format == EXIF_FORMAT_ASCII) {
    out->model = Trimmed(reinterpret_cast<const char*>(e->data), e->size);
  }
  // libexif defines the GPS tags as macros outside the ExifTag enum, because their numbers overlap
  // other directories' tags; hence the cast.
  ExifEntry* lat = entryOf(EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE));
  if (lat != nullptr && lat->format == EXIF_FORMAT_RATIONAL && lat->components >= 3) {
    out->hasLatitude = true;
    for (int i = 0; i < 3; ++i) {
      ExifRational r = exif_get_rational(lat->data + 8 * i, order);
      // A zero denominator gives 0.0 instead of a division by zero; 2345/100 gives 23.45.
      out->latitude[i] = r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
    }
  }
  // Frees the entries as well, so it must follow the last use of lat.
  exif_data_unref(data);
  return true;
}

bool ReadExiv2(const char* path, HeaderValues* out) {
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return false;
    image->readMetadata();
    out->width = image->pixelWidth();
    out->height = image->pixelHeight();
    // A reference into image, valid only while image lives.
    Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return false;
    auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end() && orientation->count() > 0) out->orientation = int(orientation->toLong());
    auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
    if (make != exif.end()) {
      std::string s = make->toString();
      out->make = Trimmed(s.data(), s.size());
    }
    auto model = exif.findKey(Exiv2::ExifKey("Exif.Image.Model"));
    if (model != exif.end()) {
      std::string s = model->toString();
      out->model = Trimmed(s.data(), s.size());
    }
    auto lat = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
    if (lat != exif.end() && lat->count() >= 3) {
      out->hasLatitude = true;
      // toFloat returns single precision, so 23.45 arrives as about 23.4500008; comparing with the
      // other readers needs a tolerance.
      for (int i = 0; i < 3; ++i) out->latitude[i] = lat->toFloat(i);
    }
    return true;
  } catch (const Exiv2::AnyError&) {
    return false;
  }
}

// The level is static in LogMsg, so it applies to the whole process.
void QuietExiv2() { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); }

}  // namespace zeltbench
