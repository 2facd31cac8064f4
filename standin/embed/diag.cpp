#include "vornembed.h"

#include <cstdarg>
#include <cstdio>

namespace vorn {

void diag(const char *format, ...) {
  std::fflush(stdout);
  std::va_list ap;
  va_start(ap, format);
  std::fputs("vorn: ", stderr);
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

}  // namespace vorn
