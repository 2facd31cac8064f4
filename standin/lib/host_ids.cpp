// SPDX-License-Identifier: MIT
// Path ids: one per canonical path while someone holds it, and the path
// names they stand for.
#include "host_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "host_probe.h"

namespace {

constexpr short first_id = 1;
constexpr short last_id = 0x7ffe;
constexpr short no_id = 0;

struct id_table {
  std::vector<path_entry> entries;  // id - 1
  // The id each canonical text names now (the live entries not detached),
  // by the text's hash (see host_probe.h): never more than half full, so
  // that a lookup, made for every folder a walk opens, reads a slot or two
  // and the entry.
  std::vector<short> by_text;
  size_t texts = 0;
  // Ids given back, the longest free first: an id comes back as late as it
  // can, for a caller that keeps one it gave back.
  short free_head = no_id, free_tail = no_id;
};

id_table &table() { return host_static<id_table>(); }

path_entry &slot(short id) { return table().entries[static_cast<size_t>(id - first_id)]; }

void push_free(short id) {
  id_table &t = table();
  slot(id).next_free = no_id;
  if (t.free_tail != no_id)
    slot(t.free_tail).next_free = id;
  else
    t.free_head = id;
  t.free_tail = id;
}

// Whether an id is free, one given back or else a new slot, which is made
// free here; false when every id is taken. Growing the table may throw: a
// slot it made stays free.
bool have_free_id() {
  id_table &t = table();
  if (t.free_head != no_id) return true;
  constexpr size_t most = last_id - first_id + 1;
  if (t.entries.size() >= most) return false;
  if (t.entries.capacity() == 0) {
    // Room for every id at once, so that the table never moves as a walk of
    // a tree makes ids: memory is touched only as entries are made.
    try {
      t.entries.reserve(most);
    } catch (const std::bad_alloc &) {
      // It grows as it must.
    }
  }
  t.entries.emplace_back();
  t.entries.back().live = false;
  push_free(static_cast<short>(t.entries.size()));
  return true;
}

// The free id given out next, once have_free_id said there is one.
short take_free() {
  id_table &t = table();
  short id = t.free_head;
  t.free_head = slot(id).next_free;
  if (t.free_head == no_id) t.free_tail = no_id;
  return id;
}

// The slot of by_text holding the id of `canonical` (whose hash is `hash`),
// else the free slot where it would go.
size_t text_slot(const std::string &canonical, size_t hash) {
  return probe_slot(table().by_text, hash, no_id, [&](short id) {
    const path_entry &e = slot(id);
    return e.text_hash == hash && e.path == canonical;
  });
}

// Room in by_text for one text more, which may throw.
void text_room() {
  id_table &t = table();
  if (2 * (t.texts + 1) <= t.by_text.size()) return;
  std::vector<short> grown(std::max<size_t>(64, 2 * t.by_text.size()), no_id);
  for (short id : t.by_text)
    if (id != no_id) grown[probe_free(grown, slot(id).text_hash, no_id)] = id;
  t.by_text.swap(grown);
}

void forget_text(short id) {
  id_table &t = table();
  const size_t at =
      probe_slot(t.by_text, slot(id).text_hash, no_id, [id](short y) { return y == id; });
  probe_remove(t.by_text, at, no_id, [](short y) { return slot(y).text_hash; });
  --t.texts;
}

void forget_unless_used(short id) {
  path_entry &e = slot(id);
  if (!e.live || e.holds > 0 || e.walks) return;
  host_forget_walks(id);
  if (!e.detached) forget_text(id);
  std::string().swap(e.path);
  e.live = false;
  push_free(id);
}

// Until the kernel says it has none; read by the workers that open folders
// ahead too.
std::atomic<bool> have_openat2{true};

}  // namespace

path_entry *host_entry_of(short id) {
  id_table &t = table();
  if (id < first_id || id > static_cast<short>(t.entries.size())) return nullptr;
  path_entry &e = slot(id);
  return e.live ? &e : nullptr;
}

