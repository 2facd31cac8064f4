// SPDX-License-Identifier: MIT
// A context for a thread: the limits it runs in (a native stack quota
// inside the thread's stack, a heap limit from what the process may use),
// how the engine collects and compiles there, and its end.
#include "vornembed.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <js/Initialization.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "embed_internal.h"
#include "vorn_boundary.h"
#include "vorn_cgroup.h"
#include "vornhost.h"

namespace vorn {

namespace {

// ---- the stack ---------------------------------------------------------------

// Deep recursion must end in a catchable "too much recursion" rather than a
// crash, so the engine gets a limit inside the thread's stack. Below the
// limit runs what the engine's checks do not see: the report of the
// over-recursion (5 to 8 KB), and natives with the C library they call
// (printf to stderr takes 10). Above it the engine needs 20 KB to parse its
// self-hosted code, which it cannot survive failing: a stack with less
// room than stack_floor runs no script.
constexpr size_t stack_cap = 8u << 20;
constexpr size_t stack_margin = 24u << 10;
constexpr size_t stack_floor = stack_margin + (24u << 10);

// The main thread's stack as ulimit -s limits it, and how much of that lies
// above the caller's frame: the environment, the arguments, the kernel's
// random offset and the frames down to here. The kernel puts the name of
// the program (AT_EXECFN) just below the top of the stack, where the limit
// counts from; without it the arguments and the environment are taken to
// fill a quarter of the limit, the most the kernel lets them.
struct main_stack {
  size_t limit = stack_cap, used = 0;
};

main_stack main_stack_now() {
  main_stack stack;
  struct rlimit rl;
  if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return stack;
  stack.limit = static_cast<size_t>(rl.rlim_cur);
  stack.used = stack.limit / 4 + (8u << 10);
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (auto *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN))) {
    uintptr_t top =
        reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void *);
    if (top > here) stack.used = top - here;
  }
  return stack;
}

// The room below the caller's frame on a thread other than the main one,
// as the thread's attributes tell its stack; 0 when they cannot be had.
size_t thread_stack_room() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void *low = nullptr;
  size_t size = 0;
  int err = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto bottom = reinterpret_cast<uintptr_t>(low);
  return !err && here > bottom ? here - bottom : 0;
}

// The engine's stack quota for a thread whose stack is `stack_size` bytes,
// 0 for the calling thread's as the system tells it; 0 when the stack is
// too small to run scripts.
size_t native_stack_quota(size_t stack_size) {
  size_t room = stack_size;
  if (!stack_size && gettid() == getpid()) {
    main_stack stack = main_stack_now();
    room = stack.limit > stack.used ? stack.limit - stack.used : 0;
  } else if (!stack_size) {
    room = thread_stack_room();
  }
  room = std::min(stack_cap, room);
  return room >= stack_floor ? room - stack_margin : 0;
}

// Appends the decimal digits of `n` to `at`; gives the end.
char *put_number(char *at, size_t n) {
  char digits[24];
  char *end = std::end(digits), *first = end;
  do *--first = static_cast<char>('0' + n % 10);
  while (n /= 10);
  return std::copy(first, end, at);
}

// Says that the main thread's stack is too small with one write: printf
// takes more of the stack than such a stack may have left. The size to ask
// for is rounded up to 16 KB, as what lies above the frames moves between
// runs by the kernel's random offset.
void report_small_stack() {
  main_stack stack = main_stack_now();
  size_t need = ((stack.used + stack_floor) | ((16u << 10) - 1)) + 1;
  char line[160];
  char *at = line;
  auto put = [&](const char *text) {
    at = std::copy(text, text + std::strlen(text), at);
  };
  put("vorn: the stack is too small to run scripts in: ulimit -s is ");
  at = put_number(at, stack.limit >> 10);
  put(" KB, at least ");
  at = put_number(at, need >> 10);
  put(" KB are needed\n");
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line, static_cast<size_t>(at - line));
}

// ---- the heap ------------------------------------------------------------------

// The limit on the garbage-collected heap. The engine's default (32 MB) is
// far too small for real scripts; like the engine's shell, the limit is
// taken as high as the engine allows, here bounded by the machine's memory
// so the collector works before the system starts swapping. Under a limit
// the process was given, on its address space (ulimit -v: what is left of
// it) or its cgroup's memory, the heap takes less than half: the collector
// takes new chunks while it collects and must not fail there, the helper
// threads need their stacks, and what scripts keep outside the heap (the
// elements of arrays, the text of long strings) needs the rest. So a script
// that grows runs out of memory as an exception, not as a crash of the
// engine or a kill by the system.
constexpr uint64_t heap_reserve = 32u << 20;

uint32_t heap_limit(size_t cap_mb) {
  uint64_t limit = UINT32_MAX;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    limit = std::min<uint64_t>(limit, static_cast<uint64_t>(pages) * page);
  uint64_t room = vorn_memory_room();
  if (room != UINT64_MAX)
    limit = std::min(limit, room > heap_reserve ? (room - heap_reserve) / 2 : 0);
  if (cap_mb) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(cap_mb) << 20);
  return static_cast<uint32_t>(limit);
}

