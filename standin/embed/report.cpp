// SPDX-License-Identifier: MIT
// Reports of what the scripts threw: "vorn: FILE:LINE:COLUMN: MESSAGE",
// the source line with a caret under a compile error, and the stack, every
// line escaped as a diagnostic; the engine's out of memory said as such.
#include "vornembed.h"

#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SavedFrameAPI.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "embed_internal.h"
#include "vorn_text.h"

namespace vorn {

namespace {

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
  std::u16string units;
  if (!append_chars(cx, source, units)) {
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

}  // namespace

// Whether the pending exception is the engine's out of memory. Outside any
// realm it cannot be looked at (the engine would wrap it for a realm there
// is not, and crash): there the out-of-memory callback's word stands.
bool pending_out_of_memory(JSContext *cx) {
  if (!JS::GetCurrentRealmOrNull(cx)) return state_of(cx).ran_out_of_memory;
  JS::RootedValue pending(cx);
  return JS_GetPendingException(cx, &pending) && is_out_of_memory(cx, pending);
}

namespace {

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

}  // namespace

void report_rejection(JSContext *cx, JS::HandleObject promise) {
  JSAutoRealm realm(cx, promise);
  JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
  JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
  report(cx, JS::ExceptionStack(cx, reason, site), "uncaught (in promise) ");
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

}  // namespace vorn
