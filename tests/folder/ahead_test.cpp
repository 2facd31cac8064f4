// SPDX-License-Identifier: MIT
// A walk over a large folder whose dates are read gets them from stats the
// host makes ahead on worker threads: still one stat per entry whose date
// is read, each entry stat'ed once, and none for a walk of names. strace
// follows the workers too. A walk of a tree, whose folders the host reads
// ahead, gives every entry of each as the file system holds it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_test.h"
#include "vorn_test.h"

namespace {

struct ahead_case {
  const char *name;
  const char *body;  // run with f a Folder over the folder of `entries` files
  int least, most;   // stats of entries
};

constexpr int entries = 3000;

class ahead_stats : public testing::TestWithParam<ahead_case> {};

TEST_P(ahead_stats, one_per_entry_whose_date_is_read) {
  const ahead_case &c = GetParam();
  vorn_test::temp_dir tmp;
  for (int i = 0; i < entries; ++i) tmp.write("many/entry-" + std::to_string(i) + ".txt");
  std::vector<std::string> trace;
  vorn_test::run_result r = folder_test::traced_walk(tmp, c.body, tmp.at("many"), trace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(entries) + "\n");
  std::map<std::string, int> stats;
  for (const std::string &line : trace) {
    size_t at = line.find("\"entry-");
    if (at != std::string::npos)
      stats[line.substr(at + 1, line.find('"', at + 1) - at - 1)]++;
  }
  EXPECT_GE(int(stats.size()), c.least);
  EXPECT_LE(int(stats.size()), c.most);
  for (const auto &[name, n] : stats) EXPECT_EQ(n, 1) << name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, ahead_stats, testing::Values(
    ahead_case{"names_only", "each(function () { f.filename + f.filetype + f.islink; });", 0, 0},
    ahead_case{"every_date", "each(function () { f.moddate; f.modtime; f.filesize; });",
               entries, entries},
    // Past the first 1,100 dates only names: what the window read ahead
    // (1,024 entries) past the last one asked for, told in steps of 64, at
    // most.
    ahead_case{"dates_then_names", "each(function () { if (seen <= 1100) f.modtime; });",
               1100, 1100 + 64 + 1024}),
    vorn_test::case_name());
// clang-format on

// A walk of a whole tree, a Folder for each folder, gives each entry as
// the file system holds it, its size with it, whether its folder came read
// ahead (with the sizes, once a walk asked for them) or not; and links to
// folders are not gone into. With names only, and with sizes.
TEST(trees_read_ahead, a_walk_of_a_tree_gives_every_entry_as_it_is) {
  namespace fs = std::filesystem;
  vorn_test::temp_dir tmp;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) {
      std::string folder = "tree/t" + std::to_string(i) + "/s" + std::to_string(j);
      for (int k = 0; k < 3; ++k)
        tmp.write(folder + "/f" + std::to_string(k) + ".txt",
                  std::string(static_cast<size_t>(i * 100 + j * 10 + k), 'x'));
      tmp.mkdir(folder + "/deeper/still");
    }
  fs::create_symlink("t0/s0/f1.txt", tmp.at("tree/to-a-file"));
  fs::create_directory_symlink("t1", tmp.at("tree/to-a-folder"));
  const std::string root = tmp.at("tree");
  // Each entry as the script prints it, a size as SIZE.
  std::vector<std::string> expected;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    std::string rel = it->path().string().substr(root.size() + 1);
    if (it->is_symlink() && it->is_directory())
      expected.push_back(rel + " link");
    else if (it->is_directory())
      expected.push_back(rel + " fold");
    else
      expected.push_back(rel + " " + std::to_string(fs::file_size(it->path())) + ".");
  }
  std::sort(expected.begin(), expected.end());
  for (const char *sizes : {"", "sizes"}) {
    vorn_test::run_result r = vorn_test::run_script(tmp, R"(
      var lines = [], sizes = scriptArgs[1] === "sizes";
      function walk(path, rel) {
        var f = new Folder(path), subs = [];
        for (f.next(); !f.end; f.next()) {
          var name = rel + f.filename;
          if (f.filetype === "fold" && f.islink) lines.push(name + " link");
          else if (f.filetype === "fold") { lines.push(name + " fold"); subs.push(f.filename); }
          else lines.push(name + " " + (sizes ? f.filesize : "?"));
        }
        f.close();
        for (var i = 0; i < subs.length; i++) walk(path + "/" + subs[i], rel + subs[i] + "/");
      }
      walk(scriptArgs[0], "");
      print(lines.sort().join("\n"));
    )",
                                                    {root, sizes});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (std::string line : expected) {
      if (line.back() == '.') {
        line.pop_back();
        if (!*sizes) line = line.substr(0, line.rfind(' ')) + " ?";
      }
      want += line + "\n";
    }
    EXPECT_EQ(r.out, want) << (*sizes ? "with sizes" : "names");
  }
}

}  // namespace
