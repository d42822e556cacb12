#include "support/Utf8.h"

namespace zelt {
namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one strict UTF-8 sequence at s[i] (i < len). Returns its byte length and
// stores the code point, or 0 when the bytes there are not a valid sequence.
int DecodeUtf8(const uint8_t* s, int32_t len, int32_t i, uint32_t* cp) {
  uint8_t b0 = s[i];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int n;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (n > len - i) return 0;
  for (int k = 1; k < n; ++k) {
    if (!IsContinuation(s[i + k])) return 0;
    *cp = (*cp << 6) | (s[i + k] & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past Unicode are not UTF-8.
  if (*cp < min || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return 0;
  return n;
}

}  // namespace

bool JavaToFileName(const char* modified, StringT<char>* out) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(modified);
  int32_t start = 0, i = 0;
  for (;; ) {
    uint8_t b = s[i];
    if (b == 0) break;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Flush the run of bytes that pass unchanged, then look at the sequence.
    if (i > start && out->Add(modified + start, i - start) == 0) return false;
    if ((b & 0xE0) == 0xC0 && IsContinuation(s[i + 1])) {
      if (b == 0xC0 && s[i + 1] == 0x80) return false;  // an encoded NUL ends a C path
      if (out->Add(modified + i, 2) == 0) return false;
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && IsContinuation(s[i + 1]) && IsContinuation(s[i + 2])) {
      uint32_t unit = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (unit < 0xD800 || unit > 0xDFFF) {
        if (out->Add(modified + i, 3) == 0) return false;
        i += 3;
      } else {
        // A high half must be followed by a low half: together one 4-byte character.
        const uint8_t* t = s + i + 3;
        if (unit > 0xDBFF || t[0] != 0xED || !IsContinuation(t[1]) || !IsContinuation(t[2])) {
          return false;
        }
        uint32_t low = (uint32_t(t[0] & 0x0F) << 12) | (uint32_t(t[1] & 0x3F) << 6) | (t[2] & 0x3F);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        uint32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        char four[4] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                        char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        if (out->Add(four, 4) == 0) return false;
        i += 6;
      }
    } else {
      return false;
    }
    start = i;
  }
  if (i > start && out->Add(modified + start, i - start) == 0) return false;
  // An empty path allocated nothing yet, and must still be a terminated text.
  if (out->buffer == nullptr && !out->Ensure(1)) return false;
  out->buffer[out->length] = 0;
  return true;
}

int32_t JavaLengthOfFileName(const char* name, int32_t len) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
  int64_t outLen = 0;
  for (int32_t i = 0; i < len;) {
    uint32_t cp;
    int n = DecodeUtf8(s, len, i, &cp);
    if (n == 0 || cp == 0) return -1;
    outLen += n == 4 ? 6 : n;  // beyond U+FFFF: two 3-byte surrogate halves
    i += n;
  }
  return outLen > INT32_MAX ? -1 : int32_t(outLen);
}

int AppendFileNameForJava(StringT<char>* out, const char* name, int32_t len) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(name);
  int32_t i = 0;
  while (i < len && s[i] < 0x80 && s[i] != 0) ++i;
  if (i == len) return out->Add(name, len);  // the common all-ASCII name
  int32_t outLen = JavaLengthOfFileName(name, len);
  if (outLen < 0) return -1;
  if (outLen == len) return out->Add(name, len);  // no 4-byte sequence: same bytes
  int64_t needed = int64_t{out->length} + outLen + 1;
  if (needed > INT32_MAX) {
    out->Release();
    return 0;
  }
  if (!out->Ensure(int32_t(needed))) return 0;
  char* dst = out->buffer + out->length;
  for (i = 0; i < len;) {
    uint32_t cp;
    int n = DecodeUtf8(s, len, i, &cp);
    if (n == 4) {
      uint32_t v = cp - 0x10000;
      uint32_t units[2] = {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)};
      for (uint32_t u : units) {
        *dst++ = char(0xE0 | (u >> 12));
        *dst++ = char(0x80 | ((u >> 6) & 0x3F));
        *dst++ = char(0x80 | (u & 0x3F));
      }
    } else {
      for (int k = 0; k < n; ++k) *dst++ = name[i + k];
    }
    i += n;
  }
  out->length += outLen;
  out->buffer[out->length] = 0;
  return 1;
}

}  // namespace zelt
