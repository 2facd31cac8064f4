// A folder's entries read straight from the kernel.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

// "." or "..".
inline bool host_is_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads a folder's entries (getdents64) into a buffer of its own: a
// directory stream would cost two more system calls on each open, and walks
// and searches open many folders. It is the one reader of folders in the
// host.
//
// A reader told to keep its reads puts each read after the first in a chunk
// of its own, up to `max_kept` bytes in all; a folder read to its end within
// that is then held whole, and can be delivered again from memory.
class folder_reader {
 public:
  static constexpr size_t read_size = 32768;
  static constexpr size_t max_kept = 8u << 20;

  folder_reader() {}  // user-provided: the buffer is not zeroed on each open
  explicit folder_reader(int fd) : fd_(fd) {}
  ~folder_reader() { drop_chunks(); }
  folder_reader(const folder_reader &) = delete;
  folder_reader &operator=(const folder_reader &) = delete;

  void attach(int fd);
  int fd() const { return fd_; }
  // The next entry but "." and "..", valid until the next call; null at the
  // end (errno 0) or when a read failed (errno says why).
  const dirent64 *next();
  // Whether reads from now on are kept; the first read always is. Reads
  // already kept stay.
  void keep_reads(bool keep) { keeping_ = keep; }
  // The folder was read to its end since attach(), and every read is held.
  bool whole() const { return ended_ && chunks_ + 1 == reads_; }
  // Starts over at the first entry of a folder held whole, reading nothing.
  void replay();

 private:
  struct chunk {
    chunk *next;
    size_t length;
    alignas(dirent64) char data[read_size];
  };
  // Reads more entries, or moves on to the next kept read when replaying;
  // false at the end (errno 0) or when the read failed.
  bool refill();
  void drop_chunks();

  int fd_ = -1;
  char *at_buffer_ = buffer_;  // the entries being delivered
  size_t at_ = 0, end_ = 0;
  size_t first_length_ = 0;  // of the first read, in buffer_
  unsigned reads_ = 0;       // reads that gave entries
  unsigned chunks_ = 0;      // kept reads after the first
  chunk *first_ = nullptr, *last_ = nullptr;
  chunk *replaying_ = nullptr;  // the kept read to deliver next, when replaying
  bool replay_ = false;
  bool keeping_ = false;
  bool ended_ = false;  // a read found the end
  alignas(dirent64) char buffer_[read_size];
};
