// SPDX-License-Identifier: MIT
// File handles: many Folders that are never closed, and more open at once
// than the process may have.
#include <cerrno>
#include <string>
#include <vector>

#include "script_test.h"

namespace {

// How a loop of 100,000 Folders treats each one it drops without close().
struct dropped_case {
  const char *name;
  const char *collect;  // when the loop collects garbage itself
  const char *next;     // when it walks the Folder one step
  const char *close;    // when it closes the Folder after all
};

class dropped_folders : public vorn_test::script_table<dropped_case> {};

// 100,000 Folders made and dropped under a limit of 256 handles: each one
// opens (a handle that was never given back would make the later ones fail),
// and so do 100 kept afterwards, through a collection. Once the dropped ones
// are collected the process holds as many handles as before (a Folder over
// /proc/self/fd counts them).
TEST_P(dropped_folders, never_exhaust_handles) {
  const dropped_case &c = GetParam();
  tmp.write("walk/a.txt");
  tmp.write("walk/b.txt");
  vorn_test::run_result r = run(std::string(R"(
    function handles() { return new Folder("/proc/self/fd").count; }
    var failed = 0, before = handles();
    for (var i = 0; i < 100000; ++i) {
      if ()") + c.collect + R"() gc();
      var f = new Folder(scriptArgs[0]);
      if (f.count !== 2 || f.end) ++failed;
      if ()" + c.next + R"() f.next();
      if ()" + c.close + R"() f.close();
    }
    f = null;
    gc();
    var left = handles() - before, kept = [];
    for (var i = 0; i < 100; ++i) kept.push(new Folder(scriptArgs[0]));
    gc();
    kept[0].next();
    print(failed, left, kept.every(function (k) { return k.count === 2 && !k.end; }),
          kept[0].filename !== "");
  )",
                                {tmp.at("walk")}, vorn_test::open_files(256));
  // A failure here posts a line per Folder: show the first few.
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err.substr(0, 300), "");
  EXPECT_EQ(r.out, "0 0 true true\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(handles, dropped_folders, testing::Values(
    dropped_case{"collected_now_and_then", "i % 1000 === 0", "i % 3 === 0", "false"},
    dropped_case{"collected_by_the_engine", "false", "i % 3 === 0", "false"},
    dropped_case{"half_of_them_closed", "false", "true", "i % 2"}),
    vorn_test::case_name());
// clang-format on

// Folders kept alive past a limit of 64 handles. fill() keeps Folders over
// scriptArgs[0] (walk/, one file) until one finds no handle: that one says
// "error opening" with the reason and is an empty Folder; none of the open ones is
// disturbed, and a handle given back (by close() or the collector) is one
// that a new Folder, or a reset(), can take.
struct limit_case {
  const char *name;
  const char *body;
  const char *printed;
  std::vector<int> errors;  // the scriptArgs whose Folders the host reports, in order
};

class handle_limit : public vorn_test::script_table<limit_case> {
 protected:
  void SetUp() override {
    tmp.write("walk/a.txt");
    tmp.write("other/b.txt");
  }
};

const char fill[] = R"(
  var p = scriptArgs[0], kept = [], refused;
  function fill() {
    for (;;) {
      var f = new Folder(p);
      if (f.end) return f;
      kept.push(f);
    }
  }
  function open(k) { return k.count === 1 && !k.end; }
)";

TEST_P(handle_limit, a_folder_without_a_handle_is_an_open_error) {
  const limit_case &c = GetParam();
  const std::vector<std::string> args{tmp.at("walk"), tmp.at("other")};
  vorn_test::run_result r =
      run(std::string(fill) + c.body, args, vorn_test::open_files(64));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.printed);
  std::string expected_err;
  for (int arg : c.errors) expected_err += vorn_test::open_error(args.at(arg), EMFILE);
  EXPECT_EQ(r.err, expected_err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(handles, handle_limit, testing::Values(
    limit_case{"the_one_without_is_empty_and_the_open_ones_work", R"(
      refused = fill();
      print(kept.length > 10, refused.count, refused.end, refused.pathname === p,
            kept.every(function (k) { k.next(); return k.filename === "a.txt" && open(k); }));
    )", "true 0 true true true\n", {0}},
    limit_case{"closing_gives_each_handle_back", R"(
      fill();
      for (var i = 0; i < 10; ++i) kept.pop().close();
      var again = [];
      for (var i = 0; i < 12; ++i) again.push(new Folder(p));
      print(again.slice(0, 10).every(open), again.slice(10).every(function (k) {
        return k.end && k.count === 0; }));
    )", "true true\n", {0, 0, 0}},
    limit_case{"collecting_gives_the_handles_back", R"(
      fill();
      kept.length = 0;
      gc();
      var later = [];
      for (var i = 0; i < 30; ++i) later.push(new Folder(p));
      print(later.every(open));
    )", "true\n", {0}},
    // Out of handles is a failure that may pass: each reset() tries again.
    limit_case{"a_reset_that_finds_none_tries_again_at_the_next", R"(
      var f = new Folder(scriptArgs[1]);
      fill();
      f.close();
      kept.push(new Folder(p));
      f.reset();
      f.reset();
      print(f.end, f.count, kept.length > 10, kept.every(open));
      kept.forEach(function (k) { k.close(); });
      f.reset();
      print(f.end, f.count);
    )", "true 0 true true\nfalse 1\n", {0, 1, 1}}),
    vorn_test::case_name());
// clang-format on

}  // namespace
