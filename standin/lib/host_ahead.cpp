// Folders read ahead of a recursive walk; see host_ahead.h.
#include "host_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

namespace {

// Descriptors handed over that wake a worker to close them.
constexpr size_t close_batch = 16;

// How long the walk watches for a folder a worker is reading before it
// reads it itself: the read of a small folder, a few times over.
constexpr auto read_patience = std::chrono::microseconds(40);

// `path` is a folder right inside `parent` (both canonical texts): its name
// there.
bool child_of(const std::string &path, const std::string &parent,
              std::string_view *name) {
  if (parent.empty() || path.size() <= parent.size() + 1 ||
      path.compare(0, parent.size(), parent) != 0)
    return false;
  size_t from = parent.size();
  if (parent != "/") {
    if (path[from] != '/') return false;
    ++from;
  }
  std::string_view rest(path.data() + from, path.size() - from);
  if (rest.find('/') != std::string_view::npos) return false;
  *name = rest;
  return true;
}

// `path` is `root` or lies below it.
bool within(const std::string &path, const std::string &root) {
  return !root.empty() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || root == "/" || path[root.size()] == '/');
}

std::string joined(const std::string &parent, const char *name) {
  std::string path = parent;
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

unsigned ahead_threads(unsigned cpus) { return cpus <= 1 ? 0 : std::min(cpus - 1, 4u); }

folder_ahead::folder_ahead(limits how) : how_(how) {}

folder_ahead::~folder_ahead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    work_cv_.notify_all();
  }
  for (std::thread &t : threads_) t.join();
  drop();
}

size_t folder_ahead::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holding_;
}

size_t folder_ahead::queued() const {
  std::lock_guard<std::mutex> hold(lock_);
  return by_path_.size();
}

size_t folder_ahead::closing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closes_.size();
}

// lock_ is held only for a few steps at a time.
std::unique_lock<std::mutex> folder_ahead::take_lock() {
  return prefetch_take_lock(lock_);
}

void folder_ahead::start() {
  if (!threads_.empty()) return;
  try {
    closes_.reserve(how_.held + 64);
    threads_.reserve(how_.threads);
    while (threads_.size() < how_.threads)
      threads_.emplace_back(&folder_ahead::work, this);
  } catch (const std::exception &) {
    // Fewer workers (no memory, or no thread to be had): those there read.
  }
}

// ---- the queue (L) --------------------------------------------------------

void folder_ahead::unlink(item *x) {
  (x->prev ? x->prev->next : head_) = x->next;
  (x->next ? x->next->prev : tail_) = x->prev;
  x->prev = x->next = nullptr;
  by_path_.erase(x->path);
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
  if (x->read) closing(x->read->fd);
  delete x;
}

void folder_ahead::drop_all() {
  while (head_) drop_item(head_);
}

// A new queued folder right after `at` (at the front for null); null when
// it is queued already.
folder_ahead::item *folder_ahead::insert_after(item *at, std::string path) {
  if (by_path_.count(path)) return nullptr;
  auto fresh = std::make_unique<item>();
  fresh->path = std::move(path);
  by_path_.emplace(fresh->path, fresh.get());
  item *x = fresh.release();
  x->prev = at;
  x->next = at ? at->next : head_;
  (x->next ? x->next->prev : tail_) = x;
  (at ? at->next : head_) = x;
  return x;
}

// The queue kept to its bound: the folders furthest on go first.
void folder_ahead::trim() {
  while (by_path_.size() > how_.queued && tail_) drop_item(tail_);
}

// The folder a worker reads next: the first queued, when fewer than `held`
// come before it. When as many are held in all, the one furthest on (ready
// for a script that would reach it last) is let go for it.
folder_ahead::item *folder_ahead::next_to_read() {
  size_t before = 0;
  item *q = head_;
  for (; q && q->now != state::queued; q = q->next) ++before;
  if (!q || before >= how_.held) return nullptr;
  if (holding_ >= how_.held) {
    item *far = tail_;
    while (far != q && far->now != state::ready) far = far->prev;
    if (far == q) return nullptr;
    closing(far->read->fd);
    far->read.reset();
    far->now = state::queued;
    --holding_;
  }
  q->now = state::reading;
  ++holding_;
  return q;
}

// ---- the workers ----------------------------------------------------------

