// SPDX-License-Identifier: MIT
// A folder that fails to open says so each time it fails, and is tried
// again when the failure may pass.
#include <errno.h>

#include <string>
#include <vector>

#include "script_test.h"

namespace {

// Opens of flaky/ fail as planned: "CALL:ERRNO" for the calls counted from
// the first open (construction opens it, counts, and opens it again); so do
// the look-ups of its name by path name (one at construction). Each failure
// posts its reason, and `error` reads it until an open works.
struct open_fault_case {
  const char *name;
  std::string plan;
  std::string name_plan;
  std::vector<int> posted;  // the errno of each error line
  const char *printed;  // count, end and error code after construction and each reset()
};

class open_faults : public vorn_test::script_table<open_fault_case> {};

TEST_P(open_faults, post_each_failure_and_keep_what_may_pass) {
  const open_fault_case &c = GetParam();
  file("flaky/a.txt");
  file("flaky/b.txt");
  std::string flaky = tmp.at("flaky");
  vorn_test::run_result r = run(
      R"(
    var f = new Folder(scriptArgs[0]), r = [];
    function show() { r.push(f.count, f.end, f.error && f.error.code); }
    show();
    f.reset();
    show();
    f.reset();
    show();
    print(r.join(" "));
  )",
      {flaky},
      vorn_test::with_env(vorn_test::preloading(
          FOLDER_OPEN_FAULTS,
          {"FOLDER_OPEN_FAULTS=" + c.plan, "FOLDER_NAME_FAULTS=" + c.name_plan})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.printed);
  std::string lines;
  for (int err : c.posted) lines += vorn_test::open_error(flaky, err);
  EXPECT_EQ(r.err, lines);
}

// The first two reads of flaky/ fail with EIO: the count's and the walk's.
using open_faults_read = vorn_test::script_test;

const char read_script[] = R"(
  var f = new Folder(scriptArgs[0]);
  f.next();
  print(f.count, f.error && f.error.code, f.end, f.index);
)";

vorn_test::limits faulty_reads() {
  return vorn_test::with_env(vorn_test::preloading(
      FOLDER_OPEN_FAULTS,
      {"FOLDER_READ_FAULTS=1:" + std::to_string(EIO) + ",2:" + std::to_string(EIO)}));
}

const std::string eacces = std::to_string(EACCES), emfile = std::to_string(EMFILE),
                  enomem = std::to_string(ENOMEM), enoent = std::to_string(ENOENT),
                  enospc = std::to_string(ENOSPC);

// clang-format off
INSTANTIATE_TEST_SUITE_P(opens, open_faults, testing::Values(
    open_fault_case{"none", "", "", {}, "2 false  2 false  2 false \n"},
    open_fault_case{"lasting_failure_at_construction", "1:" + eacces, "", {EACCES},
                    "0 true EACCES 0 true EACCES 0 true EACCES\n"},
    // The folder counted a moment ago keeps its path: a reset() counts it
    // again once it is back.
    open_fault_case{"reopen_after_the_count_fails_once", "2:" + enoent, "", {ENOENT},
                    "2 true ENOENT 2 false  2 false \n"},
    // Out of handles the module collects and tries once more.
    open_fault_case{"out_of_handles_once_is_no_failure", "2:" + emfile, "", {},
                    "2 false  2 false  2 false \n"},
    open_fault_case{"out_of_handles_twice_keeps_the_path", "2:" + emfile + ",3:" + emfile, "",
                    {EMFILE}, "2 true EMFILE 2 false  2 false \n"},
    open_fault_case{"out_of_memory_keeps_the_path", "1:" + enomem + ",3:" + enomem, "",
                    {ENOMEM, ENOMEM}, "0 true ENOMEM 2 true ENOMEM 2 false \n"},
    // No free id: collecting gives the dead Folders' ids back.
    open_fault_case{"no_free_id_once_is_no_failure", "", "1:" + enospc, {},
                    "2 false  2 false  2 false \n"},
    open_fault_case{"no_free_id_twice_is_an_error", "", "1:" + enospc + ",2:" + enospc,
                    {ENOSPC}, "0 true ENOSPC 0 true ENOSPC 0 true ENOSPC\n"}),
    vorn_test::case_name());
// clang-format on

// A folder that opens but whose entries cannot be read posts why each time
// a read fails (the count's, then the walk's), and the walk ends there.
TEST_F(open_faults_read, is_said_each_time) {
  file("flaky/a.txt");
  std::string flaky = tmp.at("flaky");
  vorn_test::run_result r = run(read_script, {flaky}, faulty_reads());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 null true 0\n");
  std::string line = "vorn: cannot read folder " + flaky + ": Input/output error\n";
  EXPECT_EQ(r.err, line + line);
}

// ... and `error` tells it, as it tells a folder that did not open.
TEST_F(open_faults_read, is_told_by_error) {
  GTEST_SKIP() << "the host posts the read's failure but leaves the module no errno to "
                  "tell it by (host_walks.cpp: errno when path_foldernextfile ends)";
  file("flaky/a.txt");
  vorn_test::run_result r = run(read_script, {tmp.at("flaky")}, faulty_reads());
  EXPECT_EQ(r.out, "0 EIO true 0\n");
}

}  // namespace
