// Readers of numbers stored in files, named by width and byte order. Each byte is
// widened to uint32_t before it is shifted, so nothing depends on the processor's byte
// order or alignment. The caller owns the bounds check (see InRange).
#pragma once

#include <cstdint>

namespace zelt {

inline uint32_t ReadU16BE(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t ReadU16LE(const uint8_t* p) { return (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t ReadU32BE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t ReadU32LE(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint64_t ReadU64BE(const uint8_t* p) {
  return (uint64_t{ReadU32BE(p)} << 32) | ReadU32BE(p + 4);
}
inline uint64_t ReadU64LE(const uint8_t* p) {
  return (uint64_t{ReadU32LE(p + 4)} << 32) | ReadU32LE(p);
}

// In EXIF block order: "MM" (motorola) is big-endian, "II" little-endian.
inline uint32_t ReadU16(const uint8_t* p, bool motorola) {
  return motorola ? ReadU16BE(p) : ReadU16LE(p);
}
inline uint32_t ReadU32(const uint8_t* p, bool motorola) {
  return motorola ? ReadU32BE(p) : ReadU32LE(p);
}
inline uint64_t ReadU64(const uint8_t* p, bool motorola) {
  return motorola ? ReadU64BE(p) : ReadU64LE(p);
}

inline void WriteU16(uint8_t* p, uint32_t v, bool motorola) {
  if (motorola) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}
inline void WriteU32(uint8_t* p, uint32_t v, bool motorola) {
  if (motorola) {
    WriteU16(p, v >> 16, true);
    WriteU16(p + 2, v, true);
  } else {
    WriteU16(p, v, false);
    WriteU16(p + 2, v >> 16, false);
  }
}

// True when `size` bytes at offset `off` lie inside `len` bytes. In this form nothing
// can wrap: once off <= len is known, len - off is the room left.
inline bool InRange(uint32_t off, uint32_t size, uint32_t len) {
  return off <= len && size <= len - off;
}

}  // namespace zelt
