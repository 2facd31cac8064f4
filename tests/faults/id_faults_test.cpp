// More folders than the host has path ids: a script that walks a tree of
// 100,100 folders, making a Folder of each by its full path, lists every
// entry once and is told nothing, since ids go back with their Folders.
#include "script_test.h"
#include "vorn_test.h"

namespace {

using ids = vorn_test::script_test;

TEST_F(ids, a_recursive_walk_of_more_folders_than_ids_lists_every_entry_once) {
  vorn_test::wide_tree tree(100, 1000);
  vorn_test::run_result r = run(R"(
    var entries = 0, folders = 0;
    function walk(path) {
      var f = new Folder(path);
      ++folders;
      for (f.next(); !f.end; f.next()) {
        ++entries;
        if (f.filetype == "fold") walk(path + "/" + f.filename);
      }
      f.close();
    }
    walk(scriptArgs[0]);
    print(folders, entries);
  )",
                                {tree.path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, 300), "");
  EXPECT_EQ(r.out, "100101 100100\n");
}

}  // namespace
