// SPDX-License-Identifier: MIT
// A folder a Folder holds replaced while the script waits: reset() opens the
// folder it was made for or nothing, never what stands at the path now. A
// link named as the folder still opens what it leads to.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "script_test.h"
#include "vorn_test.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::paced_run;

const char reset_after_swap[] = R"(
  var f = new Folder(scriptArgs[0]);
  f.next();
  print("before", f.count, f.filename);
  step(1);
  f.reset();
  print("after", f.count, f.end, f.error.code);
  for (f.next(); !f.end; f.next()) print("entry", f.filename);
)";

struct swap_case {
  const char *name;
  std::function<void(const vorn_test::temp_dir &)> replace;  // "a" by something else
  int reason;                                                // the errno the reset posts
  const char *code;
};

class swapped : public vorn_test::script_table<swap_case> {};

TEST_P(swapped, reset_posts_an_open_error_and_walks_nothing) {
  tmp.write("a/inside-a");
  tmp.write("b/inside-b");
  paced_run script(tmp, reset_after_swap, {tmp.at("a")});
  ASSERT_TRUE(script.reached(1));
  fs::rename(tmp.at("a"), tmp.at("a.old"));
  GetParam().replace(tmp);
  script.go(1);
  vorn_test::run_result r = script.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            std::string("before 1 inside-a\nafter 0 true ") + GetParam().code + "\n");
  EXPECT_EQ(r.err, vorn_test::open_error(tmp.at("a"), GetParam().reason));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(faults, swapped, testing::Values(
    swap_case{"by_a_link_to_etc",
              [](const vorn_test::temp_dir &t) { fs::create_directory_symlink("/etc", t.at("a")); },
              ENOTDIR, "ENOTDIR"},
    swap_case{"by_a_link_to_where_it_went",
              [](const vorn_test::temp_dir &t) { fs::create_directory_symlink(t.at("a.old"), t.at("a")); },
              ENOTDIR, "ENOTDIR"},
    swap_case{"by_another_folder",
              [](const vorn_test::temp_dir &t) { fs::rename(t.at("b"), t.at("a")); },
              ESTALE, "ESTALE"}),
    vorn_test::case_name());
// clang-format on

// By its full path, and by a bare name that only the working folder has
// (the search path does not follow links, the path name does).
TEST(links_named, open_what_they_lead_to) {
  vorn_test::temp_dir tmp;
  tmp.write("target/inside");
  tmp.mkdir("work");
  fs::create_directory_symlink(tmp.at("target"), tmp.at("work/link"));
  std::string script = tmp.write("scripts/open.js", R"(
    for (var name of [scriptArgs[0], "link"]) {
      var f = new Folder(name);
      f.next();
      print(f.count, f.filename, f.pathname);
    }
  )");
  vorn_test::run_result r = vorn_test::run(
      "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" \"$2\" \"$3\"",
                  vorn_test::vorn_binary(), tmp.at("work"), script, tmp.at("work/link")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1 inside " + tmp.at("work/link") + "\n1 inside link\n");
}

}  // namespace
