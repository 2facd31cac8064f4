// Stats made ahead of a walk on worker threads; see host_prefetch.h.
#include "host_prefetch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// Workers of all walks together: a script may hold many walks open.
constexpr unsigned process_cap = 16;
std::atomic<unsigned> process_workers{0};
unsigned open_windows = 0; // only walks' threads make and drop windows

// Entries a worker takes at a time: fewer trips through the lock, and still
// small beside the window.
constexpr size_t batch = 16;

// Checks of a stat a worker is making before the walk's thread sleeps on it:
// a stat takes about as long as a sleep and a wake-up.
constexpr int spin_checks = 4096;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

} // namespace

prefetch_stat prefetch_stat_entry(int dirfd, const char *name) {
  prefetch_stat made{};
  made.dangling = fstatat(dirfd, name, &made.st, 0) != 0;
  made.ok = !made.dangling || fstatat(dirfd, name, &made.st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!made.ok) made = prefetch_stat{};
  return made;
}

stat_prefetch::stat_prefetch(int dirfd, limits how)
    : dirfd_(dirfd), how_{std::max<size_t>(how.window, 1), how.threads, how.start_after},
      slots_(new slot_t[how_.window]) {
  ++open_windows;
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

void stat_prefetch::make(slot_t &s) const { s.stat = prefetch_stat_entry(dirfd_, s.name); }

void stat_prefetch::add(const char *name, size_t length, unsigned char d_type) {
  // The slot's last entry was dropped already; a worker may still be on it.
  if (added_ >= how_.window) settle(added_ - how_.window, false, true);
  slot_t &s = slot(added_);
  length = std::min(length, name_max);
  std::memcpy(s.name, name, length);
  s.name[length] = '\0';
  s.length = static_cast<unsigned char>(length);
  s.d_type = d_type;
  s.done.store(false, std::memory_order_relaxed); // published under lock_
  ++added_;
}

void stat_prefetch::fill(DIR *dir) {
  if (read_all_ || (room() < how_.window / 2 && !empty())) return;
  while (room() > 0) {
    errno = 0; // tells the end of the folder from a failed read
    const dirent *e = readdir(dir);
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
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (published_ == added_) return;
    published_ = added_;
  }
  if (threads_.empty() && added_ >= how_.start_after) start_workers();
  if (!threads_.empty()) work_ready_.notify_all();
}

void stat_prefetch::start_workers() {
  unsigned have = process_workers.load();
  unsigned want;
  do {
    want = std::min(how_.threads, process_cap - std::min(have, process_cap));
    if (want == 0) return; // the walk's thread makes every stat itself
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

void stat_prefetch::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_ready_.wait(hold, [this] { return stop_ || next_ < published_; });
    if (stop_) return;
    size_t first = next_;
    size_t take = std::clamp<size_t>((published_ - next_) / std::max(how_.threads, 1u), 1, batch);
    next_ += take;
    hold.unlock();
    for (size_t i = first; i < first + take; ++i) {
      slot_t &s = slot(i);
      make(s);
      s.done.store(true);
      if (waiting_.load()) {
        std::lock_guard<std::mutex> tell(lock_);
        made_.notify_one();
      }
    }
    hold.lock();
  }
}

// After this no worker touches the slot of entry `index` (one at or before
// the front): a worker made it, or no worker took it and it is made here
// when `need`, else given up. Waits for a worker that is on it.
void stat_prefetch::settle(size_t index, bool need, bool wait) {
  slot_t &s = slot(index);
  for (int i = 0; wait && i < spin_checks; ++i) {
    if (s.done.load(std::memory_order_acquire)) return;
    if (threads_.empty()) break; // no one else would make it
    relax();
  }
  std::unique_lock<std::mutex> hold(lock_);
  // Workers take entries in order, so the entry is untaken exactly when it
  // is not before the next to take.
  if (next_ <= index) {
    next_ = index + 1;
    hold.unlock();
    if (need)
      make(s);
    else
      s.stat = prefetch_stat{};
    s.done.store(true, std::memory_order_relaxed); // no worker comes to it now
    return;
  }
  if (!wait) return;
  waiting_.store(true);
  made_.wait(hold, [&s] { return s.done.load(); });
  waiting_.store(false);
}

const prefetch_stat &stat_prefetch::front_stat() {
  slot_t &s = slot(front_);
  if (!s.done.load(std::memory_order_acquire)) settle(front_, true, true);
  return s.stat;
}

void stat_prefetch::pop() {
  // An entry no one asked about and no worker took is not made at all; one
  // a worker is on is waited for only when its slot is wanted again.
  if (!slot(front_).done.load(std::memory_order_acquire)) settle(front_, false, false);
  ++front_;
}
