// Stats made ahead of a walk on worker threads; see host_prefetch.h.
#include "host_prefetch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// Workers of all walks together: a script may hold many walks open.
constexpr unsigned process_cap = 16;
std::atomic<unsigned> process_workers{0};
unsigned open_windows = 0;  // only walks' threads make and drop windows

// How long the walk's thread looks for a stat a worker is making before it
// sleeps on it: many stats' time, as a worker may have lost its CPU.
constexpr auto walk_patience = std::chrono::microseconds(200);

// How long a worker with nothing to do looks for more before it sleeps,
// giving its CPU to any other thread meanwhile. The walk hands over more
// every few dozen entries, and waking a thread that slept can cost the walk
// far more than the wait (a virtual machine's CPU may first have to be woken
// itself).
constexpr auto worker_patience = std::chrono::microseconds(100);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

prefetch_stat prefetch_stat_entry(int dirfd, const char *name) {
  prefetch_stat made{};
  made.dangling = fstatat(dirfd, name, &made.st, 0) != 0;
  made.ok = !made.dangling || fstatat(dirfd, name, &made.st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!made.ok) made = prefetch_stat{};
  return made;
}

stat_prefetch::stat_prefetch(int dirfd, limits how)
    : dirfd_(dirfd),
      how_{std::max<size_t>(how.window, 1), how.threads, how.start_after},
      slots_(new slot_t[how_.window]) {
  ++open_windows;
}

stat_prefetch::limits stat_prefetch::walk_limits() {
  static const unsigned cpus = std::thread::hardware_concurrency();  // 0: unknown
  limits how;
  if (cpus > 0) how.threads = std::min(how.threads, cpus - 1);
  return how;
}

std::unique_ptr<stat_prefetch> stat_prefetch::make(int dirfd, limits how) {
  if (open_windows >= process_windows) return nullptr;
  try {
    return std::unique_ptr<stat_prefetch>(new stat_prefetch(dirfd, how));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

stat_prefetch::~stat_prefetch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &t : threads_) t.join();
  process_workers -= workers();
  --open_windows;
}

unsigned stat_prefetch::workers_in_process() { return process_workers.load(); }

void stat_prefetch::make(slot_t &s) const {
  s.stat = prefetch_stat_entry(dirfd_, s.name);
}

void stat_prefetch::add(const char *name, size_t length, unsigned char d_type) {
  // The slot's last entry was dropped already; a worker may still be on it.
  slot_t &s = slot(added_);
  if (added_ >= how_.window && !s.done.load(std::memory_order_acquire)) await(s);
  length = std::min(length, name_max);
  std::memcpy(s.name, name, length);
  s.name[length] = '\0';
  s.length = static_cast<unsigned char>(length);
  s.d_type = d_type;
  s.done.store(false, std::memory_order_relaxed);  // published_ releases it
  ++added_;
}

void stat_prefetch::fill(folder_reader &dir) {
  if (read_all_ || (room() < std::max<size_t>(how_.window / 8, 1) && !empty())) return;
  while (room() > 0) {
    const dirent64 *e = dir.next();
    if (!e) {
      read_all_ = true;
      read_error_ = errno;
      break;
    }
    const char *n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    add(n, std::strlen(n), e->d_type);
  }
  publish();
}

void stat_prefetch::publish() {
  // Stats are made ahead only a window past the last one asked for: a walk
  // that stops asking soon stops costing stats.
  size_t limit = std::min(added_, asked_ + how_.window);
  if (limit <= published_.load(std::memory_order_relaxed)) return;
  published_.store(limit);
  if (threads_.empty()) {
    if (added_ >= how_.start_after) start_workers();
  } else if (idle_.load() > 0) {
    // Passing through the lock after the store, a worker that saw nothing
    // new is asleep by now, or sees it.
    { std::lock_guard<std::mutex> hold(lock_); }
    work_ready_.notify_all();
  }
}

void stat_prefetch::start_workers() {
  unsigned have = process_workers.load();
  unsigned want;
  do {
    want = std::min(how_.threads, process_cap - std::min(have, process_cap));
    if (want == 0) return;  // the walk's thread makes every stat itself
  } while (!process_workers.compare_exchange_weak(have, have + want));
  try {
    threads_.reserve(want);
    while (threads_.size() < want) threads_.emplace_back(&stat_prefetch::work, this);
  } catch (const std::system_error &) {
    // Fewer threads than asked (the system has none to give): those started
    // do the work. reserve() came first, so only a thread could fail here.
  }
  process_workers -= want - workers();
}

// Takes entry `index` when it is the next untaken one (and, for a worker,
// published): no one else will make its stat.
bool stat_prefetch::take(size_t index, bool published) {
  size_t next = index;
  return (!published || index < published_.load(std::memory_order_acquire)) &&
         next_.compare_exchange_strong(next, index + 1);
}

void stat_prefetch::work() {
  std::chrono::steady_clock::time_point idle_since{};
  while (!stop_.load(std::memory_order_relaxed)) {
    size_t i = next_.load();
    if (i < published_.load(std::memory_order_acquire)) {
      if (!take(i, true)) continue;  // another took it
      slot_t &s = slot(i);
      make(s);
      s.done.store(true);
      if (waiting_.load()) {
        std::lock_guard<std::mutex> tell(lock_);
        made_.notify_one();
      }
      idle_since = std::chrono::steady_clock::time_point{};
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (idle_since == std::chrono::steady_clock::time_point{}) idle_since = now;
    if (now - idle_since < worker_patience) {
      std::this_thread::yield();  // the walk's thread may want this CPU
      continue;
    }
    idle_since = std::chrono::steady_clock::time_point{};
    std::unique_lock<std::mutex> hold(lock_);
    ++idle_;
    work_ready_.wait(hold, [this] { return stop_ || next_.load() < published_.load(); });
    --idle_;
  }
}

// Waits for the worker on `s` to finish it: looking for a while, since a
// stat is short and a wake-up may be long, then asleep.
void stat_prefetch::await(slot_t &s) {
  const auto until = std::chrono::steady_clock::now() + walk_patience;
  do {
    for (int i = 0; i < 64; ++i) {
      if (s.done.load(std::memory_order_acquire)) return;
      relax();
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> hold(lock_);
  waiting_.store(true);
  made_.wait(hold, [&s] { return s.done.load(); });
  waiting_.store(false);
}

const prefetch_stat &stat_prefetch::front_stat() {
  slot_t &s = slot(front_);
  asked_ = std::max(asked_, front_ + 1);
  if (s.done.load(std::memory_order_acquire)) return s.stat;
  if (take(front_, false)) {
    make(s);
    s.done.store(true, std::memory_order_relaxed);  // no worker comes to it now
  } else {
    await(s);
  }
  return s.stat;
}

void stat_prefetch::pop() {
  // An entry no one asked about and no worker took is not made at all; one
  // a worker is on is waited for only when its slot is wanted again.
  slot_t &s = slot(front_);
  if (!s.done.load(std::memory_order_acquire) && take(front_, false)) {
    s.stat = prefetch_stat{};
    s.done.store(true, std::memory_order_relaxed);
  }
  ++front_;
}
