// SPDX-License-Identifier: MIT
#include "vornembed.h"

#include <cstdarg>

#include "vorn_text.h"

namespace vorn {

// Packs the arguments into a va_list, since `...` itself cannot be passed on.
void diag(const char *format, ...) {
  std::va_list ap;
  va_start(ap, format);
  vorn_text_post("vorn", format, ap);
  va_end(ap);
}

}  // namespace vorn
