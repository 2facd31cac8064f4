// What every suite's tables and fixtures share: names for the cases of a
// table, dates set on the files a test makes, and what a sanitizer build
// cannot do.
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

// Whether this build runs under AddressSanitizer, whose runtime needs /proc.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace vorn_test
