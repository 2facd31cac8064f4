// File handles: many Folders that are never closed, and more open at once
// than the process may have.
#include <string>

#include "faults.h"

namespace {

using faults::fault_script;

// 100,000 Folders made and dropped without close() under a limit of 256
// handles, collecting now and then or leaving it to the engine: each one
// opens (a handle that was never given back would make the later ones fail),
// and so does one made afterwards. Once they are collected the process holds
// as many handles as before (a Folder over /proc/self/fd counts them).
TEST_F(fault_script, dropped_folders_never_exhaust_handles) {
  tmp.write("walk/a.txt");
  tmp.write("walk/b.txt");
  for (const char *collect : {"i % 1000 === 0", "false"}) {
    SCOPED_TRACE(collect);
    vorn_test::run_result r = run(std::string(R"(
      function handles() { return new Folder("/proc/self/fd").count; }
      var failed = 0, before = handles();
      for (var i = 0; i < 100000; ++i) {
        if ()") + collect + R"() gc();
        var f = new Folder(scriptArgs[0]);
        if (f.count !== 2 || f.end) ++failed;
        if (i % 3 === 0) f.next();
      }
      f = null;
      gc();
      var left = handles() - before;
      var after = new Folder(scriptArgs[0]);
      after.next();
      print(failed, left, after.count, after.filename !== "");
    )", {tmp.at("walk")}, faults::open_files(256));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0 0 2 true\n");
  }
}

// Folders kept alive past the limit: every one that finds no handle says
// "error opening" and is an empty Folder, none of the open ones is disturbed,
// and once some are closed (or their objects collected) new ones open again.
TEST_F(fault_script, more_open_folders_than_handles) {
  tmp.write("walk/a.txt");
  vorn_test::run_result r = run(R"(
    var p = scriptArgs[0], kept = [], failed = [];
    for (var i = 0; i < 200; ++i) {
      var f = new Folder(p);
      (f.end ? failed : kept).push(f);
    }
    var fine = kept.every(function (k) { k.next(); return k.filename === "a.txt" && k.count === 1; });
    var empty = failed.every(function (k) { return k.count === 0 && k.end && k.pathname === p; });
    print(kept.length > 10, failed.length > 0, fine, empty);
    for (var i = 0; i < 10; ++i) kept.pop().close();
    var again = [];
    for (var i = 0; i < 10; ++i) again.push(new Folder(p));
    print(again.every(function (k) { return k.count === 1 && !k.end; }));
    kept.length = 0;
    gc();
    var later = [];
    for (var i = 0; i < 30; ++i) later.push(new Folder(p));
    print(later.every(function (k) { return k.count === 1 && !k.end; }));
    print("errors", failed.length);
  )", {tmp.at("walk")}, faults::open_files(64));
  ASSERT_EQ(r.status, 0) << r.err;
  size_t at = r.out.rfind("errors ");
  ASSERT_NE(at, std::string::npos) << r.out;
  int failed = std::stoi(r.out.substr(at + 7));
  EXPECT_EQ(r.out, "true true true true\ntrue\ntrue\nerrors " + std::to_string(failed) + "\n");
  std::string expected_err;
  for (int i = 0; i < failed; ++i) expected_err += "folder: error opening " + tmp.at("walk") + "\n";
  EXPECT_EQ(r.err, expected_err);
}

}  // namespace
