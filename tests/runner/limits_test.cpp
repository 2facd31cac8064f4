// SPDX-License-Identifier: MIT
// Limits set on the process hold without a crash: under ulimit -v or a
// cgroup's memory limit a script that grows runs out of memory as an
// exception, with what it printed written; on a small stack deep recursion
// ends in its report, and on one too small for that vorn says so and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "cgroups.h"
#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// Runs `vorn args...` after the shell command `first` (a ulimit, joining a
// cgroup).
vorn_test::run_result run_after(const std::string &first, const strings &args) {
  strings all{"-c", first + " && exec \"$0\" \"$@\"", vorn_test::vorn_binary()};
  all.insert(all.end(), args.begin(), args.end());
  return vorn_test::run("/bin/sh", all);
}

// Grows the heap with small objects until it can hold no more.
const char *const grows =
    "print('start');\n"
    "const kept = [];\n"
    "for (;;) kept.push({ n: kept.length, s: 'x' + kept.length });\n";

void expect_out_of_memory(const vorn_test::run_result &r) {
  runner_test::expect_run(r, 1, "start\n", "^vorn: [^\n]*out of memory\n$");
}

// ---- the heap ------------------------------------------------------------------

class address_space_test : public testing::TestWithParam<int> {};

TEST_P(address_space_test, a_growing_script_runs_out_of_memory) {
  if (vorn_test::sanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  temp_dir dir;
  std::string script = dir.write("grows.js", grows);
  expect_out_of_memory(
      run_after("ulimit -v " + std::to_string(GetParam() * 1024), {script}));
}

INSTANTIATE_TEST_SUITE_P(megabytes, address_space_test,
                         testing::Values(2400, 3000, 4000));

// A memory cgroup of the test's own below the one it runs in, removed when
// it goes; `path` empty, and `why_not` the reason, where none can be made.
struct memory_cgroup {
  explicit memory_cgroup(unsigned long long limit) {
    std::optional<std::string> v1 = vorn_test::own_cgroup("memory");
    std::string name = "/vorn-test-" + std::to_string(getpid()), limit_file;
    if (v1) {
      path = "/sys/fs/cgroup/memory" + *v1 + name;
      limit_file = "memory.limit_in_bytes";
    } else {
      path = "/sys/fs/cgroup" + vorn_test::own_cgroup("").value_or("") + name;
      limit_file = "memory.max";
    }
    if (mkdir(path.c_str(), 0755) != 0) {
      why_not = "cannot make the cgroup " + path + ": " + std::strerror(errno);
      path.clear();
      return;
    }
    std::ofstream(path + "/" + limit_file) << limit;
    std::ofstream(path + "/memory.swap.max")
        << 0;  // the unified hierarchy's, where swap is
    unsigned long long set = 0;
    if (!(std::ifstream(path + "/" + limit_file) >> set) || set > limit)
      why_not = "the cgroup " + path + " takes no memory limit";
  }
  ~memory_cgroup() {
    if (!path.empty()) rmdir(path.c_str());
  }
  std::string path, why_not;
};

TEST(cgroup_memory, a_growing_script_runs_out_of_memory) {
  if (vorn_test::sanitized)
    GTEST_SKIP()
        << "the sanitizer's own memory (shadow, quarantine) counts in the cgroup too";
  memory_cgroup group(512ull << 20);
  if (!group.why_not.empty()) GTEST_SKIP() << group.why_not;
  temp_dir dir;
  std::string script = dir.write("grows.js", grows);
  expect_out_of_memory(run_after("echo $$ > " + group.path + "/cgroup.procs", {script}));
}

// ---- the stack -----------------------------------------------------------------

TEST(small_stack, too_small_to_run_scripts_in_is_refused) {
  if (vorn_test::sanitized)
    GTEST_SKIP() << "the sanitizer's runtime needs more stack to start";
  runner_test::expect_run(
      run_after("ulimit -s 16", {"-e", "print(1)"}), 1, "",
      "^vorn: the stack is too small to run scripts in: ulimit -s is 16 "
      "KB, at least [0-9]+ KB are needed\n$");
}

struct recursion {
  const char *name;
  const char *source;
  const char *out;
};

class deep_recursion_test : public testing::TestWithParam<std::tuple<recursion, int>> {};

// Several runs: the kernel places the stack's top at a random offset.
TEST_P(deep_recursion_test, ends_in_its_report) {
  const recursion &c = std::get<0>(GetParam());
  temp_dir dir;
  std::string script = dir.write("deep.js", c.source);
  for (int run = 0; run < 4; ++run) {
    runner_test::expect_run(
        run_after("ulimit -s " + std::to_string(std::get<1>(GetParam())), {script}), 1,
        c.out,
        "^vorn: [^\n]*deep\\.js:[0-9]+:[0-9]+: InternalError: too much "
        "recursion\nStack:\n");
    if (HasFailure()) break;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, deep_recursion_test, testing::Combine(testing::Values(
    recursion{"of_a_function", "function r() { r(); }\nr();\n", ""},
    recursion{"through_the_engines_own_functions", "function r() { [1].forEach(r); }\nr();\n", ""},
    // The deepest frame that can prints: a native and the C library run
    // below the limit.
    recursion{"printing_at_the_deepest_frame",
              "let said = false;\n"
              "function r() {\n"
              "  try { r(); } catch (e) { if (!said) { print('caught', e); said = true; } throw e; }\n"
              "}\n"
              "r();\n",
              "caught InternalError: too much recursion\n"}),
    testing::Values(64, 256, 8192)),
    [](const testing::TestParamInfo<std::tuple<recursion, int>> &info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param)) + "_kb";
    });
// clang-format on

}  // namespace