bool host_hold_id(const std::string &canonical, dev_t dev, ino_t ino, short *id) {
  id_table &t = table();
  const size_t hash = std::hash<std::string>{}(canonical);
  const short found = t.texts > 0 ? t.by_text[text_slot(canonical, hash)] : no_id;
  if (found != no_id) {
    path_entry &e = slot(found);
    if (e.dev == dev && e.ino == ino) {
      if (e.holds == UINT32_MAX) {
        errno = ENOSPC;
        return false;
      }
      ++e.holds;
      *id = found;
      return true;
    }
  }
  // New, or the text names another folder than its id was made for: that id
  // stays with its holders, whose opens now fail, and the text gets a new one.
  // What may run out of memory comes first, before anything is taken.
  if (!have_free_id()) {
    errno = ENOSPC;
    return false;
  }
  std::string text = canonical;
  if (found == no_id) {
    text_room();
    ++t.texts;
  } else {
    slot(found).detached = true;
  }
  short made = take_free();
  path_entry &e = slot(made);
  e.path = std::move(text);
  e.text_hash = hash;
  // In the slot of the id it named before, or the free one it finds.
  t.by_text[text_slot(e.path, hash)] = made;
  e.dev = dev;
  e.ino = ino;
  e.holds = 1;
  e.walks = nullptr;
  e.live = true;
  e.detached = false;
  *id = made;
  return true;
}

void host_attach_walk(vorn_folder *walk) {
  path_entry &e = slot(walk->id);
  walk->older = e.walks;
  walk->newer = nullptr;
  if (e.walks) e.walks->newer = walk;
  e.walks = walk;
}

void host_detach_walk(vorn_folder *walk) {
  path_entry &e = slot(walk->id);
  if (walk->newer)
    walk->newer->older = walk->older;
  else
    e.walks = walk->older;
  if (walk->older) walk->older->newer = walk->newer;
  forget_unless_used(walk->id);
}

