// Stats made ahead of a walk on worker threads; see host_prefetch.h.
#include "host_prefetch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

namespace {

// Workers of all walks together: a script may hold many walks open.
constexpr unsigned process_cap = 16;
std::atomic<unsigned> process_workers{0};
unsigned open_windows = 0;  // only walks' threads make and drop windows

// How long the walk's thread looks for what a worker is making (a stat, or
// the next entry) before it sleeps on it: many stats' time, as a worker may
// have lost its CPU.
constexpr auto walk_patience = std::chrono::microseconds(200);

// A worker reading the folder wakes the others for the entries it read in
// batches of this many.
constexpr size_t tell_every = 32;

// The walk tells the workers how far it asked for stats in steps of this
// many entries, so that their bound does not move with each entry.
constexpr size_t ask_step = 64;

// A worker tells that stats wait when it blocked at least wait_least times
// while it made wait_batch of them in a row (a stat blocks when it reads
// from the disk; a worker only losing its CPU to others does not count);
// the walk then adds grow_step workers.
constexpr unsigned wait_batch = 32;
constexpr long wait_least = 2;
constexpr unsigned grow_step = 4;

// The times the calling thread blocked (gave up its CPU waiting) so far.
long blocked_so_far() {
  struct rusage use;
  return getrusage(RUSAGE_THREAD, &use) == 0 ? use.ru_nvcsw : 0;
}

// The least power of two no less than `n`.
size_t power_of_two_from(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The entry information of `st`: the time's second and nanoseconds apart,
// as the file system keeps them, so that no second is out of reach.
void fill_fileinfo(const struct stat &st, vorn_fileinfo *info) {
  info->info_size = sizeof *info;
  info->modtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  info->moddate = st.st_mtim.tv_sec;
  info->size = st.st_size;
  info->device = st.st_dev;
  info->inode = st.st_ino;
}

}  // namespace

prefetch_stat prefetch_stat_entry(int dirfd, const char *name) {
  prefetch_stat made{};
  struct stat st;
  made.dangling = fstatat(dirfd, name, &st, 0) != 0;
  made.ok = !made.dangling || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!made.ok) return prefetch_stat{};
  made.mode = st.st_mode;
  fill_fileinfo(st, &made.info);
  return made;
}

stat_prefetch::stat_prefetch(int dirfd, limits how)
    : dirfd_(dirfd),
      how_{std::max<size_t>(how.window, 1), how.threads, how.start_after, how.most},
      refill_(std::max<size_t>(how_.window / 4, 1)),
      mask_(power_of_two_from(how_.window) - 1),
      slots_(slots_for(mask_ + 1)) {
  ++open_windows;
}

std::unique_ptr<stat_prefetch::slot_t[]> stat_prefetch::spare_;
size_t stat_prefetch::spare_size_ = 0;

// A slot's state needs no clearing between windows: an entry is written
// into its slot before anyone looks at it, and a slot's last stat is waited
// for only once the window has gone round.
std::unique_ptr<stat_prefetch::slot_t[]> stat_prefetch::slots_for(size_t size) {
  if (spare_ && spare_size_ == size) return std::move(spare_);
  return std::unique_ptr<slot_t[]>(new slot_t[size]);
}

stat_prefetch::limits stat_prefetch::walk_limits() {
  static const unsigned cpus = std::thread::hardware_concurrency();  // 0: unknown
  limits how;
  if (cpus > 0) how.threads = std::min(how.threads, cpus - 1);
  // Stats that wait on the disk gain from more in flight, whatever the CPUs.
  how.most = process_cap;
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
  spare_ = std::move(slots_);
  spare_size_ = mask_ + 1;
}

unsigned stat_prefetch::workers_in_process() { return process_workers.load(); }

void stat_prefetch::make(slot_t &s) const {
  s.stat = prefetch_stat_entry(dirfd_, s.name);
}

// Writes the entry read next into its slot, once whoever made the stat of
// the slot's last entry is done with it; `walk` when the walk's thread
// writes it. False when the window is being closed meanwhile.
bool stat_prefetch::put(const char *name, size_t length, unsigned char d_type,
                        bool walk) {
  const size_t at = added_.load(std::memory_order_relaxed);  // only we move it
  slot_t &s = slot(at);
  if (at > mask_ && !s.done.load(std::memory_order_acquire)) {
    if (walk) {
      wait_for([&s] { return s.done.load(std::memory_order_acquire); });
    } else {
      while (!s.done.load(std::memory_order_acquire)) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        std::this_thread::yield();
      }
    }
  }
  length = std::min(length, name_max);
  std::memcpy(s.name, name, length);
  s.name[length] = '\0';
  s.length = static_cast<unsigned char>(length);
  s.d_type = d_type;
  s.done.store(false, std::memory_order_relaxed);  // added_ releases it
  // Ordered before the look at who sleeps (tell_workers, tell_walk).
  added_.store(at + 1);
  return true;
}

