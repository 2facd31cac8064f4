// SPDX-License-Identifier: MIT
// Preloaded into vorn for a test: every malloc, calloc and realloc of
// FOLDER_ALLOC_LIMIT bytes or more fails as when memory runs out, so that a
// script reaches the module's out-of-memory paths at a size it chooses.
#include <errno.h>
#include <stdlib.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
}

namespace {

bool too_big(size_t size) {
  static const size_t limit = [] {
    const char *text = getenv("FOLDER_ALLOC_LIMIT");
    return text ? strtoull(text, nullptr, 10) : 0;
  }();
  if (!limit || size < limit) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void *malloc(size_t size) noexcept {
  return too_big(size) ? nullptr : __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void *calloc(size_t n,
                                                               size_t size) noexcept {
  return n && size > static_cast<size_t>(-1) / n ? nullptr
         : too_big(n * size)                     ? nullptr
                                                 : __libc_calloc(n, size);
}

extern "C" __attribute__((visibility("default"))) void *realloc(void *p,
                                                                size_t size) noexcept {
  return too_big(size) ? nullptr : __libc_realloc(p, size);
}
