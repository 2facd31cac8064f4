// Shared by the Folder tests: a temporary folder and scripts run by the real
// vorn over it, dates read in UTC.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"

namespace folder_test {

// A script body run after a prelude that a table of cases shares, and what
// it prints.
struct script_case {
  const char *name;
  const char *body;
  const char *printed;
};

class folder_script : public ::testing::Test {
 protected:
  // Runs `source`; `args` become scriptArgs.
  vorn_test::run_result run(const std::string &source,
                            const std::vector<std::string> &args = {});
  // Runs `source`, expects it to succeed silently on stderr, and gives what
  // it printed.
  std::string out(const std::string &source,
                  const std::vector<std::string> &args = {});
  // Makes the file `rel` (and the folders on the way) with the given
  // modification time in Unix seconds.
  std::string file(const std::string &rel, long long mtime = 0);
  void set_mtime(const std::string &path, long long mtime);
  // Runs each case's body after `prelude` and expects what it prints.
  void expect_prints(const std::string &prelude,
                     const std::vector<script_case> &cases,
                     const std::vector<std::string> &args);

  vorn_test::temp_dir tmp;
};

// walk/  a.txt  b.json  noext  sub/
class walk_folder : public folder_script {
 protected:
  void SetUp() override;
  std::string path;  // of walk/
};

}  // namespace folder_test