void folder_ahead::work() {
  std::unique_ptr<folder_reader> reader;
  std::vector<std::string> children;
  try {
    reader.reset(new folder_reader);
  } catch (const std::exception &) {
    return;  // no memory for this worker: the others read
  }
  std::vector<int> closing;
  try {
    closing.reserve(how_.held + 64);
  } catch (const std::exception &) {
    return;
  }
  std::unique_lock<std::mutex> hold = take_lock();
  while (!stop_) {
    if (!closes_.empty()) {
      // All at once, unlocked: the room stays for close_later().
      const size_t n = std::min(closes_.size(), closing.capacity());
      closing.assign(closes_.end() - static_cast<ptrdiff_t>(n), closes_.end());
      closes_.resize(closes_.size() - n);
      hold.unlock();
      for (int fd : closing) close(fd);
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
    if (idle_ > 0 && holding_ < how_.held && x->next && x->next->now == state::queued)
      work_cv_.notify_one();
    const unsigned asked = asked_;
    hold.unlock();
    children.clear();
    read(x, asked, *reader, &children);
    hold = take_lock();
    publish(x, children);
  }
}

// Reads the folder of `x` (being read: the worker's alone but for its
// path, which stays) into x->read, left null when it cannot be read: the
// script's own open then tells why. `children` gets its sub-folders.
void folder_ahead::read(item *x, unsigned asked, folder_reader &reader,
                        std::vector<std::string> *children) {
  const int fd = how_.open(x->path.c_str());
  if (fd < 0) return;
  try {
    auto r = std::make_unique<ahead_read>();
    r->fd = fd;
    clock_gettime(CLOCK_REALTIME_COARSE, &r->before);
    if (fstat(fd, &r->st) != 0) throw std::exception();
    reader.attach(fd);
    reader.keep_reads(true);
    // Reads a whole read at a time: what is kept reaches as far as the
    // descriptor read, and the taker reads on from there.
    while (reader.kept_bytes() < how_.names_most && reader.next()) {
    }
    if (!reader.replayable() ||
        (!reader.ended() && reader.kept_bytes() < how_.names_most))
      throw std::exception();  // a read failed, or no memory to keep it
    r->ended = reader.ended();
    r->names = reader.release_kept();
    name_list::cursor at(r->names);
    if (asked) {
      r->stats.reserve(std::min(r->names.entries(), how_.stats_most));
      r->stats_at = prefetch_coarse_now();
    }
    folder_entry e;
    for (size_t i = 0; at.next(&e); ++i) {
      if (e.type == DT_DIR) children->push_back(joined(x->path, e.name));
      if (!asked || i >= how_.stats_most) continue;
      const bool wanted = asked & (e.type == DT_DIR ? stats_of_folders : stats_of_others);
      r->stats.push_back({wanted ? how_.stat(fd, e.name) : prefetch_stat{}, wanted});
    }
    x->read = std::move(r);
  } catch (const std::exception &) {
    // Not read (no memory, or the read failed): the script's open reads it.
    x->read.reset();
    close(fd);
    children->clear();
  }
}

// (L) The read of `x` is done: held for the taker, its sub-folders queued
// right after it (depth first), or let go when that is what became of it.
void folder_ahead::publish(item *x, std::vector<std::string> &children) {
  published_.fetch_add(1, std::memory_order_release);
  if (x->abandoned || !x->read) {
    if (!x->abandoned) unlink(x);
    if (x->read) closing(x->read->fd);
    delete x;
    return;
  }
  x->now = state::ready;
  try {
    item *at = x;
    for (std::string &path : children)
      if (item *fresh = insert_after(at, std::move(path))) at = fresh;
  } catch (const std::exception &) {
    // Fewer folders named ahead: those not named are read when taken.
  }
  trim();
}

// ---- the walk's side ------------------------------------------------------

void folder_ahead::walked(const std::string &path, name_list &&folders, unsigned asked) {
  if (!enabled()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    asked_ = asked;
  }
  if (folders.entries() == 0) return;
  try {
    last_path_ = path;
    last_folders_ = std::move(folders);
  } catch (const std::exception &) {
    last_path_.clear();
    last_folders_.clear();
  }
}

// (L, taken by the caller) Watches a moment for the worker reading `x`;
// whether it is ready then.
bool folder_ahead::wait_read(std::unique_lock<std::mutex> &hold, item *x) {
  const auto until = std::chrono::steady_clock::now() + read_patience;
  while (x->now == state::reading) {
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

bool folder_ahead::take(const std::string &path, ahead_read *out) {
  if (!enabled()) return false;
  std::unique_lock<std::mutex> hold = take_lock();
  auto found = by_path_.find(path);
  if (found != by_path_.end()) {
    item *x = found->second;
    // The folders before it were passed over: the walk does not come back.
    while (head_ != x) drop_item(head_);
    const bool got =
        (x->now != state::reading || wait_read(hold, x)) && x->now == state::ready;
    if (got) {
      *out = std::move(*x->read);
      x->read.reset();
    }
    drop_item(x);
    // Workers are woken to read on once half of what they read is taken:
    // one wake-up for many folders, each a system call of the walk's.
    if (idle_ > 0 && holding_ <= how_.held / 2) work_cv_.notify_one();
    return got;
  }
  std::string_view name;
  if (child_of(path, last_path_, &name)) {
    // Into the folder walked last: the folders it delivered after this
    // one come next, before any queued.
    try {
      name_list::cursor at(last_folders_);
      folder_entry e;
      while (at.next(&e) && name != std::string_view(e.name, e.length)) {
      }
      item *after = nullptr;
      while (at.next(&e))
        if (item *fresh = insert_after(after, joined(last_path_, e.name))) after = fresh;
      if (!within(path, root_)) root_ = last_path_;
    } catch (const std::exception &) {
      // Fewer folders named ahead.
    }
    trim();
    last_path_.clear();
    last_folders_.clear();
    hold.unlock();
    start();
    work_cv_.notify_one();
    return false;
  }
  if (!within(path, root_)) {
    // Out of the tree read ahead: the walk of it is over.
    drop_all();
    root_.clear();
    if (idle_ > 0) work_cv_.notify_one();  // for the descriptors to close
  }
  return false;
}

void folder_ahead::close_later(int fd) {
  if (threads_.empty()) {
    close(fd);
    return;
  }
  std::unique_lock<std::mutex> hold = take_lock();
  if (closes_.size() >= closes_.capacity()) {
    hold.unlock();
    close(fd);
    return;
  }
  closes_.push_back(fd);
  // Closed by the workers as they wake for reads, or in a batch.
  if (idle_ > 0 && closes_.size() % close_batch == 0) work_cv_.notify_one();
}

void folder_ahead::drop() {
  std::vector<int> now;
  {
    std::lock_guard<std::mutex> hold(lock_);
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
  last_folders_.clear();
}
