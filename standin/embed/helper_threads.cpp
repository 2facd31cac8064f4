// SPDX-License-Identifier: MIT
// The threads the engine's off-thread work runs on (parallel marking and
// sweeping, freeing, Ion compilation, Wasm tiers). Left to itself the engine
// starts all of them with the first context, and every later change to the
// process's mappings must then interrupt each of them; a short script that
// needs none of them would pay for both. Given this pool instead, the engine
// asks for one run of its task loop (JS::RunHelperThreadTask) each time it
// has work, and a thread starts only when no idle one can take the run, up
// to the engine's own number of threads. The engine's helper state is
// process-wide: every runtime (the main one, evalInContext's) shares the
// pool.
//
// The engine calls the dispatch callback with its own helper lock held, from
// whichever thread queued the work (a pool thread too, when it finished a
// task and more is waiting), so the callback only counts the request and
// wakes or starts a thread; the run itself takes that lock, outside ours.
#include <pthread.h>

// JS_PUBLIC_API, which the header below uses without including it.
#include <jstypes.h>

#include <js/HelperThreadAPI.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "embed_internal.h"
#include "vorn_cgroup.h"

namespace vorn {

namespace {

// As the engine's own pool: a thread per processor this process may use
// (by its affinity mask and its cgroups' quota of time, as the host counts
// its workers), at least 2, at most 8; 2 MB of stack each.
constexpr size_t helper_stack = 2u << 20;

size_t helper_count() { return std::clamp<size_t>(vorn_usable_cpus(), 2, 8); }

struct helper_pool {
  std::mutex lock;
  std::condition_variable wake;
  size_t limit = 0;
  size_t requests = 0;   // runs asked for and not yet taken
  size_t idle = 0;       // threads waiting for a request
  size_t starting = 0;   // threads started that have not yet waited
  bool no_more = false;  // no further thread is started
  bool stopping = false;
  std::vector<pthread_t> threads;
};

// Never destroyed: a thread may still be waiting in it when the process
// exits without stopping the pool.
helper_pool &pool() {
  alignas(helper_pool) static unsigned char room[sizeof(helper_pool)];
  static helper_pool *p = new (room) helper_pool;
  return *p;
}

void *helper_main(void *) noexcept {
  helper_pool &p = pool();
  std::unique_lock<std::mutex> hold(p.lock);
  --p.starting;
  for (;;) {
    ++p.idle;
    p.wake.wait(hold, [&] { return p.requests > 0 || p.stopping; });
    --p.idle;
    if (p.requests == 0) return nullptr;  // stopping, with nothing left to run
    --p.requests;
    hold.unlock();
    JS::RunHelperThreadTask();
    hold.lock();
  }
}

// Starts one more thread, if the system will.
void start_helper(helper_pool &p) {
  pthread_t thread;
  if (start_thread(&thread, helper_stack, helper_main, nullptr) != 0) return;
  ++p.starting;
  p.threads.push_back(thread);  // within the capacity reserved: cannot throw
}

void dispatch(JS::DispatchReason) noexcept {
  helper_pool &p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  ++p.requests;
  // A request more than the idle threads and those on their way can take
  // starts a thread: a burst of short tasks is served by the threads there
  // are (and the engine runs the parallel work it joins that has not started
  // on the joining thread), while work that lasts brings in more. When a
  // thread cannot be started the request waits for a thread that finishes
  // its task, or for the next request to try again; with no thread at all,
  // run_unserved_helper_tasks runs them before the engine shuts down.
  if (!p.no_more && p.requests > p.idle + p.starting && p.threads.size() < p.limit)
    start_helper(p);
  p.wake.notify_one();
}

}  // namespace

int start_thread(pthread_t *thread, size_t stack_size, void *(*main)(void *), void *arg) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err) return err;
  err = pthread_attr_setstacksize(&attr, stack_size);
  if (!err) err = pthread_create(thread, &attr, main, arg);
  pthread_attr_destroy(&attr);
  return err;
}

void use_helper_threads() {
  helper_pool &p = pool();
  size_t count = helper_count();
  // Without room for the list of threads the engine keeps its own.
  if (!vorn_boundary(
          [&] {
            p.threads.reserve(count);
            return true;
          },
          [] { return false; }))
    return;
  p.limit = count;
  JS::SetHelperThreadTaskCallback(dispatch, count, helper_stack);
}

void start_no_more_helper_threads() {
  helper_pool &p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  p.no_more = true;
}

void run_unserved_helper_tasks() {
  helper_pool &p = pool();
  std::unique_lock<std::mutex> hold(p.lock);
  while (p.threads.empty() && p.requests > 0) {
    --p.requests;
    hold.unlock();
    JS::RunHelperThreadTask();
    hold.lock();
  }
}

void stop_helper_threads() {
  helper_pool &p = pool();
  std::vector<pthread_t> threads;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.stopping = p.no_more = true;
    threads.swap(p.threads);
  }
  p.wake.notify_all();
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

}  // namespace vorn
