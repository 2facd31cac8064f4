// SPDX-License-Identifier: MIT
// Ctrl-C (SIGINT) for the runner. The signal handler only counts the
// signal, asks every live context for the engine's interrupt callback and
// wakes a reader of the pipe; the callback, on the thread that runs the
// script, stops it.
//
// A script that waits in a read of a pipe waits on that pipe too
// (read_stream), so a Ctrl-C ends the wait, and the native that read stops
// the script through the callback (stopped_by_interrupt).
//
// Who writes what: the handler alone raises `signals`; `taken` is set to it
// by the callback of whichever context stops (at most one runs at a time:
// evalInContext's caller waits) or by the REPL's prompt. A signal that
// comes while one is still not taken ends the process as SIGINT would have.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <js/Interrupt.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cerrno>

#include "embed_internal.h"

namespace vorn {

namespace {

constexpr size_t max_contexts = 64;

std::atomic<unsigned> signals{0}, taken{0};
std::atomic<bool> unreported{false};  // stopped, and not yet said so
std::atomic<bool> stopping{false};    // an entry was stopped: so is what it left
std::atomic<bool> ended_run{false};
std::atomic<interrupt_mode> mode{interrupt_mode::end_run};
std::atomic<JSContext *> contexts[max_contexts];
std::atomic<int> in_handler{0};
int wake[2] = {-1, -1};

void on_sigint(int) noexcept {
  int saved = errno;
  in_handler.fetch_add(1);
  if (signals.load() != taken.load()) {
    // The first is not taken yet (the script is in a long system call or
    // native work): this one ends the process.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
  }
  signals.fetch_add(1);
  for (std::atomic<JSContext *> &slot : contexts)
    if (JSContext *cx = slot.load()) JS_RequestInterruptCallbackCanWait(cx);
  in_handler.fetch_sub(1);
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
  errno = saved;
}

bool on_interrupt(JSContext *cx) noexcept {
  if (stopping.load()) {
    // Asked for again at once, so that the next job the entry left stops
    // where it first looks.
    JS_RequestInterruptCallbackCanWait(cx);
    return false;
  }
  unsigned now = signals.load();
  if (now == taken.load()) return true;  // asked for by something else
  taken.store(now);
  if (mode.load() == interrupt_mode::stop_entry) {
    unreported.store(true);
    stopping.store(true);
    JS_RequestInterruptCallbackCanWait(cx);
    return false;
  }
  ended_run.store(true);
  diag("interrupted");
  return end_scripts(cx, 130);
}

void drain_wake() {
  char bytes[64];
  while (wake[0] >= 0 && read(wake[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void watch_interrupts(JSContext *cx) {
  if (!JS_AddInterruptCallback(cx, on_interrupt)) return;
  for (std::atomic<JSContext *> &slot : contexts) {
    JSContext *none = nullptr;
    if (!slot.compare_exchange_strong(none, cx)) continue;
    // A Ctrl-C that came while the context was being made (evalInContext's
    // caller waits for it) is for what it will run.
    if (signals.load() != taken.load()) JS_RequestInterruptCallback(cx);
    return;
  }
}

void unwatch_interrupts(JSContext *cx) {
  for (std::atomic<JSContext *> &slot : contexts) {
    JSContext *mine = cx;
    slot.compare_exchange_strong(mine, nullptr);
  }
  // A handler running on another thread may still hold it.
  while (in_handler.load() != 0) {
  }
}

bool catch_interrupts(interrupt_mode how) {
  mode.store(how);
  if (wake[0] >= 0) return true;
  struct sigaction old;
  if (sigaction(SIGINT, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake[0] = wake[1] = -1;
    return false;
  }
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read the script waits in ends with EINTR, so that
  // what waits can look.
  return sigaction(SIGINT, &action, nullptr) == 0;
}

int interrupt_fd() { return wake[0]; }

ssize_t read_stream(int fd, char *into, size_t n) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int ready = poll(fds, wake[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return -1;
    // Emptied before the count is looked at: a signal after that look
    // leaves its byte for the next poll.
    if (ready > 0 && fds[1].revents) drain_wake();
    if (signals.load() != taken.load()) {
      errno = EINTR;
      return -1;
    }
    if (ready <= 0 || !fds[0].revents) continue;
    ssize_t got = read(fd, into, n);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
  }
}

bool stopped_by_interrupt(JSContext *cx) {
  if (signals.load() == taken.load()) return false;
  JS_RequestInterruptCallback(cx);
  return !JS_CheckForInterrupt(cx);
}

bool take_interrupt() {
  drain_wake();
  unsigned now = signals.load();
  return taken.exchange(now) != now;
}

bool take_interrupted_report() { return unreported.exchange(false); }

void settle_interrupted_entry(JSContext *cx) {
  if (!stopping.load()) return;
  js::RunJobs(cx);
  stopping.store(false);
  unreported.store(false);
}

bool run_interrupted() { return ended_run.load(); }

void end_as_interrupted() {
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
  _exit(130);  // SIGINT blocked by whoever started the process
}

}  // namespace vorn
