// SPDX-License-Identifier: MIT
// Bare names while dropped or live Folders hold every file handle: the
// search that could not look collects garbage and looks once more, and a
// search that still cannot look gives no folder, never one of that name in
// the working folder.
#include <cerrno>
#include <string>
#include <vector>

#include "folder_test.h"

namespace {

struct search_case {
  const char *name;
  const char *body;  // after fill(); `found(name)` describes new Folder(name)
  const char *printed;
  const char *posted;  // the error lines after fill()'s own, "%s" the name's
};

// scripts/ (the script's folder, a search root), lib/ (a root by --path)
// with onlyhere/ and both/, and work/ (the working folder, no root) with
// both/ too; each folder holds one file naming where it is.
class handle_pressure : public vorn_test::script_table<search_case> {
 protected:
  void SetUp() override {
    file("lib/onlyhere/in-lib");
    file("lib/both/in-lib");
    file("work/both/in-work");
    file("walk/a.txt");
  }
};

TEST_P(handle_pressure, bare_names_are_found_or_give_no_folder) {
  const search_case &c = GetParam();
  std::string script = tmp.write("scripts/search.js", std::string(R"(
    var p = scriptArgs[0], kept = [];
    // Live Folders until one finds no handle (it posts the first error).
    function fill() {
      for (;;) {
        var f = new Folder(p);
        if (f.end) return;
        kept.push(f);
      }
    }
    function found(name) {
      var f = new Folder(name);
      f.next();
      return [f.count, f.filename].join(" ");
    }
    fill();
  )") + c.body);
  vorn_test::run_result r = vorn_test::run(
      "/bin/sh",
      {"-c", "ulimit -n 64 && cd \"$1\" && shift && exec \"$@\"", "sh", tmp.at("work"),
       vorn_test::vorn_binary(), "--path", tmp.at("lib"), script, tmp.at("walk")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.printed);
  std::string posted = vorn_test::open_error(tmp.at("walk"), EMFILE);
  if (*c.posted) posted += vorn_test::open_error(c.posted, EMFILE);
  EXPECT_EQ(r.err, posted);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(search, handle_pressure, testing::Values(
    search_case{"dropped_folders_a_name_only_in_the_search_path",
       "kept = []; print(found('onlyhere'));", "1 in-lib\n", ""},
    search_case{"dropped_folders_a_name_also_in_the_working_folder",
       "kept = []; print(found('both'));", "1 in-lib\n", ""},
    // Live Folders keep their handles, all but one: too few for the search
    // to look, enough to open the working folder's both/.
    search_case{"live_folders_no_folder_rather_than_the_working_folders",
       "kept.pop().close();"
       "print(found('both'), kept.every(function (k) { return !k.end; }));",
       "0  true\n", "both"},
    search_case{"live_folders_then_closed_the_name_is_found",
       "kept.forEach(function (k) { k.close(); }); print(found('both'));",
       "1 in-lib\n", ""}),
    vorn_test::case_name());
// clang-format on

}  // namespace
