// SPDX-License-Identifier: MIT
// The texts every layer of the project shares: names and file contents as
// bytes on one side and UTF-16 text on the other, without loss, and the one
// way a diagnostic (an error line, a message of the runner's) shows what it
// quotes. Needs neither the engine nor the host.
//
// The codec: valid UTF-8 decodes as usual; each byte that does not begin a
// valid sequence stands for itself as the lone surrogate U+DC00 + byte
// (U+DC80 to U+DCFF: only bytes 0x80 and up are ever escaped), the escape
// Python's file interfaces use. Encoding turns those surrogates back into
// their bytes, so any bytes survive the round trip; the empty text and a
// zero are bytes like any other (whether a name may hold a zero is the
// caller's rule).
#ifndef VORN_TEXT_H
#define VORN_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

// What vorn_text_encode gives for text that names no bytes.
#define VORN_TEXT_REFUSED (static_cast<size_t>(-1))

// Decodes the `n` bytes at `bytes` into `out`, which has room for `n` units
// (a text never has more units than bytes); the number of units written.
size_t vorn_text_decode(const char *bytes, size_t n, char16_t *out);

// Encodes the `n` units at `units` into `out`, which has room for 3 * `n`
// bytes; the number of bytes written. A lone surrogate outside U+DC80 to
// U+DCFF stands for no byte: the text is refused (VORN_TEXT_REFUSED), or,
// with `replace`, that unit is written as U+FFFD, for text that is only
// shown. No terminating zero is written; a zero unit gives a zero byte.
size_t vorn_text_encode(const char16_t *units, size_t n, char *out, bool replace = false);

// The same for the `n` Latin-1 characters at `chars` (as the engine keeps
// strings that need no more), into room for 2 * `n` bytes; never refused.
size_t vorn_text_encode_latin1(const unsigned char *chars, size_t n, char *out);

// Whether the `n` bytes at `bytes` are all ASCII, which decode one unit a
// byte; looked at eight bytes at a time.
bool vorn_text_ascii(const char *bytes, size_t n);

// ---- diagnostics -------------------------------------------------------
//
// A diagnostic shows each control character of what it quotes (U+0000 to
// U+001F but tab, U+007F, and U+0080 to U+009F written as UTF-8) as \x and
// two lower-case hex digits of its number, so that nothing in a name or a
// script's text can move the cursor, clear the screen or break the line.
// Every other byte is written as it is: a byte of a name that is not UTF-8
// goes out as that byte.

// The size of the `n` bytes at `text` shown so.
size_t vorn_text_escaped_size(const char *text, size_t n);

// Writes as much of the `n` bytes at `text`, shown so, as fits the `room`
// bytes at `out` (never part of one escape); the number of bytes written,
// and in `*taken` the number of bytes of `text` they show.
size_t vorn_text_escape(const char *text, size_t n, char *out, size_t room,
                        size_t *taken);

// Writes the line "NAME: TEXT\n" (only "TEXT\n" for a null `name`) to
// stderr, both parts shown so, after flushing stdout (what was printed
// before goes first where both streams share a log). A line that fits
// 2 KB, or memory that can be had for it, goes out in one write; nothing
// is lost for want of memory. errno is kept.
void vorn_text_post_line(const char *name, const char *text, size_t n);

// The same for a message formatted as printf does; a message longer than
// 1 KB is cut short there when no memory can be had for it.
void vorn_text_post(const char *name, const char *format, va_list ap)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 0)))
#endif
    ;

// Writes all `size` bytes at `data` to `fd`, again after an interrupted or
// partial write; false (errno telling why) when a write fails.
bool vorn_write_all(int fd, const void *data, size_t size);

// Reads up to `size` bytes of `fd` from `offset` on into `data`, again after
// an interrupted or partial read; how many it read, fewer at the end of the
// file or when a read fails (errno telling why).
size_t vorn_read_at(int fd, void *data, size_t size, off_t offset);

#endif  // VORN_TEXT_H
