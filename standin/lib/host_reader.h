// SPDX-License-Identifier: MIT
// A folder's entries read straight from the kernel, and kept compactly.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

// "." or "..".
inline bool host_is_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether no change to a folder made after its stat can leave its change
// time at `changed`, the stat made right after the coarse real-time clock
// (CLOCK_REALTIME_COARSE) read `clock_ns`. Adding, removing or renaming an
// entry, or changing the folder's mode or owner, all set its change time to
// that clock at the moment of the change, cut to the file system's step: on
// the file systems that stamp from this machine's clock, a nanosecond or
// (ext4 with small inodes) a whole second, which a time with no fraction
// may be. So a change after the stat stamps no earlier than `clock_ns`, cut
// the same way, and a change time before that cannot come again.
bool folder_time_settled(const struct timespec &changed, int64_t clock_ns);

// A folder's stat and the coarse real-time clock read right before it: a
// change made to the folder after the stat stamps it with that clock or
// later (see settled() in host_walks.cpp).
struct folder_seen {
  struct stat st;
  struct timespec before;
};
// fstat of `fd` into `seen`; false with errno set.
bool host_fstat_seen(int fd, folder_seen *seen);

// An entry as a folder read gives it: its name (zero-terminated, at most
// 255 bytes as Linux has them), and its type as the kernel tells it (DT_DIR,
// DT_LNK, DT_UNKNOWN, ...).
struct folder_entry {
  const char *name;
  size_t length;
  unsigned char type;
};

// The entries of a folder in the order read, as little memory as their
// names take: each entry is its type, how many bytes it shares with the
// name before it, and the bytes that follow those. The kernel's records
// take about three times as much.
class name_list {
 public:
  static constexpr size_t name_max = 255;

  name_list() = default;
  ~name_list() { clear(); }
  name_list(name_list &&other) noexcept;
  name_list &operator=(name_list &&other) noexcept;
  name_list(const name_list &) = delete;
  name_list &operator=(const name_list &) = delete;

  // Adds an entry (a name longer than name_max is kept cut): false when
  // that would pass `most` bytes in all, or memory runs out; the list is
  // then as it was.
  bool append(const char *name, size_t length, unsigned char type, size_t most);
  size_t entries() const { return entries_; }
  size_t bytes() const { return bytes_; }
  void clear();
  // Empty, but for the memory of its first chunk, which the next entries
  // use.
  void reset();
  void swap(name_list &other) noexcept;

  struct chunk;  // of records, each whole within one

  // Reads the list back from its first entry.
  class cursor {
   public:
    cursor() = default;
    explicit cursor(const name_list &list) : at_(list.first_) {}
    // The next entry, valid until the next call; false after the last.
    bool next(folder_entry *e);

   private:
    const chunk *at_ = nullptr;
    size_t offset_ = 0;
    size_t length_ = 0;
    char name_[name_max + 1];
  };

 private:
  chunk *first_ = nullptr, *last_ = nullptr;
  size_t entries_ = 0, bytes_ = 0;
  size_t last_length_ = 0;  // of the name appended last, kept below
  char last_name_[name_max + 1];
};

// Reads a folder's entries (getdents64) into a buffer of its own: a
// directory stream would cost two more system calls on each open, and walks
// and searches open many folders. It is the one reader of folders in the
// host.
//
// A reader told to keep its reads adds each entry it reads to a name_list,
// up to `max_kept` bytes of it; a folder read to its end with every entry
// kept is then held whole, and can be delivered again from memory.
class folder_reader {
 public:
  static constexpr size_t read_size = 32768;
  // What the names of a million entries of about twenty bytes take (each
  // shares some with the one before).
  static constexpr size_t max_kept = 16u << 20;

  folder_reader() {}  // user-provided: the buffer is not zeroed on each open
  explicit folder_reader(int fd) : fd_(fd) {}
  folder_reader(const folder_reader &) = delete;
  folder_reader &operator=(const folder_reader &) = delete;

  void attach(int fd);
  // Takes over the first entries of the folder `fd`, read elsewhere into
  // `names` (from the folder's first entry on, every one, as a kept read
  // holds them), which gets what the reader kept before: delivered first,
  // then reading goes on from where the descriptor stands, unless `ended`
  // says that was the end.
  void adopt(int fd, name_list &names, bool ended);
  int fd() const { return fd_; }
  // The next entry but "." and "..", valid until the next call; null at the
  // end (errno 0) or when a read failed (errno says why).
  const folder_entry *next();
  // Entries delivered since attach() or replay(): the last one delivered is
  // the entry of that number, less one, in folder order.
  size_t delivered() const { return delivered_; }
  // Whether entries read from now on are kept; those kept stay.
  void keep_reads(bool keep) { keeping_ = keep; }
  // Every entry read since attach() is kept, up to where reading stands.
  bool replayable() const { return complete_; }
  // The folder was read to its end since attach(), and every entry is held.
  bool whole() const { return ended_ && complete_; }
  // Starts over at the first entry of what is kept (replayable() must
  // hold), reading the folder on only past the entries held.
  void replay();
  // A read found the folder's end.
  bool ended() const { return ended_; }
  // What is kept, swapped into `names` (from the folder's first entry up to
  // where the descriptor stands when replayable()); the reader keeps
  // nothing more.
  void give_kept(name_list &names);
  // Bytes of names kept so far.
  size_t kept_bytes() const { return kept_.bytes(); }

 private:
  // Reads more entries into the buffer (and kept_, when keeping); false at
  // the end (errno 0) or when the read failed.
  bool refill();
  const folder_entry *give(const char *name, size_t length, unsigned char type);

  int fd_ = -1;
  size_t at_ = 0, end_ = 0;
  size_t delivered_ = 0;
  name_list kept_;
  name_list::cursor replaying_;
  bool replay_ = false;   // delivering kept entries
  bool keeping_ = false;  // entries read are added to kept_
  bool complete_ = true;  // kept_ holds every entry read so far
  bool ended_ = false;    // a read found the end
  folder_entry entry_;
  alignas(dirent64) char buffer_[read_size];
};
