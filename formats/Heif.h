// The header of a HEIF or AVIF still image: an ISO BMFF file (ISO/IEC 14496-12) whose
// `meta` box names a primary item, its size and transformation properties, and an
// optional `Exif` item (ISO/IEC 23008-12). Only boxes are read, never image data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exif/ExifParser.h"

namespace zelt {

enum class HeifBrand : uint8_t { kNone, kHeic, kAvif };  // kHeic: any HEIF that is not AVIF

// From the first bytes of a file (at least 12 wanted): an ISO BMFF `ftyp` whose major or
// compatible brands name a HEIF or AVIF image (heic, heix, hevc, heim, heis, mif1, msf1,
// avif, avis...). AVIF wins when both kinds are named: an AVIF lists mif1 too.
HeifBrand SniffHeif(const uint8_t* head, size_t n);

// Reads the header of the HEIF/AVIF open at p.fd, whose first n bytes are `head`. Fills
// p.width/p.height (the primary item's ispe; a grid's own size), p.orientation (the
// primary item's irot and imir as one EXIF orientation value 1-8, in the order the item
// lists them; 1 when it has neither: the container is what viewers apply, an EXIF
// Orientation inside is not applied again), p.orientationEntryOffset = 0, and gives the
// Exif item's TIFF block to p.TakeExifBlock as "Exif\0\0" + the TIFF bytes, with
// p.exifFileOffset = the file offset of the TIFF header minus 6 (at least 1: non-zero
// means a block was taken). False: not such a file, or damaged past use (no primary
// item, no size). True with a sane record otherwise; no Exif item: a record without tags.
bool ReadHeifHeader(ExifParser& p, const uint8_t* head, size_t n);

}  // namespace zelt
