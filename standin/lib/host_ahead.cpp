// SPDX-License-Identifier: MIT
// Folders read ahead of a recursive walk; see host_ahead.h.
#include "host_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "host_probe.h"

namespace {

// How long the walk watches for a folder a worker is reading before it
// reads it itself: the read of a small folder, a few times over.
constexpr auto read_patience = std::chrono::microseconds(40);

size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

// `path` is a folder right inside `parent` (both canonical texts): its name
// there.
bool child_of(std::string_view path, const std::string &parent, std::string_view *name) {
  if (parent.empty() || path.size() <= parent.size() + 1 ||
      path.compare(0, parent.size(), parent) != 0)
    return false;
  size_t from = parent.size();
  if (parent != "/") {
    if (path[from] != '/') return false;
    ++from;
  }
  std::string_view rest = path.substr(from);
  if (rest.find('/') != std::string_view::npos) return false;
  *name = rest;
  return true;
}

// `path` is `root` or lies below it.
bool within(std::string_view path, const std::string &root) {
  return !root.empty() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || root == "/" || path[root.size()] == '/');
}

// `parent` + "/" + `name` into `path`, whose memory is used again.
void join(std::string &path, std::string_view parent, const char *name) {
  path.assign(parent);
  if (path.back() != '/') path += '/';
  path += name;
}

}  // namespace

unsigned ahead_threads(unsigned cpus) { return cpus <= 1 ? 0 : std::min(cpus - 1, 4u); }

void ahead_read::reset() {
  fd = -1;
  names.reset();
  ended = false;
  stats.clear();
  stats_at = 0;
}

folder_ahead::folder_ahead(limits how) : how_(how) {}

folder_ahead::~folder_ahead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    work_cv_.notify_all();
  }
  for (std::thread &t : threads_) t.join();
  drop();
  while (free_items_) delete std::exchange(free_items_, free_items_->next);
}

size_t folder_ahead::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holding_ + claimed_.size();
}

size_t folder_ahead::queued() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

size_t folder_ahead::closing() const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t passed_over = 0;
  for (const item *x : returned_) passed_over += x->read->fd >= 0;
  return closes_.size() + pending_count_ + passed_over;
}

// lock_ is held only for a few steps at a time.
std::unique_lock<std::mutex> folder_ahead::take_lock() {
  return prefetch_take_lock(lock_);
}

// Starts the workers, with all the memory the queue's bookkeeping takes:
// false, starting none, when there is not that much.
void folder_ahead::start() {
  if (!threads_.empty()) return;
  try {
    if (!walk_reading_) walk_reading_.reset(new reading);
    claimed_.reserve(claim_most);
    returned_.reserve(claim_most);
    std::lock_guard<std::mutex> hold(lock_);
    if (table_.empty()) {
      closes_.reserve(how_.held + 64);
      free_reads_.reserve(how_.held + how_.threads + 1);
      reads_.reserve(how_.held + how_.threads + 1);
      table_.assign(power_of_two_from(2 * how_.queued + 1), nullptr);
    }
  } catch (const std::exception &) {
    return;
  }
  try {
    threads_.reserve(how_.threads);
    while (threads_.size() < how_.threads)
      threads_.emplace_back(&folder_ahead::work, this);
  } catch (const std::exception &) {
    // Fewer workers (no memory, or no thread to be had): those there read.
  }
}

// ---- the queue's memory (L) -----------------------------------------------

folder_ahead::item *folder_ahead::new_item() {
  if (!free_items_) return new item;
  item *x = std::exchange(free_items_, free_items_->next);
  x->now = state::queued;
  x->abandoned = x->expanded = x->passed = false;
  x->prev = x->next = nullptr;
  return x;
}

void folder_ahead::free_item(item *x) {
  if (x->read) free_read(std::exchange(x->read, nullptr));
  x->next = free_items_;
  free_items_ = x;
}

