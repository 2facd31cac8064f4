// SPDX-License-Identifier: MIT
// The one way this project embeds the engine: the runner, the tests, the
// benchmarks and the fuzz targets all start it, make their globals and run
// their scripts through these routines, so what is measured and tested is
// what users run. The embedding layer's only public header: what its own
// files share stays in its folder.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <jsapi.h>

namespace vorn {

// ---- the engine --------------------------------------------------------------

// False, said on stderr, when the main thread's stack (ulimit -s) is too
// small to run scripts in. First thing in main: loading modules and
// starting the engine take more of the stack than such a stack has.
bool check_main_stack();

// JS_Init, once per process before any context, and JS_ShutDown after the
// last one. False (with a message on stderr) when the engine cannot start.
bool init_engine();
void shut_down_engine();

// What a context is made with.
struct context_settings {
  std::vector<std::string> script_args;  // scriptArgs in its globals
  size_t max_heap_mb = 0;                // a cap on the heap limit; 0 for none
  bool warnings = false;                 // warn_in_global for each global made
};

// A context for the calling thread (one per thread): a heap limit that
// follows the machine (its physical memory, at most the engine's largest,
// 4 GB; under ulimit -v or a cgroup's memory limit less than half of what
// is left) unless `max_heap_mb` caps it; a limit on the native stack inside
// the thread's stack, so deep recursion ends in a catchable "too much
// recursion"; the engine's own promise job queue; the self-hosted code.
// `stack_size` is the thread's stack in bytes, 0 for what the system tells
// of the calling thread's (for the main thread, ulimit -s less what is
// used); a stack too small to run scripts in is refused. Null (with a
// message on stderr) on failure.
JSContext *new_context(const context_settings &settings = {}, size_t stack_size = 0);

// Tells the host the context ends (so it forgets what it kept for it), then
// destroys it, which finalizes every object still alive in it.
void destroy_context(JSContext *cx);

// init_engine and new_context for the main thread; stop_engine destroys
// the context and shuts the engine down.
JSContext *start_engine(const context_settings &settings = {});
void stop_engine(JSContext *cx);

// Destroys the last context of a process that ends right after (_exit),
// leaving the engine up: the system takes back what is left. Its last
// collection starts no helper thread: with none idle the engine runs the
// parallel work it waits for on this thread, which for the small heaps of
// short runs is quicker than starting the threads (the last collection of
// vorn -e '' takes 0.4 ms so, 1.2 to 1.6 ms starting them).
void leave_engine(JSContext *cx);

// ---- globals and modules -------------------------------------------------------

// Makes a fresh global in its own compartment with the runner's globals
// (print, scriptArgs, newGlobal, gc) and sends "jsextension" (context,
// global) to the modules inside its realm. False with an exception pending
// (or an uncatchable failure); `global` is set when it was made, so the
// exception can be reported in its realm. When a module's handler left the
// exception, the sending stops there and `*failed_module` (if given) names
// the module (the host's text, which lasts as long as the process; "" for
// the host's own classes).
bool make_global(JSContext *cx, JS::MutableHandleObject global,
                 const char **failed_module = nullptr);

// Asks the modules to warn of likely mistakes in the scripts of `global`
// (a property a Folder does not have) from now on, and in every global
// made after it in this context: the host message "jswarnings" (context,
// global), which a module may ignore (vornapi.h).
void warn_in_global(JSContext *cx, JS::HandleObject global);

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
// The same for `source` in UTF-16, the engine's own text, lone surrogates
// and all.
bool evaluate(JSContext *cx, const std::string &filename, const std::u16string &source,
              JS::MutableHandleValue result, unsigned line = 1);

// Runs `source` as a script named `filename` in `global`, then the promise
// jobs it queued; `result` gets its completion value. The exit status: 0
// on success; 1 after an uncaught exception, an unhandled promise
// rejection or an uncatchable termination, reported on stderr; the status
// given to quit(); 1 when output could not be written.
int run_in_global(JSContext *cx, JS::HandleObject global, const std::string &filename,
                  const std::string &source, JS::MutableHandleValue result,
                  unsigned line = 1);

// make_global, reporting a failure on stderr with the exit status it
// means in `status`: 2 when a module failed to set up the global, else 1
// (or the status quit() gave).
bool make_global_or_report(JSContext *cx, JS::MutableHandleObject global, int &status);

// make_global_or_report and run_in_global: a script in a fresh global.
int run_script(JSContext *cx, const std::string &filename, const std::string &source);

// The status the scripts asked to end with, by quit() or a write that
// failed; none while they may go on.
std::optional<int> exit_requested(JSContext *cx);

// Writes `text` to `out` (stdout or stderr), flushed when `flush` is set,
// as print() does: a write that fails is said on stderr and ends the
// scripts with status 1 (exit_requested tells it), with false and no
// exception pending.
bool write_output(JSContext *cx, FILE *out, const std::string &text, bool flush);

// Appends the bytes `str` stands for to `out`, as print() writes them: as
// UTF-8, each lone surrogate U+DC80 to U+DCFF as the byte it stands for
// (so a name goes out as it came in), any other lone surrogate as U+FFFD.
// False with out of memory reported.
bool append_bytes(JSContext *cx, JS::HandleString str, std::string &out);

// Reports the pending exception (and clears it) as
// "vorn: FILE:LINE:COLUMN: PREFIXMESSAGE", then the source line with a
// caret under the column for a compile error, then the stack ("Stack:" and
// a line "  name@FILE:LINE:COLUMN" for each frame); "vorn: PREFIXscript
// terminated" when none is pending (an uncatchable end); nothing after
// quit() or a lost write. Call it in the realm the exception was thrown
// in. The engine's out-of-memory is "vorn: FILE:LINE:COLUMN: out of
// memory", named by the script place that ran out when the engine could
// tell it, else "vorn: out of memory".
void report_pending(JSContext *cx, const char *prefix = "");

// ---- Ctrl-C ------------------------------------------------------------------

// What a Ctrl-C (SIGINT) does to the script that runs: with end_run it
// stops it ("vorn: interrupted"), ends the scripts with status 130 (as
// quit(130): finalizers still run when the context goes) and the runner
// then ends as SIGINT would (end_as_interrupted); with stop_entry it stops
// the entry (reported as "vorn: interrupted") and the session goes on.
// Any context it finds running, the second context of evalInContext too, is
// stopped through the engine's interrupt callback, also where it waits on
// a pipe in readFile or load. A second Ctrl-C while the first has not yet
// stopped anything (the script waits in another system call or in long
// native work) ends the process at once, as SIGINT does.
enum class interrupt_mode { end_run, stop_entry };

// Installs the handler, or changes its mode; false when SIGINT was ignored
// when the process started (a background job), which is then left so.
bool catch_interrupts(interrupt_mode how);

// A descriptor that becomes readable when a Ctrl-C comes; -1 before
// catch_interrupts. take_interrupt drains it and tells whether a Ctrl-C
// came that nothing has taken yet, taking it (for the REPL's prompt).
int interrupt_fd();
bool take_interrupt();

// After an entry that a Ctrl-C stopped (stop_entry): the promise jobs it
// left run now, each stopped where it first looks for an interrupt (at a
// loop), so that the next entry starts with none of them.
void settle_interrupted_entry(JSContext *cx);

// Whether a Ctrl-C ended the run in end_run mode; end_as_interrupted then
// ends the process by SIGINT, so that a shell loop that ran vorn stops too.
bool run_interrupted();
[[noreturn]] void end_as_interrupted();

// ---- values shown to people ---------------------------------------------------

// `value` as the REPL and console.log show it: strings quoted, objects and
// arrays as literals under their class name (`Point { x: 1, y: 2 }`), Map
// and Set with their entries, a cycle marked, long arrays and strings cut
// short with a count of what was left out, objects inside objects two
// levels deep. With `raw_string` a string is itself (console.log's
// arguments). Runs no getter of the value's (a method under
// Symbol.for("vorn.inspect") may give what to show of an object). Null with
// an exception pending on failure.
JSString *inspect(JSContext *cx, JS::HandleValue value, bool raw_string = false);

// Writes `value` so, and a newline, to stdout, as print() writes (and with
// what a failed write does).
bool show_value(JSContext *cx, JS::HandleValue value);

// The names the REPL may complete after `path` and a dot (`a.b`, names and
// dots; "" for the globals): the string-keyed properties of what the path
// names and of its prototypes, nearest first, added to `names` (UTF-8);
// for "" those of `global` and of its declarations (let, const, class).
// Each part of the path is read as a data property only (the first a
// declaration or a property of `global`; `this` is `global`), and no
// proxy of a script's is looked into, so it runs no code of the script's:
// no getter, no trap, nothing that could loop or act at a Tab. A path that
// names nothing adds nothing. False with an exception pending on failure.
bool completion_names(JSContext *cx, JS::HandleObject global, const std::string &path,
                      std::vector<std::string> &names);

// ---- messages and script files ------------------------------------------------

// Writes "vorn: MESSAGE\n" to stderr, each control character of MESSAGE
// shown as \xHH, as every diagnostic of the project shows them (a file name
// given on the command line cannot rewrite the line). Flushes stdout first
// so that what a script printed before the failure shows before the
// message.
void diag(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Reads all bytes of the file `path` into `text` ("-" is a file of that
// name: scripts read files by name). Only a regular file or a pipe (or
// socket) is read: a device such as /dev/zero has no end. False with the
// reason in `error` otherwise, or when it cannot be opened or read.
bool read_script(const std::string &path, std::string &text, std::string &error);

// The same for standard input, the script of `vorn -`.
bool read_standard_input(std::string &text, std::string &error);

// Whether standard input is something read_script takes as a script.
bool stdin_is_script();

}  // namespace vorn
