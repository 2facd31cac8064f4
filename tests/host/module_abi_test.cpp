// SPDX-License-Identifier: MIT
// What the host promises modules beyond a script's run: a module built
// against a header whose structures were shorter gets what it knows and
// nothing past it, and what a module leaves for the end of the process
// runs, though vorn ends with _exit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using vorn_test::run_result;

const std::string modules = HOST_TEST_MODULES;

// The older module's copy of vorn_fileinfo ends after `size`: the host fills
// those fields, by name and from a walk, and writes nothing after them.
TEST(older_modules, get_the_fields_they_know_and_nothing_past_them) {
  vorn_test::temp_dir dir;
  dir.write("d/five.txt", "12345");
  vorn_test::set_mtime(dir.at("d/five.txt"), 1700000000, 123456789);
  run_result r = vorn_test::run_vorn({"--extensions", modules + "/older", "-e",
                                      "print(old_fileinfo(scriptArgs[0], 'five.txt'))",
                                      dir.at("d")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1700000000 123456789 5 kept, 1700000000 123456789 5 kept\n");
}

struct end_case {
  const char *name;
  const char *code;
  int status;
};

class module_exit : public testing::TestWithParam<end_case> {};

// However the run ends, the module's atexit handler and then its static
// destructor run (the reverse of the order they were registered in), once.
TEST_P(module_exit, runs_what_modules_left_for_the_end) {
  const end_case &c = GetParam();
  run_result r =
      vorn_test::run_vorn({"--extensions", modules + "/at_exit", "-e", c.code});
  EXPECT_EQ(r.status, c.status);
  std::string tail =
      r.err.substr(r.err.find("at_exit:") == std::string::npos ? r.err.size()
                                                               : r.err.find("at_exit:"));
  EXPECT_EQ(tail, "at_exit: atexit handler\nat_exit: static destructor\n") << r.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(runs, module_exit, testing::Values(
    end_case{"to_its_end", "print(1)", 0},
    end_case{"by_quit", "quit(3)", 3},
    end_case{"by_an_uncaught_exception", "throw new Error('x')", 1}),
    vorn_test::case_name());
// clang-format on

}  // namespace
