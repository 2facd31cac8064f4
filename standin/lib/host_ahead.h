// SPDX-License-Identifier: MIT
// Folders read ahead of a recursive walk.
//
// A script that walks a tree opens each folder it found in the folder
// before: `new Folder(parent + "/" + name)`. Once it opens one inside the
// folder it walked last, the folders that walk delivered after that one are
// read ahead on worker threads in the order such a walk takes them next,
// each folder's own sub-folders right after it (depth first), so that the
// script's open finds the folder's descriptor, its stat and its entries
// (and their stats, where the walks before asked for them) ready. The
// taker checks that the path still names the folder read before using any
// of it; nothing here is trusted beyond what that check proves.
//
// Everything public is called from the thread that calls the host ("the
// walk"), one call at a time; the workers touch only the queue, under the
// one lock, and the folder each reads, which is theirs alone while it is
// `reading`. Bounded: at most `held` folders read and not yet taken (each
// holding a descriptor), at most `queued` folders named ahead, and a bound
// on the names and stats of each. What a read needs (the queue's items, the
// reads, their names and stats) is allocated once and used again: memory
// freed by a thread other than the one that took it costs both a lock.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_prefetch.h"
#include "host_reader.h"

// One stat made ahead, or none.
struct ahead_stat {
  prefetch_stat stat;
  bool made;
};

// What reading a folder ahead gave.
struct ahead_read {
  int fd = -1;         // open for reading: the taker's, to close
  folder_seen seen{};  // the folder's stat, made before it was read
  name_list names;     // its entries from the first on, in folder order
  bool ended = false;  // names holds every entry; else reading goes on from fd
  // The stats of names' first entries, by entry, made for the kinds the
  // walk before asked for (then every one of the first has its place) and
  // for every link and entry of unknown kind; stats_at is the coarse
  // monotonic clock before the first of them.
  std::vector<ahead_stat> stats;
  int64_t stats_at = 0;

  // Empty again, keeping its memory for the next read.
  void reset();
};

class folder_ahead {
 public:
  // Opens the folder `path` for reading, following no link; -1 with errno.
  using open_fn = int (*)(const char *path);
  using stat_fn = prefetch_stat (*)(int dirfd, const char *name);
  struct limits {
    unsigned threads = 0;           // workers; none: nothing is read ahead
    size_t held = 64;               // folders read and not taken, at most
    size_t queued = 4096;           // folders named ahead, at most
    size_t names_most = 64 * 1024;  // bytes of one folder's names read ahead
    size_t stats_most = 1024;       // entries of one folder stat'ed ahead
    open_fn open = nullptr;
    stat_fn stat = prefetch_stat_entry;
  };
  // The kinds of entries whose stats a walk asked for.
  enum : unsigned { stats_of_folders = 1, stats_of_others = 2 };

  explicit folder_ahead(limits how);
  ~folder_ahead();  // stops the workers, closes all it holds
  folder_ahead(const folder_ahead &) = delete;
  folder_ahead &operator=(const folder_ahead &) = delete;

  // Whether anything is read ahead at all (there are workers).
  bool enabled() const { return how_.threads > 0; }
  // A walk that delivered names closed: `path` is its folder's canonical
  // text, `folders` its entries that are folders (DT_DIR) in the order
  // delivered (swapped for what the last walk gave), `asked` the kinds
  // whose stats it asked for. A walk with no folder leaves the one before
  // as the last.
  void walked(const std::string &path, name_list &folders, unsigned asked);
  // The folder of the canonical text `path` that the script names: true,
  // with what was read of it swapped into `out` (whose memory the next read
  // uses), when it was read ahead. Else false, and the name tells what
  // comes next: one inside the last folder walked starts (or goes on with)
  // reading ahead the folders after it; one that is neither ahead nor there
  // stops it, and all that is held is let go.
  bool take(std::string_view path, ahead_read *out);
  // Closes `fd` on a worker when they run (a close costs the walk as much as
  // the read of a small folder), else at once.
  void close_later(int fd);
  // Lets go of all that is held and queued, every descriptor closed (but
  // those of folders being read, closed as their reads end) before it
  // returns.
  void drop();

