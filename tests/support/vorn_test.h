// SPDX-License-Identifier: MIT
// What every suite's tables and fixtures share: names for the cases of a
// table, dates set on the files a test makes, a wide tree of empty folders
// (one of more folders than there are path ids), and what a sanitizer build
// cannot do.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace vorn_test {

// Names each case of a table (INSTANTIATE_TEST_SUITE_P) after its row's
// `name`, an identifier, so the case reports and reruns alone; a case of
// testing::Combine after its rows' names joined by '_'.
struct case_name {
  template <typename row>
  std::string operator()(const testing::TestParamInfo<row> &info) const {
    return name_of(info.param);
  }

 private:
  template <typename row> static std::string name_of(const row &r) { return r.name; }
  template <typename... rows>
  static std::string name_of(const std::tuple<rows...> &combined) {
    std::string joined;
    std::apply(
        [&](const rows &...r) {
          ((joined += (joined.empty() ? "" : "_") + name_of(r)), ...);
        },
        combined);
    return joined;
  }
};

// The line the Folder module posts for the folder `name` that it could not
// look up or open, `err` why.
inline std::string open_error(const std::string &name, int err) {
  return "folder: error opening " + name + ": " + std::strerror(err) + "\n";
}

// Sets the modification (and access) time of `path` itself, a link rather
// than what it leads to, in Unix seconds and nanoseconds.
inline void set_mtime(const std::string &path, long long seconds, long nanoseconds = 0) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Makes `levels` folders one inside the other in the folder `top`, each
// named `name` and holding the file `file` (unless "") with `text`, by
// handle, so the full path may be longer than the kernel's path calls take;
// gives the path of the deepest ("" when one could not be made). temp_dir
// removes such trees too.
inline std::string make_deep(const std::string &top, int levels, const std::string &name,
                             const std::string &file = "", const std::string &text = "") {
  std::string path = top;
  int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
    if (fd < 0 || file.empty()) continue;
    int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0 && write(out, text.data(), text.size()) < 0) path = "";
    if (out >= 0) close(out);
  }
  if (fd < 0) return "";
  close(fd);
  return path;
}

// `branches` folders of `leaves` empty folders each, made and removed by
// handle, in memory where the system has a file system there (quick to make).
struct wide_tree {
  wide_tree(int branches, int leaves) : branches(branches), leaves(leaves) {
    char pattern[] = "/dev/shm/vorn-tree-XXXXXX", fallback[] = "/tmp/vorn-tree-XXXXXX";
    const char *made = mkdtemp(pattern);
    path = made ? made : mkdtemp(fallback);
    build(true);
  }
  ~wide_tree() { build(false); }
  void build(bool make) {
    int root = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0) << path;
    for (int b = 0; b < branches; ++b) {
      std::string branch = "b" + std::to_string(b);
      if (make) {
        EXPECT_EQ(mkdirat(root, branch.c_str(), 0700), 0);
      }
      int fd = openat(root, branch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (int l = 0; l < leaves; ++l) {
        std::string leaf = std::to_string(l);
        EXPECT_EQ(make ? mkdirat(fd, leaf.c_str(), 0700)
                       : unlinkat(fd, leaf.c_str(), AT_REMOVEDIR),
                  0);
      }
      close(fd);
      if (!make) {
        EXPECT_EQ(unlinkat(root, branch.c_str(), AT_REMOVEDIR), 0);
      }
    }
    close(root);
    if (!make) rmdir(path.c_str());
  }
  // Every folder of the tree, its root included.
  int folders() const { return 1 + branches + branches * leaves; }
  const int branches, leaves;
  std::string path;
};

// A wide tree of more folders than the host has path ids (0x7ffe) at once:
// 34,201.
struct more_folders_than_ids : wide_tree {
  more_folders_than_ids() : wide_tree(200, 170) {}
};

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