// A read to fill; null when there is none and no memory for one. Room in
// the vectors is reserved for as many as are ever out at once.
ahead_read *folder_ahead::new_read() {
  if (!free_reads_.empty()) {
    ahead_read *r = free_reads_.back();
    free_reads_.pop_back();
    return r;
  }
  if (reads_.size() == reads_.capacity()) return nullptr;
  try {
    reads_.push_back(std::make_unique<ahead_read>());
  } catch (const std::exception &) {
    return nullptr;
  }
  return reads_.back().get();
}

void folder_ahead::free_read(ahead_read *r) {
  r->reset();
  free_reads_.push_back(r);  // room reserved: every read came from reads_
}

// ---- the queue (L) --------------------------------------------------------

// The table holds each queued item at the first free slot from its hash on;
// removing one moves up those after it that may then be found earlier.
folder_ahead::item *folder_ahead::find(std::string_view path, size_t hash) const {
  if (table_.empty()) return nullptr;
  return table_[probe_slot(table_, hash, no_item, [&](const item *y) {
    return y->hash == hash && y->path == path;
  })];
}

void folder_ahead::add(item *x) { table_[probe_free(table_, x->hash, no_item)] = x; }

void folder_ahead::remove(item *x) {
  const size_t at =
      probe_slot(table_, x->hash, no_item, [x](const item *y) { return y == x; });
  probe_remove(table_, at, no_item, [](const item *y) { return y->hash; });
}

void folder_ahead::unlink(item *x) {
  if (x == scan_) scan_ = x->next;
  (x->prev ? x->prev->next : head_) = x->next;
  (x->next ? x->next->prev : tail_) = x->prev;
  x->prev = x->next = nullptr;
  remove(x);
  --count_;
  if (x->now != state::queued) --holding_;
}

// `fd` for a worker to close, or closed now when there is no room for it.
void folder_ahead::closing(int fd) {
  if (closes_.size() < closes_.capacity())
    closes_.push_back(fd);
  else
    close(fd);
}

// Lets `x` go: its descriptor to be closed, or, while it is being read, its
// reader to drop it.
void folder_ahead::drop_item(item *x) {
  const bool reading = x->now == state::reading;
  unlink(x);
  if (reading) {
    x->abandoned = true;
    return;
  }
  if (x->read && x->read->fd >= 0) closing(x->read->fd);
  free_item(x);
}

void folder_ahead::drop_all() {
  while (head_) drop_item(head_);
}

// A new queued folder right after `at` (at the front for null), its path
// swapped in from `path`; null when it is queued already, or no memory, or
// the queue is full up to `at`. A full queue lets the folder furthest on go
// for it, as trim() would: so the table, which holds twice the bound, never
// fills (a search for a path would then never end).
folder_ahead::item *folder_ahead::insert_after(item *at, std::string &path, size_t hash) {
  if (find(path, hash)) return nullptr;
  if (count_ >= how_.queued) {
    if (!tail_ || tail_ == at) return nullptr;
    drop_item(tail_);
  }
  item *x;
  try {
    x = new_item();
  } catch (const std::exception &) {
    return nullptr;
  }
  x->path.swap(path);
  x->hash = hash;
  x->prev = at;
  x->next = at ? at->next : head_;
  (x->next ? x->next->prev : tail_) = x;
  (at ? at->next : head_) = x;
  if (!at || at->passed) {
    // Queued among the passed ones: those after it are no longer passed.
    for (item *y = x->next; y && y->passed; y = y->next) y->passed = false;
    scan_ = x;
  }
  add(x);
  ++count_;
  return x;
}

// The queue kept to its bound: the folders furthest on go first.
void folder_ahead::trim() {
  while (count_ > how_.queued && tail_) drop_item(tail_);
}

