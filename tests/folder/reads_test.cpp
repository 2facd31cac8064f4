// SPDX-License-Identifier: MIT
// A Folder counts its folder and then walks it; over a folder that has not
// changed for a second the host reads it once for both, however many reads
// that takes, up to a bound on what it holds, and only while the folder is
// as the count read it when the walk first reads. strace shows each read.
#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "folder_test.h"

namespace {

struct reads_case {
  const char *name;
  int entries;
  size_t name_length;  // of each entry's name, in bytes
  int ends;            // reads that found the folder's end: 1 when read once
};

class folder_reads : public vorn_test::script_table<reads_case> {};

TEST_P(folder_reads, count_and_walk_read_the_folder_once_within_the_bound) {
  const reads_case &c = GetParam();
  for (int i = 0; i < c.entries; ++i) {
    std::string id = std::to_string(i) + "-";
    tmp.write("big/" + id + std::string(c.name_length - id.size(), 'n'));
  }
  vorn_test::settle(tmp.at("big"));
  std::string script = tmp.write("walk.js", R"(
    var f = new Folder(scriptArgs[0]), n = 0;
    for (f.next(); !f.end; f.next()) if (f.filename.length) n++;
    print(f.count, n);
  )");
  std::vector<std::string> trace;
  vorn_test::run_result r = vorn_test::run_traced(
      tmp, "getdents64", {script, tmp.at("big")}, trace, vorn_test::settled_clock());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(c.entries) + " " + std::to_string(c.entries) + "\n");
  int data = 0, ends = 0;
  for (const std::string &line : trace) {
    if (line.find("<" + tmp.at("big") + ">") == std::string::npos) continue;
    bool end = line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    (end ? ends : data)++;
  }
  EXPECT_EQ(ends, c.ends);
  EXPECT_GE(data, c.ends) << "a read with entries for each pass";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(sizes, folder_reads, testing::Values(
    reads_case{"one_read", 5, 10, 1},
    reads_case{"many_reads", 3000, 100, 1},
    // 70,000 names of 250 bytes are more than the 16 MB held.
    reads_case{"past_what_is_held", 70000, 250, 2}),
    vorn_test::case_name());
// clang-format on

// The walk right after the count sees the folder as it is when the walk
// first reads, not as the count read it: a change made after `new Folder`,
// while the script waits, shows in the walk.
struct change_case {
  const char *name;
  std::function<void(const vorn_test::temp_dir &)> change;  // of seen/
  const char *printed;  // each entry as NAME:TYPE:SIZE, in name order
};

class folder_changes : public vorn_test::script_table<change_case> {};

TEST_P(folder_changes, show_in_the_walk_after_the_count) {
  const change_case &c = GetParam();
  tmp.write("seen/a.txt", "hi\n");
  tmp.write("seen/b.txt", "hi\n");
  tmp.mkdir("seen/sub");
  vorn_test::settle(tmp.at("seen"));
  vorn_test::paced_run script(tmp, R"(
    var f = new Folder(scriptArgs[0]), seen = [];
    step(1);
    for (f.next(); !f.end; f.next())
      seen.push(f.filename + ":" + f.filetype + ":" + (f.filetype == "fold" ? "" : f.filesize));
    print(f.count, seen.sort().join(" "));
  )",
                              {tmp.at("seen")},
                              vorn_test::with_env(vorn_test::settled_clock()));
  ASSERT_TRUE(script.reached(1));
  c.change(tmp);
  script.go(1);
  vorn_test::run_result r = script.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("3 ") + c.printed + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, folder_changes, testing::Values(
    change_case{"none", [](const vorn_test::temp_dir &) {},
                "a.txt:TEXT:3 b.txt:TEXT:3 sub:fold:"},
    change_case{"a_file_removed_and_one_made",
                [](const vorn_test::temp_dir &t) {
                  std::filesystem::remove(t.at("seen/b.txt"));
                  t.write("seen/new.txt", "there\n");
                },
                "a.txt:TEXT:3 new.txt:TEXT:6 sub:fold:"},
    change_case{"a_file_and_a_folder_swapped",
                [](const vorn_test::temp_dir &t) {
                  ASSERT_EQ(renameat2(AT_FDCWD, t.at("seen/a.txt").c_str(), AT_FDCWD,
                                      t.at("seen/sub").c_str(), RENAME_EXCHANGE), 0);
                },
                "a.txt:fold: b.txt:TEXT:3 sub::3"}),
    vorn_test::case_name());
// clang-format on

}  // namespace
