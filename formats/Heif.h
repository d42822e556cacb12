// The HEIF and AVIF header reader: the ISO BMFF boxes that name the primary item, its
// size and transformation, and the Exif item.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exif/ExifParser.h"

namespace zelt {

enum class HeifBrand : uint8_t { kNone, kHeic, kAvif };   // kHeic: any HEIF that is not AVIF

// From the first bytes of a file (at least 12 wanted): an ISO BMFF `ftyp` whose major or compatible brands
// name a HEIF or AVIF image (heic, heix, hevc, heim, heis, mif1, msf1, avif, avis...).
HeifBrand SniffHeif(const uint8_t* head, size_t n);

// Reads the header of the HEIF/AVIF open at p.fd, whose first n bytes are `head`. Fills p.width/p.height
// (the primary item's ispe; a grid's own size), p.orientation (the primary item's irot + imir as one EXIF
// orientation value 1-8, imir applied after irot; 1 when it has neither — the container is what viewers
// apply), p.orientationEntryOffset = 0, and takes the Exif item's TIFF block through
// p.TakeExifBlock(buf, size) where buf = "Exif\0\0" + the TIFF bytes (the EXIF reader then sees the payload
// shape it reads in a JPEG), with p.exifFileOffset = the file offset of the TIFF header minus 6, or 1 where
// that is below 1 (non-zero means a block was taken), and restores p.orientation to the container's value
// afterwards (TakeExifBlock sets it from the EXIF). False: not such a file, or damaged past use (no primary
// item, no size). True with a sane record otherwise; no Exif item: a record without tags.
bool ReadHeifHeader(ExifParser& p, const uint8_t* head, size_t n);

}  // namespace zelt
