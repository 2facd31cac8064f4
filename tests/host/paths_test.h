// SPDX-License-Identifier: MIT
// What the tests of path ids, the search path, walks and dates share: ids
// of real folders made by the tests, and the paths they name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vornapi.h"

inline std::string canonical(const std::string &path) {
  return std::filesystem::canonical(path).string();
}

inline short id_of(const std::string &path) {
  short id = 0;
  char buf[VORN_PATH_MAX];
  EXPECT_EQ(path_frompathname(path.c_str(), &id, buf), 0) << path;
  return id;
}

inline std::string path_of(short id, const char *filename = "") {
  char buf[VORN_PATH_MAX];
  EXPECT_EQ(path_topathname(id, filename, buf), 0) << id;
  return buf;
}
