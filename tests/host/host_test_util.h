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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Descriptors this process holds on `path` (or below it, with `below`);
// with `read`, only those it read from already (its position moved on).
inline int held_on(const std::string &path, bool below = false, bool read = false) {
  int n = 0;
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || (target != path &&
               !(below && target.compare(0, path.size() + 1, path + "/") == 0)))
      continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string field;
    long long pos = 0;
    info >> field >> pos;  // "pos: N" comes first
    if (!read || pos != 0) ++n;
  }
  return n;
}

// Waits until `done` holds, for a few seconds at most: the workers that read
// ahead run on their own time.
template <typename F> bool soon(F done) {
  for (int i = 0; i < 5000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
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
