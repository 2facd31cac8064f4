// Shared by the Folder tests: a temporary folder and scripts run by the real
// vorn over it, dates read in UTC.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"

namespace folder_test {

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

  vorn_test::temp_dir tmp;
};

}  // namespace folder_test
