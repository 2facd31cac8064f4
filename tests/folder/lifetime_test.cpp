// Folders a script drops give their records and open handles back when they
// are collected, so even a loop that never calls close() keeps running.
#include <string>

#include "folder_test.h"

namespace {

using folder_test::folder_script;

// With room for 256 handles, 100,000 open Folders (half closed, half never)
// all still open: the collector releases the dropped ones' handles.
TEST_F(folder_script, dropped_folders_release_their_handles) {
  file("walk/a.txt");
  file("walk/b.txt");
  std::string script = tmp.write("many.js", R"(
    var opened = 0;
    for (var i = 0; i < 100000; ++i) {
      var f = new Folder(scriptArgs[0]);
      if (f.count === 2 && !f.end) ++opened;
      f.next();
      if (i % 2) f.close();
    }
    var kept = [];
    for (var i = 0; i < 100; ++i) kept.push(new Folder(scriptArgs[0]));
    gc();
    print(opened, kept.every(function (k) { return k.count === 2 && !k.end; }));
  )");
  vorn_test::run_result r =
      vorn_test::run("/bin/sh", {"-c", "ulimit -n 256 && exec \"$0\" \"$@\"",
                                 vorn_test::vorn_binary(), script, tmp.at("walk")},
                     {"TZ=UTC"});
  // A failure here posts a line per Folder: show the first few.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err.substr(0, 300), "");
  EXPECT_EQ(r.out, "100000 true\n");
}

// Filling every handle with live Folders: the one that finds none posts the
// error, and so does each reset() that cannot reopen; the rest keep working,
// and once handles are free again reset() opens the folder.
TEST_F(folder_script, running_out_of_handles_is_an_open_error) {
  file("walk/a.txt");
  file("other/b.txt");
  std::string script = tmp.write("full.js", R"(
    var f = new Folder(scriptArgs[0]), kept = [];
    for (;;) {
      var g = new Folder(scriptArgs[1]);
      if (g.end) break;
      kept.push(g);
    }
    f.close();
    kept.push(new Folder(scriptArgs[1]));
    f.reset();
    f.reset();
    print(f.end, f.count, kept.length > 10, kept.every(function (k) { return !k.end; }));
    kept.forEach(function (k) { k.close(); });
    f.reset();
    print(f.end, f.count);
  )");
  vorn_test::run_result r = vorn_test::run(
      "/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", vorn_test::vorn_binary(),
                  script, tmp.at("walk"), tmp.at("other")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true 0 true true\nfalse 1\n");
  EXPECT_EQ(r.err, "folder: error opening " + tmp.at("other") + "\nfolder: error opening " +
                       tmp.at("walk") + "\nfolder: error opening " + tmp.at("walk") + "\n");
}

}  // namespace
