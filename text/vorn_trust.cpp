// SPDX-License-Identifier: MIT
// Paths walked a part at a time from the root, each part trusted.
#include "vorn_trust.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Resolves a path by hand from the root, keeping the parts still to walk as a stack and opening
// each relative to the descriptor of the folder before it. Each opened part is looked at through
// its own descriptor, so the check and the next step concern the same object. A link puts its
// target's parts on the stack, while any other part moves the walk on. O_NOFOLLOW with O_PATH
// opens a link itself instead of its target.
constexpr int part_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The parts of `path` between its slashes, last first.
std::vector<std::string> parts_reversed(const std::string &path) {
  std::vector<std::string> parts;
  // Empty parts are dropped: "/a//b/" gives "b", "a".
  for (size_t end = path.size(); end > 0;) {
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return parts;
}

// The folders from the root to where the walk stands, with their names.
struct way {
  // One longer than `names`, since the root has no name; the two grow and shrink together.
  std::vector<struct stat> folders;
  std::vector<std::string> names;

  std::string text(const std::string *last = nullptr) const {
    std::string path;
    for (const std::string &name : names) path += "/" + name;
    if (last) path += "/" + *last;
    return path.empty() ? "/" : path;
  }
};

// The root, opened and looked at; false with errno set when it cannot be.
bool open_root(vorn_descriptor &fd, way &walk) {
  struct stat st;
  fd.reset(open("/", part_flags));
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return false;
  walk.folders.assign(1, st);
  walk.names.clear();
  return true;
}

// Returns false so that callers can return it directly; errno is not set here, so a filled
// `refused` tells this failure from the others.
bool refuse(vorn_trusted &out, std::string part, const struct stat &st, bool last) {
  out.refused = std::move(part);
  out.refused_st = st;
  out.refused_last = last;
  return false;
}

}  // namespace

bool vorn_trusted_part(const struct stat &st) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  // A link's own mode bits do not guard its target, so only its owner counts.
  if (S_ISLNK(st.st_mode)) return true;
  // A root-owned folder of mode 1777 passes, one of 0777 does not, nor does a file of 0666.
  return !(st.st_mode & (S_IWGRP | S_IWOTH)) ||
         (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

bool vorn_unshared(const struct stat &st) {
  return (st.st_uid == 0 || st.st_uid == geteuid()) &&
         !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool vorn_open_trusted(const std::string &path, bool make_missing, vorn_trusted &out) {
  out = vorn_trusted{};
  std::string whole = path;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path[0] != '/') {
    std::unique_ptr<char, decltype(&free)> here(getcwd(nullptr, 0), &free);
    if (!here) return false;
    whole = std::string(here.get()) + "/" + path;
  }
  std::vector<std::string> parts = parts_reversed(whole);
  vorn_descriptor fd;
  way walk;
  if (!open_root(fd, walk)) return false;
  if (!vorn_trusted_part(walk.folders[0]))
    return refuse(out, "/", walk.folders[0], parts.empty());
  for (int links = 0; !parts.empty();) {
    std::string name = std::move(parts.back());
    parts.pop_back();
    if (name == ".") continue;
    struct stat st;
    if (name == "..") {
      // Back to a folder already trusted on the way in.
      if (walk.names.empty()) continue;
      // The new descriptor is opened before reset closes the old one it is relative to.
      fd.reset(openat(fd.get(), "..", part_flags));
      walk.folders.pop_back();
      walk.names.pop_back();
      if (fd.get() < 0) return false;
      continue;
    }
    vorn_descriptor next(openat(fd.get(), name.c_str(), part_flags));
    if (next.get() < 0 && errno == ENOENT && make_missing &&
        walk.folders.back().st_uid == geteuid() &&
        mkdirat(fd.get(), name.c_str(), 0700) == 0)
      next.reset(openat(fd.get(), name.c_str(), part_flags));
    if (next.get() < 0 || fstat(next.get(), &st) != 0) return false;
    if (!vorn_trusted_part(st)) return refuse(out, walk.text(&name), st, parts.empty());
    if (S_ISLNK(st.st_mode)) {
      // Its parts go first; a link that begins with a slash starts again
      // from the root.
      char target[4096];
      ssize_t n = readlinkat(next.get(), "", target, sizeof target);
      // readlinkat cuts a long target without saying so, hence a full buffer counts as too long.
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
        if (n >= 0) errno = ENAMETOOLONG;
        return false;
      }
      if (++links > 40) {
        errno = ELOOP;
        return false;
      }
      std::string link(target, static_cast<size_t>(n));
      std::vector<std::string> more = parts_reversed(link);
      // With "c" left, a link to "x/y" makes the stack c, y, x, so x is walked next, from the
      // folder holding the link, which `fd` still names.
      parts.insert(parts.end(), more.begin(), more.end());
      if (link[0] == '/' && !open_root(fd, walk)) return false;
      continue;
    }
    if (!parts.empty() && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    fd.reset(next.release());
    walk.folders.push_back(st);
    walk.names.push_back(std::move(name));
  }
  out.st = walk.folders.back();
  // The root has no folder above it and stands for its own.
  out.folder = walk.folders.size() > 1 ? walk.folders[walk.folders.size() - 2] : out.st;
  out.path = walk.text();
  out.fd = fd.release();
  return true;
}
