/*
 * Runs scripts with the time zone held at UTC, over entries whose modification times the tests
 * choose. The checks stack: expect_prints() calls out() for each row, and out() calls run() and
 * expects success. Files made by file() end in set_mtime(), so printed dates compare as plain
 * text.
 */
#include "folder_test.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace folder_test {

vorn_test::run_result folder_script::run(const std::string &source,
                                         const std::vector<std::string> &args) {
  return vorn_test::run_script(tmp, source, args, {"TZ=UTC"});
}

std::string folder_script::out(const std::string &source,
                               const std::vector<std::string> &args) {
  vorn_test::run_result r = run(source, args);
  // ASSERT cannot be used in a function that returns a value, so the output is returned even after
  // a failure.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string folder_script::file(const std::string &rel, long long mtime) {
  std::string path = tmp.write(rel, "x");
  set_mtime(path, mtime);
  return path;
}

void folder_script::set_mtime(const std::string &path, long long mtime) {
  const timespec times[2] = {{static_cast<time_t>(mtime), 0},
                             {static_cast<time_t>(mtime), 0}};
  // AT_SYMLINK_NOFOLLOW dates a link itself, not its target.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void folder_script::expect_prints(const std::string &prelude,
                                  const std::vector<script_case> &cases,
                                  const std::vector<std::string> &args) {
  for (const script_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(out(prelude + c.body, args), c.printed);
  }
}

void walk_folder::SetUp() {
  file("walk/a.txt");
  file("walk/b.json");
  file("walk/noext");
  tmp.mkdir("walk/sub");
  path = tmp.at("walk");
}

}  // namespace folder_test
