// The containers other than JPEG that a handle reads: told apart by their first bytes,
// never by the file's name.
#pragma once

#include "exif/ExifParser.h"

namespace zelt {

// Reads the first bytes of the file open at p.fd and, for a HEIF, AVIF, WebP or PNG,
// sets p.format and fills the record with that format's reader. False for anything
// else, or a file its reader refuses; the record then holds nothing the caller must use.
// `head` holds the file's first `n` bytes where the caller has read them already (null
// where it has not; fewer than 4 KiB only where the file is that short): they are not
// read again.
bool ReadOtherFormat(ExifParser& p, const uint8_t* head = nullptr, size_t n = 0);

}  // namespace zelt