void note_out_of_memory(JSContext *cx, void *) noexcept {
  state_of(cx).ran_out_of_memory = true;
  JS::AutoFilename file;
  unsigned line = 0, column = 0;
  std::string &at = state_of(cx).out_of_memory_at;
  if (!JS::DescribeScriptedCaller(cx, &file, &line, &column) || !file.get()) return;
  // Without room for the place the report goes without it.
  vorn_boundary(
      [&] {
        at = std::string(file.get()) + ":" + std::to_string(line) + ":" +
             std::to_string(column + 1);
      },
      [&] { at.clear(); });
}

}  // namespace

errno_text errno_reason(int err) {
  errno_text reason{};
  if (err) std::snprintf(reason.text, sizeof reason.text, " (%s)", std::strerror(err));
  return reason;
}

bool check_main_stack() {
  if (native_stack_quota(0)) return true;
  report_small_stack();
  return false;
}

JSContext *new_context(const context_settings &settings, size_t stack_size) {
  size_t stack_quota = native_stack_quota(stack_size);
  if (!stack_quota) {
    if (stack_size)
      diag("cannot make a JavaScript context: a stack of %zu KB is too small",
           stack_size >> 10);
    else
      report_small_stack();
    return nullptr;
  }
  errno = 0;
  JSContext *cx = JS_NewContext(heap_limit(settings.max_heap_mb));
  if (!cx) {
    diag("cannot make a JavaScript context%s", errno_reason(errno).text);
    return nullptr;
  }
  auto *state = new (std::nothrow) context_state;
  if (state && !vorn_boundary(
                   [&] {
                     state->settings = settings;
                     return true;
                   },
                   [] { return false; })) {
    delete state;
    state = nullptr;
  }
  if (!state) {
    JS_DestroyContext(cx);
    diag("cannot make a JavaScript context: out of memory");
    return nullptr;
  }
  JS_SetContextPrivate(cx, state);
  JS::SetOutOfMemoryCallback(cx, note_out_of_memory, nullptr);
  watch_interrupts(cx);
  // Collected as the engine's shell collects: incrementally, in slices of
  // 5 ms, zone by zone. Without it a heap near its limit is collected in
  // full on every new chunk, and a script that runs out of memory takes
  // minutes to say so.
  //
  // Turning it on makes the mark stack's base 32768 entries, allocated and
  // zeroed there and then (256 KB: 52 of the 650 page faults of a short
  // run); with the stack's limit lowered for that moment the base stays at
  // the 4096 it has, and the stack grows as a collection needs, as it does
  // past any base. The limit goes back to as good as none (the engine's own is
  // the largest size_t, this the largest value the parameter takes).
  JS_SetGCParameter(cx, JSGC_MARK_STACK_LIMIT, 4096);
  JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
  JS_SetGCParameter(cx, JSGC_MARK_STACK_LIMIT, UINT32_MAX);
  JS_SetGCParameter(cx, JSGC_PER_ZONE_GC_ENABLED, 1);
  JS_SetGCParameter(cx, JSGC_SLICE_TIME_BUDGET_MS, 5);
  // A script that ran out of memory and went on (its exception caught, or
  // swallowed by a module) leaves garbage that only the collection made
  // when an allocation fails can free in time; the engine allows that one
  // a minute apart, and the next allocation would fail with the garbage
  // still there.
  JS_SetGCParameter(cx, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
  // The JIT's Spectre mitigations (on by default for browsers) keep a script
  // from reading other secrets of its process through the cache. A script
  // here runs with its user's rights and can read whatever the process
  // holds, so, as in the engine's shell, they are off: they cost array and
  // string loops up to an eighth of their time.
  for (JSJitCompilerOption option :
       {JSJITCOMPILER_SPECTRE_INDEX_MASKING, JSJITCOMPILER_SPECTRE_OBJECT_MITIGATIONS,
        JSJITCOMPILER_SPECTRE_STRING_MITIGATIONS, JSJITCOMPILER_SPECTRE_VALUE_MASKING,
        JSJITCOMPILER_SPECTRE_JIT_TO_CXX_CALLS})
    JS_SetGlobalJitCompilerOption(cx, option, 0);
  JS_SetNativeStackQuota(cx, stack_quota);
  errno = 0;
  if (!js::UseInternalJobQueues(cx) || !init_self_hosted_code(cx)) {
    int err = errno;
    bool oom = pending_out_of_memory(cx);
    JS_ClearPendingException(cx);
    destroy_context(cx);
    diag("cannot set up the JavaScript context%s",
         oom ? ": out of memory" : errno_reason(err).text);
    return nullptr;
  }
  return cx;
}

void destroy_context(JSContext *cx) {
  auto *state = &state_of(cx);
  unwatch_interrupts(cx);
  vornhost_context_destroyed(cx);
  JS_DestroyContext(cx);
  delete state;
}

}  // namespace vorn
