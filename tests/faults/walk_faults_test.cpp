// SPDX-License-Identifier: MIT
// The file system changing under a walk: entries added, deleted and renamed
// while a Folder walks, the folder itself removed, and folders that cannot
// be read, from the start or from some moment on.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "script_test.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::paced_run;
using walks = vorn_test::script_test;

// Enough entries that a walk takes several reads of the folder: a change
// made in mid-walk falls into the part not read yet.
constexpr int entry_count = 3000;

std::string entry_name(const char *prefix, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%04d-padding-to-make-the-entry-longer.txt", prefix,
                i);
  return name;
}

// Lines "TAG NAME" of `out` by tag.
std::map<std::string, std::vector<std::string>> tagged(const std::string &out) {
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t blank = line.find(' ');
    lines[line.substr(0, blank)].push_back(
        blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  return lines;
}

// Walks 100 entries, waits while the test changes the folder, walks on to
// the end, then resets and walks it all again.
const char walk_changing[] = R"(
  var f = new Folder(scriptArgs[0]);
  print("count", f.count);
  for (var i = 0; i < 100; ++i) { f.next(); print("first", f.filename); }
  step(1);
  for (f.next(); !f.end; f.next()) print("first", f.filename);
  print("index", f.index);
  f.reset();
  print("count", f.count, f.end);
  for (f.next(); !f.end; f.next()) print("second", f.filename);
  print("index", f.index);
)";

// Every entry the change left alone is delivered exactly once, nothing that
// never existed is, and the walk after reset() sees the folder as it is now.
struct change_case {
  const char *name;  // the change: add, delete or rename
  int touched;       // entries 0..touched-1 the change adds, deletes or renames
};

class changes : public vorn_test::script_table<change_case> {};

TEST_P(changes, mid_walk_deliver_each_entry_left_alone_once) {
  const change_case &c = GetParam();
  const std::string change = c.name;
  std::string walk = tmp.mkdir("walk-" + change);
  std::set<std::string> before, after, untouched;
  for (int i = 0; i < entry_count; ++i) {
    std::string name = entry_name("old", i);
    tmp.write(fs::path(walk).filename().string() + "/" + name);
    before.insert(name);
    if (change == "add" || i >= c.touched) untouched.insert(name);
  }
  paced_run script(tmp, walk_changing, {walk});
  ASSERT_TRUE(script.reached(1));
  std::set<std::string> created;
  for (int i = 0; i < c.touched; ++i) {
    std::string old_path = walk + "/" + entry_name("old", i),
                new_name = entry_name("new", i);
    if (change == "add") {
      tmp.write(fs::path(walk).filename().string() + "/" + new_name);
      created.insert(new_name);
    } else if (change == "delete") {
      ASSERT_EQ(unlink(old_path.c_str()), 0);
    } else {
      ASSERT_EQ(rename(old_path.c_str(), (walk + "/" + new_name).c_str()), 0);
      created.insert(new_name);
    }
  }
  script.go(1);
  vorn_test::run_result r = script.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const auto &e : fs::directory_iterator(walk))
    after.insert(e.path().filename().string());

  auto lines = tagged(r.out);
  ASSERT_EQ(lines["count"].size(), 2u);
  EXPECT_EQ(lines["count"][0], std::to_string(entry_count));
  EXPECT_EQ(lines["count"][1], std::to_string(after.size()) + " false");
  std::multiset<std::string> first(lines["first"].begin(), lines["first"].end());
  for (const std::string &name : first) {
    EXPECT_TRUE(before.count(name) || created.count(name)) << "never existed: " << name;
    EXPECT_EQ(first.count(name), 1u) << "delivered twice: " << name;
  }
  for (const std::string &name : untouched)
    EXPECT_EQ(first.count(name), 1u) << "lost: " << name;
  std::set<std::string> second(lines["second"].begin(), lines["second"].end());
  EXPECT_EQ(second, after);
  EXPECT_EQ(lines["second"].size(), after.size());
  ASSERT_EQ(lines["index"].size(), 2u);
  EXPECT_EQ(lines["index"][0], std::to_string(first.size()));
  EXPECT_EQ(lines["index"][1], std::to_string(first.size() + after.size()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, changes, testing::Values(
    change_case{"add", 1000},
    change_case{"delete", 1000},
    change_case{"rename", 1000}),
    vorn_test::case_name());
// clang-format on

// The folder goes while a walk is in it, after its first entry or after 100
// of many: the walk ends without inventing entries, reset() reports the
// folder it cannot open once, and the object stays usable and empty from
// then on (index and pathname stay as they were).
struct gone_case {
  const char *name;
  int entries;  // in the folder
  int walked;   // before it goes
};

class gone_folder : public vorn_test::script_table<gone_case> {};

TEST_P(gone_folder, before_reset_is_reported_once) {
  const gone_case &c = GetParam();
  std::string walk = tmp.mkdir("walk");
  std::set<std::string> before;
  for (int i = 0; i < c.entries; ++i)
    before.insert(fs::path(tmp.write("walk/" + entry_name("old", i))).filename());
  paced_run script(tmp, R"(
    var f = new Folder(scriptArgs[0]);
    print("opened", f.count, f.end);
    for (var i = 0; i < scriptArgs[1]; ++i) { f.next(); print("name", f.filename); }
    step(1);
    for (f.next(); !f.end; f.next()) print("name", f.filename);
    var walked = f.index;
    f.reset();
    print("after", f.end, f.count, f.index === walked, f.pathname === scriptArgs[0]);
    f.next();
    f.reset();
    f.next();
    print("again", f.end, f.count, f.index === walked);
  )",
                   {walk, std::to_string(c.walked)});
  ASSERT_TRUE(script.reached(1));
  fs::remove_all(walk);
  script.go(1);
  vorn_test::run_result r = script.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, vorn_test::open_error(walk, ENOENT));
  auto lines = tagged(r.out);
  EXPECT_EQ(lines["opened"],
            std::vector<std::string>{std::to_string(c.entries) + " false"});
  EXPECT_GE(lines["name"].size(), static_cast<size_t>(c.walked));
  for (const std::string &name : lines["name"]) EXPECT_TRUE(before.count(name)) << name;
  EXPECT_EQ(lines["after"], std::vector<std::string>{"true 0 true true"});
  EXPECT_EQ(lines["again"], std::vector<std::string>{"true 0 true"});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, gone_folder, testing::Values(
    gone_case{"after_its_only_entry", 1, 1},
    gone_case{"in_mid_walk", entry_count, 100}),
    vorn_test::case_name());