namespace {

// The descriptor a walk down a path stands on: `dirfd` (the caller's, never
// closed here) or one it opened on the way.
struct path_step {
  int dirfd, here;
  int to(int fd) {
    if (here != dirfd) {
      int why = errno;
      close(here);
      errno = why;
    }
    return here = fd;
  }
};

long open_how_resolved(int dirfd, const char *path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// openat2 with no link followed, for a text of any length: one the kernel
// takes whole (shorter than PATH_MAX) in one call, a longer one a run of
// whole parts at a time, each from the folder the run before opened. -1 with
// errno ENOSYS or EPERM when the kernel (or a filter) has no openat2.
int open_by_runs(int dirfd, const char *path, int flags) {
  path_step step{dirfd, dirfd};
  const char *at = path;
  for (size_t rest = std::strlen(at); rest >= PATH_MAX;) {
    size_t run = PATH_MAX - 1;  // the longest run of whole parts that fits
    while (run > 0 && at[run] != '/') --run;
    if (run == 0) {  // a part longer than any name
      errno = ENAMETOOLONG;
      return step.to(-1);
    }
    char part[PATH_MAX];
    std::memcpy(part, at, run);
    part[run] = '\0';
    if (step.to(static_cast<int>(open_how_resolved(
            step.here, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) < 0)
      return -1;
    for (at += run, rest -= run; *at == '/'; ++at, --rest) {
    }
  }
  return step.to(static_cast<int>(open_how_resolved(step.here, *at ? at : ".", flags)));
}

}  // namespace

int host_open_nofollow(int dirfd, const char *path, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (have_openat2.load(std::memory_order_relaxed)) {
    int fd = open_by_runs(dirfd, path, flags);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // An older kernel, or a filter that refuses it.
    have_openat2.store(false, std::memory_order_relaxed);
  }
  // Part by part, each opened from the one before without following a link.
  path_step step{dirfd,
                 *path == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : dirfd};
  if (step.here < 0) return -1;
  for (const char *at = path;;) {
    while (*at == '/') ++at;
    size_t length = std::strcspn(at, "/");
    const char *next = at + length;
    while (*next == '/') ++next;
    if (length == 0) return step.to(openat(step.here, ".", flags));  // "/" itself, or ""
    char part[NAME_MAX + 1];
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      return step.to(-1);
    }
    std::memcpy(part, at, length);
    part[length] = '\0';
    bool last = *next == '\0';
    int fd = openat(step.here, part,
                    last ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || last) return step.to(fd);
    step.to(fd);
    at = next;
  }
}

int host_reopen(const path_entry &e, int flags, folder_seen *seen) {
  int fd = host_open_nofollow(AT_FDCWD, e.path.c_str(), flags);
  if (fd < 0) return -1;
  folder_seen own;
  if (!seen) seen = &own;
  if (!host_fstat_seen(fd, seen) || seen->st.st_dev != e.dev ||
      seen->st.st_ino != e.ino) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

namespace {

// An absolute text with no empty, "." or ".." part: with no link in it, it
// is already canonical.
bool plain_absolute(const char *path) {
  if (*path != '/') return false;
  if (path[1] == '\0') return true;
  for (const char *at = path; *at == '/';) {
    size_t length = std::strcspn(++at, "/");
    if (length == 0 || (at[0] == '.' && (length == 1 || (length == 2 && at[1] == '.'))))
      return false;
    at += length;
  }
  return true;
}

// The full text a folder read ahead would have, in `path`, for `pathname`
// when it is plain (absolute, or relative with no "..", "." but at its
// start, or empty part: the working folder's canonical path joined with
// it); empty for any other. Where no link stands on its way that is its canonical text,
// which the one look at the path that takes a read ahead then checks.
void ahead_path(const char *pathname, std::string &path) {
  path.clear();
  if (plain_absolute(pathname)) {
    path = pathname;
    return;
  }
  const char *rest = pathname;
  while (rest[0] == '.' && rest[1] == '/') rest += 2;
  char cwd[PATH_MAX];
  if (!*rest || *rest == '/' || !getcwd(cwd, sizeof cwd)) return;
  path = cwd;
  if (path.back() != '/') path += '/';
  path += rest;
  if (!plain_absolute(path.c_str())) path.clear();
}

// The canonical text of what `pathname` names and its stat, resolved a part
// at a time from descriptors, following links as the kernel does: for a
// text, or a canonical path, longer than the kernel's calls take (PATH_MAX).
// A relative text starts from the working folder's full path. False with
// errno set.
bool canonical_by_parts(const char *pathname, std::string &text, struct stat &st) {
  std::string rest = pathname;
  if (rest.empty() || rest[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return false;
    rest = std::string(cwd.get()) + "/" + rest;
  }
  bool want_folder = rest.back() == '/';
  path_step step{-1, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (step.here < 0) return false;
  struct closer {
    path_step &step;
    ~closer() { step.to(-1); }
  } close_last{step};
  text = "/";
  int links = 0;
  for (size_t at = 0;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at == rest.size()) break;
    size_t length = std::min(rest.find('/', at), rest.size()) - at;
    std::string part = rest.substr(at, length);
    at += length;
    if (part == ".") continue;
    if (part == "..") {  // the canonical text has no link to go back through
      text.erase(std::max<size_t>(text.rfind('/'), 1));
      if (step.to(openat(step.here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0)
        return false;
      continue;
    }
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    int fd = openat(step.here, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlinkat(fd, "", target, sizeof target);
      close(fd);
      if (n <= 0 || ++links > 40) {
        errno = n <= 0 ? errno : ELOOP;
        return false;
      }
      // What the link holds takes its place, from its folder or from "/".
      rest = std::string(target, static_cast<size_t>(n)) + "/" + rest.substr(at);
      at = 0;
      if (target[0] == '/') {
        text = "/";
        if (step.to(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) return false;
      }
      continue;
    }
    step.to(fd);
    bool more = rest.find_first_not_of('/', at) != std::string::npos;
    if ((more || want_folder) && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    if (text.size() > 1) text += '/';
    text += part;
  }
  if (fstat(step.here, &st) != 0) return false;
  if (st.st_nlink == 0) {  // removed meanwhile
    errno = ENOENT;
    return false;
  }
  return true;
}

// The canonical text of what `pathname` names, links followed (a link named
// is its target), and its identity. One descriptor of the name gives both, so
// they cannot part. A plain absolute text that opens without following a
// link is its own canonical text; else the kernel's text of the descriptor
// costs one call where resolving part by part costs one a part (the way
// taken when the text or that path is too long for the kernel's calls).
// Without /proc, or with every descriptor in use, the text is resolved by
// name; should the two then part in a race, opens of the id find another
// identity than it was made with, and fail.
//
// A folder named by a plain absolute text is opened for reading, and
// `*folder` gets that descriptor (else -1), `seen` its stat: the walk that
// usually follows can start from it without an open of its own.
bool canonical_of(const char *pathname, std::string &text, folder_seen &seen,
                  int *folder) {
  *folder = -1;
  struct stat &st = seen.st;
  if (plain_absolute(pathname)) {
    int fd = host_open_nofollow(AT_FDCWD, pathname, O_RDONLY | O_DIRECTORY);
    bool readable = fd >= 0;
    // Not a folder, not readable, or a link on the way or named last: O_PATH
    // opens all but the first as themselves.
    if (!readable && (errno == ENOTDIR || errno == EACCES || errno == ELOOP))
      fd = host_open_nofollow(AT_FDCWD, pathname, O_PATH);
    if (fd >= 0) {
      // O_PATH opens a link named last as itself, not its target.
      bool plain = host_fstat_seen(fd, &seen) && !S_ISLNK(st.st_mode) && st.st_nlink > 0;
      if (plain && readable)
        *folder = fd;
      else
        close(fd);
      if (plain) {
        text = pathname;
        return true;
      }
    }  // a link on the way, or a failure the open below tells again
  }
  int fd = open(pathname, O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    char link[32], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, real, sizeof real);
    bool too_long = length < 0 && errno == ENAMETOOLONG;
    // Read after the text: a folder removed before then has no links left,
    // and its text is not to be trusted (the kernel marks it "(deleted)").
    bool known = length > 0 && static_cast<size_t>(length) < sizeof real &&
                 real[0] == '/' && fstat(fd, &st) == 0 && st.st_nlink > 0;
    close(fd);
    if (known) {
      text.assign(real, static_cast<size_t>(length));
      return true;
    }
    if (too_long || length >= static_cast<ssize_t>(sizeof real))
      return canonical_by_parts(pathname, text, st);
  } else if (errno == ENAMETOOLONG) {
    return canonical_by_parts(pathname, text, st);
  } else if (errno != EMFILE && errno != ENFILE) {
    return false;
  }
  if (stat(pathname, &st) != 0) return false;  // takes no descriptor
  std::unique_ptr<char, decltype(&std::free)> real(realpath(pathname, nullptr),
                                                   &std::free);
  if (!real) return false;
  text = real.get();
  return true;
}

// Fills the caller's buffer with the canonical text of what it named.
void give_path(const std::string &real, char *buf) {
  // A path the buffer cannot hold is not cut: path_fullpathname gives it.
  if (buf)
    std::memcpy(buf, real.size() < VORN_PATH_MAX ? real.c_str() : "",
                real.size() < VORN_PATH_MAX ? real.size() + 1 : 1);
}

}  // namespace

short path_frompathname(const char *pathname, short *id, char *buf) noexcept {
  host_count_call();
  if (!pathname || !*pathname) {
    errno = ENOENT;
    return 1;
  }
  return host_boundary(1, [&]() -> short {
    // A folder of a tree being walked may have been read ahead.
    if (id && host_ahead_enabled()) {
      // Made in the memory of the one before: a walk of a tree asks for one
      // a folder.
      static std::string &path = host_static<std::string>();
      ahead_path(pathname, path);
      if (!path.empty() && host_take_ahead(path, id)) {
        give_path(path, buf);
        return 0;
      }
    }
    std::string real;
    folder_seen seen;
    struct stat &st = seen.st;
    int folder;
    if (!canonical_of(pathname, real, seen, &folder)) return 1;
    // Closed unless a walk takes it over, also when holding the id runs out
    // of memory.
    struct closer {
      int fd;
      ~closer() {
        if (fd >= 0) close(fd);
      }
    } opened{folder};
    short got;
    if (!host_hold_id(real, st.st_dev, st.st_ino, &got)) return 1;
    if (id) {
      *id = got;
      host_keep_opened(got, std::exchange(opened.fd, -1), seen);
    } else {
      path_releaseid(got);  // nobody to hold it
    }
    give_path(real, buf);
    return 0;
  });
}

void path_releaseid(short id) noexcept {
  host_count_call();
  path_entry *e = host_entry_of(id);
  if (!e || e->holds == 0) return;
  --e->holds;
  forget_unless_used(id);
}

short path_topathname(short id, const char *filename, char *buf) noexcept {
  host_count_call();
  if (!buf) return 1;
  buf[0] = '\0';
  const path_entry *e = host_entry_of(id);
  if (!e) {
    errno = ENOENT;
    return 1;
  }
  // Joined in place: nothing to allocate.
  size_t base = e->path.size(), extra = filename ? std::strlen(filename) : 0;
  bool slash = extra > 0 && e->path.back() != '/';
  if (base + slash + extra >= VORN_PATH_MAX) {
    errno = ENAMETOOLONG;
    return 1;
  }
  std::memcpy(buf, e->path.data(), base);
  if (slash) buf[base] = '/';
  std::memcpy(buf + base + slash, filename ? filename : "", extra + 1);
  return 0;
}

size_t path_fullpathname(short id, char *buf, size_t size) noexcept {
  host_count_call();
  const path_entry *e = host_entry_of(id);
  if (!e) return 0;
  if (buf && e->path.size() < size) std::memcpy(buf, e->path.c_str(), e->path.size() + 1);
  return e->path.size();
}
