// What every suite's tables and fixtures share: names for the cases of a
// table, and dates set on the files a test makes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace vorn_test {

// Names each case of a table (INSTANTIATE_TEST_SUITE_P) after its row's
// `name`, an identifier, so the case reports and reruns alone.
struct case_name {
  template <typename row>
  std::string operator()(const testing::TestParamInfo<row> &info) const {
    return info.param.name;
  }
};

// Sets the modification (and access) time of `path` itself, a link rather
// than what it leads to, in Unix seconds.
inline void set_mtime(const std::string &path, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace vorn_test
