// SPDX-License-Identifier: MIT
// The bare-name search raced against a folder swapped with a link to /etc:
// whatever the moment, the search finds the folder that is named so, or
// nothing, and its id never walks /etc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "host_test_util.h"
#include "vorn_run.h"
#include "vornhost.h"

namespace {

namespace fs = std::filesystem;

// What one try saw, as its child's exit status.
enum seen { nothing = 0, the_folder = 1, elsewhere = 2 };

// Searches "target" below `root` twice (the second from what the first
// listed), opening each id found three times.
int search_once(const std::string &root) {
  vornhost_add_searchroot(root.c_str());
  int result = nothing;
  for (int round = 0; round < 2; ++round) {
    short id = 0;
    if (nameinpath("target", &id) != 0) continue;
    for (int open = 0; open < 3; ++open) {
      vorn_folder *f = path_openfolder(id);
      char name[VORN_NAME_MAX];
      while (f && path_foldernextfile(f, nullptr, name, 0))
        result |= std::strcmp(name, "the-target-marker") == 0 ? the_folder : elsewhere;
      path_closefolder(f);
    }
    path_releaseid(id);
  }
  return result;
}

TEST(search_race, a_folder_swapped_with_a_link_to_etc_is_never_walked_as_etc) {
  vorn_test::temp_dir dir;
  dir.write("root/deeper/target/the-target-marker");
  const std::string here = dir.at("root/deeper/target"),
                    there = dir.at("root/deeper/other");
  fs::create_directory_symlink("/etc", there);
  // Swaps the folder and the link as fast as it can, in a process of its own.
  std::fflush(nullptr);
  pid_t swapper = fork();
  if (swapper == 0) {
    for (;;) renameat2(AT_FDCWD, here.c_str(), AT_FDCWD, there.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  int tries = 0, found = 0, walked_elsewhere = 0;
  // Three seconds and a thousand tries, whichever is later (a sanitizer's
  // forks are slow), but no more than fifteen seconds.
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  while ((elapsed() < std::chrono::seconds(3) || tries < 1000) &&
         elapsed() < std::chrono::seconds(15)) {
    // Every other try as on a kernel without openat2, part by part.
    bool part_by_part = tries % 2;
    int result = in_child([&] {
      return part_by_part && !without_openat2() ? elsewhere : search_once(dir.at("root"));
    });
    ++tries;
    found += (result & the_folder) != 0;
    walked_elsewhere += result < 0 || (result & elsewhere) != 0;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  std::printf("%d tries, %d found the folder, %d walked another\n", tries, found,
              walked_elsewhere);
  EXPECT_EQ(walked_elsewhere, 0);
  EXPECT_GT(found, 0);  // the race was run, not always lost
}

}  // namespace
