// Stats of a walk's entries, made ahead of the walk on worker threads.
//
// Names are read ahead of the entry the walk delivers into a window of fixed
// size, in folder order; worker threads stat them through the walk's folder
// descriptor while the script handles the entries before them. Once the
// workers run, one of them at a time also reads the folder on into the
// window, so the walk's thread neither reads the folder nor makes stats
// while they keep up. Everything public here is called from the walk's own
// thread: the workers touch only the window, the folder reader handed over
// and the descriptor, and are joined before the destructor returns, so the
// descriptor may be closed right after it.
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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

class stat_prefetch {
 public:
  static constexpr size_t name_max = 255;  // a Linux file name, in bytes

  struct limits {
    size_t window = 1024;      // entries read ahead, delivered one included
    unsigned threads = 6;      // workers of this walk
    size_t start_after = 256;  // entries added before the workers start
    // Workers it may grow to while its stats wait on the disk; no more than
    // `threads` when less.
    unsigned most = 0;
  };
  // What walks use: six workers, up to sixteen while stats wait, and fewer
  // where the machine has fewer CPUs besides the walk's own.
  static limits walk_limits();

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
  size_t room() const { return how_.window - (added() - front()); }
  // No entry held: after fill(), the walk is over.
  bool empty() const { return seen_ == front(); }

  // Appends the entry read next from the folder; room() must be nonzero,
  // and the window must not read a folder of its own (see fill). A name
  // longer than name_max is kept cut (its stat then fails, as it would have).
  // Running workers may take an added entry at once; publish() starts them
  // once start_after entries were added, or wakes them. Stats are made only
  // up to about a window past the newest entry whose stat was asked for.
  void add(const char *name, size_t length, unsigned char d_type);
  void publish();

  // Makes sure an entry follows the front, unless the folder is read to its
  // end: on return empty() says the walk is over. The window reads `dir`
  // ("." and ".." left out): here, a quarter of a window at a time, until
  // workers run; from then on they read it as the window empties, and this
  // waits for them, or reads itself when none does. Once the folder is read
  // to its end, or a read failed, it reads no more: read_error() then tells
  // the failure's errno (0 for the end). `dir` must be the same on every
  // call and outlive the window.
  void fill(folder_reader &dir);
  bool read_all() const { return read_all_.load(std::memory_order_acquire); }
  int read_error() const { return read_error_; }

  // The oldest entry held: its name, length and the folder read's type.
  const char *front_name() const { return slot(front()).name; }
  size_t front_length() const { return slot(front()).length; }
  unsigned char front_type() const { return slot(front()).d_type; }
  // Its stat: made here when no worker has taken it yet, else waited for.
  const prefetch_stat &front_stat();
  // Drops the oldest entry; the window must not be empty.
  void pop();

  // Workers this walk runs (for tests and measurements).
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // Workers of every walk now open, which a process-wide cap bounds.
  static unsigned workers_in_process();

 private:
  struct alignas(64) slot_t {
    std::atomic<bool> done{false};  // `stat` is written
    unsigned char length;
    unsigned char d_type;
    prefetch_stat stat;
    char name[name_max + 1];
  };

  // Slots are a power of two, at least the window: an entry's is found by a
  // mask, and the window's entries have one each.
  slot_t &slot(size_t index) { return slots_[index & mask_]; }
  const slot_t &slot(size_t index) const { return slots_[index & mask_]; }
  size_t added() const { return added_.load(std::memory_order_acquire); }
  size_t front() const { return front_.load(std::memory_order_acquire); }
  void add_workers(unsigned more);
  void grow();
  void work();
  bool take(size_t index, bool bounded);
  size_t stat_bound() const;
  bool may_read() const;
  bool may_stat() const;
  void read_ahead(size_t most, bool walk);
  bool put(const char *name, size_t length, unsigned char d_type, bool walk);
  void tell_workers();
  void tell_walk();
  template <typename ready> void wait_for(ready is_ready);
  void make(slot_t &s) const;

  const int dirfd_;
  const limits how_;
  const size_t refill_;  // free entries that make reading on worth a worker's while
  const size_t mask_;    // slots, less one
  std::unique_ptr<slot_t[]> slots_;
  // The slots of the window closed last, for the next of the same size: a
  // walk of many folders makes a window in each, and making the slots anew
  // each time cost more than the walk of a small folder (and scattered the
  // heap).
  static std::unique_ptr<slot_t[]> spare_;
  static size_t spare_size_;
  static std::unique_ptr<slot_t[]> slots_for(size_t size);

  // Entries are numbered in folder order from 0. Only the walk's thread
  // writes front_ (oldest held) and asked_ (one past the newest entry whose
  // stat was asked for); entries are added, and added_ moved, by whoever
  // holds `reading_`: the walk's thread until it hands the folder over.
  alignas(64) std::atomic<size_t> front_{0};
  size_t seen_ = 0;  // added_ as the walk's thread last looked
  alignas(64) std::atomic<size_t> added_{0};
  std::atomic<bool> read_all_{false};
  int read_error_ = 0;  // written before read_all_
  alignas(64) std::atomic<size_t> asked_{0};
  alignas(64) std::atomic<folder_reader *> reader_{nullptr};  // handed to the workers
  std::atomic<bool> reading_{false};     // someone reads the folder on
  std::atomic<bool> read_asked_{false};  // a worker was woken to read

  // Entries before the bound may be taken, one at a time, by moving next_
  // past them: by a worker, or by the walk's thread for the front.
  alignas(64) std::atomic<size_t> next_{0};
  // Only for sleeping: workers with nothing to do, and the walk's thread
  // waiting for a worker to finish a stat or to read an entry.
  alignas(64) std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable made_;
  std::atomic<unsigned> idle_{0};
  std::atomic<bool> grow_{false};  // stats wait: more workers would help
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};
  std::vector<std::thread> threads_;
};
