#include "vornembed.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SavedFrameAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "embed_internal.h"
#include "vorn_text.h"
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

// The start of the file `path` (a file of /proc or /sys) in `text`, ended
// by a zero; false when it cannot be read. Read with plain calls: this runs
// at every start.
bool read_start(const char *path, char *text, size_t room) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n;
  do n = read(fd, text, room - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return false;
  text[n] = '\0';
  return true;
}

// The number at the start of the file `path`, or UINT64_MAX where there is
// none (a cgroup's "max", no such file).
uint64_t number_in(const char *path) {
  char text[32];
  if (!read_start(path, text, sizeof text) ||
      !std::isdigit(static_cast<unsigned char>(text[0])))
    return UINT64_MAX;
  return std::strtoull(text, nullptr, 10);
}

}  // namespace

uint64_t cgroup_memory_limit(const char *proc_cgroup, const char *root) {
  uint64_t limit = UINT64_MAX;
  char lines[8192], path[4200];
  if (!read_start(proc_cgroup, lines, sizeof lines)) return limit;
  char *next_line = nullptr;
  for (char *line = strtok_r(lines, "\n", &next_line); line;
       line = strtok_r(nullptr, "\n", &next_line)) {
    // "0::PATH" in the unified hierarchy; "N:memory:PATH" (the memory
    // controller perhaps joined by others, "N:cpu,memory:PATH") in the
    // first one. The limit of every cgroup above counts as well.
    char *controllers = std::strchr(line, ':');
    char *folder = controllers ? std::strchr(controllers + 1, ':') : nullptr;
    if (!folder) continue;
    *folder++ = '\0';
    if (std::strcmp(folder, "/") == 0) folder[0] = '\0';
    const char *hierarchy, *name;
    if (!controllers[1]) {
      hierarchy = "", name = "memory.max";
    } else {
      bool memory = false;
      char *rest = nullptr;
      for (char *c = strtok_r(controllers + 1, ",", &rest); c;
           c = strtok_r(nullptr, ",", &rest))
        memory = memory || std::strcmp(c, "memory") == 0;
      if (!memory) continue;
      hierarchy = "/memory", name = "memory.limit_in_bytes";
    }
    for (;;) {
      if (std::snprintf(path, sizeof path, "%s%s%s/%s", root, hierarchy, folder, name) <
          static_cast<int>(sizeof path))
        limit = std::min(limit, number_in(path));
      char *slash = std::strrchr(folder, '/');
      if (!slash) break;
      *slash = '\0';
    }
  }
  return limit;
}

namespace {

// The bytes the process has mapped, as ulimit -v counts them.
uint64_t mapped_bytes() {
  uint64_t pages = number_in("/proc/self/statm");
  return pages == UINT64_MAX ? 0 : pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// glibc gives threads that allocate at once arenas of their own, each
// taking 64 MB of address space: under ulimit -v the engine's helper
// threads would take the room the heap limit counts on. Under such a limit
// they share one.
void share_malloc_arena_under_address_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
}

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
  uint64_t room = cgroup_memory_limit("/proc/self/cgroup", "/sys/fs/cgroup");
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    uint64_t mapped = mapped_bytes();
    room = std::min<uint64_t>(room, rl.rlim_cur > mapped ? rl.rlim_cur - mapped : 0);
  }
  if (room != UINT64_MAX)
    limit = std::min(limit, room > heap_reserve ? (room - heap_reserve) / 2 : 0);
  if (cap_mb) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(cap_mb) << 20);
  return static_cast<uint32_t>(limit);
}

void note_out_of_memory(JSContext *cx, void *) {
  state_of(cx).ran_out_of_memory = true;
  JS::AutoFilename file;
  unsigned line = 0, column = 0;
  std::string &at = state_of(cx).out_of_memory_at;
  if (!JS::DescribeScriptedCaller(cx, &file, &line, &column) || !file.get()) return;
  // Called by the engine: nothing may be thrown through it. Without room
  // for the place the report goes without it.
  try {
    at = std::string(file.get()) + ":" + std::to_string(line) + ":" +
         std::to_string(column + 1);
  } catch (const std::bad_alloc &) {
    at.clear();
  }
}

// The engine throws the string "out of memory" when it runs out, after its
// callback said so; a script that throws those words has not run out.
bool is_out_of_memory(JSContext *cx, JS::HandleValue exn) {
  bool same = false;
  return state_of(cx).ran_out_of_memory && exn.isString() &&
         JS_StringEqualsLiteral(cx, exn.toString(), "out of memory", &same) && same;
}

