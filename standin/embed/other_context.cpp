// SPDX-License-Identifier: MIT
// evalInContext(code): runs `code` in a context of its own, made for it on a
// thread of its own (the engine allows one context a thread), while the
// caller's thread waits for that thread to end, so the two never run at once
// and the single-threaded host and modules see one caller at a time. The new
// context's global is made as any other (print, Folder and the rest); its
// promise jobs run before the context goes. The completion value comes back
// as a string; an uncaught exception there is thrown here as an error of
// the same kind with the same message; an uncatchable end there ends the
// caller too.
#include <pthread.h>

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/Wrapper.h>
#include <jsfriendapi.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "embed_internal.h"
#include "vorn_text.h"

namespace vorn {

namespace {

constexpr size_t thread_stack = 8u << 20;

// What crosses between the two contexts: plain data only, since an engine
// thing belongs to the runtime that made it. Text crosses as the engine's
// own UTF-16, so every character (a lone surrogate too, such as those that
// stand for the bytes of a file name that is not UTF-8) arrives as it left.
struct eval_job {
  context_settings settings;
  std::u16string code;
  enum { failed, completed, threw, terminated } outcome = failed;
  std::u16string text;  // the completion value as a string, or the message
  JSExnType type = JSEXN_ERR;
  std::optional<int>
      exit_status;         // for terminated: the end quit() or a lost write asked for
  char failure[128] = "";  // why there was no context to run in (no memory needed)
};

bool copy_chars(JSContext *cx, JSString *str, std::u16string &out) {
  out.clear();
  return append_chars(cx, str, out);
}

// The message of `exn` when it is an Error, also one made in another
// global: its own message, whole (the engine's report of it ends at a zero
// character), or the report's where it has none of its own. Nothing when it
// is not an Error.
std::optional<JSExnType> error_of(JSContext *cx, JS::HandleValue exn,
                                  std::u16string &message) {
  if (!exn.isObject()) return std::nullopt;
  JS::RootedObject error(cx, js::CheckedUnwrapStatic(&exn.toObject()));
  if (!error) return std::nullopt;
  mozilla::Maybe<JSExnType> type = JS_GetErrorType(JS::ObjectValue(*error));
  if (!type) return std::nullopt;
  JSAutoRealm realm(cx, error);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> own(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, error, "message", &own)) return std::nullopt;
  if (own.isSome() && own->isDataDescriptor() && own->value().isString()) {
    if (!copy_chars(cx, own->value().toString(), message)) return std::nullopt;
    return *type;
  }
  JSErrorReport *report = JS_ErrorFromException(cx, error);
  JS::RootedString text(cx,
                        report ? JS_NewStringCopyUTF8Z(cx, report->message()) : nullptr);
  if (!text || !copy_chars(cx, text, message)) return std::nullopt;
  return *type;
}

// What any other thrown value says: its string; for a symbol, or a value
// that has none, what String() and the engine's source form give.
bool describe(JSContext *cx, JS::HandleValue value, std::u16string &text) {
  if (value.isSymbol()) {
    JS::RootedSymbol symbol(cx, value.toSymbol());
    JSString *inside = JS::GetSymbolDescription(symbol);
    std::u16string description;
    if (inside && !copy_chars(cx, inside, description)) return false;
    text = u"Symbol(" + description + u")";
    return true;
  }
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str && JS_IsExceptionPending(cx)) {
    JS_ClearPendingException(cx);
    str = JS_ValueToSource(cx, value);
  }
  return str && copy_chars(cx, str, text);
}

// The pending exception's kind and message, `prefix` before it: an Error's
// own message, else the thrown value described.
void take_exception(JSContext *cx, const std::u16string &prefix, eval_job &job) {
  if (!JS_IsExceptionPending(cx)) {
    job.outcome = eval_job::terminated;
    return;
  }
  job.outcome = eval_job::threw;
  JS::RootedValue exn(cx);
  std::u16string message;
  bool described = false;
  if (JS_GetPendingException(cx, &exn)) {
    JS_ClearPendingException(cx);
    std::optional<JSExnType> type = error_of(cx, exn, message);
    if (type) job.type = *type;
    described = type || (!JS_IsExceptionPending(cx) && describe(cx, exn, message));
  }
  JS_ClearPendingException(cx);
  job.text =
      described ? prefix + message : u"uncaught exception that cannot be described";
}

