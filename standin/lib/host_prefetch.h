// Stats of a walk's entries, made ahead of the walk on worker threads.
//
// The walk reads names ahead of the entry it delivers into a window of
// fixed size and hands them to stat_prefetch in folder order; worker threads
// stat them through the walk's folder descriptor while the script handles
// the entries before them. Everything here is called from the walk's own
// thread: the workers touch only the window and the descriptor, and are
// joined before the destructor returns, so the descriptor may be closed
// right after it.
//
// Memory is bounded: the window is allocated once, up front, and nothing
// grows with the folder. A walk of few entries starts no thread at all: the
// walk's thread stats each entry itself when it asks, as it would without
// the window.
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

// What one stat of an entry told; all zero when it could not be read.
struct prefetch_stat {
  bool ok;
  bool dangling;  // a link whose target cannot be read: `st` is the link's
  struct stat st;
};

// One stat of `name` in the folder `dirfd`, following a link (the link
// itself when it dangles).
prefetch_stat prefetch_stat_entry(int dirfd, const char *name);

class stat_prefetch {
 public:
  static constexpr size_t name_max = 255;  // a Linux file name, in bytes

  struct limits {
    size_t window = 256;        // entries read ahead, delivered one included
    unsigned threads = 4;       // workers of this walk
    size_t start_after = 1024;  // entries added before the workers start
  };
  // What walks use: four workers, fewer where the machine has fewer CPUs
  // besides the walk's own.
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
  size_t room() const { return how_.window - (added_ - front_); }
  bool empty() const { return added_ == front_; }

  // Appends the entry read next from the folder; room() must be nonzero.
  // A name longer than name_max is kept cut (its stat then fails, as it
  // would have). Workers see added entries after publish(), and only up to
  // a window past the newest entry whose stat was asked for.
  void add(const char *name, size_t length, unsigned char d_type);
  void publish();

  // Reads the folder on into the window when an eighth of it or more is free
  // ("." and ".." left out) and publishes what it read. Once the folder is
  // read to its end, or a read failed, it reads no more: read_error() then
  // tells the failure's errno (0 for the end).
  void fill(folder_reader &dir);
  bool read_all() const { return read_all_; }
  int read_error() const { return read_error_; }

  // The oldest entry held: its name, length and the folder read's type.
  const char *front_name() const { return slot(front_).name; }
  size_t front_length() const { return slot(front_).length; }
  unsigned char front_type() const { return slot(front_).d_type; }
  // Its stat: made here when no worker has taken it yet, else waited for.
  const prefetch_stat &front_stat();
  // Drops the oldest entry; the window must not be empty.
  void pop();

  // Workers this walk runs (for tests and measurements).
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // Workers of every walk now open, which a process-wide cap bounds.
  static unsigned workers_in_process();

 private:
  struct slot_t {
    char name[name_max + 1];
    unsigned char length;
    unsigned char d_type;
    std::atomic<bool> done{false};  // `stat` is written
    prefetch_stat stat;
  };

  slot_t &slot(size_t index) { return slots_[index % how_.window]; }
  const slot_t &slot(size_t index) const { return slots_[index % how_.window]; }
  void start_workers();
  void work();
  bool take(size_t index, bool published);
  void await(slot_t &s);
  void make(slot_t &s) const;

  const int dirfd_;
  const limits how_;
  const std::unique_ptr<slot_t[]> slots_;
  // Entries are numbered in folder order from 0. Only the walk's thread
  // writes front_ (oldest held) and added_ (one past the newest added).
  size_t front_ = 0;
  size_t added_ = 0;
  size_t asked_ = 0;  // one past the newest entry whose stat was asked for
  bool read_all_ = false;
  int read_error_ = 0;

  // Entries before published_ may be taken, one at a time, by moving next_
  // past them: by a worker, or by the walk's thread for the front.
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  // Only for sleeping: workers with nothing to take, and the walk's thread
  // waiting for a worker to finish a stat.
  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable made_;
  std::atomic<unsigned> idle_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};
  std::vector<std::thread> threads_;
};
