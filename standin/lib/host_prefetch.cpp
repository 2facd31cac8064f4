// SPDX-License-Identifier: MIT
// Stats made ahead of a walk on worker threads; see host_prefetch.h.
#include "host_prefetch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "host_probe.h"
#include "vorn_boundary.h"
#include "vorn_cgroup.h"

namespace {

// Workers of all walks together: a script may hold many walks open. Only
// walks' threads, one at a time, make and drop windows and start workers.
constexpr unsigned process_cap = 16;
unsigned process_workers = 0;
unsigned open_windows = 0;

// Stats a worker takes at once, at most: fewer when the entries there are
// to take would then leave other workers without.
constexpr size_t batch_most = 32;

// Stats the walk takes at once while it waits for one a worker makes.
constexpr size_t help_batch = 4;

// A reader publishes what it read in steps of this many entries, and a walk
// that asks for no stats tells how far it went in steps of twice as many (one
// that does tells it at every ask_step).
constexpr size_t tell_every = 64;

// The walk tells the workers how far it asked for stats in steps of this
// many entries, so that their bound does not move with each entry.
constexpr size_t ask_step = 64;

// A batch whose stats blocked at least this often (a stat blocks when it
// reads from the disk; a worker only losing its CPU to others, or waiting
// for the lock, does not count) tells that more workers would help; the
// walk then adds grow_step of them.
constexpr long wait_least = 2;
constexpr unsigned grow_step = 4;

int64_t coarse_lag() {
  struct timespec tick;
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &tick) != 0) return 1000000000;
  return int64_t{tick.tv_sec} * 1000000000 + tick.tv_nsec;
}

// The times the calling thread blocked (gave up its CPU waiting) so far.
long blocked_so_far() {
  struct rusage use;
  return getrusage(RUSAGE_THREAD, &use) == 0 ? use.ru_nvcsw : 0;
}

// How long the walk watches for what a worker is making (a stat, or the
// next entries) before it sleeps on it: many stats' time, as a worker may
// have lost its CPU.
constexpr auto walk_patience = std::chrono::microseconds(200);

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

std::unique_lock<std::mutex> prefetch_take_lock(std::mutex &lock) {
  std::unique_lock<std::mutex> hold(lock, std::try_to_lock);
  for (int i = 0; !hold && i < 256; ++i) {
    relax();
    hold.try_lock();
  }
  if (!hold) hold.lock();
  return hold;
}