// clang-format on

// A folder whose permissions go between construction and reset(): the walk
// already open reads on (the handle was granted), reset() reports it once
// and leaves no folder. Run as an unprivileged user, as root reads anyway.
TEST_F(walks, folder_unreadable_from_some_moment) {
  need_unprivileged();
  if (IsSkipped()) return;
  std::string walk = tmp.mkdir("walk");
  for (int i = 0; i < 5; ++i) tmp.write("walk/" + entry_name("old", i));
  paced_run script(tmp, R"(
    var f = new Folder(scriptArgs[0]);
    f.next();
    step(1);
    var rest = 0;
    for (f.next(); !f.end; f.next()) ++rest;
    print(f.count, rest, f.index);
    f.reset();
    print(f.end, f.count, f.index);
    f.reset();
    f.next();
    print(f.end, f.count, f.index, f.filename !== "");
    print(new Folder(scriptArgs[0]).count);
  )",
                   {walk}, vorn_test::as_nobody());
  ASSERT_TRUE(script.reached(1));
  ASSERT_EQ(chmod(walk.c_str(), 0), 0);
  script.go(1);
  vorn_test::run_result r = script.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5 4 5\ntrue 0 5\ntrue 0 5 true\n0\n");
  EXPECT_EQ(r.err,
            vorn_test::open_error(walk, EACCES) + vorn_test::open_error(walk, EACCES));
}

// Folders the user may not read from the start: reported once each, with
// the reason, and empty; one that may be listed but not searched gives every
// name, with no dates (they cannot be read) rather than wrong ones. A folder
// whose parent may be listed but not searched cannot even be looked up: it is
// reported as one that cannot be read, not taken for a missing one.
struct mode_case {
  const char *name;
  mode_t mode, parent;
  const char *printed;  // and then error.code, or null
  bool error;
};

class unreadable : public vorn_test::script_table<mode_case> {};

TEST_P(unreadable, folders_from_the_start) {
  need_unprivileged();
  if (IsSkipped()) return;
  const mode_case &c = GetParam();
  std::string parent = tmp.mkdir(c.name), walk = tmp.mkdir(std::string(c.name) + "/walk");
  tmp.write(std::string(c.name) + "/walk/a.txt");
  tmp.mkdir(std::string(c.name) + "/walk/b");
  ASSERT_EQ(chmod(walk.c_str(), c.mode), 0);
  ASSERT_EQ(chmod(parent.c_str(), c.parent), 0);
  vorn_test::run_result r = run(R"(
    var f = new Folder(scriptArgs[0]), end = f.end, count = f.count, seen = [];
    for (f.next(); !f.end; f.next())
      seen.push([f.filename, f.filetype, String(f.moddate)].join(" "));
    f.reset();
    seen.sort();
    print(end, count, f.index, seen.length ? seen[0] : "", f.error && f.error.code);
  )",
                                {walk}, vorn_test::as_nobody());
  ASSERT_EQ(chmod(parent.c_str(), 0755), 0);  // to be removed
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.printed);
  EXPECT_EQ(r.err, c.error ? vorn_test::open_error(walk, EACCES) : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, unreadable, testing::Values(
    mode_case{"mode_0000", 0000, 0755, "true 0 0  EACCES\n", true},
    mode_case{"mode_0300", 0300, 0755, "true 0 0  EACCES\n", true},  // may write and search, not list
    mode_case{"mode_0444", 0444, 0755, "false 2 2 a.txt TEXT null null\n", false},
    mode_case{"parent_0600", 0755, 0600, "true 0 0  EACCES\n", true}),
    vorn_test::case_name());
// clang-format on

}  // namespace
