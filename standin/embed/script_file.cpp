// SPDX-License-Identifier: MIT
#include "embed_internal.h"
#include "vornembed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

bool readable_kind(const struct stat &st) {
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Why `st` is not read, for one that is not readable_kind.
std::string refusal(const struct stat &st) {
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file or a pipe";
}

bool read_all(int fd, const struct stat &st, std::string &text, std::string &error) {
  // Straight into the string: a big stack buffer would fail with a small
  // stack (ulimit -s).
  const size_t chunk = 64 << 10;
  size_t used = text.size();
  bool regular = S_ISREG(st.st_mode);
  for (;;) {
    if (text.size() - used < chunk) text.resize(used + chunk);
    char *into = text.data() + used;
    size_t room = text.size() - used;
    ssize_t n = regular ? read(fd, into, room) : read_stream(fd, into, room);
    if (n > 0) {
      used += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR || !regular) {
      error = std::strerror(errno);
      return false;
    }
  }
  text.resize(used);
  return true;
}

// Reads `fd`, whose stat is `st`.
bool read_known(int fd, const struct stat &st, std::string &text, std::string &error) {
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size) + 1);
  return read_all(fd, st, text, error);
}

// Whether a stat that gave `result` found `st` of a kind that ends; else
// false with the reason in `error`.
bool stat_readable(int result, const struct stat &st, std::string &error) {
  if (result != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!readable_kind(st)) {
    error = refusal(st);
    return false;
  }
  return true;
}

// Reads `fd` when it is of a kind that ends.
bool read_checked(int fd, std::string &text, std::string &error) {
  struct stat st;
  return stat_readable(fstat(fd, &st), st, error) && read_known(fd, st, text, error);
}

}  // namespace

bool stdin_is_script() {
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 && readable_kind(st);
}

bool read_standard_input(std::string &text, std::string &error) {
  text.clear();
  return read_checked(STDIN_FILENO, text, error);
}

int open_readable(const std::string &path, struct stat &st, std::string &error) {
  // Looked at before it is opened: opening a device may already do
  // something (a tape rewinds, a line is dialled). Checked again on what
  // was opened, in case the name changed meanwhile.
  if (!stat_readable(stat(path.c_str(), &st), st, error)) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (!stat_readable(fstat(fd, &st), st, error)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool read_script(const std::string &path, std::string &text, std::string &error) {
  text.clear();
  struct stat st;
  int fd = open_readable(path, st, error);
  if (fd < 0) return false;
  bool ok = read_known(fd, st, text, error);
  close(fd);
  return ok;
}

}  // namespace vorn
