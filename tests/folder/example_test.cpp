// examples/list.js over a small folder.
#include <string>

#include "folder_test.h"

namespace {

using folder_test::folder_script;

TEST_F(folder_script, the_list_example_prints_date_type_extension_and_name) {
  file("notes/todo.txt", 1798692673);
  file("notes/data.json", 1000000000);
  file("notes/README", 86400);
  tmp.mkdir("notes/old");
  // mkdir, unlike file(), takes no time, so the sub-folder's is set by hand to keep its row fixed.
  set_mtime(tmp.at("notes/old"), 1700000000);
  // TZ=UTC pins the printed dates: 86400 seconds after the epoch reads 1970-01-02 00:00:00
  // whatever the machine's zone.
  vorn_test::run_result r =
      vorn_test::run_vorn({FOLDER_EXAMPLES "/list.js", tmp.at("notes")}, {"TZ=UTC"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "1970-01-02 00:00:00               README\n"
            "2001-09-09 01:46:40  JSON  .json  data.json\n"
            "2023-11-14 22:13:20  fold         old\n"
            "2026-12-31 04:51:13  TEXT  .txt   todo.txt\n");
}

TEST_F(folder_script, the_list_example_says_when_there_is_no_folder) {
  vorn_test::run_result r =
      vorn_test::run_vorn({FOLDER_EXAMPLES "/list.js", tmp.at("missing")});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The message is searched for, not compared whole, so other text may stand around it.
  EXPECT_NE(r.err.find("no folder " + tmp.at("missing")), std::string::npos) << r.err;
}

}  // namespace
