// SPDX-License-Identifier: MIT
#include "vorn_text.h"

#include <stdint.h>
#include <string.h>

// The length of the valid UTF-8 sequence at `s` (of `n` bytes left), its
// code point in `*cp`; 0 when the first byte begins none. Overlong forms,
// encoded surrogates and points past U+10FFFF are not valid.
static size_t vorn_utf8_sequence(const unsigned char *s, size_t n, uint32_t *cp) {
  unsigned char b = s[0];
  size_t len;
  uint32_t min;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    len = 2, min = 0x80, *cp = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3, min = 0x800, *cp = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4, min = 0x10000, *cp = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    *cp = (*cp << 6) | (s[i] & 0x3f);
  }
  if (*cp < min || *cp > 0x10ffff || (*cp >= 0xd800 && *cp <= 0xdfff)) return 0;
  return len;
}

size_t vorn_text_decode(const char *bytes, size_t n, char16_t *out) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = vorn_utf8_sequence(s + i, n - i, &cp);
    if (!len) {
      out[units++] = static_cast<char16_t>(0xdc00 + s[i]);
      i += 1;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out[units++] = static_cast<char16_t>(0xd800 + (cp >> 10));
      out[units++] = static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
      i += len;
    } else {
      out[units++] = static_cast<char16_t>(cp);
      i += len;
    }
  }
  return units;
}

size_t vorn_text_encode(const char16_t *units, size_t n, char *out, bool replace) {
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    bool escape = c >= 0xdc80 && c <= 0xdcff;
    // A surrogate that is not an escape stands for no byte on its own.
    bool lone = c >= 0xd800 && c <= 0xdfff && !escape;
    if (c <= 0xdbff && lone && i + 1 < n && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      uint32_t cp = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
      o[bytes++] = static_cast<unsigned char>(0xf0 | (cp >> 18));
      o[bytes++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3f));
      o[bytes++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3f));
      o[bytes++] = static_cast<unsigned char>(0x80 | (cp & 0x3f));
    } else if (escape) {
      o[bytes++] = static_cast<unsigned char>(c - 0xdc00);
    } else if (lone && !replace) {
      return VORN_TEXT_REFUSED;
    } else if (c < 0x80) {
      o[bytes++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      o[bytes++] = static_cast<unsigned char>(0xc0 | (c >> 6));
      o[bytes++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    } else {
      if (lone) c = 0xfffd;
      o[bytes++] = static_cast<unsigned char>(0xe0 | (c >> 12));
      o[bytes++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
      o[bytes++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    }
  }
  return bytes;
}

size_t vorn_text_encode_latin1(const unsigned char *chars, size_t n, char *out) {
  // Latin-1 holds no surrogate: ASCII goes as it is (a path, mostly, made
  // for each folder a walk opens), the rest in two bytes.
  if (vorn_text_ascii(reinterpret_cast<const char *>(chars), n)) {
    memcpy(out, chars, n);
    return n;
  }
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = chars[i];
    if (c < 0x80) {
      o[bytes++] = c;
    } else {
      o[bytes++] = static_cast<unsigned char>(0xc0 | (c >> 6));
      o[bytes++] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    }
  }
  return bytes;
}

bool vorn_text_ascii(const char *bytes, size_t n) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    bits |= word;
  }
  for (; i < n; ++i) bits |= static_cast<unsigned char>(bytes[i]);
  return !(bits & 0x8080808080808080u);
}
