// SPDX-License-Identifier: MIT
// Stats of a walk's entries, made ahead of the walk on worker threads.
//
// Names are read ahead of the entry the walk delivers into a window of fixed
// size, in folder order; worker threads stat them through the walk's folder
// descriptor while the script handles the entries before them. Everything
// public here is called from the walk's own thread ("the walk"); the
// workers touch only the window, the folder reader handed over and the
// descriptor, and are joined before the destructor returns, so the
// descriptor may be closed right after it.
//
// How the threads share the window, which is all there is to check:
// - One mutex, lock_, guards every field marked (L) below and each entry's
//   state. The walk waits on walk_cv_, workers on work_cv_. Whoever
//   changes what a wait waits for does so under the lock and signals
//   before letting it go, and every wait tests its condition under the
//   lock: no wake-up can be lost, on any memory model.
// - Work is taken under the lock and done without it: a worker (or the
//   walk, while it waits for a stat a worker makes) marks a batch of
//   entries `taken` (or takes the one job of reading the folder, reading_),
//   makes the stats (or reads) unlocked, then under the lock marks them
//   `done` (or publishes the entries read by moving added_) and signals.
// - The folder has one reader at a time: the walk until workers run and
//   fill() hands them the reader (reader_), then whichever worker holds
//   reading_. The reader writes only slots of entries past added_, and
//   reuses a slot only once its last entry is both behind the walk
//   (front_told_) and held by no worker (clean_), checked under the lock.
//   Those slots are disjoint from any a worker or the walk reads meanwhile.
// - The walk keeps unlocked copies of what it learnt under the lock (entries
//   added, stats done from its front on). Both only grow until the walk
//   itself moves past them, so a copy never claims more than holds.
// - While no worker runs the walk is the only thread and takes no lock;
//   starting a thread orders everything before it.
// - Two atomics are hints, never guards, each written under the lock. stop_
//   is read unlocked only to cut work short when the window closes.
//   progress_ counts each put-back and each publish of entries: the walk,
//   about to sleep, watches it unlocked for a moment, then reads it again
//   under the lock. Unchanged, nothing it waits for happened since it
//   tested its condition, so it sets walk_waits_ and sleeps, and whoever
//   brings it next signals; changed, it tests its condition again.
//
// Memory is bounded: the window is allocated once, up front, and nothing
// grows with the folder. A walk of few entries starts no thread at all: the
// walk's thread reads the folder and stats each entry itself when it asks,
// as it would without the window.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_reader.h"
#include "vornapi.h"

// What one stat of an entry told, as walks use it; all zero when it could
// not be read. Small, so that the walk's thread finds an entry's stat and
// the start of its name in one cache line.
struct prefetch_stat {
  bool ok;
  bool dangling;  // a link whose target cannot be read: this is the link's
  mode_t mode;
  vorn_fileinfo info;
};

// One stat of `name` in the folder `dirfd`, following a link (the link
// itself when it dangles).
prefetch_stat prefetch_stat_entry(int dirfd, const char *name);

// The monotonic clock read cheaply, in nanoseconds; it lags the precise one
// by up to a tick (clock_getres of CLOCK_MONOTONIC_COARSE).
int64_t prefetch_coarse_now();

// Takes `lock`, trying a moment before sleeping for it: for a lock held only
// for a few steps at a time, whose waiter, once asleep, may wait long for a
// CPU to wake on.
std::unique_lock<std::mutex> prefetch_take_lock(std::mutex &lock);
// Watches `counter` (unlocked) for up to `patience` for a change from
// `seen`: a wait for what another thread makes in a moment, cheaper than a
// sleep and a wake-up. Whether it changed.
bool prefetch_watch(const std::atomic<unsigned> &counter, unsigned seen,
                    std::chrono::microseconds patience);

// The most workers of each kind the host runs: VORN_WORKERS when set (0
// runs none: every stat and read is the walk's own), else no bound. Read
// once.
unsigned prefetch_worker_cap();
// The CPUs the process may use (its affinity mask and cgroup quota), for the
// workers of both kinds. Read once.
unsigned prefetch_usable_cpus();

