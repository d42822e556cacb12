// The WebP header reader: the RIFF container's chunks up to the picture's size and its
// EXIF chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exif/ExifParser.h"

namespace zelt {

// "RIFF", a 4-byte size, "WEBP": the first 12 bytes of every WebP file.
bool SniffWebp(const uint8_t* head, size_t n);

// Reads the header of the WebP open at p.fd, whose first n bytes are `head`. Fills
// p.width/p.height (the VP8X canvas, else the VP8 or VP8L frame header) and takes the
// EXIF chunk's block through the EXIF reader, which sets p.orientation (1-8, 0 when
// none). False: not a WebP, or no size to be had (the first chunk missing, unknown or
// cut short). True with a sane record otherwise; no EXIF chunk, or a damaged one: a
// record without tags.
bool ReadWebpHeader(ExifParser& p, const uint8_t* head, size_t n);

}  // namespace zelt
