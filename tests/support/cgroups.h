// SPDX-License-Identifier: MIT
// Cgroups of the test's own: the one this process is in, and one with a
// quota of one CPU's time with a child process run in it.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace vorn_test {

// The cgroup this process is in, as /proc/self/cgroup gives it ("" for the
// root), in the first hierarchy's `controller` ("cpu", "memory"), or in the
// unified hierarchy for ""; none when it is in no such hierarchy.
inline std::optional<std::string> own_cgroup(const std::string &controller) {
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (controller.empty()
            ? controllers != ",,"
            : controllers.find("," + controller + ",") == std::string::npos)
      continue;
    std::string group = line.substr(second + 1);
    return group == "/" ? "" : group;
  }
  return std::nullopt;
}

// Runs `body` in a child process moved into a new cgroup below the test's,
// whose quota is one CPU (cpu.max in the unified hierarchy, the cfs files
// in the first one); the child's exit status, or -1 with the reason in
// `why_not` where no such cgroup can be made.
inline int in_one_cpu_cgroup(const std::function<int()> &body, std::string &why_not) {
  std::string folder, quota_file;
  if (std::optional<std::string> group = own_cgroup("cpu")) {
    for (const char *mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
      if (access((mount + *group + "/cpu.cfs_quota_us").c_str(), W_OK) == 0) {
        folder = mount + *group;
        quota_file = "cpu.cfs_quota_us";
      }
  }
  std::optional<std::string> unified = own_cgroup("");
  if (quota_file.empty() && unified &&
      access(("/sys/fs/cgroup" + *unified + "/cgroup.subtree_control").c_str(), W_OK) ==
          0) {
    folder = "/sys/fs/cgroup" + *unified;
    quota_file = "cpu.max";
  }
  if (folder.empty()) {
    why_not = "no cpu cgroup controller this test may use";
    return -1;
  }
  std::string path = folder + "/vorn-test-cpus-" + std::to_string(getpid());
  if (mkdir(path.c_str(), 0755) != 0) {
    why_not = "cannot make the cgroup " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (quota_file == "cpu.max") {
    std::ofstream(path + "/cpu.max") << "100000 100000";
  } else {
    std::ofstream(path + "/cpu.cfs_period_us") << 100000;
    std::ofstream(path + "/cpu.cfs_quota_us") << 100000;
  }
  std::string quota;
  if (!std::getline(std::ifstream(path + "/" + quota_file), quota) ||
      quota.compare(0, 6, "100000") != 0) {
    rmdir(path.c_str());
    why_not = "the cgroup " + path + " takes no quota of time";
    return -1;
  }
  pid_t child = fork();
  if (child == 0) {
    std::ofstream(path + "/cgroup.procs") << getpid();
    std::ifstream procs(path + "/cgroup.procs");
    std::string first;
    _exit(procs >> first && first == std::to_string(getpid()) ? body() : 200);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  rmdir(path.c_str());
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 200) {
    why_not = "cannot run a process in the cgroup " + path;
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace vorn_test
