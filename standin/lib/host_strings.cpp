// SPDX-License-Identifier: MIT
// Script strings and host bytes: the codec of text/ over the engine's
// strings, for modules and the runner alike.
#include "host_internal.h"

#include <js/String.h>
#include <js/Utility.h>
#include <jsapi.h>

#include <cerrno>
#include <cstring>

#include "vorn_text.h"

namespace {

// Bytes are mostly ASCII names, read for every entry of a walk: those of a
// name fit the stack.
constexpr size_t stack_units = 512;

char *out_of_memory(JSContext *cx) {
  JS_ReportOutOfMemory(cx);
  errno = ENOMEM;
  return nullptr;
}

// Encodes `linear` into `out` (room for two bytes a Latin-1 character,
// three a two-byte one): the number of bytes, or VORN_TEXT_REFUSED. Nothing
// here can collect, so the characters stay where they are.
size_t encode(JSLinearString *linear, char *out, bool replace) {
  JS::AutoCheckCannotGC nogc;
  size_t n = JS::GetLinearStringLength(linear);
  if (JS::LinearStringHasLatin1Chars(linear))
    return vorn_text_encode_latin1(JS::GetLatin1LinearStringChars(nogc, linear), n, out);
  return vorn_text_encode(JS::GetTwoByteLinearStringChars(nogc, linear), n, out, replace);
}

}  // namespace

JSString *jsstring_frombytes(JSContext *cx, const char *bytes, size_t length) noexcept {
  if (vorn_text_ascii(bytes, length)) return JS_NewStringCopyN(cx, bytes, length);
  char16_t small[stack_units];
  JS::UniqueTwoByteChars large(length > stack_units ? js_pod_malloc<char16_t>(length)
                                                    : nullptr);
  char16_t *units = length > stack_units ? large.get() : small;
  if (!units) {
    out_of_memory(cx);
    return nullptr;
  }
  return JS_NewUCStringCopyN(cx, units, vorn_text_decode(bytes, length, units));
}

char *jsstring_tobytes(JSContext *cx, JSString *str, size_t *length, int flags) noexcept {
  JSLinearString *linear = JS_EnsureLinearString(cx, str);
  if (!linear) {
    errno = ENOMEM;
    return nullptr;
  }
  // A string is at most 2^30 characters: three bytes each fit a size_t.
  size_t units = JS::GetLinearStringLength(linear);
  JS::UniqueChars bytes(
      js_pod_malloc<char>((JS::LinearStringHasLatin1Chars(linear) ? 2 : 3) * units + 1));
  if (!bytes) return out_of_memory(cx);
  size_t n = encode(linear, bytes.get(), flags & VORN_TOBYTES_SHOWN);
  if (n == VORN_TEXT_REFUSED) {
    errno = EILSEQ;
    return nullptr;
  }
  if ((flags & VORN_TOBYTES_NAME) && std::memchr(bytes.get(), '\0', n)) {
    errno = EINVAL;
    return nullptr;
  }
  bytes[n] = '\0';
  if (length) *length = n;
  return bytes.release();
}
