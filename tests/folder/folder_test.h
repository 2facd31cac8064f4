// Shared by the Folder tests: scripts run by the real vorn over folders the
// test makes (script_test.h), and the folder most of them walk.
#pragma once

#include <string>

#include "script_test.h"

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

}  // namespace folder_test
