// SPDX-License-Identifier: MIT
// Running scripts: compiled with the options every script of the runner
// gets, in a global of their own, then the promise jobs they queued, with
// the exit status of how they ended.
#include "vornembed.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embed_internal.h"
#include "vorn_boundary.h"

namespace vorn {

namespace {

// Promises rejected with no handler attached; a promise that gets a handler
// later leaves the list. Whatever is left once the jobs have run counts as
// an uncaught exception. A rejection that could not be kept for want of
// memory is counted in `lost`, and a handler given later to a promise not
// in the list is one of those: the run cannot say which, but fails all the
// same while any is left.
struct rejections {
  std::vector<std::unique_ptr<JS::PersistentRootedObject>> list;
  size_t lost = 0;
};

void track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                     JS::PromiseRejectionHandlingState state, void *data) noexcept {
  auto &rejected = *static_cast<rejections *>(data);
  auto &list = rejected.list;
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    vorn_boundary(
        [&] {
          list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
        },
        [&] { ++rejected.lost; });
    return;
  }
  auto kept = std::remove_if(list.begin(), list.end(),
                             [&](const auto &p) { return p->get() == promise; });
  if (kept == list.end() && rejected.lost > 0) --rejected.lost;
  list.erase(kept, list.end());
}

bool report_unhandled(JSContext *cx, const rejections &rejected) {
  if (!rejected.list.empty()) {
    JS::RootedObject promise(cx, rejected.list.front()->get());
    report_rejection(cx, promise);
    return true;
  }
  if (!rejected.lost) return false;
  diag(
      "out of memory: a promise rejected with no handler could not be kept to be "
      "reported");
  return true;
}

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

std::optional<int> exit_requested(JSContext *cx) { return state_of(cx).exit_status; }

int run_in_global(JSContext *cx, JS::HandleObject global, const std::string &filename,
                  const std::string &source, JS::MutableHandleValue result,
                  unsigned line) {
  rejections rejected;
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
  rejected.list.clear();
  return state_of(cx).exit_status.value_or(status);
}

bool make_global_or_report(JSContext *cx, JS::MutableHandleObject global, int &status) {
  const char *module = nullptr;
  if (make_global(cx, global, &module)) return true;
  bool by_module = module && *module;
  // The exception belongs to the global's realm.
  mozilla::Maybe<JSAutoRealm> realm;
  if (global) realm.emplace(cx, global);
  bool oom = pending_out_of_memory(cx);
  // Without memory for the module's name the report goes without it.
  std::string prefix;
  if (by_module)
    vorn_boundary(
        [&] {
          prefix = std::string("module ") + module + " failed to set up the global: ";
        },
        [] {});
  report_pending(cx, prefix.c_str());
  // Running out of memory is no fault of the module's: the run ends as for
  // a script that ran out.
  status = by_module && !oom ? 2 : 1;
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
