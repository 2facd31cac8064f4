// SPDX-License-Identifier: MIT
// What the embedding's own files share: the state kept for each context,
// and the globals' natives defined apart.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include <js/ErrorReport.h>
#include <js/friend/ErrorMessages.h>
#include <jsapi.h>

#include "vorn_boundary.h"
#include "vornembed.h"

namespace vorn {

struct context_state {
  context_settings settings;
  // Where the scripts last ran out of memory ("FILE:LINE:COLUMN"; empty when
  // they have not), told by the engine's out-of-memory callback while the
  // frame that failed is still there.
  std::string out_of_memory_at;
  // The engine said it ran out of memory (its callback), for where the
  // pending exception cannot be looked at: outside any realm.
  bool ran_out_of_memory = false;
  // Set when the scripts must end with this status, with nothing more to
  // report: quit() was called, or output could not be written (said when it
  // happened).
  std::optional<int> exit_status;
  // What readFile has handed out since collection number `read_gc_number`
  // (globals.cpp, which collects when it grows past the heap).
  uint32_t read_gc_number = 0;
  uint64_t read_since_gc = 0;
};

inline context_state &state_of(JSContext *cx) {
  return *static_cast<context_state *>(JS_GetContextPrivate(cx));
}

// The column of a report, counted from 1. The engine counts the columns of
// compile errors from 0 and all others from 1; compile errors are the
// reports that carry the source line, and those about malformed UTF-8,
// which come without one when the bad byte starts its line. A compile
// error on an empty line (the end of a script that ends in a newline) has
// no source line either, and column 0, which no count from 1 gives.
inline unsigned column_of(const JSErrorReport *r) {
  bool from_zero = r->linebuf() != nullptr;
  switch (r->errorNumber) {
    case JSMSG_BAD_LEADING_UTF8_UNIT:
    case JSMSG_NOT_ENOUGH_CODE_UNITS:
    case JSMSG_BAD_TRAILING_UTF8_UNIT:
    case JSMSG_FORBIDDEN_UTF8_CODE_POINT:
      from_zero = from_zero || r->exnType == JSEXN_SYNTAXERR;
      break;
    default:
      break;
  }
  return r->column + (from_zero || r->column == 0 ? 1 : 0);
}

// What errno says about a start-up step that failed: the engine gives no
// reason of its own, but the allocation or mapping that failed leaves it
// set ("Cannot allocate memory" under a low ulimit -v). In a buffer of its
// own: a report made for want of memory may not need any.
struct errno_text {
  char text[128];
};

errno_text errno_reason(int err);

// Whether the pending exception is the engine's out of memory (report.cpp).
bool pending_out_of_memory(JSContext *cx);

// Reports `promise`, rejected with no handler, as an uncaught exception
// ("uncaught (in promise) "), in its realm.
void report_rejection(JSContext *cx, JS::HandleObject promise);

// JS::InitSelfHostedCode from the cache of an earlier parse when there is a
// good one, else (or when the engine refuses it) parsing it and writing the
// cache. False when it failed.
bool init_self_hosted_code(JSContext *cx);

// Ends the scripts uncatchably with `status` (quit(), a lost write); what
// was to be said is said. Returns false, for the native to return.
bool end_scripts(JSContext *cx, int status);

// Appends the UTF-16 units of `str` to `out`.
bool append_chars(JSContext *cx, JSString *str, std::u16string &out);

// `bytes` as every diagnostic shows them: each control character as \xHH
// (see vorn_text.h).
std::string escaped(const std::string &bytes);

// Starts `main(arg)` on a new thread of `stack_size` bytes of stack; 0 with
// the thread in `*thread`, else the error number.
int start_thread(pthread_t *thread, size_t stack_size, void *(*main)(void *), void *arg);

// `native` as the engine calls it, what every table of natives holds
// (vorn_boundary.h): memory the standard library cannot get is the engine's
// out of memory, reported on `cx`, and the native fails. The engine's other
// callbacks, and the threads the embedding starts, end their bodies with
// vorn_boundary and a failure of their own.
template <JSNative native>
bool guarded_native(JSContext *cx, unsigned argc, JS::Value *vp) noexcept {
  return vorn_boundary([&] { return native(cx, argc, vp); },
                       [cx] {
                         JS_ReportOutOfMemory(cx);
                         return false;
                       });
}

// The engine's off-thread work on threads of the embedding's, started as
// the work comes (helper_threads.cpp). use_helper_threads after JS_Init and
// before the first context; run_unserved_helper_tasks (on the calling
// thread, what no thread could be started for) before JS_ShutDown, and
// stop_helper_threads after it, which joins the threads. After
// start_no_more_helper_threads the threads there are serve what comes.
void use_helper_threads();
void start_no_more_helper_threads();
void run_unserved_helper_tasks();
void stop_helper_threads();

// Every context is stopped by a Ctrl-C once catch_interrupts ran
// (interrupt.cpp): new_context watches it, destroy_context stops watching
// before it goes. take_interrupted_report tells once that a Ctrl-C stopped
// an entry, for its report.
void watch_interrupts(JSContext *cx);
void unwatch_interrupts(JSContext *cx);
bool take_interrupted_report();

// Reads up to `n` bytes of a pipe or socket, waiting for them or for the
// writers to go: -1 with errno EINTR when a Ctrl-C came that is not yet
// taken. stopped_by_interrupt then tells whether it stops the script (the
// interrupt callback ran and said so): the native returns false, with
// nothing pending.
ssize_t read_stream(int fd, char *into, size_t n);
bool stopped_by_interrupt(JSContext *cx);

// Opens `path` for reading when it is of a kind read_script reads (looked
// at before the open and again on what was opened): the descriptor, with
// its stat in `st`; -1 with the reason in `error` otherwise
// (script_file.cpp). A pipe is opened without waiting for a writer:
// read_stream waits.
int open_readable(const std::string &path, struct stat &st, std::string &error);

// evalInContext(code): see other_context.cpp.
bool eval_in_context(JSContext *cx, unsigned argc, JS::Value *vp);

}  // namespace vorn