  // For tests and measurements: folders held read or being read, folders
  // queued in all, descriptors waiting for a worker to close them.
  size_t held() const;
  size_t queued() const;
  size_t closing() const;

 private:
  enum class state : unsigned char { queued, reading, ready };
  struct item {
    std::string path;  // its memory kept while the item is free
    size_t hash = 0;   // of path
    state now = state::queued;
    bool abandoned = false;      // let go while being read: its reader drops it
    bool expanded = false;       // its sub-folders were queued
    bool passed = false;         // before scan_: see next_to_read()
    ahead_read *read = nullptr;  // while reading or ready
    item *prev = nullptr, *next = nullptr;  // the queue; `next` the free list
  };
  // A worker's own: what it read, and the paths of the sub-folders found.
  struct reading {
    folder_reader reader;
    std::vector<std::string> children;
    std::vector<size_t> hashes;
    size_t found = 0;
  };

  void work();
  item *next_to_read();
  bool read(item *x, unsigned asked, reading &r);
  void publish(item *x, bool read, reading &r);
  item *new_item();
  void free_item(item *x);
  ahead_read *new_read();
  void free_read(ahead_read *r);
  item *find(std::string_view path, size_t hash) const;
  void add(item *x);
  void remove(item *x);
  item *insert_after(item *at, std::string &path, size_t hash);
  void unlink(item *x);
  void closing(int fd);
  void hand_over();
  void drop_item(item *x);
  void drop_all();
  void trim();
  void start();
  std::unique_lock<std::mutex> take_lock();
  bool wait_read(std::unique_lock<std::mutex> &hold, item *x);
  void claim();
  void unclaim();
  void pass_over(size_t n);
  static void give_read(item *x, ahead_read *out);
  bool take_claimed(std::string_view path, ahead_read *out);

  const limits how_;
  std::vector<std::thread> threads_;
  mutable std::mutex lock_;
  std::condition_variable work_cv_;
  item *head_ = nullptr, *tail_ = nullptr;  // (L) the queue, in the order predicted
  size_t count_ = 0;                        // (L) items in it
  // (L) Where the search for the next folder to read starts: the first item
  // not `passed`, null when there is none. The passed ones, those before it,
  // are read or being read.
  item *scan_ = nullptr;
  // (L) The queue's items by path: open addressing, twice the queue's bound.
  std::vector<item *> table_;
  static constexpr item *no_item = nullptr;         // a free slot of table_
  item *free_items_ = nullptr;                      // (L)
  std::vector<ahead_read *> free_reads_;            // (L)
  std::vector<std::unique_ptr<ahead_read>> reads_;  // (L) all there are
  size_t holding_ = 0;                              // (L) items reading or ready
  unsigned idle_ = 0;                               // (L) workers waiting on work_cv_
  std::vector<int> closes_;             // (L) descriptors for a worker to close
  bool stop_ = false;                   // (L)
  std::atomic<unsigned> published_{0};  // reads published: the walk watches it
  // The walk's own: the last walk that delivered a folder, and the folder
  // whose tree is read ahead (empty when none is).
  std::string last_path_;
  name_list last_folders_;
  std::string root_;
  std::string joined_;                     // a path being made, its memory kept
  std::unique_ptr<reading> walk_reading_;  // for the folders the walk reads itself
  // The folders the walk takes next, ready and out of the queue (claimed
  // with the lock held for a take), in the order predicted: taken without
  // the lock. Those taken or passed over go back with the next lock held.
  static constexpr size_t claim_most = 8;
  std::vector<item *> claimed_;
  std::vector<item *> returned_;
  // Descriptors to close, for the workers with the next take.
  static constexpr size_t close_batch = 16;
  int pending_[close_batch];
  size_t pending_count_ = 0;
  unsigned asked_ = 0;       // (L) the kinds whose stats the last walk asked for
  unsigned walk_asked_ = 0;  // the walk's own copy of asked_
};

// The workers a process that may use `cpus` CPUs reads folders ahead with:
// none on one CPU, which the walk needs itself.
unsigned ahead_threads(unsigned cpus);
