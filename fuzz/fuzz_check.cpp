// SPDX-License-Identifier: MIT
#include "fuzz_check.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

// Stops a fuzz run with a message when an invariant breaks, and makes the temporary folder a
// fixture lives in.
int fuzz_report_fd = 2;

void fuzz_fail(const char *file, int line, const char *what, const char *format, ...) {
  char detail[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(detail, sizeof detail, format, ap);
  va_end(ap);
  // Goes straight to the descriptor: abort() need not flush stdio buffers, so text left in one
  // could be lost.
  dprintf(fuzz_report_fd, "%s:%d: invariant broken: %s (%s)\n", file, line, what, detail);
  std::abort();
}

std::string fuzz_fixture_root(const char *name) {
  static std::string root;
  const char *base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base && *base ? base : "/tmp") + "/vorn-fuzz-" + name + "-XXXXXX";
  if (!mkdtemp(templ.data())) std::abort();
  std::unique_ptr<char, decltype(&std::free)> real(realpath(templ.c_str(), nullptr),
                                                   &std::free);
  root = real.get();
  // Registered after the static `root` is constructed, so it runs before `root` is destroyed.
  std::atexit([] { std::filesystem::remove_all(root); });
  return root;
}
