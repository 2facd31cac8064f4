// SPDX-License-Identifier: MIT
#include "host_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

// A chunk of records: TYPE SHARED REST, then REST bytes of name; none spans
// two chunks. Chunks grow from a size that a small folder fills to one
// whose malloc costs nothing beside its records.
struct name_list::chunk {
  chunk *next;
  // Both count bytes of `data` alone: `used` is where the next record goes, and the header is not
  // part of `size`.
  size_t used, size;
  char data[];
};

bool host_fstat_seen(int fd, folder_seen *seen) {
  // Read before the stat: with the clock read after it, a change falling between the two could be
  // stamped earlier than the clock's reading and pass for settled.
  clock_gettime(CLOCK_REALTIME_COARSE, &seen->before);
  return fstat(fd, &seen->st) == 0;
}

bool folder_time_settled(const struct timespec &changed, int64_t clock_ns) {
  constexpr int64_t second = 1000000000;
  // A change at 100.5 s is settled once the clock reads 100.7 s. One at exactly 100 s is not, as
  // its stamp may be cut to whole seconds: it has to wait until the clock reads 101 s.
  if (changed.tv_nsec != 0)
    return int64_t{changed.tv_sec} * second + changed.tv_nsec < clock_ns;
  return int64_t{changed.tv_sec} < clock_ns / second;
}

namespace {
constexpr size_t first_chunk = 512, last_chunk = 64 * 1024;
// At most 258 bytes. Both lengths of a record fit one byte each because no name is longer than
// 255.
constexpr size_t record_most = 3 + name_list::name_max;
}  // namespace

name_list::name_list(name_list &&other) noexcept { *this = std::move(other); }

name_list &name_list::operator=(name_list &&other) noexcept {
  if (this == &other) return *this;
  clear();
  first_ = std::exchange(other.first_, nullptr);
  last_ = std::exchange(other.last_, nullptr);
  entries_ = std::exchange(other.entries_, 0);
  bytes_ = std::exchange(other.bytes_, 0);
  last_length_ = std::exchange(other.last_length_, 0);
  std::memcpy(last_name_, other.last_name_, last_length_);
  return *this;
}

namespace {

// Frees `c` and the chunks after it.
void free_chunks(name_list::chunk *c) {
  while (c) std::free(std::exchange(c, c->next));
}

}  // namespace

void name_list::clear() {
  free_chunks(std::exchange(first_, nullptr));
  last_ = nullptr;
  entries_ = bytes_ = last_length_ = 0;
}

void name_list::reset() {
  if (!first_) return;
  free_chunks(std::exchange(first_->next, nullptr));
  first_->used = 0;
  last_ = first_;
  // With no last name, the next record shares nothing, so a cursor can rebuild the first name
  // without one before it.
  entries_ = bytes_ = last_length_ = 0;
}

void name_list::swap(name_list &other) noexcept {
  std::swap(first_, other.first_);
  std::swap(last_, other.last_);
  std::swap(entries_, other.entries_);
  std::swap(bytes_, other.bytes_);
  char name[name_max + 1];
  std::memcpy(name, last_name_, last_length_);
  std::memcpy(last_name_, other.last_name_, other.last_length_);
  std::memcpy(other.last_name_, name, last_length_);
  // Swapped last, since the copies above need each length still beside its own name.
  std::swap(last_length_, other.last_length_);
}

bool name_list::append(const char *name, size_t length, unsigned char type, size_t most) {
  if (length > name_max) length = name_max;
  size_t shared = 0;
  while (shared < length && shared < last_length_ && name[shared] == last_name_[shared])
    ++shared;
  // After "lib_a", the name "lib_b" shares 4 bytes and leaves 1, a record of 4 bytes. The same
  // name again takes just 3.
  const size_t rest = length - shared, record = 3 + rest;
  if (bytes_ + record > most) return false;
  // A record that does not fit leaves the chunk's tail unused; `used` tells the cursor where to
  // stop.
  if (!last_ || last_->size - last_->used < record) {
    size_t size = last_ ? std::min(2 * last_->size, last_chunk) : first_chunk;
    auto *fresh = static_cast<chunk *>(std::malloc(sizeof(chunk) + size));
    if (!fresh) return false;
    fresh->next = nullptr;
    fresh->used = 0;
    fresh->size = size;
    (last_ ? last_->next : first_) = fresh;
    last_ = fresh;
  }
  char *at = last_->data + last_->used;
  at[0] = static_cast<char>(type);
  at[1] = static_cast<char>(shared);
  at[2] = static_cast<char>(rest);
  std::memcpy(at + 3, name + shared, rest);
  last_->used += record;
  bytes_ += record;
  ++entries_;
  std::memcpy(last_name_ + shared, name + shared, rest);
  last_length_ = length;
  return true;
}

