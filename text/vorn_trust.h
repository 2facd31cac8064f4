// SPDX-License-Identifier: MIT
// Paths that no other user can change under the process: what the host
// loads as code (extension modules) and what the embedding gives the engine
// to trust (its self-hosted cache) are reached only through them.
//
// A part of a path is trusted when it belongs to root or the effective user
// and no one else can replace what it holds: a folder that group and others
// cannot write to, or that is sticky (as /tmp: others may add entries but
// not rename or remove the user's), or a symbolic link (whose target is then
// walked the same way). When every part from the root is trusted, only root
// and the user can make the path name something else, so what was checked
// is what a later open of the same path opens.
#ifndef VORN_TRUST_H
#define VORN_TRUST_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

// A descriptor, closed when it goes: none is left open when memory runs
// out on the way.
class vorn_descriptor {
 public:
  explicit vorn_descriptor(int fd = -1) : fd_(fd) {}
  ~vorn_descriptor() { reset(); }
  vorn_descriptor(const vorn_descriptor &) = delete;
  vorn_descriptor &operator=(const vorn_descriptor &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// What vorn_open_trusted found: on success the descriptor (O_PATH) of what
// the path names, its stat and that of the folder holding it (links
// followed), and `path`, the path as walked; else the part that is not
// trusted, or errno for a part that could not be opened.
struct vorn_trusted {
  int fd = -1;
  struct stat st {};
  struct stat folder {};
  std::string path;
  std::string refused;  // the part not trusted, as walked ("" for none)
  struct stat refused_st {};
  bool refused_last = false;  // that part is the last (links followed)
};

// Whether `st` is a part that only root or the effective user can change.
bool vorn_trusted_part(const struct stat &st);

// Whether `st` belongs to root or the effective user and group and others
// cannot write to it, sticky or not: a folder whose entries are all taken
// (a folder of modules), or a file.
bool vorn_unshared(const struct stat &st);

// Opens `path` (a relative one from the working folder) one part at a time
// from the root, each part without following a link and every part
// trusted; a link's parts take its place (up to 40 links). A missing part is
// made (a folder of mode 0700) only when `make_missing` and only inside a
// folder that is the effective user's. True with `out.fd` open (the caller
// closes it); false with `out.refused` naming the part that is not trusted,
// or errno set (ENOENT for a part that is not there).
bool vorn_open_trusted(const std::string &path, bool make_missing, vorn_trusted &out);

#endif  // VORN_TRUST_H
