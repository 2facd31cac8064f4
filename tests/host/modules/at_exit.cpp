// SPDX-License-Identifier: MIT
// A module that leaves work for the end of the process, as C and C++
// libraries do: a handler given to atexit and a static object whose
// destructor runs then. Each writes a line on stderr.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vornapi.h"

namespace {

void say(const char *line) {
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
}

struct ending {
  ~ending() { say("at_exit: static destructor\n"); }
} at_end;

void handler() { say("at_exit: atexit handler\n"); }

}  // namespace

extern "C" VORN_EXPORT void ext_main(void) noexcept { std::atexit(handler); }