static_assert(record_most <= first_chunk, "a record fits the smallest chunk");

bool name_list::cursor::next(folder_entry *e) {
  // Also passes a chunk that reset() left empty, so an emptied list ends at once.
  while (at_ && offset_ == at_->used) {
    at_ = at_->next;
    offset_ = 0;
  }
  if (!at_) return false;
  const auto *record = reinterpret_cast<const unsigned char *>(at_->data + offset_);
  const size_t shared = record[1], rest = record[2];
  // `name_` still holds the name before, so its first `shared` bytes are already in place. This is
  // why records can be read only in order.
  std::memcpy(name_ + shared, record + 3, rest);
  length_ = shared + rest;
  name_[length_] = '\0';
  offset_ += 3 + rest;
  *e = folder_entry{name_, length_, record[0]};
  return true;
}

void folder_reader::attach(int fd) {
  kept_.reset();
  fd_ = fd;
  at_ = end_ = 0;
  delivered_ = 0;
  // Keeping is switched off here, so keep_reads() has to be called after attach(), not before.
  replay_ = keeping_ = ended_ = false;
  complete_ = true;
}

void folder_reader::adopt(int fd, name_list &names, bool ended) {
  // Goes first: it empties `kept_`, which the swap then hands to `names`, and clears `ended_`,
  // which is set after it.
  attach(fd);
  kept_.swap(names);
  ended_ = ended;
  replay();
}

const folder_entry *folder_reader::give(const char *name, size_t length,
                                        unsigned char type) {
  entry_ = folder_entry{name, length, type};
  ++delivered_;
  return &entry_;
}

const folder_entry *folder_reader::next() {
  if (replay_) {
    folder_entry e;
    if (replaying_.next(&e)) return give(e.name, e.length, e.type);
    // What was kept is delivered: reading goes on where it stopped.
    replay_ = false;
    // Entries left in the buffer are dropped: they were kept when it was filled, so the replay has
    // already delivered them.
    at_ = end_ = 0;
    if (ended_) {
      errno = 0;
      return nullptr;
    }
  }
  for (;;) {
    if (at_ == end_ && !refill()) return nullptr;
    auto *e = reinterpret_cast<const dirent64 *>(buffer_ + at_);
    at_ += e->d_reclen;
    if (!host_is_dot(e->d_name))
      return give(e->d_name, std::strlen(e->d_name), e->d_type);
  }
}

bool folder_reader::refill() {
  errno = 0;
  if (ended_) return false;
  ssize_t got = getdents64(fd_, buffer_, read_size);
  if (got <= 0) {
    int why = errno;
    // Only a read of zero bytes marks the end. After an error `ended_` stays false, so whole()
    // does not hold and the next call reads again.
    ended_ = got == 0;
    // A folder removed while open reads as ended (ENOENT), as readdir has it.
    errno = got == 0 || why == ENOENT ? 0 : why;
    return false;
  }
  at_ = 0;
  end_ = static_cast<size_t>(got);
  // Kept a read at a time, so that what is kept reaches just as far as the
  // descriptor read: a replay goes on from there.
  if (keeping_ && complete_) {
    for (size_t at = 0; at < end_;) {
      auto *e = reinterpret_cast<const dirent64 *>(buffer_ + at);
      at += e->d_reclen;
      if (host_is_dot(e->d_name)) continue;
      if (!kept_.append(e->d_name, std::strlen(e->d_name), e->d_type, max_kept)) {
        // One entry missing makes the list useless for a replay, so all of it goes, and nothing is
        // kept again until attach().
        complete_ = false;
        kept_.reset();
        break;
      }
    }
  } else if (complete_) {
    // A read that was not kept leaves the same gap, even if keeping is switched on later.
    complete_ = false;
    kept_.reset();
  }
  return true;
}

void folder_reader::replay() {
  replay_ = true;
  replaying_ = name_list::cursor(kept_);
  delivered_ = 0;
}

void folder_reader::give_kept(name_list &names) {
  // With both false, refill() leaves `kept_` alone, so what came from `names` stays there
  // untouched until attach().
  complete_ = keeping_ = false;
  kept_.swap(names);
}
