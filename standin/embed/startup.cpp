// SPDX-License-Identifier: MIT
// The engine's start and end for the process: JS_Init with the helper
// threads of the embedding's, the modules loaded before it, and JS_ShutDown.
#include "vornembed.h"

#include <malloc.h>
#include <sys/resource.h>

#include <js/Initialization.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "embed_internal.h"
#include "vornhost.h"

namespace vorn {

namespace {

// glibc gives threads that allocate at once arenas of their own, each
// taking 64 MB of address space: under ulimit -v the engine's helper
// threads would take the room the heap limit counts on. Under such a limit
// they share one.
void share_malloc_arena_under_address_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
}

// JS_Init notes when the process was created (for the engine's profiling
// times): it starts a thread that reads how long the process has run from
// /proc, and waits for it. A process said to be restarted (MOZ_APP_RESTART
// set and not empty) takes the engine's first time stamp instead, so the
// variable is set for JS_Init alone; the scripts and the programs they
// start see the environment they were given.
const char *init_without_uptime_thread() {
  const char *name = "MOZ_APP_RESTART";
  const char *given = std::getenv(name);
  bool set_here = (!given || !*given) && setenv(name, "1", 1) == 0;
  const char *failure = JS_InitWithFailureDiagnostic();
  if (set_here) {
    if (given)
      setenv(name, "", 1);
    else
      unsetenv(name);
  }
  return failure;
}

}  // namespace

bool init_engine() {
  share_malloc_arena_under_address_limit();
  errno = 0;
  const char *failure = init_without_uptime_thread();
  if (!failure) {
    use_helper_threads();
    return true;
  }
  diag("cannot start the JavaScript engine: %s%s", failure, errno_reason(errno).text);
  return false;
}

void shut_down_engine() {
  run_unserved_helper_tasks();
  JS_ShutDown();
  stop_helper_threads();
}

JSContext *start_engine(const context_settings &settings) {
  if (!init_engine()) return nullptr;
  JSContext *cx = new_context(settings);
  if (!cx) shut_down_engine();
  return cx;
}

void stop_engine(JSContext *cx) {
  destroy_context(cx);
  shut_down_engine();
}

void leave_engine(JSContext *cx) {
  start_no_more_helper_threads();
  destroy_context(cx);
}

bool load_extension_folder(const std::string &dir, std::string &reason) {
  char text[1024] = "";
  if (vornhost_load_extensions(dir.c_str(), text, sizeof text) == 0) return true;
  reason = text;
  return false;
}

}  // namespace vorn