// The folder a worker reads next: the first queued. When `held` are held in
// all, the one furthest on (ready for a script that would reach it last) is
// let go for it; none is when all come before it. The search starts where
// the one before ended (scan_): the queue is passed once, not from its head
// for every folder, under the lock the walk waits for.
folder_ahead::item *folder_ahead::next_to_read() {
  item *q = scan_;
  for (; q && q->now != state::queued; q = q->next) q->passed = true;
  scan_ = q;
  if (!q) return nullptr;
  if (holding_ >= how_.held) {
    item *far = tail_;
    while (far != q && far->now != state::ready) far = far->prev;
    if (far == q) return nullptr;
    closing(far->read->fd);
    free_read(std::exchange(far->read, nullptr));
    far->now = state::queued;
    --holding_;
  }
  if (!(q->read = new_read())) return nullptr;
  q->now = state::reading;
  ++holding_;
  return q;
}

// ---- the workers ----------------------------------------------------------

void folder_ahead::work() {
  std::unique_ptr<reading> mine;
  std::vector<int> closing_now;
  try {
    mine.reset(new reading);
    closing_now.reserve(how_.held + 64);
  } catch (const std::exception &) {
    return;  // no memory for this worker: the others read
  }
  std::unique_lock<std::mutex> hold = take_lock();
  while (!stop_) {
    if (!closes_.empty()) {
      // All at once, unlocked: the room stays for close_later().
      const size_t n = std::min(closes_.size(), closing_now.capacity());
      closing_now.assign(closes_.end() - static_cast<ptrdiff_t>(n), closes_.end());
      closes_.resize(closes_.size() - n);
      hold.unlock();
      for (int fd : closing_now) close(fd);
      hold = take_lock();
      continue;
    }
    item *x = next_to_read();
    if (!x) {
      ++idle_;
      work_cv_.wait(hold);
      --idle_;
      continue;
    }
    // More to read: another worker reads it meanwhile, who may wake the next.
    // Woken with the lock let go, as everywhere here: a wake-up is a system
    // call, and the walk would wait behind it for the lock.
    const bool more =
        idle_ > 0 && holding_ < how_.held && x->next && x->next->now == state::queued;
    const unsigned asked = asked_;
    hold.unlock();
    if (more) work_cv_.notify_one();
    const bool made = read(x, asked, *mine);
    hold = take_lock();
    publish(x, made, *mine);
  }
}

// Reads the folder of `x` (being read: the worker's alone, with its read,
// but for its path, which stays) into x->read; false when it cannot be read
// (the script's own open then tells why). `r` gets the paths of its
// sub-folders, unless it was queued for them before.
bool folder_ahead::read(item *x, unsigned asked, reading &r) {
  ahead_read &out = *x->read;
  r.found = 0;
  const int fd = how_.open(x->path.c_str());
  if (fd < 0) return false;
  try {
    if (!host_fstat_seen(fd, &out.seen)) throw std::exception();
    r.reader.attach(fd);
    r.reader.keep_reads(true);
    // Reads a whole read at a time: what is kept reaches as far as the
    // descriptor read, and the taker reads on from there.
    while (r.reader.kept_bytes() < how_.names_most && r.reader.next()) {
    }
    if (!r.reader.replayable() ||
        (!r.reader.ended() && r.reader.kept_bytes() < how_.names_most))
      throw std::exception();  // a read failed, or no memory to keep it
    out.ended = r.reader.ended();
    r.reader.give_kept(out.names);
    if (asked) out.stats.reserve(std::min(out.names.entries(), how_.stats_most));
    name_list::cursor at(out.names);
    folder_entry e;
    for (size_t i = 0; at.next(&e); ++i) {
      if (e.type == DT_DIR && !x->expanded) {
        if (r.found == r.children.size()) {
          r.children.emplace_back();
          r.hashes.emplace_back();
        }
        join(r.children[r.found], x->path, e.name);
        r.hashes[r.found] = hash_of(r.children[r.found]);
        ++r.found;
      }
      // Stats of the kinds the walk before asked for, each entry in its
      // place (the walk makes those of others itself, not in a window), and
      // of every link and entry of no known kind, whose type code its stat
      // tells.
      if (i >= how_.stats_most) continue;
      const bool wanted =
          (asked & (e.type == DT_DIR ? stats_of_folders : stats_of_others)) ||
          e.type == DT_LNK || e.type == DT_UNKNOWN;
      if (!wanted && !asked) continue;
      if (out.stats.empty()) out.stats_at = prefetch_coarse_now();
      out.stats.resize(i, ahead_stat{prefetch_stat{}, false});
      out.stats.push_back({wanted ? how_.stat(fd, e.name) : prefetch_stat{}, wanted});
    }
    out.fd = fd;
    return true;
  } catch (const std::exception &) {
    // Not read (no memory, or the read failed): the script's open reads it.
    close(fd);
    r.found = 0;
    return false;
  }
}

