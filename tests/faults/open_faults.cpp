// SPDX-License-Identifier: MIT
// Preloaded into vorn for a test: path_openfolder fails on the calls that
// FOLDER_OPEN_FAULTS lists for folders named "flaky", as "CALL:ERRNO,..."
// (calls counted from 1 over those folders), path_frompathname on those
// that FOLDER_NAME_FAULTS lists for such names, and the host's reads of such
// a folder (getdents64) on those that FOLDER_READ_FAULTS lists; all work as
// they would otherwise.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vornapi.h"

namespace {

// The errno that call `n` fails with by the plan in `var`; 0 when it does
// not fail.
int planned_fault(const char *var, int n) {
  const char *plan = getenv(var);
  while (plan && *plan) {
    char *end = nullptr;
    long call = strtol(plan, &end, 10);
    if (*end != ':') return 0;
    long err = strtol(end + 1, &end, 10);
    if (call == n) return static_cast<int>(err);
    plan = *end == ',' ? end + 1 : nullptr;
  }
  return 0;
}

bool is_flaky(const char *path) {
  size_t n = strlen(path);
  return n >= 6 && strcmp(path + n - 6, "/flaky") == 0;
}

bool is_flaky(short id) {
  char buf[VORN_PATH_MAX];
  return !path_topathname(id, "", buf) && is_flaky(buf);
}

template <typename fn> fn real_routine(const char *name) {
  return reinterpret_cast<fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" VORN_EXPORT vorn_folder *path_openfolder(short id) noexcept {
  static auto real = real_routine<vorn_folder *(*)(short)>("path_openfolder");
  static int calls = 0;
  int err = is_flaky(id) ? planned_fault("FOLDER_OPEN_FAULTS", ++calls) : 0;
  if (!err) return real(id);
  errno = err;
  return nullptr;
}

extern "C" VORN_EXPORT short path_frompathname(const char *pathname, short *id,
                                               char *buf) noexcept {
  static auto real =
      real_routine<short (*)(const char *, short *, char *)>("path_frompathname");
  static int calls = 0;
  int err = is_flaky(pathname) ? planned_fault("FOLDER_NAME_FAULTS", ++calls) : 0;
  if (!err) return real(pathname, id, buf);
  errno = err;
  return 1;
}

extern "C" VORN_EXPORT ssize_t getdents64(int fd, void *into, size_t size) noexcept {
  static auto real = real_routine<ssize_t (*)(int, void *, size_t)>("getdents64");
  static int calls = 0;
  char link[32], path[VORN_PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) path[n] = '\0';
  int err = n > 0 && is_flaky(path) ? planned_fault("FOLDER_READ_FAULTS", ++calls) : 0;
  if (!err) return real(fd, into, size);
  errno = err;
  return -1;
}
