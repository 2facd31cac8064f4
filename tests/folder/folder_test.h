// SPDX-License-Identifier: MIT
// Shared by the Folder tests: scripts run by the real vorn over folders the
// test makes (script_test.h), and the folder most of them walk.
#pragma once

#include <string>
#include <vector>

#include "script_test.h"
#include "vorn_run.h"

namespace folder_test {

using vorn_test::script_case;

// walk/  a.txt  b.json  noext  sub/
template <typename base> class walk_over : public base {
 protected:
  void SetUp() override {
    this->file("walk/a.txt");
    this->file("walk/b.json");
    this->file("walk/noext");
    this->tmp.mkdir("walk/sub");
    path = this->tmp.at("walk");
  }
  std::string path;  // of walk/
};

using walk_folder = walk_over<vorn_test::script_test>;

// A table of scripts that run after a prelude over walk/.
using walk_table = walk_over<vorn_test::script_table<script_case>>;

// Runs, under strace for the calls of the stat family, a script that walks
// `folder` with `body`: `f` is its Folder, `each(fn)` calls fn for every
// entry and counts them in `seen`, which the script prints at the end.
inline vorn_test::run_result traced_walk(const vorn_test::temp_dir &tmp,
                                         const std::string &body,
                                         const std::string &folder,
                                         std::vector<std::string> &trace) {
  std::string script = tmp.write("walk.js", R"(
    var f = new Folder(scriptArgs[0]), seen = 0;
    function each(fn) { for (f.next(); !f.end; f.next()) { ++seen; fn(); } }
  )" + body + "\nprint(seen);\n");
  return vorn_test::run_traced(tmp, "%%stat", {script, folder}, trace);
}

}  // namespace folder_test
