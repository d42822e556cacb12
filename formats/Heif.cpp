// The HEIF/AVIF header: the top-level boxes up to `meta` (ISO/IEC 14496-12 4.2), then the
// item boxes of ISO/IEC 23008-12 inside it, parsed in memory. Nothing recurses: each box
// kind sits at a known depth (meta > iprp > ipco/ipma, meta > iinf > infe, meta > iref),
// and references between items are looked up, never followed, so a loop among them
// costs one lookup like any other reference.
#include "formats/Heif.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "exif/FileIo.h"
#include "formats/ContainerExif.h"
#include "support/Alloc.h"
#include "support/Bytes.h"

namespace zelt {
namespace {

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kBoxFtyp = FourCc("ftyp");
constexpr uint32_t kBoxMeta = FourCc("meta");
constexpr uint32_t kBoxHdlr = FourCc("hdlr");
constexpr uint32_t kBoxPitm = FourCc("pitm");
constexpr uint32_t kBoxIinf = FourCc("iinf");
constexpr uint32_t kBoxInfe = FourCc("infe");
constexpr uint32_t kBoxIloc = FourCc("iloc");
constexpr uint32_t kBoxIprp = FourCc("iprp");
constexpr uint32_t kBoxIpco = FourCc("ipco");
constexpr uint32_t kBoxIpma = FourCc("ipma");
constexpr uint32_t kBoxIref = FourCc("iref");
constexpr uint32_t kBoxIdat = FourCc("idat");
constexpr uint32_t kBoxIspe = FourCc("ispe");
constexpr uint32_t kBoxIrot = FourCc("irot");
constexpr uint32_t kBoxImir = FourCc("imir");
constexpr uint32_t kHandlerPict = FourCc("pict");
constexpr uint32_t kItemExif = FourCc("Exif");
constexpr uint32_t kRefCdsc = FourCc("cdsc");  // "content describes": metadata to an image

// The meta box is read whole into memory; writers put it near the start, a few to a few
// tens of KiB. A larger one is refused rather than allocated on a file's word.
constexpr uint64_t kMaxMetaBytes = 1u << 20;
// Top-level boxes stepped over before meta (ftyp, free, a stray mdat...).
constexpr int kMaxTopLevelBoxes = 64;
// The ftyp bytes looked at: 8 or 16 of header, major and minor, ~120 compatible brands.
constexpr size_t kMaxFtypBytes = 512;
// An Exif item above this is refused; camera blocks with maker notes and a thumbnail stay
// well below. Its extents are few in practice (one, sometimes two).
constexpr uint64_t kMaxExifBytes = 4u << 20;
constexpr int kMaxExifExtents = 32;
// Exif items whose references are looked at, and transformation properties composed.
constexpr int kMaxExifCandidates = 16;
constexpr size_t kMaxTransforms = 16;
// Properties looked up for the primary item. Each lookup walks ipco, which may hold tens
// of thousands of boxes, so an unbounded list could cost their product; real items have
// a handful (colr, codec configuration, ispe, pixi, irot, imir, clap...).
constexpr int kMaxAssociations = 64;

// Box header at `at`, which must end by `limit` (offsets into one buffer).
struct Box {
  uint32_t type = 0;
  uint32_t body = 0;  // first payload byte
  uint32_t end = 0;   // past the box
};

// 14496-12 4.2: size 1 means a 64-bit size follows the type, 0 that the box runs to the
// end of what encloses it. A box reaching past its parent is taken as the end of the
// parent's children, not clipped.
bool BoxAt(const uint8_t* buf, uint32_t at, uint32_t limit, Box* box) {
  if (!InRange(at, 8, limit)) return false;
  uint64_t size = ReadU32BE(buf + at);
  uint32_t header = 8;
  if (size == 1) {
    if (!InRange(at, 16, limit)) return false;
    size = ReadU64BE(buf + at + 8);
    header = 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (size < header || size > limit - at) return false;
  box->type = ReadU32BE(buf + at + 4);
  box->body = at + header;
  box->end = at + uint32_t(size);
  return true;
}

// Children of a box, in order; stops at the first that does not fit.
struct Children {
  const uint8_t* buf;
  uint32_t pos, end;
  bool Next(Box* box) {
    if (!BoxAt(buf, pos, end, box)) return false;
    pos = box->end;
    return true;
  }
};

// Fields of one box in order. Past its end every read gives 0 and `ok` turns false, so a
// caller checks once after a group of reads (one bounds rule, in one place).
struct Fields {
  const uint8_t* buf;
  uint32_t pos, end;
  bool ok = true;
  uint64_t Take(uint32_t bytes) {
    if (!ok || !InRange(pos, bytes, end)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v = v << 8 | buf[pos + i];
    pos += bytes;
    return v;
  }
  uint32_t U8() { return uint32_t(Take(1)); }
  uint32_t U16() { return uint32_t(Take(2)); }
  uint32_t U32() { return uint32_t(Take(4)); }
  void Skip(uint64_t bytes) {
    if (!ok || bytes > end - pos) {
      ok = false;
      return;
    }
    pos += uint32_t(bytes);
  }
};

Fields FieldsOf(const uint8_t* buf, const Box& box) { return Fields{buf, box.body, box.end}; }
Children ChildrenOf(const uint8_t* buf, const Box& box, uint32_t skip = 0) {
  return Children{buf, box.body + skip <= box.end ? box.body + skip : box.end, box.end};
}

// The boxes of meta the reader uses; the first of each kind counts.
struct Meta {
  const uint8_t* buf = nullptr;
  uint32_t len = 0;
  uint64_t fileOffset = 0;  // of buf[0], the meta box's header
  // The file's first bytes, read before the walk: what lies in them is not read again.
  const uint8_t* head = nullptr;
  size_t headLen = 0;
  Box hdlr, pitm, iinf, iloc, iprp, iref, idat;
  bool hasHdlr = false, hasPitm = false, hasIinf = false, hasIloc = false, hasIprp = false,
       hasIref = false, hasIdat = false;
};

void FindMetaChildren(Meta& m) {
  // The buffer holds the meta box as far as the file has it (FindMetaBox checked its size
  // field), so its children end where the buffer does.
  Box meta;
  meta.body = m.len >= 16 && ReadU32BE(m.buf) == 1 ? 16 : 8;
  meta.end = m.len;
  if (meta.body > m.len) return;
  // 23008-12 requires meta to be a FullBox: version and flags come before its children.
  Children c = ChildrenOf(m.buf, meta, 4);
  struct Slot {
    uint32_t type;
    Box* box;
    bool* has;
  } slots[] = {{kBoxHdlr, &m.hdlr, &m.hasHdlr}, {kBoxPitm, &m.pitm, &m.hasPitm},
               {kBoxIinf, &m.iinf, &m.hasIinf}, {kBoxIloc, &m.iloc, &m.hasIloc},
               {kBoxIprp, &m.iprp, &m.hasIprp}, {kBoxIref, &m.iref, &m.hasIref},
               {kBoxIdat, &m.idat, &m.hasIdat}};
  Box b;
  while (c.Next(&b)) {
    for (Slot& s : slots) {
      if (b.type == s.type && !*s.has) {
        *s.box = b;
        *s.has = true;
      }
    }
  }
}

bool PrimaryItem(const Meta& m, uint32_t* id) {
  if (!m.hasPitm) return false;
  Fields f = FieldsOf(m.buf, m.pitm);
  uint32_t version = f.U8();
  f.Skip(3);
  *id = version == 0 ? f.U16() : f.U32();
  return f.ok;
}

// The `index`-th property of ipco, counted from 1.
bool PropertyAt(const Meta& m, const Box& ipco, uint32_t index, Box* out) {
  Children c = ChildrenOf(m.buf, ipco);
  for (uint32_t i = 1; c.Next(out); ++i) {
    if (i == index) return true;
  }
  return false;
}

struct ItemProperties {
  bool hasSize = false;
  uint32_t width = 0, height = 0;
  uint8_t transforms[kMaxTransforms];  // see ComposeOrientation
  size_t transformCount = 0;
  int lookups = 0;  // against kMaxAssociations
};

void TakeProperty(const Meta& m, const Box& prop, ItemProperties* out) {
  Fields f = FieldsOf(m.buf, prop);
  if (prop.type == kBoxIspe && !out->hasSize) {
    f.Skip(4);  // a FullBox
    uint32_t w = f.U32(), h = f.U32();
    if (f.ok) {
      out->width = w;
      out->height = h;
      out->hasSize = true;
    }
  } else if ((prop.type == kBoxIrot || prop.type == kBoxImir) && out->transformCount < kMaxTransforms) {
    // Neither is a FullBox: one byte, the low bits used (irot: 2 for the angle, imir: 1
    // for the axis), the rest reserved.
    uint32_t v = f.U8();
    if (f.ok) out->transforms[out->transformCount++] = uint8_t(prop.type == kBoxIrot ? (v & 3) : 4 + (v & 1));
  }
}

// The primary item's ispe and transformations, in the order its ipma entries list them.
// Index 0 names no property.
void ReadItemProperties(const Meta& m, uint32_t item, ItemProperties* out) {
  if (!m.hasIprp) return;
  Box ipco, b;
  bool hasIpco = false;
  Children c = ChildrenOf(m.buf, m.iprp);
  while (!hasIpco && c.Next(&b)) {
    if (b.type == kBoxIpco) {
      ipco = b;
      hasIpco = true;
    }
  }
  if (!hasIpco) return;
  c = ChildrenOf(m.buf, m.iprp);
  while (c.Next(&b)) {
    if (b.type != kBoxIpma) continue;
    Fields f = FieldsOf(m.buf, b);
    uint32_t version = f.U8();
    uint32_t flags = uint32_t(f.Take(3));
    bool wideIndex = (flags & 1) != 0;
    uint32_t entries = f.U32();
    // Each entry takes at least 3 bytes, so `f` runs out long before a huge count does.
    for (uint32_t e = 0; e < entries && f.ok; ++e) {
      uint32_t id = version < 1 ? f.U16() : f.U32();
      uint32_t associations = f.U8();
      for (uint32_t a = 0; a < associations && f.ok; ++a) {
        // The top bit is "essential"; the rest is the index.
        uint32_t index = wideIndex ? (f.U16() & 0x7FFF) : (f.U8() & 0x7F);
        Box prop;
        if (!f.ok || id != item || index == 0 || out->lookups >= kMaxAssociations) continue;
        ++out->lookups;
        if (PropertyAt(m, ipco, index, &prop)) TakeProperty(m, prop, out);
      }
    }
  }
}

// Whether a `cdsc` reference leads from `from` to `to`.
bool Describes(const Meta& m, uint32_t from, uint32_t to) {
  if (!m.hasIref) return false;
  Fields head = FieldsOf(m.buf, m.iref);
  uint32_t version = head.U8();
  if (!head.ok) return false;
  uint32_t idBytes = version == 0 ? 2 : 4;
  Children c = ChildrenOf(m.buf, m.iref, 4);
  Box ref;
  while (c.Next(&ref)) {
    if (ref.type != kRefCdsc) continue;
    Fields f = FieldsOf(m.buf, ref);
    uint32_t source = uint32_t(f.Take(idBytes));
    uint32_t count = f.U16();
    if (!f.ok || source != from) continue;
    for (uint32_t i = 0; i < count && f.ok; ++i) {
      if (uint32_t(f.Take(idBytes)) == to && f.ok) return true;
    }
  }
  return false;
}

// The Exif item: the one whose cdsc reference points at the primary item, else the first.
bool ChooseExifItem(const Meta& m, uint32_t primary, uint32_t* chosen) {
  if (!m.hasIinf) return false;
  Fields head = FieldsOf(m.buf, m.iinf);
  uint32_t version = head.U8();
  head.Skip(3);
  head.Take(version == 0 ? 2 : 4);  // the entry count; the boxes present are what count
  if (!head.ok) return false;
  Children c{m.buf, head.pos, m.iinf.end};
  Box infe;
  bool found = false;
  int candidates = 0;
  while (c.Next(&infe) && candidates < kMaxExifCandidates) {
    if (infe.type != kBoxInfe) continue;
    Fields f = FieldsOf(m.buf, infe);
    uint32_t v = f.U8();
    f.Skip(3);
    // Versions 0 and 1 carry no item type and name no image item.
    if (v < 2) continue;
    uint32_t id = v == 2 ? f.U16() : f.U32();
    f.U16();  // item_protection_index
    uint32_t type = f.U32();
    if (!f.ok || type != kItemExif) continue;
    ++candidates;
    if (!found) {
      *chosen = id;
      found = true;
    }
    if (Describes(m, id, primary)) {
      *chosen = id;
      return true;
    }
  }
  return found;
}

// Where an item's bytes are: extents in the file (construction method 0) or in idat (1),
// concatenated.
struct Extents {
  bool inIdat = false;
  int count = 0;
  uint64_t offset[kMaxExifExtents];  // file offset, or offset into idat's payload
  uint64_t length[kMaxExifExtents];
  uint64_t total = 0;
};

// 23008-12 iloc, versions 0 to 2. False when the item is absent or its extents cannot be
// read here: another file (data_reference_index), construction method 2, too many or too
// long extents, or an extent outside the file or idat.
bool LocateItem(const Meta& m, uint32_t item, uint64_t fileSize, Extents* out) {
  if (!m.hasIloc) return false;
  Fields f = FieldsOf(m.buf, m.iloc);
  uint32_t version = f.U8();
  f.Skip(3);
  uint32_t sizes = f.U16();
  if (!f.ok || version > 2) return false;
  uint32_t offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
  uint32_t indexSize = version >= 1 ? sizes & 15 : 0;
  for (uint32_t s : {offsetSize, lengthSize, baseSize, indexSize}) {
    if (s != 0 && s != 4 && s != 8) return false;
  }
  uint32_t items = version < 2 ? f.U16() : f.U32();
  uint64_t extentBytes = uint64_t{indexSize} + offsetSize + lengthSize;
  // Each item takes at least 6 bytes, so `f` runs out long before a huge count does.
  for (uint32_t i = 0; i < items && f.ok; ++i) {
    uint32_t id = version < 2 ? f.U16() : f.U32();
    uint32_t method = version >= 1 ? (f.U16() & 15) : 0;
    uint32_t dataReference = f.U16();
    uint64_t base = f.Take(baseSize);
    uint32_t extents = f.U16();
    if (!f.ok) return false;
    if (id != item) {
      f.Skip(extentBytes * extents);
      continue;
    }
    if (dataReference != 0 || method > 1 || extents == 0 || extents > uint32_t(kMaxExifExtents)) return false;
    out->inIdat = method == 1;
    uint64_t room = fileSize;
    if (out->inIdat) {
      if (!m.hasIdat) return false;
      room = m.idat.end - m.idat.body;
    }
    for (uint32_t e = 0; e < extents; ++e) {
      f.Take(indexSize);
      uint64_t offset = f.Take(offsetSize), length = f.Take(lengthSize);
      if (!f.ok || base > room || offset > room - base) return false;
      offset += base;
      if (length == 0) length = room - offset;  // 0: the rest of the data it refers to
      if (length > room - offset || length > kMaxExifBytes - out->total) return false;
      out->offset[e] = offset;
      out->length[e] = length;
      out->total += length;
      out->count = int(e + 1);
    }
    return true;
  }
  return false;
}

// `n` bytes of the item's data from `from` on, across its extents.
// `n` bytes at file offset `at`: from the first bytes where they lie there, else read.
bool ReadAt(const Meta& m, int fd, uint8_t* dst, size_t n, uint64_t at) {
  if (at <= m.headLen && n <= m.headLen - at) {
    std::memcpy(dst, m.head + at, n);
    return true;
  }
  return PReadAll(fd, dst, n, int64_t(at));
}

bool ReadItemBytes(const Meta& m, int fd, const Extents& x, uint64_t from, uint64_t n, uint8_t* dst) {
  if (from > x.total || n > x.total - from) return false;
  for (int e = 0; e < x.count && n > 0; ++e) {
    if (from >= x.length[e]) {
      from -= x.length[e];
      continue;
    }
    uint64_t take = x.length[e] - from < n ? x.length[e] - from : n;
    uint64_t at = x.offset[e] + from;
    if (x.inIdat) {
      std::memcpy(dst, m.buf + m.idat.body + at, size_t(take));
    } else if (!ReadAt(m, fd, dst, size_t(take), at)) {
      return false;
    }
    dst += take;
    n -= take;
    from = 0;
  }
  return n == 0;
}

// The file offset of the item's byte `from`.
uint64_t FileOffsetOf(const Meta& m, const Extents& x, uint64_t from) {
  for (int e = 0; e < x.count; ++e) {
    if (from < x.length[e]) {
      uint64_t at = x.offset[e] + from;
      return x.inIdat ? m.fileOffset + m.idat.body + at : at;
    }
    from -= x.length[e];
  }
  return 0;
}

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kTiffHeaderAt = 6;

// The Exif item's data: a 4-byte big-endian offset to the TIFF header, counted from the
// end of those 4 bytes (6, past an "Exif\0\0", from most writers; 0 from others), then
// the TIFF structure, handed to the EXIF reader as the payload shape a JPEG's APP1 has.
void TakeExifItem(ExifParser& p, const Meta& m, const Extents& x) {
  if (x.total < 4 + 8) return;
  // The whole item in one read (per extent), 6 bytes in; the TIFF bytes then move to
  // just past the "Exif\0\0" written in front. The few bytes left over at the end of the
  // buffer are not counted in its size.
  uint8_t* block = static_cast<uint8_t*>(Malloc(size_t(kTiffHeaderAt + x.total)));
  if (block == nullptr) {
    p.readIncomplete = true;
    return;
  }
  uint8_t* item = block + kTiffHeaderAt;
  uint64_t tiffAt = 0;
  bool ok = ReadItemBytes(m, p.fd, x, 0, x.total, item);
  if (ok) {
    tiffAt = 4 + uint64_t{ReadU32BE(item)};
    ok = tiffAt <= x.total && x.total - tiffAt >= 8;
  }
  // A writer that gives 0 yet keeps the "Exif\0\0" of a JPEG payload: the TIFF header is
  // past it, as readers that take these files find it.
  if (ok && tiffAt == 4 && x.total - tiffAt >= 6 + 8 && std::memcmp(item + tiffAt, kExifHeader, 6) == 0) {
    tiffAt += 6;
  }
  if (!ok) {
    Free(block);
    return;
  }
  uint64_t tiffLength = x.total - tiffAt;
  std::memmove(item, item + tiffAt, size_t(tiffLength));
  std::memcpy(block, kExifHeader, kTiffHeaderAt);
  if (p.tags == nullptr) p.tags = new (std::nothrow) ArrayT<ExifTag>(64);
  if (p.gpsTags == nullptr) p.gpsTags = new (std::nothrow) ArrayT<ExifTag>(32);
  if (p.tags == nullptr || p.gpsTags == nullptr) p.readIncomplete = true;
  if (!p.TakeExifBlock(block, uint32_t(kTiffHeaderAt + tiffLength))) return;  // freed by it
  // Where "Exif\0\0" would stand before the TIFF header; a header in the first 6 bytes
  // of the file still gives 1, which says a block was taken. The field is 32 bits wide.
  uint64_t payloadAt = FileOffsetOf(m, x, tiffAt);
  payloadAt = payloadAt > kTiffHeaderAt ? payloadAt - kTiffHeaderAt : 1;
  p.exifFileOffset = payloadAt < UINT32_MAX ? uint32_t(payloadAt) : UINT32_MAX;
}

bool IsAvifBrand(uint32_t b) { return b == FourCc("avif") || b == FourCc("avis") || b == FourCc("avio"); }
// The HEIF structural brands (mif1, msf1 and their successor), then HEVC's image and
// sequence brands.
constexpr uint32_t s_HeifBrands[] = {FourCc("mif1"), FourCc("mif2"), FourCc("msf1"), FourCc("heic"),
                                     FourCc("heix"), FourCc("heim"), FourCc("heis"), FourCc("hevc"),
                                     FourCc("hevx"), FourCc("hevm"), FourCc("hevs")};
bool IsHeifBrand(uint32_t b) {
  for (uint32_t brand : s_HeifBrands) {
    if (b == brand) return true;
  }
  return false;
}

// The EXIF orientation (1-8) a viewer applies for an item's transformation properties,
// taken in association order: one entry per property, 0-3 for an irot (quarter turns
// counter-clockwise) and 4 + axis for an imir (axis 0: top and bottom swap, 1: left and
// right swap).
int ComposeOrientation(const uint8_t* ops, size_t count) {
  // The transform so far as "mirror left and right if `flip`, then turn `turns` quarter
  // turns clockwise", the split the EXIF orientations follow. A mirror after a turn is
  // the mirror before the opposite turn; a top and bottom swap is a left and right swap
  // and a half turn.
  bool flip = false;
  uint32_t turns = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t op = ops[i];
    if (op < 4) {
      turns = (turns + 4 - op) & 3;  // irot counts counter-clockwise
    } else {
      flip = !flip;
      turns = (4 - turns) & 3;
      if (op == 4) turns = (turns + 2) & 3;
    }
  }
  static constexpr int kPlain[4] = {1, 6, 3, 8};
  static constexpr int kFlipped[4] = {2, 7, 4, 5};
  return flip ? kFlipped[turns] : kPlain[turns];
}

// The first top-level box called meta, found by reading box headers in turn; those
// inside the file's first bytes (`first`, n of them) are taken from there.
bool FindMetaBox(int fd, uint64_t fileSize, const uint8_t* first, size_t n, uint64_t* at, uint64_t* size) {
  uint64_t pos = 0;
  for (int i = 0; i < kMaxTopLevelBoxes && fileSize - pos >= 8; ++i) {
    uint8_t buf[16];
    const uint8_t* h = buf;
    size_t got = fileSize - pos >= 16 ? 16 : 8;
    if (pos <= n && got <= n - pos) {
      h = first + pos;
    } else if (!PReadAll(fd, buf, got, int64_t(pos))) {
      return false;
    }
    uint64_t boxSize = ReadU32BE(h);
    uint32_t header = 8;
    if (boxSize == 1) {
      if (got < 16) return false;
      boxSize = ReadU64BE(h + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = fileSize - pos;
    }
    if (boxSize < header) return false;
    if (ReadU32BE(h + 4) == kBoxMeta) {
      *at = pos;
      *size = boxSize;
      return true;
    }
    if (boxSize > fileSize - pos) return false;  // runs past the end: nothing follows it
    pos += boxSize;
  }
  return false;
}

}  // namespace

HeifBrand SniffHeif(const uint8_t* head, size_t n) {
  if (head == nullptr || n < 12 || ReadU32BE(head + 4) != kBoxFtyp) return HeifBrand::kNone;
  uint64_t size = ReadU32BE(head);
  size_t header = 8;
  if (size == 1) {
    if (n < 16) return HeifBrand::kNone;
    size = ReadU64BE(head + 8);
    header = 16;
  } else if (size == 0) {
    size = n;
  }
  if (size < header + 4 || n < header + 4) return HeifBrand::kNone;
  size_t end = size < n ? size_t(size) : n;
  bool heif = false;
  // The major brand, then (past the minor version) the compatible brands.
  for (size_t at = header; at + 4 <= end; at += at == header ? 8 : 4) {
    uint32_t brand = ReadU32BE(head + at);
    if (IsAvifBrand(brand)) return HeifBrand::kAvif;
    heif = heif || IsHeifBrand(brand);
  }
  return heif ? HeifBrand::kHeic : HeifBrand::kNone;
}

bool ReadHeifHeader(ExifParser& p, const uint8_t* head, size_t n) {
  const int64_t fileLength = p.fd < 0 ? -1 : FileLength(p);
  if (fileLength < 0) return false;
  uint64_t fileSize = uint64_t(fileLength);
  // The caller's first bytes may stop inside the brand list: read more here. They serve
  // the top-level walk too, whose first headers (ftyp's, often meta's) lie inside them.
  uint8_t ftyp[kMaxFtypBytes];
  size_t ftypBytes = fileSize < kMaxFtypBytes ? size_t(fileSize) : kMaxFtypBytes;
  if (n < ftypBytes) {
    if (!PReadAll(p.fd, ftyp, ftypBytes, 0)) return false;
    head = ftyp;
    n = ftypBytes;
  }
  if (SniffHeif(head, n) == HeifBrand::kNone) return false;

  uint64_t metaAt = 0, metaSize = 0;
  if (!FindMetaBox(p.fd, fileSize, head, n, &metaAt, &metaSize) || metaSize > kMaxMetaBytes) return false;
  // A meta box cut short by the end of the file keeps the children that fit.
  uint64_t metaLength = metaSize < fileSize - metaAt ? metaSize : fileSize - metaAt;
  uint8_t* buf = static_cast<uint8_t*>(Malloc(size_t(metaLength)));
  if (buf == nullptr) {
    p.readIncomplete = true;
    return false;
  }
  Meta m;
  m.buf = buf;
  m.len = uint32_t(metaLength);
  m.fileOffset = metaAt;
  m.head = head;
  m.headLen = n;
  bool ok = ReadAt(m, p.fd, buf, size_t(metaLength), metaAt);
  if (ok) FindMetaChildren(m);
  // 23008-12: the meta box of an image file has the handler "pict".
  if (ok) {
    Fields h = m.hasHdlr ? FieldsOf(m.buf, m.hdlr) : Fields{m.buf, 0, 0};
    h.Skip(8);  // version, flags, pre_defined
    ok = h.U32() == kHandlerPict && h.ok;
  }
  uint32_t primary = 0;
  ItemProperties props;
  if (ok) ok = PrimaryItem(m, &primary);
  if (ok) {
    ReadItemProperties(m, primary, &props);
    // int holds the size; a dimension of 0 or past it is no size at all.
    ok = props.hasSize && props.width != 0 && props.height != 0 && props.width <= INT32_MAX &&
         props.height <= INT32_MAX;
  }
  if (ok) {
    p.width = int(props.width);
    p.height = int(props.height);
    int container = ComposeOrientation(props.transforms, props.transformCount);
    uint32_t exifItem = 0;
    Extents extents;
    if (ChooseExifItem(m, primary, &exifItem) && LocateItem(m, exifItem, fileSize, &extents)) {
      TakeExifItem(p, m, extents);
    }
    // The EXIF reader set these from the block's Orientation entry; the container's
    // properties are what viewers apply, and the block is never written here.
    p.orientation = container;
    p.orientationEntryOffset = 0;
  }
  Free(buf);
  return ok;
}

}  // namespace zelt