// (L) The read of `x` is done: held for the taker, its sub-folders queued
// right after it (depth first), or let go when that is what became of it.
void folder_ahead::publish(item *x, bool made, reading &r) {
  published_.fetch_add(1, std::memory_order_release);
  if (x->abandoned || !made) {
    if (!x->abandoned) unlink(x);
    if (made) closing(x->read->fd);
    free_item(x);
    return;
  }
  x->now = state::ready;
  if (r.found > 0) x->expanded = true;
  item *at = x;
  for (size_t i = 0; i < r.found; ++i)
    if (item *fresh = insert_after(at, r.children[i], r.hashes[i])) at = fresh;
  trim();
}

// ---- the walk's side ------------------------------------------------------

void folder_ahead::walked(const std::string &path, name_list &folders, unsigned asked) {
  if (!enabled()) return;
  // Under the lock only when it changes: the workers take that lock for
  // every folder, and the walk would sleep for it at each close.
  if (asked != walk_asked_) {
    std::lock_guard<std::mutex> hold(lock_);
    asked_ = walk_asked_ = asked;
  }
  if (folders.entries() == 0) return;
  try {
    last_path_ = path;
    last_folders_.swap(folders);
  } catch (const std::exception &) {
    last_path_.clear();
    last_folders_.reset();
  }
}

