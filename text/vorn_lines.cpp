// SPDX-License-Identifier: MIT
// Diagnostics: control characters shown escaped, lines written whole.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "vorn_text.h"

namespace {

// The number of bytes of the control character at `s` (of `n` bytes left),
// its number in `*code`; 0 when none begins there.
size_t control_at(const unsigned char *s, size_t n, unsigned *code) {
  if ((s[0] < 0x20 && s[0] != '\t') || s[0] == 0x7f) {
    *code = s[0];
    return 1;
  }
  if (s[0] == 0xc2 && n > 1 && s[1] >= 0x80 && s[1] <= 0x9f) {
    *code = s[1];
    return 2;
  }
  return 0;
}

constexpr size_t escape_size = 4;  // "\xHH"

// Gathers a line in `buf`, writing it out whenever it is full: a line that
// fits goes to stderr in one write.
struct line_writer {
  char *buf;
  size_t cap, len;
  void put(const char *text, size_t n) {
    for (; n > 0; --n) {
      if (len == cap) flush();
      buf[len++] = *text++;
    }
  }
  void put_shown(const char *text, size_t n) {
    while (n > 0) {
      size_t taken;
      len += vorn_text_escape(text, n, buf + len, cap - len, &taken);
      text += taken;
      n -= taken;
      if (n > 0) flush();
    }
  }
  void flush() {
    vorn_write_all(STDERR_FILENO, buf, len);
    len = 0;
  }
};

}  // namespace

size_t vorn_text_escaped_size(const char *text, size_t n) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t size = 0;
  for (size_t i = 0; i < n;) {
    unsigned code;
    size_t length = control_at(s + i, n - i, &code);
    size += length ? escape_size : 1;
    i += length ? length : 1;
  }
  return size;
}

size_t vorn_text_escape(const char *text, size_t n, char *out, size_t room,
                        size_t *taken) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0, written = 0;
  while (i < n) {
    unsigned code;
    size_t length = control_at(s + i, n - i, &code);
    if (!length) {
      if (written == room) break;
      out[written++] = text[i++];
      continue;
    }
    if (room - written < escape_size) break;
    out[written++] = '\\';
    out[written++] = 'x';
    out[written++] = hex[code >> 4];
    out[written++] = hex[code & 15];
    i += length;
  }
  *taken = i;
  return written;
}

void vorn_text_post_line(const char *name, const char *text, size_t n) {
  int saved = errno;
  size_t name_length = name ? strlen(name) : 0;
  size_t size = (name ? vorn_text_escaped_size(name, name_length) + 2 : 0) +
                vorn_text_escaped_size(text, n) + 1;
  char stack_line[2048];
  char *heap_line =
      size > sizeof stack_line ? static_cast<char *>(malloc(size)) : nullptr;
  line_writer line{heap_line ? heap_line : stack_line,
                   heap_line ? size : sizeof stack_line, 0};
  if (name) {
    line.put_shown(name, name_length);
    line.put(": ", 2);
  }
  line.put_shown(text, n);
  line.put("\n", 1);
  fflush(stdout);
  line.flush();
  free(heap_line);
  errno = saved;
}

void vorn_text_post(const char *name, const char *format, va_list ap) {
  int saved = errno;
  // Nothing here may fail for want of memory: a message longer than the
  // stack's buffer gets one from the heap where there is memory, and is
  // cut short where there is none.
  char small[1024];
  char *message = small;
  va_list again;
  va_copy(again, ap);
  int wanted = vsnprintf(small, sizeof small, format, ap);
  if (wanted >= static_cast<int>(sizeof small)) {
    char *big = static_cast<char *>(malloc(static_cast<size_t>(wanted) + 1));
    if (big) vsnprintf(message = big, static_cast<size_t>(wanted) + 1, format, again);
  }
  va_end(again);
  size_t n = wanted > 0 ? static_cast<size_t>(wanted) : 0;
  if (message == small) n = std::min(n, sizeof small - 1);
  vorn_text_post_line(name, message, n);
  if (message != small) free(message);
  errno = saved;
}

bool vorn_write_all(int fd, const void *data, size_t size) {
  const char *at = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t vorn_read_at(int fd, void *data, size_t size, off_t offset) {
  char *at = static_cast<char *>(data);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, at + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}
