// SPDX-License-Identifier: MIT
// More folders than the host has path ids: a script that walks a tree of
// them, making a Folder of each by its full path, opens every one, lists
// every entry once and is told nothing, since ids go back with their
// Folders (the module collects when none is free); a Folder that stays
// alive keeps its folder meanwhile.
#include <string>

#include "script_test.h"
#include "vorn_test.h"

namespace {

struct id_case {
  const char *name;
  const char *done;  // what the walk does with each Folder it has walked
};

class more_folders_than_ids : public vorn_test::script_table<id_case> {};

TEST_P(more_folders_than_ids, every_folder_opens_and_is_walked_once) {
  vorn_test::more_folders_than_ids tree;
  std::string kept = tmp.write("kept/kept-file");
  vorn_test::run_result r = run(std::string(R"(
    var kept = new Folder(scriptArgs[1]), opened = 0, entries = 0;
    function walk(path) {
      var f = new Folder(path);
      if (f.pathname !== null && !f.end) ++opened;
      for (f.next(); !f.end; f.next()) {
        ++entries;
        if (f.filetype == "fold") walk(path + "/" + f.filename);
      }
  )") + GetParam().done + R"(
    }
    walk(scriptArgs[0]);
    kept.reset();
    kept.next();
    print(opened, entries, kept.count, kept.filename);
  )",
                                {tree.path, tmp.at("kept")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, 300), "");
  const int folders = tree.folders();
  EXPECT_EQ(r.out, std::to_string(folders) + " " + std::to_string(folders - 1) +
                       " 1 kept-file\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, more_folders_than_ids, testing::Values(
    // Its handle goes at once, its id when it is collected.
    id_case{"closed", "f.close();"},
    // Handle and id both go when it is collected.
    id_case{"left_to_the_collector", ""}),
    vorn_test::case_name());
// clang-format on

}  // namespace