// (L, taken by the caller) Waits for the worker reading `x`: meanwhile the
// walk reads the folders queued next itself (on few CPUs it is as good a
// worker as any, and it would only wait), then watches a moment. Whether
// `x` is ready then.
bool folder_ahead::wait_read(std::unique_lock<std::mutex> &hold, item *x) {
  const auto until = std::chrono::steady_clock::now() + read_patience;
  while (x->now == state::reading) {
    item *next = walk_reading_ ? next_to_read() : nullptr;
    if (next) {
      const unsigned asked = asked_;
      hold.unlock();
      const bool made = read(next, asked, *walk_reading_);
      hold = take_lock();
      publish(next, made, *walk_reading_);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const unsigned seen = published_.load(std::memory_order_relaxed);
    hold.unlock();
    const bool moved = prefetch_watch(published_, seen, left);
    hold = take_lock();
    if (!moved) break;
  }
  return x->now == state::ready;
}

// (L) The ready folders at the queue's head, which a walk that took the one
// before them takes next, out of the queue for the walk alone.
void folder_ahead::claim() {
  while (claimed_.size() < claimed_.capacity() && head_ && head_->now == state::ready) {
    item *x = head_;
    unlink(x);
    claimed_.push_back(x);
  }
}

// What was read of `x`, swapped into `out`: its descriptor is the taker's.
void folder_ahead::give_read(item *x, ahead_read *out) {
  std::swap(*out, *x->read);
  x->read->fd = -1;
}

// The walk's own: the first `n` claimed folders, taken or passed over, to go
// back with the next lock held.
void folder_ahead::pass_over(size_t n) {
  const auto end = claimed_.begin() + static_cast<ptrdiff_t>(n);
  returned_.insert(returned_.end(), claimed_.begin(), end);
  claimed_.erase(claimed_.begin(), end);
}

// The walk's own: `path` among the claimed folders, those before it passed
// over, as take() does; false, with all left as it was, when it is not.
bool folder_ahead::take_claimed(std::string_view path, ahead_read *out) {
  size_t at = 0;
  while (at < claimed_.size() && claimed_[at]->path != path) ++at;
  if (at == claimed_.size()) return false;
  give_read(claimed_[at], out);
  pass_over(at + 1);
  return true;
}

// (L) Lets go of the claimed folders: the walk passed over them.
void folder_ahead::unclaim() {
  pass_over(claimed_.size());
  hand_over();
}

bool folder_ahead::take(std::string_view path, ahead_read *out) {
  if (!enabled()) return false;
  // The run the last take claimed holds most: a walk takes the folders in
  // the order they were read.
  if (!claimed_.empty() && take_claimed(path, out)) return true;
  std::unique_lock<std::mutex> hold = take_lock();
  hand_over();
  if (item *x = find(path, hash_of(path))) {
    // The folders before it were passed over: the walk does not come back.
    unclaim();
    while (head_ != x) drop_item(head_);
    const bool got =
        (x->now != state::reading || wait_read(hold, x)) && x->now == state::ready;
    if (got) give_read(x, out);
    drop_item(x);
    if (got) claim();
    // Workers are woken to read on once half of what they read is taken:
    // one wake-up for many folders, each a system call of the walk's.
    const bool wake = idle_ > 0 && holding_ <= how_.held / 2;
    hold.unlock();
    if (wake) work_cv_.notify_one();
    return got;
  }
  std::string_view name;
  if (child_of(path, last_path_, &name)) {
    // Into the folder walked last: the folders it delivered after this
    // one come next, before any queued.
    hold.unlock();
    start();
    hold = take_lock();
    if (!table_.empty()) {
      name_list::cursor at(last_folders_);
      folder_entry e;
      while (at.next(&e) && name != std::string_view(e.name, e.length)) {
      }
      item *after = nullptr;
      while (at.next(&e)) {
        join(joined_, last_path_, e.name);
        if (item *fresh = insert_after(after, joined_, hash_of(joined_))) after = fresh;
      }
      trim();
      if (!within(path, root_)) root_ = last_path_;
      hold.unlock();
      work_cv_.notify_one();
    }
    last_path_.clear();
    last_folders_.reset();
    return false;
  }
  if (!within(path, root_)) {
    // Out of the tree read ahead: the walk of it is over.
    unclaim();
    drop_all();
    root_.clear();
    const bool wake = idle_ > 0;  // for the descriptors to close
    hold.unlock();
    if (wake) work_cv_.notify_one();
  }
  return false;
}

void folder_ahead::close_later(int fd) {
  if (threads_.empty()) {
    close(fd);
    return;
  }
  // Handed over with the next take, which holds the lock anyway, or in a
  // batch.
  pending_[pending_count_++] = fd;
  if (pending_count_ < close_batch) return;
  std::unique_lock<std::mutex> hold = take_lock();
  hand_over();
  const bool wake = idle_ > 0;
  hold.unlock();
  if (wake) work_cv_.notify_one();
}

// (L) The descriptors the walk gave to close, to the workers (or closed now
// when they have no room).
void folder_ahead::hand_over() {
  for (size_t i = 0; i < pending_count_; ++i) closing(pending_[i]);
  pending_count_ = 0;
  for (item *x : returned_) {
    if (x->read->fd >= 0) closing(x->read->fd);
    free_item(x);
  }
  returned_.clear();
}

void folder_ahead::drop() {
  std::vector<int> now;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < pending_count_; ++i) close(pending_[i]);
    pending_count_ = 0;
    unclaim();
    drop_all();
    root_.clear();
    now.swap(closes_);
    try {
      closes_.reserve(now.capacity());
    } catch (const std::exception &) {
      // close_later() then closes at once.
    }
  }
  for (int fd : now) close(fd);
  last_path_.clear();
  last_folders_.reset();
}
