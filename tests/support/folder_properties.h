// SPDX-License-Identifier: MIT
// The Folder's properties as the module's table lists them
// (FOLDER_PROPERTIES), for the tests that go over every one: a row added
// there is covered by them, and no count written out by hand breaks.
#pragma once

#include <string>
#include <vector>

#include "folder.h"

namespace vorn_test {

// The names in the order of their small ids.
inline const std::vector<std::string> &folder_properties() {
#define VORN_TEST_NAME_OF_ROW(id, name, access) name,
  static const std::vector<std::string> names = {
      FOLDER_PROPERTIES(VORN_TEST_NAME_OF_ROW)};
#undef VORN_TEST_NAME_OF_ROW
  return names;
}

// The names joined by commas, as a script prints an array of them; quoted,
// the elements of an array literal.
inline std::string folder_property_list(bool quoted = false) {
  std::string list;
  for (const std::string &name : folder_properties())
    list += (list.empty() ? "" : ",") + (quoted ? "\"" + name + "\"" : name);
  return list;
}

}  // namespace vorn_test