class stat_prefetch {
 public:
  static constexpr size_t name_max = 255;  // a Linux file name, in bytes

  using stat_fn = prefetch_stat (*)(int dirfd, const char *name);

  struct limits {
    size_t window = 1024;      // entries read ahead, delivered one included
    unsigned threads = 6;      // workers of this walk
    size_t start_after = 256;  // entries added before the workers start
    // Workers it may grow to while its stats wait on the disk; no more than
    // `threads` when less.
    unsigned most = 0;
    // A stat made ahead is made again when first asked for longer than this
    // after it was made: what the walk gives is never older.
    int64_t fresh_ns = 1000000000;
    stat_fn stat = prefetch_stat_entry;  // what each entry's stat is
  };
  // What walks use: one worker less than the CPUs the process may use
  // (vorn_usable_cpus, asked once), up to six, growing to sixteen only
  // while stats wait on the disk; no more than prefetch_worker_cap().
  static limits walk_limits();
  static limits walk_limits(unsigned cpus);
  // How long a stat made ahead for walks may be used, on the coarse clock
  // (prefetch_coarse_now): fresh_ns of walk_limits(), less the clock's lag.
  static const int64_t fresh_for;

  stat_prefetch(int dirfd, limits how);
  // A window for the folder `dirfd`; null when memory runs out or as many
  // windows as the process allows are open (the walk then makes its stats
  // itself, one by one).
  static std::unique_ptr<stat_prefetch> make(int dirfd, limits how);
  static constexpr unsigned process_windows = 64;
  ~stat_prefetch();  // stops the workers and waits for them
  stat_prefetch(const stat_prefetch &) = delete;
  stat_prefetch &operator=(const stat_prefetch &) = delete;

  // Entries that add() may still take.
  size_t room() const { return how_.window - (known_added_ - front_); }
  // No entry held: after fill(), the walk is over.
  bool empty() const { return front_ == known_added_; }

  // Appends the entry read next from the folder; room() must be nonzero,
  // and the window must not have been given a reader (see fill). A name
  // longer than name_max is kept cut (its stat then fails, as it would
  // have). publish() hands the entries added to the workers: it starts them
  // once start_after entries were added, or wakes them. Stats are made only
  // up to about a window past the newest entry whose stat was asked for.
  void add(const char *name, size_t length, unsigned char d_type);
  void publish();

  // Makes sure an entry follows the front, unless the folder is read to its
  // end: on return empty() says the walk is over. Until workers run, the
  // walk reads `dir` here, a quarter of a window at a time; from then on
  // the workers read it as the window empties, and this waits for them.
  // Once the folder is read to its end, or a read failed, it reads no more:
  // read_error() then tells the failure's errno (0 for the end). `dir` must
  // be the same on every call and outlive the window.
  void fill(folder_reader &dir);
  bool read_all() const { return known_all_; }
  int read_error() const { return known_error_; }

  // The oldest entry held: its name, length and the folder read's type.
  const char *front_name() const { return slot(front_).name; }
  size_t front_length() const { return slot(front_).length; }
  unsigned char front_type() const { return slot(front_).d_type; }
  // Its stat: made here when no worker has taken it yet, else waited for,
  // and made again here when a worker made it more than fresh_ns ago. The
  // same on every call for the same entry.
  const prefetch_stat &front_stat();
  // Drops the oldest entry; the window must not be empty.
  void pop();

  // Workers this walk runs (for tests and measurements).
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // Workers of every walk now open, which a process-wide cap bounds.
  static unsigned workers_in_process();

 private:
  struct alignas(64) slot_t {
    unsigned char length;
    unsigned char d_type;
    prefetch_stat stat;
    int64_t made_at;  // by a worker: when, on the coarse clock, at the latest
    char name[name_max + 1];
  };
  enum class walk_wait : unsigned char { none, stat, entries, room };

