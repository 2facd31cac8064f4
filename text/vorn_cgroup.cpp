// SPDX-License-Identifier: MIT
// The cgroups' limits, read with plain calls into buffers of fixed size.
#include "vorn_cgroup.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The lines of a file read a buffer at a time; a line too long for the
// buffer is passed over (no line the readers want is that long).
class line_reader {
 public:
  explicit line_reader(const char *path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~line_reader() {
    if (fd_ >= 0) close(fd_);
  }
  line_reader(const line_reader &) = delete;
  line_reader &operator=(const line_reader &) = delete;

  // The next line, without its newline; null at the end.
  char *next() {
    for (;;) {
      if (char *nl = static_cast<char *>(memchr(buf_ + start_, '\n', end_ - start_))) {
        char *line = buf_ + start_;
        *nl = '\0';
        start_ = static_cast<size_t>(nl + 1 - buf_);
        if (!skipping_) return line;
        skipping_ = false;
        continue;
      }
      memmove(buf_, buf_ + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      if (end_ == sizeof buf_ - 1) {  // too long: dropped up to its newline
        skipping_ = true;
        end_ = 0;
      }
      ssize_t n = -1;
      if (fd_ >= 0) {
        do n = read(fd_, buf_ + end_, sizeof buf_ - 1 - end_);
        while (n < 0 && errno == EINTR);
      }
      if (n > 0) {
        end_ += static_cast<size_t>(n);
        continue;
      }
      if (end_ == 0 || skipping_) return nullptr;
      buf_[end_] = '\0';  // a last line without a newline
      start_ = end_;
      return buf_;
    }
  }

 private:
  int fd_;
  char buf_[8192];
  size_t start_ = 0, end_ = 0;
  bool skipping_ = false;
};

// The hierarchies a limit is read in: the unified one, and the first one's
// memory and cpu controllers, each where it is mounted and the part of the
// hierarchy the mount shows (its root).
enum hierarchy { unified, first_memory, first_cpu, hierarchies };

struct mount {
  char point[1024];
  char root[1024];
  bool found;
};

// `text` with mountinfo's escapes (\040 for a blank, \134 for a backslash)
// undone, into `out` of `room` bytes; false when it does not fit.
bool unescaped(const char *text, char *out, size_t room) {
  size_t n = 0;
  for (const char *at = text; *at; ++n) {
    if (n + 1 >= room) return false;
    if (at[0] == '\\' && at[1] >= '0' && at[1] <= '3' && at[2] >= '0' && at[2] <= '7' &&
        at[3] >= '0' && at[3] <= '7') {
      out[n] = static_cast<char>((at[1] - '0') * 64 + (at[2] - '0') * 8 + (at[3] - '0'));
      at += 4;
    } else {
      out[n] = *at++;
    }
  }
  out[n] = '\0';
  return true;
}

// Whether the comma-separated `list` holds `item`.
bool listed(const char *list, const char *item) {
  size_t length = strlen(item);
  for (const char *at = list; at;) {
    const char *comma = strchr(at, ',');
    size_t n = comma ? static_cast<size_t>(comma - at) : strlen(at);
    if (n == length && strncmp(at, item, n) == 0) return true;
    at = comma ? comma + 1 : nullptr;
  }
  return false;
}

void take_mount(mount &m, const char *root, const char *point) {
  if (!m.found && unescaped(point, m.point, sizeof m.point) &&
      unescaped(root, m.root, sizeof m.root))
    m.found = true;
}

// Where each hierarchy is mounted, by the lines of `mountinfo`:
// ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
void find_mounts(const char *mountinfo, mount (&mounts)[hierarchies]) {
  line_reader lines(mountinfo);
  while (char *line = lines.next()) {
    char *rest = nullptr, *field[5];
    bool whole = true;
    for (int i = 0; i < 5 && whole; ++i)
      whole = (field[i] = strtok_r(i ? nullptr : line, " ", &rest)) != nullptr;
    const char *word = nullptr;
    while (whole && (word = strtok_r(nullptr, " ", &rest)) && strcmp(word, "-") != 0) {
    }
    const char *type = word ? strtok_r(nullptr, " ", &rest) : nullptr;
    const char *source = type ? strtok_r(nullptr, " ", &rest) : nullptr;
    const char *super = source ? strtok_r(nullptr, " ", &rest) : nullptr;
    if (!super) continue;
    if (strcmp(type, "cgroup2") == 0) take_mount(mounts[unified], field[3], field[4]);
    if (strcmp(type, "cgroup") != 0) continue;
    if (listed(super, "memory")) take_mount(mounts[first_memory], field[3], field[4]);
    if (listed(super, "cpu")) take_mount(mounts[first_cpu], field[3], field[4]);
  }
}

// The start of the file `path` in `text`, ended by a zero; false when it
// cannot be read.
bool read_start(const char *path, char *text, size_t room) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n;
  do n = read(fd, text, room - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return false;
  text[n] = '\0';
  return true;
}

// The number at the start of the file `folder`/`name`; false where there is
// none (a cgroup's "max", "-1", no such file).
bool number_in(const char *folder, const char *name, long long &number) {
  char path[1400], text[64];
  if (snprintf(path, sizeof path, "%s/%s", folder, name) >=
          static_cast<int>(sizeof path) ||
      !read_start(path, text, sizeof text) || !(text[0] >= '0' && text[0] <= '9'))
    return false;
  number = strtoll(text, nullptr, 10);
  return true;
}

// The CPUs the cgroup folder `folder` of hierarchy `h` allows; 0 for no cap.
unsigned cpus_in(hierarchy h, const char *folder) {
  long long quota = 0, period = 0;
  if (h == first_cpu)
    return number_in(folder, "cpu.cfs_quota_us", quota) &&
                   number_in(folder, "cpu.cfs_period_us", period)
               ? vorn_cgroup_cpus_of_quota(quota, period)
               : 0;
  char path[1400], text[64];
  char end;
  if (snprintf(path, sizeof path, "%s/cpu.max", folder) >=
          static_cast<int>(sizeof path) ||
      !read_start(path, text, sizeof text) ||
      sscanf(text, "%lld %lld%c", &quota, &period, &end) < 2)
    return 0;
  return vorn_cgroup_cpus_of_quota(quota, period);
}

// Takes into `limits` what the cgroup `group` of hierarchy `h`, mounted as
// `m`, and each cgroup above it up to the mount's root, set.
void read_limits(hierarchy h, const mount &m, const char *group,
                 vorn_cgroup_limits &limits) {
  // The mount shows the hierarchy from its root down.
  size_t root = strlen(m.root);
  if (strcmp(m.root, "/") != 0 && strncmp(group, m.root, root) == 0 &&
      (group[root] == '/' || group[root] == '\0'))
    group += root;
  if (strcmp(group, "/") == 0) group = "";
  char folder[1400];
  if (snprintf(folder, sizeof folder, "%s%s", m.point, group) >=
      static_cast<int>(sizeof folder))
    return;
  size_t top = strlen(m.point);
  for (;;) {
    long long bytes = 0;
    if (h != first_cpu &&
        number_in(folder, h == unified ? "memory.max" : "memory.limit_in_bytes", bytes))
      limits.memory = std::min(limits.memory, static_cast<uint64_t>(bytes));
    if (h != first_memory) {
      unsigned cpus = cpus_in(h, folder);
      if (cpus && (!limits.cpus || cpus < limits.cpus)) limits.cpus = cpus;
    }
    char *slash = strrchr(folder, '/');
    if (!slash || static_cast<size_t>(slash - folder) < top) return;
    *slash = '\0';
  }
}

}  // namespace

unsigned vorn_cgroup_cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  long long cpus = quota / period + (quota % period != 0);
  return static_cast<unsigned>(std::min<long long>(cpus, 0x7fffffff));
}