// The bytes of `str` as a diagnostic quotes them (see append_bytes); empty
// when memory runs out.
std::string shown_bytes(JSContext *cx, JS::HandleString str) {
  std::string bytes;
  if (!append_bytes(cx, str, bytes)) JS_ClearPendingException(cx);
  return bytes;
}

// The UTF-16 text `units` as bytes, lone surrogates as append_bytes has
// them.
std::string shown_bytes(const char16_t *units, size_t n) {
  std::string bytes(3 * n, '\0');
  bytes.resize(vorn_text_encode(units, n, bytes.data(), true));
  return bytes;
}

// The source line of a compile error, and a caret under the place: before
// it, the columns of the line as it shows (a tab as a tab, a control
// character escaped four wide, any other character one).
void source_with_caret(const JSErrorReport *r, std::vector<std::string> &lines) {
  const char16_t *units = r->linebuf();
  size_t n = r->linebufLength();
  while (n > 0 && (units[n - 1] == '\n' || units[n - 1] == '\r')) --n;
  lines.push_back(shown_bytes(units, n));
  std::string caret;
  for (char c : escaped(shown_bytes(units, std::min(r->tokenOffset(), n))))
    if ((c & 0xc0) != 0x80) caret += c == '\t' ? '\t' : ' ';
  lines.push_back(caret + "^");
}

// The message for an exception that is not an Error: the value in the
// engine's source form (a string quoted, an object as its literal), so a
// thrown object shows what it holds. Empty when that fails.
std::string source_form(JSContext *cx, JS::HandleValue value) {
  JS::RootedString text(cx, JS_ValueToSource(cx, value));
  if (!text) {
    JS_ClearPendingException(cx);
    return "";
  }
  return shown_bytes(cx, text);
}

// "NAME: MESSAGE" of an Error as the engine gives it (`text`), but with the
// message's own bytes: the engine's text holds U+FFFD for every lone
// surrogate, also for those that stand for the bytes of a name.
std::string error_text(JSContext *cx, JS::HandleObject error, const JSErrorReport *r,
                       std::string text) {
  JS::RootedValue message(cx);
  if (!JS_GetProperty(cx, error, "message", &message) || !message.isString()) {
    JS_ClearPendingException(cx);
    return text;
  }
  std::string lossy = r->message().c_str();
  if (text.size() < lossy.size() ||
      text.compare(text.size() - lossy.size(), lossy.size(), lossy) != 0)
    return text;
  JS::RootedString str(cx, message.toString());
  return text.substr(0, text.size() - lossy.size()) + shown_bytes(cx, str);
}

// A frame's file name as the bytes it was given: the engine keeps it as
// Latin-1, a character a byte.
std::string file_bytes(JSContext *cx, JS::HandleString source) {
  std::u16string units(JS_GetStringLength(source), u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(units.data(), units.size()),
                          source)) {
    JS_ClearPendingException(cx);
    return "";
  }
  if (std::any_of(units.begin(), units.end(), [](char16_t c) { return c > 0xff; }))
    return shown_bytes(units.data(), units.size());
  return std::string(units.begin(), units.end());
}

// The stack the exception was thrown with, after "Stack:", one frame a line
// indented by two ("name@FILE:LINE:COLUMN", as the engine's
// BuildStackString writes them); nothing when it has none. An Error has its
// own stack, from where it was made.
void stack_lines(JSContext *cx, const JS::ExceptionStack &exn, JS::HandleObject error,
                 std::vector<std::string> &lines) {
  constexpr auto hidden = JS::SavedFrameSelfHosted::Exclude;
  JS::RootedObject frame(cx, error ? JS::ExceptionStackOrNull(error) : nullptr);
  if (!frame) frame = exn.stack();
  JS::RootedObject parent(cx);
  JS::RootedString name(cx), source(cx), cause(cx);
  bool first = true;
  while (frame && JS::GetSavedFrameSource(cx, nullptr, frame, &source, hidden) ==
                      JS::SavedFrameResult::Ok) {
    uint32_t line = 0, column = 0;
    JS::GetSavedFrameLine(cx, nullptr, frame, &line, hidden);
    JS::GetSavedFrameColumn(cx, nullptr, frame, &column, hidden);
    JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &name, hidden);
    JS::GetSavedFrameAsyncCause(cx, nullptr, frame, &cause, hidden);
    if (first) lines.push_back("Stack:");
    first = false;
    std::string text = "  ";
    if (cause) text += shown_bytes(cx, cause) + "*";
    if (name) text += shown_bytes(cx, name);
    text += "@" + file_bytes(cx, source) + ":" + std::to_string(line) + ":" +
            std::to_string(column);
    lines.push_back(text);
    JS::GetSavedFrameParent(cx, nullptr, frame, &parent, hidden);
    frame = parent;
  }
}

