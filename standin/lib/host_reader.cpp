#include "host_reader.h"

#include <cerrno>

const dirent64 *folder_reader::next() {
  if (at_ == end_) {
    if (ended_) {
      errno = 0;
      return nullptr;
    }
    ssize_t got = getdents64(fd_, buffer_, sizeof buffer_);
    if (got <= 0) {
      ended_ = got == 0;
      // A folder removed while open reads as ended (ENOENT), as readdir has it.
      if (got == 0 || errno == ENOENT) errno = 0;
      // The entries of the last read stay: a folder read whole keeps them.
      return nullptr;
    }
    ++reads_;
    at_ = 0;
    end_ = static_cast<size_t>(got);
  }
  auto *e = reinterpret_cast<const dirent64 *>(buffer_ + at_);
  at_ += e->d_reclen;
  return e;
}
