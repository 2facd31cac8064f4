#include "host_reader.h"

#include <cerrno>
#include <cstdlib>

void folder_reader::attach(int fd) {
  drop_chunks();
  fd_ = fd;
  at_buffer_ = buffer_;
  at_ = end_ = first_length_ = 0;
  reads_ = 0;
  replay_ = keeping_ = ended_ = false;
}

const dirent64 *folder_reader::next() {
  for (;;) {
    if (at_ == end_ && !refill()) return nullptr;
    auto *e = reinterpret_cast<const dirent64 *>(at_buffer_ + at_);
    at_ += e->d_reclen;
    if (!host_is_dot(e->d_name)) return e;
  }
}

bool folder_reader::refill() {
  errno = 0;
  if (replay_) {
    if (!replaying_) return false;
    at_buffer_ = replaying_->data;
    at_ = 0;
    end_ = replaying_->length;
    replaying_ = replaying_->next;
    return true;
  }
  if (ended_) return false;
  // Without a chunk (none allowed, or no memory for one) the read is not
  // kept, and the folder is then not held whole.
  chunk *fresh = nullptr;
  if (keeping_ && reads_ > 0 && (chunks_ + 2) * read_size <= max_kept)
    fresh = static_cast<chunk *>(std::malloc(sizeof(chunk)));
  char *into = fresh ? fresh->data : at_buffer_;
  ssize_t got = getdents64(fd_, into, read_size);
  if (got <= 0) {
    int why = errno;
    std::free(fresh);
    ended_ = got == 0;
    // A folder removed while open reads as ended (ENOENT), as readdir has it.
    errno = got == 0 || why == ENOENT ? 0 : why;
    return false;
  }
  if (reads_++ == 0) first_length_ = static_cast<size_t>(got);
  if (fresh) {
    fresh->next = nullptr;
    fresh->length = static_cast<size_t>(got);
    (last_ ? last_->next : first_) = fresh;
    last_ = fresh;
    ++chunks_;
  }
  at_buffer_ = into;
  at_ = 0;
  end_ = static_cast<size_t>(got);
  return true;
}

void folder_reader::replay() {
  replay_ = true;
  at_buffer_ = buffer_;
  at_ = 0;
  end_ = first_length_;
  replaying_ = first_;
}

void folder_reader::drop_chunks() {
  while (first_) {
    chunk *next = first_->next;
    std::free(first_);
    first_ = next;
  }
  last_ = replaying_ = nullptr;
  chunks_ = 0;
}