bool prefetch_watch(const std::atomic<unsigned> &counter, unsigned seen,
                    std::chrono::microseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  do {
    for (int i = 0; i < 64; ++i) {
      if (counter.load(std::memory_order_acquire) != seen) return true;
      relax();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

int64_t prefetch_coarse_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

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
      how_{std::max<size_t>(how.window, 1),
           how.threads,
           how.start_after,
           how.most,
           how.fresh_ns,
           how.stat},
      refill_(std::max<size_t>(how_.window / 4, 1)),
      mask_(power_of_two_from(how_.window) - 1),
      stale_after_(how.fresh_ns - coarse_lag()),
      store_(store_for(mask_ + 1)) {
  ++open_windows;
}

stat_prefetch::store stat_prefetch::spare_;
size_t stat_prefetch::spare_size_ = 0;

// Slots need no clearing between windows: an entry is written into its
// slot, and its state set, before anyone looks at either.
stat_prefetch::store stat_prefetch::store_for(size_t size) {
  if (spare_.slots && spare_size_ == size) return std::move(spare_);
  store fresh;
  fresh.slots.reset(new slot_t[size]);
  fresh.states.reset(new state_t[size]);
  return fresh;
}

unsigned prefetch_worker_cap() {
  static const unsigned cap = [] {
    const char *text = std::getenv("VORN_WORKERS");
    char *end;
    unsigned long n = text && *text ? std::strtoul(text, &end, 10) : ULONG_MAX;
    return text && *text && *end == '\0' ? static_cast<unsigned>(std::min(n, 1024ul))
                                         : UINT_MAX;
  }();
  return cap;
}

unsigned prefetch_usable_cpus() {
  static const unsigned cpus = vorn_usable_cpus();
  return cpus;
}

stat_prefetch::limits stat_prefetch::walk_limits() {
  return walk_limits(prefetch_usable_cpus());
}

stat_prefetch::limits stat_prefetch::walk_limits(unsigned cpus) {
  // The walk's thread needs a CPU of its own: workers that take it make the
  // walk wait for them (under `taskset -c 0,1`, one worker).
  limits how;
  how.threads = std::min({how.threads, std::max(cpus, 1u) - 1, prefetch_worker_cap()});
  // Stats that wait on the disk gain from more in flight, whatever the CPUs.
  how.most = std::min(process_cap, prefetch_worker_cap());
  return how;
}

const int64_t stat_prefetch::fresh_for = limits{}.fresh_ns - coarse_lag();

std::unique_ptr<stat_prefetch> stat_prefetch::make(int dirfd, limits how) {
  if (open_windows >= process_windows) return nullptr;
  return vorn_boundary(
      [&] { return std::unique_ptr<stat_prefetch>(new stat_prefetch(dirfd, how)); },
      [] { return std::unique_ptr<stat_prefetch>(); });
}

stat_prefetch::~stat_prefetch() {
  if (!alone()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_.store(true, std::memory_order_relaxed);
      work_cv_.notify_all();
    }
    for (std::thread &t : threads_) t.join();
  }
  process_workers -= workers();
  --open_windows;
  spare_ = std::move(store_);
  spare_size_ = mask_ + 1;
}

unsigned stat_prefetch::workers_in_process() { return process_workers; }

// ---- reading the folder ---------------------------------------------------

// (L) One past the last entry the reader may write now: within a window of
// the walk's front as told, and no slot of an entry a worker still holds
// (no entry from next_ on is taken).
size_t stat_prefetch::read_limit() {
  while (clean_ < next_ && state(clean_) != taken) ++clean_;
  const size_t window_end = front_told_ + how_.window;
  return clean_ == next_ ? window_end : std::min(window_end, clean_ + mask_ + 1);
}

// Reads entries of `dir` into the slots of `first` up to before `last`, as
// the reader; the count read. At the folder's end, or when a read fails,
// sets `ended` and the failure's errno in `error` (0 for the end).
size_t stat_prefetch::read_into(folder_reader &dir, size_t first, size_t last,
                                bool *ended, int *error) {
  size_t at = first;
  while (at < last && !stop_.load(std::memory_order_relaxed)) {
    const folder_entry *e = dir.next();
    if (!e) {
      *ended = true;
      *error = errno;
      break;
    }
    slot_t &s = slot(at++);
    size_t length = std::min(e->length, name_max);
    std::memcpy(s.name, e->name, length);
    s.name[length] = '\0';
    s.length = static_cast<unsigned char>(length);
    s.d_type = e->type;
    state(at - 1) = fresh;
  }
  return at - first;
}

// (L) The folder is the workers' to read, no one reads it, it has more and
// the window room enough for it.
bool stat_prefetch::may_read() {
  return reader_ && !reading_ && !read_all_ && read_limit() >= added_ + refill_;
}

// (L) Entries whose stats a worker may take: from the walk's front on
// (entries behind it are not made at all), up to a window past the newest
// entry whose stat was asked for.
size_t stat_prefetch::stat_from() const { return std::max(next_, front_told_); }
size_t stat_prefetch::stat_bound() const {
  return std::min(added_, asked_ + how_.window);
}

// (L) Whether a worker waiting for work has enough to be woken for: the
// folder to read on, or a quarter of a window of stats. Workers idle only at
// the bound, far ahead of the walk (which makes a stat itself when it
// reaches one not taken); woken for every few entries they would spend
// more on waking than on stats.
bool stat_prefetch::worth_waking() {
  return may_read() || stat_bound() >= stat_from() + refill_;
}

// (L) Reads the folder on as far as the window has room, publishing the
// entries every tell_every of them; the caller took reading_.
void stat_prefetch::read_on(std::unique_lock<std::mutex> &hold) {
  reading_ = true;
  folder_reader &dir = *reader_;
  for (size_t limit; !read_all_ && !stop_ && (limit = read_limit()) > added_;) {
    const size_t first = added_;
    bool ended = false;
    int error = 0;
    hold.unlock();
    size_t got =
        read_into(dir, first, std::min(limit, first + tell_every), &ended, &error);
    hold = take_lock();
    added_ += got;
    progress_.fetch_add(1, std::memory_order_release);
    if (ended) {
      read_all_ = true;
      read_error_ = error;
    }
    if (walk_waits_ == walk_wait::entries) walk_cv_.notify_one();
    if (idle_ > 0 && worth_waking()) work_cv_.notify_one();
  }
  reading_ = false;
}

void stat_prefetch::add(const char *name, size_t length, unsigned char d_type) {
  const size_t at = known_added_;
  if (!alone() && at > mask_) {
    // The slot's last entry may still be a worker's.
    std::unique_lock<std::mutex> hold = take_lock();
    front_told_ = front_;
    while (read_limit() <= at) wait_walk(hold, walk_wait::room);
  }
  slot_t &s = slot(at);
  length = std::min(length, name_max);
  std::memcpy(s.name, name, length);
  s.name[length] = '\0';
  s.length = static_cast<unsigned char>(length);
  s.d_type = d_type;
  state(at) = fresh;
  known_added_ = at + 1;
}

void stat_prefetch::publish() {
  if (alone()) {
    added_ = known_added_;
    if (added_ >= how_.start_after) add_workers(how_.threads);
    return;
  }
  std::unique_lock<std::mutex> hold = take_lock();
  added_ = known_added_;
  if (idle_ > 0 && worth_waking()) work_cv_.notify_one();
}

void stat_prefetch::fill(folder_reader &dir) {
  while (front_ == known_added_ && !known_all_) {
    if (alone()) {
      // The walk reads a quarter of a window itself (publish() may then
      // start the workers).
      front_told_ = front_;
      const size_t first = known_added_;
      const size_t last = std::min(read_limit(), first + refill_);
      known_added_ += read_into(dir, first, last, &known_all_, &known_error_);
      read_all_ = known_all_;
      read_error_ = known_error_;
      publish();
      continue;
    }
    std::unique_lock<std::mutex> hold = take_lock();
    front_told_ = front_;
    if (!reader_) {
      // Workers run: the folder is theirs to read from now on, after what
      // the walk read.
      added_ = known_added_;
      reader_ = &dir;
    }
    if (idle_ > 0 && !reading_) work_cv_.notify_one();
    while (added_ == front_ && !read_all_) wait_walk(hold, walk_wait::entries);
    known_added_ = added_;
    known_all_ = read_all_;
    known_error_ = read_error_;
  }
}

// ---- stats ----------------------------------------------------------------

// (L) Takes the next entries whose stats are to be made, when there are
// any.
bool stat_prefetch::claim(size_t *from, size_t *to, size_t most) {
  const size_t first = stat_from(), bound = stat_bound();
  if (first >= bound) return false;
  const size_t share = std::max<size_t>((bound - first) / std::max(how_.threads, 1u), 1);
  const size_t last = first + std::min({share, batch_most, most});
  for (size_t i = first; i < last; ++i) state(i) = taken;
  next_ = last;
  *from = first;
  *to = last;
  // More for another worker: wake one, who may wake the next.
  if (idle_ > 0 && worth_waking()) work_cv_.notify_one();
  return true;
}

// Makes the stats of the entries taken, unlocked; with `count_waits`,
// whether they blocked often enough to tell that more workers would help.
bool stat_prefetch::make_batch(size_t from, size_t to, bool count_waits) {
  const long before = count_waits ? blocked_so_far() : 0;
  const int64_t now = prefetch_coarse_now();  // before every stat of the batch
  for (size_t i = from; i < to && !stop_.load(std::memory_order_relaxed); ++i) {
    slot_t &s = slot(i);
    s.stat = how_.stat(dirfd_, s.name);
    s.made_at = now;
  }
  return count_waits && blocked_so_far() - before >= wait_least;
}

// (L) The batch's stats are made: the walk may take them.
void stat_prefetch::put_back(size_t from, size_t to, bool waited) {
  for (size_t i = from; i < to; ++i) state(i) = done;
  progress_.fetch_add(1, std::memory_order_release);
  grow_ = grow_ || waited;
  // The walk may wait for this stat, or for these slots to add entries in;
  // a worker reader waiting for them is this one, which looks next.
  if ((walk_waits_ == walk_wait::stat && wanted_ >= from && wanted_ < to) ||
      walk_waits_ == walk_wait::room)
    walk_cv_.notify_one();
}

void stat_prefetch::work() {
  std::unique_lock<std::mutex> hold = take_lock();
  while (!stop_) {
    size_t from, to;
    if (may_read()) {
      read_on(hold);
    } else if (claim(&from, &to, batch_most)) {
      hold.unlock();
      bool waited = make_batch(from, to, true);
      hold = take_lock();
      put_back(from, to, waited);
    } else {
      ++idle_;
      work_cv_.wait(hold);
      --idle_;
    }
  }
}

// (L) Waits for `why`, which the caller found not there, until a worker
// may have brought it; the caller tests its condition again. A stat is
// short and a wake-up long: first it watches progress_ unlocked for a
// while, and sleeps only when nothing was put back or published meanwhile.
void stat_prefetch::wait_walk(std::unique_lock<std::mutex> &hold, walk_wait why) {
  const unsigned seen = progress_.load(std::memory_order_relaxed);
  hold.unlock();
  prefetch_watch(progress_, seen, walk_patience);
  hold = take_lock();
  if (progress_.load(std::memory_order_relaxed) != seen) return;
  walk_waits_ = why;
  walk_cv_.wait(hold);
  walk_waits_ = walk_wait::none;
}

// lock_ is held only for a few loads and stores at a time, and a thread that
// sleeps for it holds back the entries it carries.
std::unique_lock<std::mutex> stat_prefetch::take_lock() {
  return prefetch_take_lock(lock_);
}

// Starts up to `more` workers, as many as the cap of the process leaves.
void stat_prefetch::add_workers(unsigned more) {
  const unsigned want =
      std::min(more, process_cap - std::min(process_workers, process_cap));
  if (want == 0) return;  // the walk's thread does the rest itself
  const size_t before = threads_.size();
  // Fewer threads than asked (no memory, or the system has none to give):
  // those started do the work.
  vorn_boundary(
      [&] {
        threads_.reserve(before + want);
        try {
          while (threads_.size() < before + want)
            threads_.emplace_back(&stat_prefetch::work, this);
        } catch (const std::system_error &) {  // how std::thread says there is none
        }
      },
      [] {});
  process_workers += static_cast<unsigned>(threads_.size() - before);
}

// More workers for stats that wait, a few at a time: the walk asks when it
// waits itself.
void stat_prefetch::grow() {
  const unsigned most = std::max(how_.most, how_.threads);
  if (workers() < most) add_workers(std::min(grow_step, most - workers()));
}

// (L, or alone) Tells how far the walk went, and wakes a worker for the
// room that made, or for the stats it may now make ahead.
void stat_prefetch::publish_front(bool asked) {
  front_told_ = front_;
  if (asked) asked_ = front_ + 1 + ask_step;
  if (idle_ > 0 && worth_waking()) work_cv_.notify_one();
}

// The stat a worker made of the front, made again when it may be too old.
const prefetch_stat &stat_prefetch::checked(slot_t &s) {
  if (prefetch_coarse_now() - s.made_at > stale_after_)
    s.stat = how_.stat(dirfd_, s.name);
  checked_ = front_;
  return s.stat;
}

const prefetch_stat &stat_prefetch::front_stat() {
  slot_t &s = slot(front_);
  if (front_ == checked_) return s.stat;
  if (front_ < known_done_ && front_ < known_asked_) return checked(s);
  std::unique_lock<std::mutex> hold;
  if (!alone()) hold = take_lock();
  publish_front(front_ >= asked_);
  known_asked_ = asked_;
  known_done_ = std::max(known_done_, front_);
  while (known_done_ < next_ && state(known_done_) == done) ++known_done_;
  if (front_ < known_done_) {
    if (hold) hold.unlock();
    return checked(s);
  }
  if (grow_) {
    // The workers' stats wait on the disk and the walk would: more workers.
    grow_ = false;
    hold.unlock();
    grow();
    hold.lock();
  }
  if (front_ >= next_) {
    // No worker took it: made here, and the workers go on after it.
    next_ = front_ + 1;
    if (hold) hold.unlock();
    s.stat = how_.stat(dirfd_, s.name);
    checked_ = front_;
    known_done_ = front_ + 1;
    return s.stat;
  }
  wanted_ = front_;
  while (state(front_) != done) {
    // While a worker makes this one, the walk makes those that come next: on
    // few CPUs it is as good a worker as any, and it would only wait.
    size_t from, to;
    if (claim(&from, &to, help_batch)) {
      hold.unlock();
      make_batch(from, to, false);
      hold = take_lock();
      put_back(from, to, false);
      continue;
    }
    wait_walk(hold, walk_wait::stat);
  }
  hold.unlock();
  known_done_ = front_ + 1;
  return checked(s);
}

void stat_prefetch::pop() {
  ++front_;
  if (alone()) {
    front_told_ = front_;
    return;
  }
  if (front_ - front_told_ < 2 * tell_every) return;
  std::unique_lock<std::mutex> hold = take_lock();
  publish_front(false);
}
