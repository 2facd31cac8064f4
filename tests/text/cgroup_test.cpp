// SPDX-License-Identifier: MIT
// What the process's cgroups let it use, read from a made-up
// /proc/self/mountinfo, /proc/self/cgroup and cgroup file systems; and the
// CPUs of the affinity mask.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cgroups.h"
#include "vorn_cgroup.h"
#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using files = std::vector<std::pair<std::string, std::string>>;

// One row of either table below: the files to make up, and the limits that must come out of them.
struct cgroup_case {
  const char *name;
  std::string mountinfo;  // each @ the test's folder
  const char *cgroup;     // /proc/self/cgroup
  files tree;             // below the test's folder: path, content
  // Bytes, the least limit met; `none` where no file gives a number.
  uint64_t memory;
  // Whole CPUs, the least cap met; 0 stands for no cap, not for no CPU.
  unsigned cpus;
};

// Both tables run through this one suite, so each row checks memory and CPUs together: a memory
// row also proves that no CPU cap appears, and a CPU row that memory stays `none`.
class cgroup_limits_test : public testing::TestWithParam<cgroup_case> {};

// The limits are gathered from the group's own folder up to the mount point, and the smallest wins
// wherever it stands: for 0::/a/b with 1500 in a/b and 2000 in a the result is 1500, and with
// "max" in a/b and 1000 in a it is 1000.
TEST_P(cgroup_limits_test, are_the_least_on_the_way_up) {
  const cgroup_case &c = GetParam();
  vorn_test::temp_dir dir;
  std::string mountinfo = c.mountinfo;
  // Each search starts again from the front, so the folder's path must hold no '@' itself, or the
  // loop would not end.
  for (size_t at; (at = mountinfo.find('@')) != std::string::npos;)
    mountinfo.replace(at, 1, dir.at("fs"));
  std::string mounts = dir.write("mountinfo", mountinfo);
  std::string cgroup = dir.write("cgroup", c.cgroup);
  // The tree goes under the same fs folder that replaced each @, so a mount point of @/sub finds
  // what a row lists as sub/...; mountinfo and cgroup stay outside it.
  for (const auto &[path, content] : c.tree) dir.write("fs/" + path, content);
  vorn_cgroup_limits limits = vorn_cgroup_limits_of(mounts.c_str(), cgroup.c_str());
  EXPECT_EQ(limits.memory, c.memory);
  EXPECT_EQ(limits.cpus, c.cpus);
}

// The value the memory limit starts from: the least of it and any number read is that number, so
// it is left only when no number was read.
const uint64_t none = UINT64_MAX;

