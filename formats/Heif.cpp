// PLACEHOLDER until the HEIF/AVIF reader is merged: it knows no file, so the dispatch
// gives every HEIF and AVIF the failure value it gave before. Replaced whole at merge.
#include "formats/Heif.h"

namespace zelt {

HeifBrand SniffHeif(const uint8_t*, size_t) { return HeifBrand::kNone; }

bool ReadHeifHeader(ExifParser&, const uint8_t*, size_t) { return false; }

}  // namespace zelt
