// The PNG header reader: IHDR's size and the eXIf chunk, by the chunk headers alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exif/ExifParser.h"

namespace zelt {

// The 8-byte PNG signature.
bool SniffPng(const uint8_t* head, size_t n);

// Reads the header of the PNG open at p.fd, whose first n bytes are `head`. Fills
// p.width/p.height from IHDR and takes the first eXIf chunk before IEND (after the image
// data too) through the EXIF reader, which sets p.orientation (1-8, 0 when none). False:
// not a PNG, or no IHDR first. True with a sane record otherwise; no eXIf chunk, or a
// damaged one: a record without tags.
bool ReadPngHeader(ExifParser& p, const uint8_t* head, size_t n);

}  // namespace zelt
