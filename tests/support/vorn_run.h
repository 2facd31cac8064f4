// SPDX-License-Identifier: MIT
// Test support: temporary folders and running the real `vorn` binary.
#pragma once

#include <string>
#include <vector>

namespace vorn_test {

// A fresh folder below $TMPDIR (or /tmp), removed with all it holds when the
// object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  const std::string &path() const { return path_; }
  // `path()/rel`.
  std::string at(const std::string &rel) const;
  // Writes `text` to `rel`, making the folders on the way; returns the path.
  std::string write(const std::string &rel, const std::string &text = "") const;
  // Makes the folder `rel` and those on the way; returns the path.
  std::string mkdir(const std::string &rel) const;

 private:
  std::string path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string file_bytes(const std::string &path);

// A folder whose change time is a second old is taken by the host as
// settled: a walk right after a count of it delivers what the count read
// when its change time is the same at the walk's first read. settle(path)
// makes `path` and every folder below it settled without that second's wait:
// it waits until the clock has passed each folder's change time, so that any
// later change gives a new one (a few milliseconds; to the next second on a
// file system that keeps whole seconds), for walks whose host clock runs
// ahead by settled_ahead_ns, as the runs given the environment
// settled_clock() (which preloads a library that sets it) and the tests
// that call vornhost_set_clock_ahead with it do.
void settle(const std::string &path);
inline constexpr long long settled_ahead_ns = SETTLED_AHEAD_NS;
std::vector<std::string> settled_clock();
// The entries `more` of an environment, and those that preload `library`
// into vorn, under a sanitizer too (keeping the options the tests run with).
std::vector<std::string> preloading(const char *library,
                                    std::vector<std::string> more = {});
// The sanitizer's options the tests run with, and `more`, as an entry of an
// environment (which only a sanitizer's runtime reads).
std::string asan_options_with(const std::string &more);

struct run_result {
  int status = -1;  // exit code, or 128 + signal number
  std::string out;  // everything written to stdout
  std::string err;  // everything written to stderr
};

// Runs `program` with `args` and the extra environment `env` ("NAME=value",
// replacing what the test inherited under that name), standard input empty,
// and waits for it.
run_result run(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {});

// The built runner (its path is compiled in).
std::string vorn_binary();

// Runs `vorn args...`.
run_result run_vorn(const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});

// The same with its stdout a terminal (in raw mode, so `out` holds the bytes
// as written); stderr is a pipe as for run.
run_result run_on_terminal(const std::vector<std::string> &args,
                           const std::vector<std::string> &env = {});

// Writes `source` to a script file in `dir` and runs `vorn script args...`.
run_result run_script(const temp_dir &dir, const std::string &source,
                      const std::vector<std::string> &args = {},
                      const std::vector<std::string> &env = {});

// Runs `vorn args...` under strace (Debian's, as scripts/deps installs),
// tracing `calls` (as strace's -e trace= names them) into a log in `dir`,
// and gives the log's lines in `trace`; a descriptor shows the path it is
// open on, as in `getdents64(3</tmp/x>, ...)`; `env` as for run(). LeakSanitizer
// cannot work under ptrace: a sanitizer build's leak check is off for this run.
run_result run_traced(const temp_dir &dir, const std::string &calls,
                      const std::vector<std::string> &args,
                      std::vector<std::string> &trace,
                      const std::vector<std::string> &env = {});

}  // namespace vorn_test