// "vorn: FILE:LINE:COLUMN: out of memory", with the script place the
// engine's callback saw when there was one. Nothing is allocated for it
// but the message's own buffer.
void report_out_of_memory(JSContext *cx, const char *prefix) {
  const std::string &at = state_of(cx).out_of_memory_at;
  if (at.empty())
    diag("%sout of memory", prefix);
  else
    diag("%s: %sout of memory", at.c_str(), prefix);
}

// Whether the pending exception is the engine's out of memory. Outside any
// realm it cannot be looked at (the engine would wrap it for a realm there
// is not, and crash): there the out-of-memory callback's word stands.
bool pending_out_of_memory(JSContext *cx) {
  if (!JS::GetCurrentRealmOrNull(cx)) return state_of(cx).ran_out_of_memory;
  JS::RootedValue pending(cx);
  return JS_GetPendingException(cx, &pending) && is_out_of_memory(cx, pending);
}

// When the exception itself cannot be had or described: running out of
// memory on the way is said as such; the pending exception is cleared.
void report_undescribed(JSContext *cx, const char *prefix) {
  bool oom = pending_out_of_memory(cx);
  JS_ClearPendingException(cx);
  if (oom)
    report_out_of_memory(cx, prefix);
  else
    diag("%suncaught exception that cannot be described", prefix);
}

// "vorn: FILE:LINE:COLUMN: MESSAGE" for the exception in `exn`, the column
// counted from 1; then the source line with a caret for a compile error,
// and the stack, as the engine's shell shows them. Every line is a
// diagnostic's: its control characters show escaped.
void report(JSContext *cx, const JS::ExceptionStack &exn, const char *prefix) {
  if (is_out_of_memory(cx, exn.exception())) {
    report_out_of_memory(cx, prefix);
    return;
  }
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exn, JS::ErrorReportBuilder::WithSideEffects)) {
    report_undescribed(cx, prefix);
    return;
  }
  const JSErrorReport *r = builder.report();
  JS::RootedObject error(cx);
  if (exn.exception().isObject()) {
    JS::RootedObject obj(cx, &exn.exception().toObject());
    if (JS_ErrorFromException(cx, obj)) error = obj;
  }
  std::string message;
  if (!error) {
    std::string source = source_form(cx, exn.exception());
    // After "uncaught (in promise) " the value stands alone.
    if (!source.empty()) message = (*prefix ? "" : "uncaught exception: ") + source;
  }
  if (message.empty()) {
    message = builder.toStringResult() ? builder.toStringResult().c_str()
                                       : r->message().c_str();
    if (error) message = error_text(cx, error, r, message);
  }
  std::vector<std::string> details;
  if (r->linebuf()) source_with_caret(r, details);
  stack_lines(cx, exn, error, details);
  std::string head;
  if (r->filename)
    head = std::string(r->filename) + ":" + std::to_string(r->lineno) + ":" +
           std::to_string(column_of(r)) + ": ";
  head += prefix + message;
  vorn_text_post_line("vorn", head.data(), head.size());
  for (const std::string &line : details)
    vorn_text_post_line(nullptr, line.data(), line.size());
}

// Promises rejected with no handler attached; a promise that gets a handler
// later leaves the list. Whatever is left once the jobs have run counts as
// an uncaught exception.
using promise_list = std::vector<std::unique_ptr<JS::PersistentRootedObject>>;

void track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                     JS::PromiseRejectionHandlingState state, void *data) {
  auto &list = *static_cast<promise_list *>(data);
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    // Called by the engine: nothing may be thrown through it. A rejection
    // that cannot be kept for want of memory goes unreported.
    try {
      list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
    } catch (const std::bad_alloc &) {
    }
    return;
  }
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto &p) { return p->get() == promise; }),
             list.end());
}

bool report_unhandled(JSContext *cx, const promise_list &list) {
  if (list.empty()) return false;
  JS::RootedObject promise(cx, list.front()->get());
  JSAutoRealm realm(cx, promise);
  JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
  JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
  report(cx, JS::ExceptionStack(cx, reason, site), "uncaught (in promise) ");
  return true;
}

}  // namespace

// What errno says about a start-up step that failed: the engine gives no
// reason of its own, but the allocation or mapping that failed leaves it
// set ("Cannot allocate memory" under a low ulimit -v). In a buffer of its
// own: a report made for want of memory may not need any.
struct errno_text {
  char text[128];
};

