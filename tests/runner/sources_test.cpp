// SPDX-License-Identifier: MIT
// Where the script comes from: a file, a pipe, standard input; what is
// refused; and reading it with a small stack.
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// `sh -c COMMAND` in `dir`, with "$VORN" the runner and "$S" the script
// s.js there (print('from', SOURCE) ...).
run_result in_shell(const temp_dir &dir, const std::string &command) {
  return vorn_test::run("/bin/sh", {"-c", "cd \"$0\" && " + command, dir.path()},
                        {"VORN=" + vorn_test::vorn_binary()});
}

struct source_case {
  const char *name;
  std::string command;  // run by in_shell; s.js holds a script printing its name
  int status;
  std::string out;          // exact
  std::string err_pattern;  // searched in stderr; "" means stderr is empty
};

class source_test : public testing::TestWithParam<source_case> {};

TEST_P(source_test, runs_or_refuses_the_script) {
  const source_case &c = GetParam();
  temp_dir dir;
  dir.write("s.js", "print('ran', typeof scriptArgs, scriptArgs.join('|'));\n");
  run_result r = in_shell(dir, c.command);
  runner_test::expect_run(r, c.status, c.out, c.err_pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, source_test, testing::Values(
    source_case{"dash_reads_a_pipe", "cat s.js | \"$VORN\" - a b", 0, "ran object a|b\n", ""},
    source_case{"dash_reads_a_redirected_file", "\"$VORN\" - x < s.js", 0, "ran object x\n", ""},
    source_case{"no_script_reads_a_pipe", "cat s.js | \"$VORN\"", 0, "ran object \n", ""},
    source_case{"no_script_reads_a_redirected_file", "\"$VORN\" < s.js", 0, "ran object \n", ""},
    source_case{"dev_stdin_on_a_pipe", "cat s.js | \"$VORN\" /dev/stdin", 0, "ran object \n", ""},
    source_case{"named_pipe", "mkfifo p && { cat s.js > p & } && \"$VORN\" p", 0,
                "ran object \n", ""},
    source_case{"errors_name_standard_input", "printf '\\n  null.x' | \"$VORN\" -", 1, "",
                "^vorn: -:2:3: TypeError: "},
    source_case{"device_refused", "\"$VORN\" /dev/null", 2, "",
                "^vorn: cannot open script /dev/null: not a regular file or a pipe\n$"},
    source_case{"device_on_standard_input_refused", "\"$VORN\" - < /dev/null", 2, "",
                "^vorn: cannot open script -: not a regular file or a pipe\n$"},
    source_case{"no_script_with_a_device_on_standard_input", "\"$VORN\" < /dev/null", 2, "",
                "^vorn: no script given\nusage: "},
    source_case{"small_stack", "ulimit -s 64 && \"$VORN\" s.js", 0, "ran object \n", ""},
    // Only the script itself is standard input as "-"; to the globals it is a file name.
    source_case{"read_file_of_a_file_named_dash",
                "echo dash > ./- && \"$VORN\" -e 'print(readFile(\"-\"))' < s.js", 0, "dash\n\n", ""},
    source_case{"load_of_a_file_named_dash",
                "echo 'print(\"dash\")' > ./- && \"$VORN\" -e 'load(\"-\")' < s.js", 0, "dash\n", ""}),
    vorn_test::case_name());
// clang-format on

TEST(large_script, is_read_whole) {
  temp_dir dir;
  // Well past any one read, with the last line counting what came before.
  std::string source;
  for (int i = 0; i < 100000; ++i)
    source += "var v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  source += "print(v0 + v99999);\n";
  dir.write("big.js", source);
  for (const char *command : {"\"$VORN\" big.js", "cat big.js | \"$VORN\" -"}) {
    run_result r = in_shell(dir, command);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_EQ(r.out, "99999\n") << command;
  }
}

}  // namespace
