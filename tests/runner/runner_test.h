// SPDX-License-Identifier: MIT
// Helpers shared by the runner's tests.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <string>

#include "vorn_run.h"
#include "vorn_test.h"

namespace runner_test {

// The globals the runner gives scripts, as both helps (--help and the
// REPL's .help) name them.
inline constexpr const char *runner_globals[] = {
    "print(",         "printErr(",  "console.log(", ".info",           ".debug",
    ".error",         ".warn",      "scriptArgs",   "quit(",           "load(",
    "readFile(",      "\"binary\"", "offset",       "getenv(",         "newGlobal(",
    "evalInContext(", "gc(",        "isatty(",      "escapeControls(", "Folder("};

// Whether the POSIX extended regular expression `pattern` matches somewhere
// in `text` ('.' matches newlines too; ^ and $ are the ends of the text).
// POSIX rather than std::regex: GCC 12's sanitizer builds warn inside the
// latter.
inline bool matches(const std::string &text, const std::string &pattern) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// `text` with each "@" the test folder.
inline std::string placed(std::string text, const vorn_test::temp_dir &dir) {
  for (size_t at = 0; (at = text.find('@', at)) != std::string::npos;
       at += dir.path().size())
    text.replace(at, 1, dir.path());
  return text;
}

// The run ended with `status` and printed `out` exactly; stderr is empty
// when `err_pattern` is "", else matches it.
inline void expect_run(const vorn_test::run_result &r, int status, const std::string &out,
                       const std::string &err_pattern) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.out, out);
  if (err_pattern.empty())
    EXPECT_EQ(r.err, "");
  else
    EXPECT_TRUE(matches(r.err, err_pattern)) << r.err;
}

}  // namespace runner_test