  // (L, once workers run) What became of an entry's stat; apart from the
  // slots, so that a batch's states share a cache line.
  enum state_t : unsigned char { fresh, taken, done };
  // The slots and their states; a power of two, at least the window: an
  // entry's is found by a mask, and the window's entries have one each.
  struct store {
    std::unique_ptr<slot_t[]> slots;
    std::unique_ptr<state_t[]> states;
  };
  slot_t &slot(size_t index) { return store_.slots[index & mask_]; }
  const slot_t &slot(size_t index) const { return store_.slots[index & mask_]; }
  state_t &state(size_t index) { return store_.states[index & mask_]; }
  bool alone() const { return threads_.empty(); }

  void add_workers(unsigned more);
  void grow();
  void work();
  size_t read_limit();
  bool may_read();
  size_t stat_from() const;
  size_t stat_bound() const;
  bool worth_waking();
  bool claim(size_t *from, size_t *to, size_t most);
  bool make_batch(size_t from, size_t to, bool count_waits);
  void put_back(size_t from, size_t to, bool waited);
  void read_on(std::unique_lock<std::mutex> &hold);
  size_t read_into(folder_reader &dir, size_t first, size_t last, bool *ended,
                   int *error);
  void publish_front(bool asked);
  void wait_walk(std::unique_lock<std::mutex> &hold, walk_wait why);
  std::unique_lock<std::mutex> take_lock();
  const prefetch_stat &checked(slot_t &s);

  const int dirfd_;
  const limits how_;
  const size_t refill_;  // free entries that make reading on worth it
  const size_t mask_;    // slots, less one
  // The age on the coarse clock past which a stat may be older than
  // fresh_ns, the clock lagging by up to a tick.
  const int64_t stale_after_;
  store store_;
  // The store of the window closed last, for the next of the same size: a
  // walk of many folders makes a window in each, and making the slots anew
  // each time cost more than the walk of a small folder (and scattered the
  // heap).
  static store spare_;
  static size_t spare_size_;
  static store store_for(size_t size);

  // Entries are numbered in folder order from 0. The walk's own, unlocked,
  // on cache lines of their own: the workers write next to the lock all
  // the time, and the walk reads these at every entry.
  alignas(64) size_t front_ = 0;  // the oldest held, the one delivered last
  size_t known_added_ = 0;        // added_ as the walk knows it (or made it)
  size_t known_done_ = 0;         // entries from front_ up to this one have stats
  size_t known_asked_ = 0;        // asked_ as the walk last told it
  size_t checked_ = SIZE_MAX;     // the entry whose stat front_stat() gave last
  bool known_all_ = false;        // read_all_ and read_error_ as the walk knows them
  int known_error_ = 0;
  std::vector<std::thread> threads_;

  alignas(64) std::mutex lock_;
  std::condition_variable walk_cv_;  // to the walk: stats made, entries read
  std::condition_variable work_cv_;  // to the workers: entries, room, asks
  size_t added_ = 0;                 // (L) entries in the window
  size_t front_told_ = 0;            // (L) front_ as the walk last told it
  size_t asked_ = 0;                 // (L) stats are made up to a window past this
  size_t next_ = 0;                  // (L) entries before it are taken, or passed over
  size_t clean_ = 0;                 // (L) no entry before it is taken and not done
  folder_reader *reader_ = nullptr;  // (L) the folder, once workers read it
  bool reading_ = false;             // (L) a worker reads it now
  bool read_all_ = false;            // (L) read to the end, or a read failed
  int read_error_ = 0;               // (L) that failure's errno
  unsigned idle_ = 0;                // (L) workers waiting on work_cv_
  walk_wait walk_waits_ = walk_wait::none;  // (L) what the walk waits for
  size_t wanted_ = 0;                       // (L) the entry whose stat it waits for
  bool grow_ = false;  // (L) a worker's stats waited: more would help
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> progress_{0};
};
