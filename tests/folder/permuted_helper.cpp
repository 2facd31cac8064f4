// SPDX-License-Identifier: MIT
// Preloaded into vorn for a test: a host whose property helper gives every
// name the small id of the next row (the last row's name the first's), so a
// module that reads what the helper says shows it.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "folder.h"
#include "vornapi.h"

extern "C" VORN_EXPORT void *object_method_imp(void *obj, vorn_symbol *meth, void *p1,
                                               void *p2, void *p3, void *p4, void *p5,
                                               void *p6, void *p7, void *p8) noexcept {
  using method_fn = void *(*)(void *, vorn_symbol *, void *, void *, void *, void *,
                              void *, void *, void *, void *);
  static auto real = reinterpret_cast<method_fn>(dlsym(RTLD_NEXT, "object_method_imp"));
  void *rc = real(obj, meth, p1, p2, p3, p4, p5, p6, p7, p8);
  auto *tinyid = static_cast<int32_t *>(p3);
  if (!rc && meth && std::strcmp(meth->s_name, "jsidtoint") == 0 && *tinyid >= 1 &&
      *tinyid <= FOLDER_ROWS)
    *tinyid = *tinyid % FOLDER_ROWS + 1;
  return rc;
}
