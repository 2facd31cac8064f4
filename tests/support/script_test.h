// SPDX-License-Identifier: MIT
// Scripts run by the real vorn over a folder the test makes: in UTC, with a
// handle limit, as an unprivileged user or with vorn's own options when
// asked, and paced, so that the test changes the file system while the
// script waits.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"
#include "vorn_test.h"

namespace vorn_test {

struct limits {
  int open_files = 0;                // ulimit -n for the run; 0 keeps the test's
  bool unprivileged = false;         // run as nobody (the test runs as root)
  std::vector<std::string> options;  // vorn's own, before the script
  std::vector<std::string> env;      // "NAME=value", besides TZ=UTC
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

inline limits with_env(std::vector<std::string> env) {
  limits l;
  l.env = std::move(env);
  return l;
}

// Writes `source` to a script file in `dir` and runs it under `lim`, `args`
// its scriptArgs, in UTC.
run_result run_limited(const temp_dir &dir, const std::string &source,
                       const std::vector<std::string> &args, const limits &lim = {});

// A row of a table of scripts: `body` runs after a prelude the table shares
// and prints `printed`.
struct script_case {
  const char *name;
  const char *body;
  const char *printed;
};

class script_test : public testing::Test {
 protected:
  run_result run(const std::string &source, const std::vector<std::string> &args = {},
                 const limits &lim = {}) {
    return run_limited(tmp, source, args, lim);
  }
  // Runs `source`, expects it to end well with nothing on stderr, and gives
  // what it printed.
  std::string out(const std::string &source, const std::vector<std::string> &args = {},
                  const limits &lim = {});
  // Makes the file `rel` (and the folders on the way) dated `mtime`, in Unix
  // seconds; gives its path.
  std::string file(const std::string &rel, long long mtime = 0);
  // Skips the test when the run cannot drop root (no setpriv). Makes the
  // temporary folder traversable for the user the run becomes.
  void need_unprivileged();

  temp_dir tmp;
};

// A table of cases over script_test's folder.
template <typename row>
class script_table : public script_test, public testing::WithParamInterface<row> {};

// A script run in the background that stops at `step(k)` until the test has
// changed what it needed and calls go(k). In the script, step(k) opens the
// folder "cue<k>" (which the test watches) and then waits for "go<k>" to
// exist.
class paced_run {
 public:
  paced_run(const temp_dir &tmp, const std::string &source,
            const std::vector<std::string> &args, const limits &lim = {});
  ~paced_run();
  // Waits (up to 20 s) until the script has reached step(k); false if not.
  bool reached(int k);
  void go(int k);
  // Waits for the script to end.
  run_result finish();

 private:
  const temp_dir &tmp_;
  int watch_ = -1;
  std::vector<int> cues_;
  run_result result_;
  std::thread thread_;
};

}  // namespace vorn_test
