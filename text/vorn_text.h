// Names and file contents as bytes on one side and UTF-16 text on the
// other, without loss. Valid UTF-8 decodes as usual; each byte that does not
// begin a valid sequence stands for itself as the lone surrogate
// U+DC00 + byte (U+DC80 to U+DCFF: only bytes 0x80 and up are ever
// escaped), the escape Python's file interfaces use. Encoding turns those
// surrogates back into their bytes, so any bytes survive the round trip.
// Needs neither the engine nor the host.
#ifndef VORN_TEXT_H
#define VORN_TEXT_H

#include <stddef.h>

// What vorn_text_encode gives for text that names no bytes.
#define VORN_TEXT_REFUSED (static_cast<size_t>(-1))

// Decodes the `n` bytes at `bytes` into `out`, which has room for `n` units
// (a text never has more units than bytes); the number of units written.
size_t vorn_text_decode(const char *bytes, size_t n, char16_t *out);

// Encodes the `n` units at `units` into `out`, which has room for 3 * `n`
// bytes; the number of bytes written, or VORN_TEXT_REFUSED for a lone
// surrogate outside U+DC80 to U+DCFF, which stands for no byte. No
// terminating zero is written; a zero unit gives a zero byte.
size_t vorn_text_encode(const char16_t *units, size_t n, char *out);

// Whether the `n` bytes at `bytes` are all ASCII, which decode one unit a
// byte; looked at eight bytes at a time.
bool vorn_text_ascii(const char *bytes, size_t n);

#endif  // VORN_TEXT_H
