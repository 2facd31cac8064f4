// SPDX-License-Identifier: MIT
// Helpers shared by the host library's tests.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vornapi.h"

// The code of a four-character literal, short to write in tables.
inline constexpr uint32_t fourcc(const char (&c)[5]) { return VORN_TYPECODE(c); }

// What a module's next call begins with, once the script ran between: a
// path call of its own. Within one call, the host takes what a check of a
// folder's path found at its start as still true; a test that changes a
// folder between two module calls makes this call between them.
inline void next_module_call() { path_fullpathname(0, nullptr, 0); }

// The names a walk of `id` delivers, in its order; none when it does not
// open.
inline std::vector<std::string> delivered(short id) {
  std::vector<std::string> names;
  vorn_folder *f = path_openfolder(id);
  char name[VORN_NAME_MAX];
  while (f && path_foldernextfile(f, nullptr, name, 0)) names.push_back(name);
  path_closefolder(f);
  return names;
}

// Everything `fn` writes to stderr (fd 2).
template <typename F> std::string capture_stderr(F fn) {
  std::fflush(stderr);
  FILE *sink = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(sink), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(sink);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) text.append(buf, n);
  std::fclose(sink);
  return text;
}

// Runs `fn` in a forked process, for what would change this one for good (a
// full id table, lower limits, another user), and gives what `fn` returned;
// -1 when the process did not end by itself.
template <typename F> int in_child(F fn) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) std::_Exit(fn());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes openat2 answer ENOSYS from here on, as an older kernel does.
inline bool without_openat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
