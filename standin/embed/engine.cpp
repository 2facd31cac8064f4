#include "vornembed.h"

#include <sys/resource.h>
#include <unistd.h>

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "diag.h"
#include "embed_internal.h"
#include "vornhost.h"

namespace vorn {

namespace {

// Deep recursion must end in a catchable "too much recursion" rather than
// a crash, so the engine gets a limit well inside the thread's stack
// (`stack_size` bytes; 0 for the main thread's, as its rlimit says).
size_t native_stack_quota(size_t stack_size) {
  const size_t cap = 8u << 20, margin = 256u << 10;
  struct rlimit rl;
  size_t size = cap;
  if (stack_size)
    size = stack_size;
  else if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    size = std::min(cap, static_cast<size_t>(rl.rlim_cur));
  return size > 2 * margin ? size - margin : size / 2;
}

// The limit on the garbage-collected heap. The engine's default (32 MB) is
// far too small for real scripts; like the engine's shell, the limit is
// taken as high as the engine allows, here bounded by the machine's memory
// so the collector works before the system starts swapping.
uint32_t heap_limit(size_t cap_mb) {
  uint64_t limit = UINT32_MAX;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    limit = std::min<uint64_t>(limit, static_cast<uint64_t>(pages) * page);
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

// Appends the UTF-16 text `units` to `out` as UTF-8, lone surrogates as
// U+FFFD; control characters but tab as \xHH, so a line cannot move the
// cursor of the terminal it is shown on. `widths`, if given, gets the
// number of columns each unit takes.
void append_shown(const char16_t *units, size_t n, std::string &out,
                  std::vector<size_t> *widths) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    size_t width = 1, taken = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      taken = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      out += hex;
      width = 4;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    if (widths) {
      widths->push_back(width);
      if (taken == 2) widths->push_back(0);
    }
    i += taken - 1;
  }
}

// The source line of a compile error and a caret under the place, each
// ending in a newline.
std::string source_with_caret(const JSErrorReport *r) {
  std::string text;
  std::vector<size_t> widths;
  size_t n = r->linebufLength();
  while (n > 0 && (r->linebuf()[n - 1] == '\n' || r->linebuf()[n - 1] == '\r')) --n;
  append_shown(r->linebuf(), n, text, &widths);
  text += '\n';
  for (size_t i = 0; i < r->tokenOffset() && i < widths.size(); ++i)
    text += r->linebuf()[i] == '\t' ? std::string(1, '\t') : std::string(widths[i], ' ');
  return text + "^\n";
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
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
  if (!bytes) {
    JS_ClearPendingException(cx);
    return "";
  }
  return bytes.get();
}

// The stack the exception was thrown with, one frame a line indented by
// two ("name@FILE:LINE:COLUMN"); empty when it has none. An Error has its
// own stack, from where it was made.
std::string stack_text(JSContext *cx, const JS::ExceptionStack &exn,
                       JS::HandleObject error) {
  JS::RootedObject stack(cx, error ? JS::ExceptionStackOrNull(error) : nullptr);
  if (!stack) stack = exn.stack();
  JS::RootedString text(cx);
  if (!stack || !JS::BuildStackString(cx, nullptr, stack, &text, 2)) {
    JS_ClearPendingException(cx);
    return "";
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
  if (!bytes) JS_ClearPendingException(cx);
  return bytes ? bytes.get() : "";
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
// and the stack, as the engine's shell shows them.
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
  if (message.empty())
    message = builder.toStringResult() ? builder.toStringResult().c_str()
                                       : r->message().c_str();
  std::string details;
  if (r->linebuf()) details += source_with_caret(r);
  std::string stack = stack_text(cx, exn, error);
  if (!stack.empty()) details += "Stack:\n" + stack;
  if (r->filename)
    diag("%s:%u:%u: %s%s", r->filename, r->lineno, column_of(r), prefix, message.c_str());
  else
    diag("%s%s", prefix, message.c_str());
  std::fputs(details.c_str(), stderr);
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

bool init_engine() {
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
  JS_SetNativeStackQuota(cx, native_stack_quota(stack_size));
  errno = 0;
  bool cache_refused = false;
  if (!js::UseInternalJobQueues(cx) || !init_self_hosted_code(cx, cache_refused)) {
    int err = errno;
    bool oom = pending_out_of_memory(cx);
    JS_ClearPendingException(cx);
    destroy_context(cx);
    if (cache_refused) return new_context(settings, stack_size);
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

JSScript *compile(JSContext *cx, const std::string &filename, const std::string &source,
                  unsigned line) {
  JS::CompileOptions options(cx);
  options.setFileAndLine(filename.c_str(), line);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
    return nullptr;
  return JS::Compile(cx, options, text);
}

bool evaluate(JSContext *cx, const std::string &filename, const std::string &source,
              JS::MutableHandleValue result, unsigned line) {
  JS::RootedScript script(cx, compile(cx, filename, source, line));
  return script && JS_ExecuteScript(cx, script, result);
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
