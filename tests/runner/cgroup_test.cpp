// The memory limit of the process's cgroups, read from a made-up
// /proc/self/cgroup and cgroup file systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "embed_internal.h"
#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using files = std::vector<std::pair<std::string, std::string>>;

// One made-up machine: what the process's cgroup file says, the limit files found under the root,
// and the answer expected from the two together.
struct cgroup_case {
  const char *name;
  // Lines have the form ID:CONTROLLERS:PATH; the unified hierarchy's line is "0::PATH", with no
  // controllers named.
  const char *proc;  // /proc/self/cgroup
  // May be empty: then nothing is written below "fs" and no limit can be found.
  files tree;        // below the cgroup root: path, content
  // In bytes, the smallest limit that applies, or `none`.
  uint64_t limit;
};

class cgroup_limit_test : public testing::TestWithParam<cgroup_case> {};

// Lays both inputs out in a fresh directory and asks for the limit. In unified_limit_above, "max"
// in a/b sets no limit, so the 1000 of its parent a is the answer; in both_hierarchies the smaller
// of 900 and 800 wins.
TEST_P(cgroup_limit_test, is_the_least_on_the_way_up) {
  const cgroup_case &c = GetParam();
  vorn_test::temp_dir dir;
  std::string proc = dir.write("cgroup", c.proc);
  for (const auto &[path, content] : c.tree) dir.write("fs/" + path, content);
  EXPECT_EQ(vorn::cgroup_memory_limit(proc.c_str(), dir.at("fs").c_str()), c.limit);
}

// The largest value stands for no limit, so taking a minimum needs no special case.
const uint64_t none = UINT64_MAX;

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, cgroup_limit_test, testing::Values(
    cgroup_case{"unified_limit_above", "0::/a/b\n",
                {{"a/b/memory.max", "max\n"}, {"a/memory.max", "1000\n"}}, 1000},
    cgroup_case{"unified_limit_of_its_own", "0::/a/b\n",
                {{"a/b/memory.max", "1500\n"}, {"a/memory.max", "2000\n"}}, 1500},
    cgroup_case{"unified_at_the_root_of_a_namespace", "0::/\n", {{"memory.max", "300\n"}}, 300},
    cgroup_case{"unified_without_limits", "0::/a\n", {{"a/memory.max", "max\n"}}, none},
    cgroup_case{"first_hierarchy_joined_controllers", "5:cpu,memory:/x\n",
                {{"memory/x/memory.limit_in_bytes", "777\n"},
                 {"memory/memory.limit_in_bytes", "9223372036854771712\n"}}, 777},
    cgroup_case{"first_hierarchy_other_controllers", "3:cpu:/x\n",
                {{"memory/x/memory.limit_in_bytes", "777\n"}}, none},
    cgroup_case{"both_hierarchies", "4:memory:/x\n0::/y\n",
                {{"memory/x/memory.limit_in_bytes", "900\n"}, {"y/memory.max", "800\n"}}, 800},
    cgroup_case{"no_files", "0::/a\n4:memory:/b\n", {}, none},
    cgroup_case{"no_lines", "", {}, none}),
    vorn_test::case_name());
// clang-format on

TEST(cgroup_limit, without_proc_there_is_none) {
  // Neither path exists: a file that cannot be read gives no limit rather than an error.
  EXPECT_EQ(vorn::cgroup_memory_limit("/nonexistent/cgroup", "/nonexistent"), none);
}

}  // namespace
