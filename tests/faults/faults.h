// Shared by the fault tests: scripts run by the real vorn over a temporary
// folder, with a handle limit or as an unprivileged user when asked, and a
// way for the test to change the file system while a script waits.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"

namespace faults {

struct limits {
  int open_files = 0;         // ulimit -n for the run; 0 keeps the test's
  bool unprivileged = false;  // run as nobody (the test runs as root)
  std::vector<std::string> options;  // vorn's own, before the script
};

inline limits open_files(int n) {
  limits l;
  l.open_files = n;
  return l;
}

inline limits as_nobody() {
  limits l;
  l.unprivileged = true;
  return l;
}

inline limits vorn_options(std::vector<std::string> options) {
  limits l;
  l.options = std::move(options);
  return l;
}

// Runs `source` in a script file in `dir`, after the pacing function
// step() (see paced_run), with `args` as scriptArgs, in UTC.
vorn_test::run_result run_limited(const vorn_test::temp_dir &dir, const std::string &source,
                                  const std::vector<std::string> &args, limits lim);

class fault_script : public ::testing::Test {
 protected:
  vorn_test::run_result run(const std::string &source,
                            const std::vector<std::string> &args = {}, limits lim = {}) {
    return run_limited(tmp, source, args, lim);
  }
  // Skips the test when the run cannot drop root (no setpriv). Makes the
  // temporary folder traversable for the user the run becomes.
  void need_unprivileged();
  // Sets the modification time of `path` itself (links included).
  void set_mtime(const std::string &path, long long mtime);

  vorn_test::temp_dir tmp;
};

// A script run in the background that stops at `step(k)` until the test has
// changed what it needed and calls go(k). In the script, step(k) opens the
// folder "cue<k>" (which the test watches) and then waits for "go<k>" to
// exist.
class paced_run {
 public:
  paced_run(const vorn_test::temp_dir &tmp, const std::string &source,
            const std::vector<std::string> &args, limits lim = {});
  ~paced_run();
  // Waits (up to 20 s) until the script has reached step(k); false if not.
  bool reached(int k);
  void go(int k);
  // Waits for the script to end.
  vorn_test::run_result finish();

 private:
  const vorn_test::temp_dir &tmp_;
  int watch_ = -1;
  std::vector<int> cues_;
  vorn_test::run_result result_;
  std::thread thread_;
};

}  // namespace faults