// Mount lines of the unified hierarchy, and of the first one's controllers.
const std::string unified_at = "30 25 0:26 / @ rw,nosuid - cgroup2 cgroup2 rw\n";
// The controller is told by the last word, not by the mount point; a row whose cgroup line names
// only cpu therefore leaves the files under memory unread.
const std::string memory_at = "31 25 0:27 / @/memory rw - cgroup cgroup rw,memory\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(memory, cgroup_limits_test, testing::Values(
    cgroup_case{"unified_limit_above", unified_at, "0::/a/b\n",
                {{"a/b/memory.max", "max\n"}, {"a/memory.max", "1000\n"}}, 1000, 0},
    cgroup_case{"unified_limit_of_its_own", unified_at, "0::/a/b\n",
                {{"a/b/memory.max", "1500\n"}, {"a/memory.max", "2000\n"}}, 1500, 0},
    cgroup_case{"unified_at_the_root_of_a_namespace", unified_at, "0::/\n",
                {{"memory.max", "300\n"}}, 300, 0},
    cgroup_case{"unified_without_limits", unified_at, "0::/a\n", {{"a/memory.max", "max\n"}},
                none, 0},
    // Mounted elsewhere (beside the first hierarchy, at .../unified), and
    // showing the hierarchy from a folder of it down.
    cgroup_case{"unified_where_it_is_mounted",
                "30 25 0:26 / @/unified rw - cgroup2 cgroup2 rw\n", "0::/a\n",
                {{"a/memory.max", "100\n"}, {"unified/a/memory.max", "500\n"}}, 500, 0},
    cgroup_case{"unified_from_the_root_the_mount_shows",
                "30 25 0:26 /outer @ rw - cgroup2 cgroup2 rw\n", "0::/outer/inner\n",
                {{"inner/memory.max", "600\n"}}, 600, 0},
    cgroup_case{"mount_point_with_a_blank",
                "30 25 0:26 / @/with\\040blank rw - cgroup2 cgroup2 rw\n", "0::/a\n",
                {{"with blank/a/memory.max", "700\n"}}, 700, 0},
    cgroup_case{"first_hierarchy_joined_controllers",
                "31 25 0:27 / @/cpu,memory rw shared:9 - cgroup cgroup rw,cpu,memory\n",
                "5:cpu,memory:/x\n",
                {{"cpu,memory/x/memory.limit_in_bytes", "777\n"},
                 {"cpu,memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 777, 0},
    cgroup_case{"first_hierarchy_other_controllers", memory_at, "3:cpu:/x\n",
                {{"memory/x/memory.limit_in_bytes", "777\n"}}, none, 0},
    cgroup_case{"both_hierarchies", unified_at + memory_at, "4:memory:/x\n0::/y\n",
                {{"memory/x/memory.limit_in_bytes", "900\n"}, {"y/memory.max", "800\n"}}, 800, 0},
    cgroup_case{"no_mount", "", "0::/a\n", {{"a/memory.max", "1\n"}}, none, 0},
    cgroup_case{"no_files", unified_at + memory_at, "0::/a\n4:memory:/b\n", {}, none, 0},
    cgroup_case{"no_lines", unified_at, "", {}, none, 0}),
    vorn_test::case_name());

// A cap is quota over period, rounded up: 250000 over 100000 gives 3. "max" and -1 are no numbers
// and so set no cap, which lets a parent's 300000 over 100000 decide for a/b/c. The walk ends at
// the mount point, so with @/sub mounted the one-CPU cpu.max beside sub is not read.
INSTANTIATE_TEST_SUITE_P(cpus, cgroup_limits_test, testing::Values(
    cgroup_case{"a_parents_cap", unified_at, "0::/a/b/c\n",
                {{"a/b/c/cpu.max", "max 100000\n"}, {"a/cpu.max", "300000 100000\n"},
                 {"cpu.max", "max\n"}}, none, 3},
    cgroup_case{"its_own_cap", unified_at, "0::/a/b\n",
                {{"a/b/cpu.max", "100000 100000\n"}, {"a/cpu.max", "300000 100000\n"}}, none, 1},
    cgroup_case{"nothing_above_the_mount_counts",
                "30 25 0:26 / @/sub rw - cgroup2 cgroup2 rw\n", "0::/a\n",
                {{"cpu.max", "100000 100000\n"}, {"sub/a/cpu.max", "250000 100000\n"}}, none, 3},
    cgroup_case{"first_hierarchy_quota",
                "32 25 0:28 / @/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
                "2:cpu,cpuacct:/g\n",
                {{"cpu,cpuacct/g/cpu.cfs_quota_us", "150000\n"},
                 {"cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"},
                 {"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                 {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}, none, 2},
    cgroup_case{"first_hierarchy_no_quota", memory_at +
                "32 25 0:28 / @/cpu rw - cgroup cgroup rw,cpu\n", "2:cpu:/\n",
                {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, none, 0}),
    vorn_test::case_name());
// clang-format on

TEST(cgroup_limits, without_proc_there_are_none) {
  // A file that does not open reads as one without lines, so both limits keep their starting
  // values.
  vorn_cgroup_limits limits =
      vorn_cgroup_limits_of("/nonexistent/mountinfo", "/nonexistent/cgroup");
  EXPECT_EQ(limits.memory, none);
  EXPECT_EQ(limits.cpus, 0u);
}

// 150000 over 100000 is 1 with a rest, so 2. 10000 over 100000 must give 1: a plain division gives
// 0, which would read as no cap at all.
TEST(cgroup_limits, a_quota_rounds_up_to_whole_cpus) {
  const struct {
    long long quota, period;
    unsigned cpus;
  } cases[] = {{200000, 100000, 2}, {150000, 100000, 2}, {10000, 100000, 1},
               {0, 100000, 0},      {-1, 100000, 0},     {100000, 0, 0}};
  // The last three rows have a quota or period of zero or less; they are answered with 0 before
  // the division, so a period of 0 never divides.
  for (const auto &c : cases)
    EXPECT_EQ(vorn_cgroup_cpus_of_quota(c.quota, c.period), c.cpus)
        << c.quota << " " << c.period;
}

// In a child, so the test's own mask stays as it was.
TEST(usable_cpus, are_those_of_the_affinity_mask) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A host with a single CPU online tries only the mask of one.
  for (int allowed : {1, 2}) {
    if (online < allowed) continue;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < allowed; ++c) CPU_SET(c, &set);
      // The child's answer travels as its exit status. 100 matches neither mask size, so a mask
      // that could not be set fails the comparison in the parent. _exit leaves without the exit
      // handlers and buffered output the child copied from the test process.
      _exit(sched_setaffinity(0, sizeof set, &set) == 0
                ? static_cast<int>(vorn_usable_cpus())
                : 100);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), allowed);
  }
}

// The kernel's own files: a quota of one CPU's time caps the CPUs at one,
// whatever the affinity mask.
TEST(usable_cpus, are_capped_by_the_cgroups_quota) {
  std::string why_not;
  int cpus = vorn_test::in_one_cpu_cgroup(
      [] { return static_cast<int>(vorn_usable_cpus()); }, why_not);
  // vorn_usable_cpus gives at least 1, so a negative number cannot be its answer; it means the
  // cgroup was not to be had, and the test is skipped with the reason.
  if (cpus < 0) GTEST_SKIP() << why_not;
  EXPECT_EQ(cpus, 1);
}

}  // namespace
