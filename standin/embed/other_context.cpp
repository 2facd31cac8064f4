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
#include <jsfriendapi.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "embed_internal.h"

namespace vorn {

namespace {

constexpr size_t thread_stack = 8u << 20;

// What crosses between the two contexts: plain data only, since an engine
// thing belongs to the runtime that made it.
struct eval_job {
  context_settings settings;
  std::string code;  // UTF-8
  enum { failed, completed, threw, terminated } outcome = failed;
  std::u16string text;  // the completion value as a string, or the message
  JSExnType type = JSEXN_ERR;
  std::optional<int>
      exit_status;         // for terminated: the end quit() or a lost write asked for
  char failure[128] = "";  // why there was no context to run in (no memory needed)
};

bool copy_chars(JSContext *cx, JSString *str, std::u16string &out) {
  out.resize(JS_GetStringLength(str));
  return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out.data(), out.size()), str);
}

bool copy_utf8(JSContext *cx, const char *text, std::u16string &out) {
  JS::RootedString str(
      cx, JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(text, std::strlen(text))));
  return str && copy_chars(cx, str, out);
}

// The pending exception's kind and message: an Error's own message, else
// the thrown value as a string.
void take_exception(JSContext *cx, const std::string &prefix, eval_job &job) {
  if (!JS_IsExceptionPending(cx)) {
    job.outcome = eval_job::terminated;
    return;
  }
  job.outcome = eval_job::threw;
  JS::RootedValue exn(cx);
  bool described = false;
  if (JS_GetPendingException(cx, &exn)) {
    JS_ClearPendingException(cx);
    if (mozilla::Maybe<JSExnType> type = JS_GetErrorType(exn)) {
      JSErrorReport *report =
          JS_ErrorFromException(cx, JS::RootedObject(cx, &exn.toObject()));
      job.type = *type;
      described =
          report && copy_utf8(cx, (prefix + report->message().c_str()).c_str(), job.text);
    } else if (JS::RootedString str(cx, JS::ToString(cx, exn)); str) {
      described = copy_utf8(cx, prefix.c_str(), job.text);
      std::u16string value;
      described = described && copy_chars(cx, str, value);
      job.text += value;
    }
  }
  JS_ClearPendingException(cx);
  if (!described) job.text = u"uncaught exception that cannot be described";
}

// Makes the global and runs the job's code there.
void run_in(JSContext *cx, eval_job &job) {
  JS::RootedObject global(cx);
  std::string module;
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
    str = JS::ToString(cx, result);
  }
  if (str && copy_chars(cx, str, job.text))
    job.outcome = eval_job::completed;
  else
    take_exception(
        cx,
        module.empty() ? "" : "module " + module + " failed to set up the global: ", job);
}

void *run_job(void *arg) {
  eval_job &job = *static_cast<eval_job *>(arg);
  JSContext *cx = new_context(job.settings, thread_stack);
  if (!cx) {
    std::snprintf(job.failure, sizeof job.failure, "cannot make a JavaScript context");
    return nullptr;
  }
  // The thread's own frames end here: what the standard library cannot
  // allocate fails the job, as the engine's out of memory would.
  try {
    run_in(cx, job);
    job.exit_status = state_of(cx).exit_status;
  } catch (const std::bad_alloc &) {
    job.outcome = eval_job::failed;
    std::snprintf(job.failure, sizeof job.failure, "out of memory");
  }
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
  if (!code || !append_utf8(cx, code, job.code)) return false;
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
