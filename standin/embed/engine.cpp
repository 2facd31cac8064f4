#include "vornembed.h"

#include <sys/resource.h>
#include <unistd.h>

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "embed_internal.h"
#include "diag.h"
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
  JS::AutoFilename file;
  unsigned line = 0, column = 0;
  std::string &at = state_of(cx).out_of_memory_at;
  if (JS::DescribeScriptedCaller(cx, &file, &line, &column) && file.get())
    at = std::string(file.get()) + ":" + std::to_string(line) + ":" + std::to_string(column + 1);
}

// The engine throws the string "out of memory" when it runs out.
bool is_out_of_memory(JSContext *cx, JS::HandleValue exn) {
  bool same = false;
  return exn.isString() && JS_StringEqualsLiteral(cx, exn.toString(), "out of memory", &same) &&
         same;
}

// "vorn: FILE:LINE:COLUMN: MESSAGE" for the exception in `exn`.
void report(JSContext *cx, const JS::ExceptionStack &exn, const char *prefix) {
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exn, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    diag("%suncaught exception that cannot be described", prefix);
    return;
  }
  const JSErrorReport *r = builder.report();
  const char *message = builder.toStringResult() ? builder.toStringResult().c_str()
                                                 : r->message().c_str();
  const std::string &oom_at = state_of(cx).out_of_memory_at;
  if (r->filename)
    diag("%s:%u:%u: %s%s", r->filename, r->lineno, column_of(r), prefix, message);
  else if (!oom_at.empty() && is_out_of_memory(cx, exn.exception()))
    diag("%s: %s%s", oom_at.c_str(), prefix, message);
  else
    diag("%s%s", prefix, message);
}

// Promises rejected with no handler attached; a promise that gets a handler
// later leaves the list. Whatever is left once the jobs have run counts as
// an uncaught exception.
using promise_list = std::vector<std::unique_ptr<JS::PersistentRootedObject>>;

void track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                     JS::PromiseRejectionHandlingState state, void *data) {
  auto &list = *static_cast<promise_list *>(data);
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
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

bool init_engine() {
  if (JS_Init()) return true;
  diag("cannot start the JavaScript engine");
  return false;
}

void shut_down_engine() { JS_ShutDown(); }

JSContext *new_context(const context_settings &settings, size_t stack_size) {
  JSContext *cx = JS_NewContext(heap_limit(settings.max_heap_mb));
  if (!cx) {
    diag("cannot make a JavaScript context");
    return nullptr;
  }
  JS_SetContextPrivate(cx, new context_state{settings, {}});
  JS::SetOutOfMemoryCallback(cx, note_out_of_memory, nullptr);
  // Collected as the engine's shell collects: incrementally, in slices of
  // 5 ms, zone by zone. Without it a heap near its limit is collected in
  // full on every new chunk, and a script that runs out of memory takes
  // minutes to say so.
  JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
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
  bool cache_refused = false;
  if (!js::UseInternalJobQueues(cx) || !init_self_hosted_code(cx, cache_refused)) {
    destroy_context(cx);
    if (cache_refused) return new_context(settings, stack_size);
    diag("cannot set up the JavaScript context");
    return nullptr;
  }
  return cx;
}

void destroy_context(JSContext *cx) {
  auto *state = &state_of(cx);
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

bool load_extension_folder(const std::string &dir, std::string &reason) {
  char text[1024] = "";
  if (vornhost_load_extensions(dir.c_str(), text, sizeof text) == 0) return true;
  reason = text;
  return false;
}

JSScript *compile(JSContext *cx, const std::string &filename, const std::string &source) {
  JS::CompileOptions options(cx);
  options.setFileAndLine(filename.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
    return nullptr;
  return JS::Compile(cx, options, text);
}

bool evaluate(JSContext *cx, const std::string &filename, const std::string &source,
              JS::MutableHandleValue result) {
  JS::RootedScript script(cx, compile(cx, filename, source));
  return script && JS_ExecuteScript(cx, script, result);
}

void report_pending(JSContext *cx, const char *prefix) {
  if (!JS_IsExceptionPending(cx)) {
    diag("%sscript terminated", prefix);
    return;
  }
  JS::ExceptionStack exn(cx);
  if (!JS::StealPendingExceptionStack(cx, &exn)) {
    JS_ClearPendingException(cx);
    diag("%suncaught exception that cannot be described", prefix);
    return;
  }
  report(cx, exn, prefix);
}

int run_script(JSContext *cx, const std::string &filename, const std::string &source) {
  promise_list rejected;
  JS::SetPromiseRejectionTrackerCallback(cx, track_rejection, &rejected);
  int status = 0;
  {
    JS::RootedObject global(cx);
    std::string module;
    if (!make_global(cx, &global, &module)) {
      // The exception belongs to the global's realm.
      mozilla::Maybe<JSAutoRealm> realm;
      if (global) realm.emplace(cx, global);
      if (module.empty()) {
        report_pending(cx);
        status = 1;
      } else {
        report_pending(cx, ("module " + module + " failed to set up the global: ").c_str());
        status = 2;
      }
    } else {
      JSAutoRealm realm(cx, global);
      JS::RootedValue result(cx);
      if (!evaluate(cx, filename, source, &result)) {
        report_pending(cx);
        status = 1;
      } else {
        js::RunJobs(cx);
        if (report_unhandled(cx, rejected)) status = 1;
      }
    }
  }
  JS::SetPromiseRejectionTrackerCallback(cx, nullptr, nullptr);
  rejected.clear();
  return status;
}

}  // namespace vorn
