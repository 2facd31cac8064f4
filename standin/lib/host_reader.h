// A folder's entries read straight from the kernel.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

// Reads a folder's entries (getdents64) into a buffer of its own: a
// directory stream would cost two more system calls on each open, and walks
// open many folders. A folder whose entries all came in the first read is
// then held whole in the buffer, and can be delivered again from there.
class folder_reader {
 public:
  folder_reader() {}  // user-provided: the buffer is not zeroed on each open
  explicit folder_reader(int fd) : fd_(fd) {}
  void attach(int fd) {
    fd_ = fd;
    at_ = end_ = 0;
    reads_ = 0;
    ended_ = false;
  }
  folder_reader(const folder_reader &) = delete;
  folder_reader &operator=(const folder_reader &) = delete;
  int fd() const { return fd_; }
  // The next entry, "." and ".." included, valid until the next call; null
  // at the end (errno 0) or when a read failed (errno says why).
  const dirent64 *next();
  // The folder was read to its end in one read since attach(): the buffer
  // holds every entry.
  bool whole() const { return ended_ && reads_ == 1; }
  // Starts over at the first entry of a folder read whole, reading nothing.
  void replay() { at_ = 0; }

 private:
  int fd_ = -1;
  size_t at_ = 0, end_ = 0;
  unsigned reads_ = 0;  // reads that gave entries
  bool ended_ = false;  // a read found the end
  alignas(dirent64) char buffer_[32768];
};
