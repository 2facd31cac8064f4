// Helpers shared by the runner's tests.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <string>

#include "vorn_test.h"

namespace runner_test {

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

}  // namespace runner_test
