// SPDX-License-Identifier: MIT
// Preloaded into vorn for a test: a host that makes no objects, so the
// module gets no property helper.
#include "vornapi.h"

extern "C" VORN_EXPORT void *object_new_imp(vorn_symbol *, vorn_symbol *, void *, void *,
                                            void *, void *, void *, void *, void *,
                                            void *) noexcept {
  return nullptr;
}