// The name of the module that failed, as the text of a message.
std::u16string failed_module_prefix(const std::string &module) {
  if (module.empty()) return u"";
  std::u16string name(module.size(), u'\0');
  name.resize(vorn_text_decode(module.data(), module.size(), name.data()));
  return u"module " + name + u" failed to set up the global: ";
}

// Makes the global and runs the job's code there. Once the scripts there
// have ended (quit(), a lost write) nothing more of theirs runs, not even
// the conversion of the completion value.
void run_in(JSContext *cx, eval_job &job) {
  JS::RootedObject global(cx);
  const char *module = nullptr;
  bool made = make_global(cx, &global, &module);
  if (!global) {
    // No realm to look at the exception in (the engine would crash).
    JS_ClearPendingException(cx);
    std::snprintf(job.failure, sizeof job.failure, "cannot make a global");
    return;
  }
  JSAutoRealm realm(cx, global);
  JS::RootedValue result(cx);
  JS::RootedString str(cx);
  if (made && evaluate(cx, "evalInContext", job.code, &result)) {
    js::RunJobs(cx);
    if (!state_of(cx).exit_status) str = JS::ToString(cx, result);
  }
  if (str && copy_chars(cx, str, job.text))
    job.outcome = eval_job::completed;
  else if (!state_of(cx).exit_status)
    take_exception(cx, failed_module_prefix(module ? module : ""), job);
}

void *run_job(void *arg) noexcept {
  eval_job &job = *static_cast<eval_job *>(arg);
  JSContext *cx = new_context(job.settings, thread_stack);
  if (!cx) {
    std::snprintf(job.failure, sizeof job.failure, "cannot make a JavaScript context");
    return nullptr;
  }
  // The thread's own frames end here: what the standard library cannot
  // allocate fails the job, as the engine's out of memory would.
  vorn_boundary(
      [&] {
        run_in(cx, job);
        // quit() there ends the caller too, wherever it was called: in a
        // promise job, in what turned the value or the exception into text.
        job.exit_status = state_of(cx).exit_status;
        if (job.exit_status) job.outcome = eval_job::terminated;
      },
      [&] {
        job.outcome = eval_job::failed;
        std::snprintf(job.failure, sizeof job.failure, "out of memory");
      });
  destroy_context(cx);
  return nullptr;
}

// Throws, where the caller stands, an error of `type` with `message`.
bool throw_error(JSContext *cx, JSExnType type, const std::u16string &message) {
  JS::RootedObject stack(cx);
  JS::AutoFilename file;
  unsigned line = 0, column = 0;
  JS::RootedString text(cx, JS_NewUCStringCopyN(cx, message.data(), message.size()));
  if (!text || !JS::CaptureCurrentStack(cx, &stack) ||
      !JS::DescribeScriptedCaller(cx, &file, &line, &column))
    return false;
  JS::RootedString name(cx, JS_NewStringCopyZ(cx, file.get() ? file.get() : ""));
  JS::RootedValue error(cx);
  if (!name || !JS::CreateError(cx, type, stack, name, line, column + 1, nullptr, text,
                                JS::NothingHandleValue, &error))
    return false;
  JS_SetPendingException(cx, error);
  return false;
}

}  // namespace

bool eval_in_context(JSContext *cx, unsigned argc, JS::Value *vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString code(cx, JS::ToString(cx, args.get(0)));
  eval_job job;
  job.settings = state_of(cx).settings;
  if (!code || !copy_chars(cx, code, job.code)) return false;
  pthread_t thread;
  int err = start_thread(&thread, thread_stack, run_job, &job);
  if (err)
    std::snprintf(job.failure, sizeof job.failure, "cannot start a thread: %s",
                  std::strerror(err));
  else
    pthread_join(thread, nullptr);
  switch (job.outcome) {
    case eval_job::completed: {
      JSString *str = JS_NewUCStringCopyN(cx, job.text.data(), job.text.size());
      if (!str) return false;
      args.rval().setString(str);
      return true;
    }
    case eval_job::threw:
      return throw_error(cx, job.type, job.text);
    case eval_job::terminated:
      // quit() there ends the caller's scripts with its status.
      return job.exit_status ? end_scripts(cx, *job.exit_status) : false;
    case eval_job::failed:
      break;
  }
  JS_ReportErrorUTF8(cx, "evalInContext: %s", job.failure);
  return false;
}

}  // namespace vorn