errno_text errno_reason(int err) {
  errno_text reason{};
  if (err) std::snprintf(reason.text, sizeof reason.text, " (%s)", std::strerror(err));
  return reason;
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

bool check_main_stack() {
  if (native_stack_quota(0)) return true;
  report_small_stack();
  return false;
}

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
  if (state) {
    try {
      state->settings = settings;
    } catch (const std::bad_alloc &) {
      delete state;
      state = nullptr;
    }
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

namespace {

// `units` (UTF-8 or UTF-16) compiled with the options every script of the
// runner gets.
template <typename unit, typename text_unit>
JSScript *compile_units(JSContext *cx, const std::string &filename,
                        const text_unit *units, size_t length, unsigned line) {
  JS::CompileOptions options(cx);
  options.setFileAndLine(filename.c_str(), line);
  JS::SourceText<unit> text;
  if (!text.init(cx, units, length, JS::SourceOwnership::Borrowed)) return nullptr;
  return JS::Compile(cx, options, text);
}

bool execute(JSContext *cx, JSScript *compiled, JS::MutableHandleValue result) {
  JS::RootedScript script(cx, compiled);
  return script && JS_ExecuteScript(cx, script, result);
}

}  // namespace

JSScript *compile(JSContext *cx, const std::string &filename, const std::string &source,
                  unsigned line) {
  return compile_units<mozilla::Utf8Unit>(cx, filename, source.data(), source.size(),
                                          line);
}

bool evaluate(JSContext *cx, const std::string &filename, const std::string &source,
              JS::MutableHandleValue result, unsigned line) {
  return execute(cx, compile(cx, filename, source, line), result);
}

bool evaluate(JSContext *cx, const std::string &filename, const std::u16string &source,
              JS::MutableHandleValue result, unsigned line) {
  return execute(
      cx, compile_units<char16_t>(cx, filename, source.data(), source.size(), line),
      result);
}

void report_pending(JSContext *cx, const char *prefix) {
  if (state_of(cx).exit_status) {
    // quit() or a lost write: nothing left to say.
    JS_ClearPendingException(cx);
    return;
  }
  if (!JS_IsExceptionPending(cx)) {
    diag("%s%s", prefix, take_interrupted_report() ? "interrupted" : "script terminated");
    return;
  }
  JS::ExceptionStack exn(cx);
  // Outside any realm (no global could be made) it cannot be taken.
  if (!JS::GetCurrentRealmOrNull(cx) || !JS::StealPendingExceptionStack(cx, &exn)) {
    report_undescribed(cx, prefix);
    return;
  }
  report(cx, exn, prefix);
}

std::optional<int> exit_requested(JSContext *cx) { return state_of(cx).exit_status; }

int run_in_global(JSContext *cx, JS::HandleObject global, const std::string &filename,
                  const std::string &source, JS::MutableHandleValue result,
                  unsigned line) {
  promise_list rejected;
  JS::SetPromiseRejectionTrackerCallback(cx, track_rejection, &rejected);
  int status = 0;
  {
    JSAutoRealm realm(cx, global);
    if (!evaluate(cx, filename, source, result, line)) {
      report_pending(cx);
      status = 1;
    } else {
      js::RunJobs(cx);
      // A job stopped by Ctrl-C ends the draining without a word.
      if (take_interrupted_report()) {
        diag("interrupted");
        status = 1;
      } else if (!state_of(cx).exit_status && report_unhandled(cx, rejected)) {
        status = 1;
      }
    }
  }
  JS::SetPromiseRejectionTrackerCallback(cx, nullptr, nullptr);
  rejected.clear();
  return state_of(cx).exit_status.value_or(status);
}

bool make_global_or_report(JSContext *cx, JS::MutableHandleObject global, int &status) {
  std::string module;
  if (make_global(cx, global, &module)) return true;
  // The exception belongs to the global's realm.
  mozilla::Maybe<JSAutoRealm> realm;
  if (global) realm.emplace(cx, global);
  bool oom = pending_out_of_memory(cx);
  // Without memory for the module's name the report goes without it.
  std::string prefix;
  try {
    if (!module.empty()) prefix = "module " + module + " failed to set up the global: ";
  } catch (const std::bad_alloc &) {
  }
  report_pending(cx, prefix.c_str());
  // Running out of memory is no fault of the module's: the run ends as for
  // a script that ran out.
  status = module.empty() || oom ? 1 : 2;
  status = state_of(cx).exit_status.value_or(status);
  return false;
}

int run_script(JSContext *cx, const std::string &filename, const std::string &source) {
  JS::RootedObject global(cx);
  int status = 0;
  if (!make_global_or_report(cx, &global, status)) return status;
  JS::RootedValue result(cx);
  return run_in_global(cx, global, filename, source, &result);
}

}  // namespace vorn
