#include "vornembed.h"

#include <sys/resource.h>

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "context_state.h"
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

// Whether the columns of `r` count from 0: the compiler's reports do (those
// that carry the source line, and those about malformed UTF-8, which come
// without one when the bad byte starts its line); all others count from 1.
bool columns_from_zero(const JSErrorReport *r) {
  if (r->linebuf()) return true;
  switch (r->errorNumber) {
    case JSMSG_BAD_LEADING_UTF8_UNIT:
    case JSMSG_NOT_ENOUGH_CODE_UNITS:
    case JSMSG_BAD_TRAILING_UTF8_UNIT:
    case JSMSG_FORBIDDEN_UTF8_CODE_POINT:
      return r->exnType == JSEXN_SYNTAXERR;
    default:
      return false;
  }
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
std::string stack_text(JSContext *cx, const JS::ExceptionStack &exn, JS::HandleObject error) {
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

// "vorn: FILE:LINE:COLUMN: MESSAGE" for the exception in `exn`, the column
// counted from 1; then the source line with a caret for a compile error,
// and the stack, as the engine's shell shows them.
void report(JSContext *cx, const JS::ExceptionStack &exn, const char *prefix) {
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exn, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    diag("%suncaught exception that cannot be described", prefix);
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
    if (!source.empty()) message = "uncaught exception: " + source;
  }
  if (message.empty())
    message = builder.toStringResult() ? builder.toStringResult().c_str() : r->message().c_str();
  std::string details;
  if (r->linebuf()) details += source_with_caret(r);
  std::string stack = stack_text(cx, exn, error);
  if (!stack.empty()) details += "Stack:\n" + stack;
  if (r->filename)
    diag("%s:%u:%u: %s%s", r->filename, r->lineno,
         r->column + (columns_from_zero(r) ? 1 : 0), prefix, message.c_str());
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

JSContext *new_context(const std::vector<std::string> &script_args, size_t stack_size) {
  JSContext *cx = JS_NewContext(JS::DefaultHeapMaxBytes);
  if (!cx) {
    diag("cannot make a JavaScript context");
    return nullptr;
  }
  JS_SetContextPrivate(cx, new context_state{script_args, {}});
  JS_SetNativeStackQuota(cx, native_stack_quota(stack_size));
  if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
    destroy_context(cx);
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

JSContext *start_engine(const std::vector<std::string> &script_args) {
  if (!init_engine()) return nullptr;
  JSContext *cx = new_context(script_args);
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

void report_pending(JSContext *cx) {
  if (state_of(cx).exit_status) {
    // quit() or a lost write: nothing left to say.
    JS_ClearPendingException(cx);
    return;
  }
  if (!JS_IsExceptionPending(cx)) {
    diag("script terminated");
    return;
  }
  JS::ExceptionStack exn(cx);
  if (!JS::StealPendingExceptionStack(cx, &exn)) {
    JS_ClearPendingException(cx);
    diag("uncaught exception that cannot be described");
    return;
  }
  report(cx, exn, "");
}

std::optional<int> exit_requested(JSContext *cx) { return state_of(cx).exit_status; }

int run_in_global(JSContext *cx, JS::HandleObject global, const std::string &filename,
                  const std::string &source, JS::MutableHandleValue result, unsigned line) {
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
      if (!state_of(cx).exit_status && report_unhandled(cx, rejected)) status = 1;
    }
  }
  JS::SetPromiseRejectionTrackerCallback(cx, nullptr, nullptr);
  rejected.clear();
  return state_of(cx).exit_status.value_or(status);
}

int run_script(JSContext *cx, const std::string &filename, const std::string &source) {
  JS::RootedObject global(cx);
  if (!make_global(cx, &global)) {
    report_pending(cx);
    return state_of(cx).exit_status.value_or(1);
  }
  JS::RootedValue result(cx);
  return run_in_global(cx, global, filename, source, &result);
}

}  // namespace vorn