void stat_prefetch::add(const char *name, size_t length, unsigned char d_type) {
  put(name, length, d_type, true);
  seen_ = added();
}

void stat_prefetch::publish() {
  if (threads_.empty()) {
    if (added() >= how_.start_after) add_workers(how_.threads);
  } else {
    tell_workers();
  }
}

// Reads up to `most` entries of the folder on into the window, as far as it
// has room; the caller holds `reading_` (`walk` when it is the walk's thread).
void stat_prefetch::read_ahead(size_t most, bool walk) {
  folder_reader &dir = *reader_.load(std::memory_order_acquire);
  const size_t first = added_.load(std::memory_order_relaxed);
  size_t at = first, told = first;
  size_t end = first;  // entries fit before this one
  while (at < first + most && !stop_.load(std::memory_order_relaxed)) {
    if (at == end) {
      end = front_.load(std::memory_order_acquire) + how_.window;
      if (at == end) break;
    }
    const dirent64 *e = dir.next();
    if (!e) {
      read_error_ = errno;
      read_all_.store(true, std::memory_order_release);
      break;
    }
    const char *n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    if (!put(n, std::strlen(n), e->d_type, walk)) break;
    ++at;
    if (walk) continue;
    tell_walk();
    if (at - told >= tell_every) {
      tell_workers();
      told = at;
    }
  }
  if (!walk && at != told) tell_workers();
}

void stat_prefetch::fill(folder_reader &dir) {
  if (front() < seen_) return;
  if (!reader_.load(std::memory_order_relaxed))
    reader_.store(&dir, std::memory_order_release);
  // The end is told after the last entry: once it is seen, so is that entry.
  while ((seen_ = added()) == front() && !read_all()) {
    if (!reading_.exchange(true, std::memory_order_acquire)) {
      read_asked_.store(false, std::memory_order_relaxed);
      read_ahead(refill_, true);
      reading_.store(false);
      publish();
      continue;
    }
    // A worker reads: the walk waits for the first entry it reads.
    wait_for([this] {
      return added() != front() || read_all() ||
             !reading_.load(std::memory_order_acquire);
    });
  }
  seen_ = added();
}

// Starts up to `more` workers, as many as the cap of the process leaves.
void stat_prefetch::add_workers(unsigned more) {
  unsigned have = process_workers.load();
  unsigned want;
  do {
    want = std::min(more, process_cap - std::min(have, process_cap));
    if (want == 0) return;  // the walk's thread does the rest itself
  } while (!process_workers.compare_exchange_weak(have, have + want));
  const size_t before = threads_.size();
  try {
    threads_.reserve(before + want);
    while (threads_.size() < before + want)
      threads_.emplace_back(&stat_prefetch::work, this);
  } catch (const std::exception &) {
    // Fewer threads than asked (no memory, or the system has none to give):
    // those started do the work.
  }
  process_workers -= want - unsigned(threads_.size() - before);
}

// More workers for stats that wait, a few at a time: the walk asks when it
// waits itself.
void stat_prefetch::grow() {
  grow_.store(false, std::memory_order_relaxed);
  const unsigned most = std::max(how_.most, how_.threads);
  if (workers() > 0 && workers() < most)
    add_workers(std::min(grow_step, most - workers()));
}

// Stats are made ahead only a window past the last one asked for: a walk
// that stops asking soon stops costing stats.
size_t stat_prefetch::stat_bound() const {
  return std::min(added(), asked_.load(std::memory_order_relaxed) + how_.window);
}

// Takes entry `index` when it is the next untaken one (and, for a worker,
// within the bound): no one else will make its stat.
bool stat_prefetch::take(size_t index, bool bounded) {
  size_t next = index;
  return (!bounded || index < stat_bound()) &&
         next_.compare_exchange_strong(next, index + 1);
}

// The folder is the workers' to read, no one reads it, it has more and the
// window room enough for it.
bool stat_prefetch::may_read() const {
  return reader_.load(std::memory_order_acquire) && !read_all() &&
         !reading_.load(std::memory_order_relaxed) && room() >= refill_;
}