vorn_cgroup_limits vorn_cgroup_limits_of(const char *mountinfo, const char *cgroup) {
  vorn_cgroup_limits limits{UINT64_MAX, 0};
  mount mounts[hierarchies] = {};
  find_mounts(mountinfo, mounts);
  line_reader lines(cgroup);
  while (char *line = lines.next()) {
    // "0::PATH" in the unified hierarchy; "N:CONTROLLERS:PATH" in the first
    // one, the controllers comma-separated ("cpu,cpuacct").
    char *controllers = strchr(line, ':');
    char *group = controllers ? strchr(controllers + 1, ':') : nullptr;
    if (!group) continue;
    *group++ = '\0';
    ++controllers;
    for (hierarchy h : {unified, first_memory, first_cpu}) {
      bool in = h == unified        ? !*controllers
                : h == first_memory ? listed(controllers, "memory")
                                    : listed(controllers, "cpu");
      if (in && mounts[h].found) read_limits(h, mounts[h], group, limits);
    }
  }
  return limits;
}

uint64_t vorn_memory_room() {
  uint64_t room =
      vorn_cgroup_limits_of("/proc/self/mountinfo", "/proc/self/cgroup").memory;
  struct rlimit rl;
  long long pages = 0;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    // What is mapped, as ulimit -v counts it: the first number of statm.
    uint64_t mapped = number_in("/proc/self", "statm", pages)
                          ? static_cast<uint64_t>(pages) * sysconf(_SC_PAGESIZE)
                          : 0;
    room = std::min<uint64_t>(room, rl.rlim_cur > mapped ? rl.rlim_cur - mapped : 0);
  }
  return room;
}

unsigned vorn_usable_cpus() {
  cpu_set_t set;
  long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                          : sysconf(_SC_NPROCESSORS_ONLN);
  unsigned usable = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
  unsigned capped =
      vorn_cgroup_limits_of("/proc/self/mountinfo", "/proc/self/cgroup").cpus;
  if (capped) usable = std::min(usable, capped);
  return std::max(usable, 1u);
}
