// The one way this project embeds the engine: the runner, the tests, the
// benchmarks and the fuzz targets all start it, make their globals and run
// their scripts through these routines, so what is measured and tested is
// what users run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <jsapi.h>

namespace vorn {

// ---- the engine --------------------------------------------------------------

// JS_Init, once per process before any context, and JS_ShutDown after the
// last one. False (with a message on stderr) when the engine cannot start.
bool init_engine();
void shut_down_engine();

// A context for the calling thread (one per thread): a limit on the native
// stack inside the thread's stack, so deep recursion ends in a catchable
// "too much recursion"; the engine's own promise job queue; the self-hosted
// code. `stack_size` is the thread's stack in bytes, 0 for the main
// thread's (its rlimit). `script_args` is what scriptArgs holds in its
// globals. Null (with a message on stderr) on failure.
JSContext *new_context(const std::vector<std::string> &script_args = {},
                       size_t stack_size = 0);

// Tells the host the context ends (so it forgets what it kept for it), then
// destroys it, which finalizes every object still alive in it.
void destroy_context(JSContext *cx);

// init_engine and new_context for the main thread; stop_engine destroys
// the context and shuts the engine down.
JSContext *start_engine(const std::vector<std::string> &script_args = {});
void stop_engine(JSContext *cx);

// ---- globals and modules -------------------------------------------------------

// Makes a fresh global in its own compartment with the runner's globals
// (print, scriptArgs, newGlobal, gc) and sends "jsextension" (context,
// global) to the modules inside its realm. False with an exception pending
// (or an uncatchable failure).
bool make_global(JSContext *cx, JS::MutableHandleObject global);

// Loads every module in `dir` (a missing folder loads nothing). False with
// the reason in `reason` when one fails.
bool load_extension_folder(const std::string &dir, std::string &reason);

// ---- scripts -------------------------------------------------------------------

// Compiles `source` (UTF-8) named `filename`, its first line numbered
// `line`, or evaluates it, in the current realm, with the options every
// script of the runner gets. Null or false with an exception pending on
// failure.
JSScript *compile(JSContext *cx, const std::string &filename, const std::string &source,
                  unsigned line = 1);
bool evaluate(JSContext *cx, const std::string &filename, const std::string &source,
              JS::MutableHandleValue result, unsigned line = 1);

// Runs `source` as a script named `filename` in `global`, then the promise
// jobs it queued; `result` gets its completion value. The exit status: 0
// on success; 1 after an uncaught exception, an unhandled promise
// rejection or an uncatchable termination, reported on stderr; the status
// given to quit(); 1 when output could not be written.
int run_in_global(JSContext *cx, JS::HandleObject global, const std::string &filename,
                  const std::string &source, JS::MutableHandleValue result,
                  unsigned line = 1);

// run_in_global in a fresh global.
int run_script(JSContext *cx, const std::string &filename, const std::string &source);

// The status the scripts asked to end with, by quit() or a write that
// failed; none while they may go on.
std::optional<int> exit_requested(JSContext *cx);

// Reports the pending exception (and clears it) as
// "vorn: FILE:LINE:COLUMN: MESSAGE", then the source line with a caret
// under the column for a compile error, then the stack ("Stack:" and a
// line "  name@FILE:LINE:COLUMN" for each frame); "vorn: script
// terminated" when none is pending (an uncatchable end); nothing after
// quit() or a lost write.
void report_pending(JSContext *cx);

}  // namespace vorn