bool stat_prefetch::may_stat() const { return next_.load() < stat_bound(); }

// Wakes the workers asleep, for entries added or asked for: the store that
// made them is sequentially consistent, so a worker going to sleep sees it
// or is seen here.
void stat_prefetch::tell_workers() {
  if (idle_.load() == 0) return;
  // Passing through the lock after the store, a worker that saw nothing new
  // is asleep by now, or sees it.
  { std::lock_guard<std::mutex> hold(lock_); }
  work_ready_.notify_all();
}

// Wakes the walk's thread when it sleeps on what a worker makes (told as
// for tell_workers).
void stat_prefetch::tell_walk() {
  if (!waiting_.load()) return;
  std::lock_guard<std::mutex> tell(lock_);
  made_.notify_one();
}

void stat_prefetch::work() {
  // Stats made in a row, and the times this thread had blocked before them.
  unsigned made = 0;
  long blocked = blocked_so_far();
  while (!stop_.load(std::memory_order_relaxed)) {
    if (may_read() && !reading_.exchange(true, std::memory_order_acquire)) {
      read_asked_.store(false, std::memory_order_relaxed);
      read_ahead(how_.window, false);
      reading_.store(false);  // before room is looked at again (see pop)
      tell_walk();
      made = 0;  // reading the folder may block too
      blocked = blocked_so_far();
      continue;
    }
    size_t i = next_.load();
    if (i < stat_bound()) {
      if (!take(i, true)) continue;  // another took it
      slot_t &s = slot(i);
      make(s);
      s.done.store(true);
      tell_walk();
      if (++made == wait_batch) {
        const long now = blocked_so_far();
        if (now - blocked >= wait_least) grow_.store(true, std::memory_order_relaxed);
        blocked = now;
        made = 0;
      }
      continue;
    }
    {
      std::unique_lock<std::mutex> hold(lock_);
      ++idle_;
      work_ready_.wait(hold, [this] { return stop_ || may_read() || may_stat(); });
      --idle_;
    }
    made = 0;  // sleeping blocks too
    blocked = blocked_so_far();
  }
}

// Waits until `is_ready()`: looking for a while, since a stat is short and
// a wake-up may be long, then asleep until a worker tells.
template <typename ready> void stat_prefetch::wait_for(ready is_ready) {
  const auto until = std::chrono::steady_clock::now() + walk_patience;
  do {
    for (int i = 0; i < 64; ++i) {
      if (is_ready()) return;
      relax();
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> hold(lock_);
  waiting_.store(true);
  made_.wait(hold, is_ready);
  waiting_.store(false);
}

const prefetch_stat &stat_prefetch::front_stat() {
  const size_t front = front_.load(std::memory_order_relaxed);
  slot_t &s = slot(front);
  if (front >= asked_.load(std::memory_order_relaxed)) {
    const size_t before = asked_.load(std::memory_order_relaxed) + how_.window;
    asked_.store(front + 1 + ask_step);
    if (next_.load() >= before) tell_workers();  // they stopped at the bound
  }
  if (s.done.load(std::memory_order_acquire)) return s.stat;
  if (grow_.load(std::memory_order_relaxed)) grow();
  if (take(front, false)) {
    make(s);
    s.done.store(true, std::memory_order_release);
  } else {
    wait_for([&s] { return s.done.load(std::memory_order_acquire); });
  }
  return s.stat;
}

void stat_prefetch::pop() {
  // An entry no one asked about and no worker took is not made at all; one
  // a worker is on is waited for only when its slot is wanted again.
  const size_t front = front_.load(std::memory_order_relaxed);
  slot_t &s = slot(front);
  if (!s.done.load(std::memory_order_acquire) && take(front, false))
    s.done.store(true, std::memory_order_release);
  // Released only: should a worker miss it on its way to sleep, the next
  // pop sees that worker asleep and wakes it.
  front_.store(front + 1, std::memory_order_release);
  // Room for a worker to read on into: wake one, once, if all sleep. What
  // the walk last saw added is no more than there is, so room counted from
  // it is no less: nothing more is loaded while that is short.
  if (how_.window - (seen_ - front - 1) < refill_ || reading_.load()) return;
  seen_ = added();
  if (how_.window - (seen_ - front - 1) < refill_ ||
      read_asked_.load(std::memory_order_relaxed) || idle_.load() == 0 || !may_read())
    return;
  read_asked_.store(true, std::memory_order_relaxed);
  { std::lock_guard<std::mutex> hold(lock_); }
  work_ready_.notify_one();
}
