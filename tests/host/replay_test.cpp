// SPDX-License-Identifier: MIT
// A folder read whole in one read is not read again by the next walk over
// its id, and the lookup that made the id hands its descriptor to the first
// walk: both only while the folder is provably what was read. These tests
// change the folder between the lookup and the first walk, between two
// walks (each time as the script would, between two calls of the module),
// and between the open of the walk after a count and its first read, in
// each way a walk can see, and check that the walk sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host_test_util.h"
#include "vorn_run.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace fs = std::filesystem;
using vorn_test::temp_dir;

namespace {

using listing = std::map<std::string, uint32_t>;

// What the walk `f` delivers, names with type codes; nothing for no walk.
// Closes it.
std::optional<listing> walked(vorn_folder *f) {
  if (!f) return std::nullopt;
  listing seen;
  char name[VORN_NAME_MAX];
  uint32_t type = 0;
  while (path_foldernextfile(f, &type, name, 0)) seen[name] = type;
  path_closefolder(f);
  return seen;
}

// What a walk of `id` delivers; nothing when the folder does not open (errno
// then says why).
std::optional<listing> listed(short id) { return walked(path_openfolder(id)); }

// The number of entries a walk of `id` delivers, counted without names or
// codes as the module counts; -1 when the folder does not open.
int counted(short id) {
  vorn_folder *f = path_openfolder(id);
  if (!f) return -1;
  int n = 0;
  while (path_foldernextfile(f, nullptr, nullptr, 0)) ++n;
  path_closefolder(f);
  return n;
}

int open_descriptors() {
  auto all = fs::directory_iterator("/proc/self/fd");
  return static_cast<int>(std::distance(fs::begin(all), fs::end(all)));
}

const listing made{
    {"a.txt", fourcc("TEXT")}, {"b.md", fourcc("TEXT")}, {"sub", fourcc("fold")}};

struct change_case {
  const char *name;
  std::function<void(const std::string &folder)> change;
  std::optional<listing> after;  // none: the folder no longer opens
};

listing with(listing base, const std::string &name, const char (&code)[5]) {
  base[name] = fourcc(code);
  return base;
}

listing without(listing base, const std::string &name) {
  base.erase(name);
  return base;
}

const change_case changes[] = {
    {"unchanged", [](const std::string &) {}, made},
    {"an_entry_added",
     [](const std::string &d) { std::fclose(std::fopen((d + "/c.json").c_str(), "w")); },
     with(made, "c.json", "JSON")},
    {"an_entry_removed", [](const std::string &d) { fs::remove(d + "/a.txt"); },
     without(made, "a.txt")},
    {"an_entry_renamed",
     [](const std::string &d) { fs::rename(d + "/b.md", d + "/b.png"); },
     with(without(made, "b.md"), "b.png", "PNG ")},
    {"a_file_replaced_by_a_folder",
     [](const std::string &d) {
       fs::remove(d + "/a.txt");
       fs::create_directory(d + "/a.txt");
     },
     with(made, "a.txt", "fold")},
    {"a_file_and_a_folder_swapped",
     [](const std::string &d) {
       ASSERT_EQ(renameat2(AT_FDCWD, (d + "/a.txt").c_str(), AT_FDCWD,
                           (d + "/sub").c_str(), RENAME_EXCHANGE),
                 0);
     },
     listing{{"a.txt", fourcc("fold")}, {"b.md", fourcc("TEXT")}, {"sub", 0}}},
    {"the_folder_replaced_by_a_copy",
     [](const std::string &d) {
       fs::rename(d, d + ".old");
       fs::create_directory(d);
       fs::copy(d + ".old", d, fs::copy_options::recursive);
     },
     std::nullopt},
};

// When the change comes: after the lookup, before any walk; between a
// count of the folder (which read it whole) and the walk after it; or
// after that walk opened, before its first read.
enum moment { after_lookup, between_walks, after_reopen };
const char *const moment_names[] = {"after_the_lookup", "after_a_count",
                                    "after_the_reopen"};

// One folder per case, settled when the first test runs, so that what is
// read of them may be kept.
class replay : public testing::TestWithParam<std::tuple<change_case, moment>> {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    for (const change_case &c : changes)
      for (moment m : {after_lookup, between_walks, after_reopen}) {
        std::string folder = name_of(c, m);
        dir->write(folder + "/a.txt");
        dir->write(folder + "/b.md");
        dir->mkdir(folder + "/sub");
      }
    vorn_test::settle(dir->path());
    vornhost_set_clock_ahead(vorn_test::settled_ahead_ns);
  }
  static void TearDownTestSuite() {
    vornhost_set_clock_ahead(0);
    delete dir;
  }
  static std::string name_of(const change_case &c, moment m) {
    return std::string(c.name) + "-" + moment_names[m];
  }
  static temp_dir *dir;
};

temp_dir *replay::dir;

TEST_P(replay, the_walk_sees_every_change) {
  const auto &[c, when] = GetParam();
  std::string folder = dir->at(name_of(c, when));
  short id = 0;
  char buf[VORN_PATH_MAX];
  ASSERT_EQ(path_frompathname(folder.c_str(), &id, buf), 0);
  if (when != after_lookup) {
    EXPECT_EQ(counted(id), 3);
  }
  vorn_folder *open = when == after_reopen ? path_openfolder(id) : nullptr;
  c.change(folder);
  next_module_call();
  errno = 0;
  if (open) {
    // It walks the folder it opened, which a copy put in its place is not.
    EXPECT_EQ(walked(open), c.after ? c.after : made);
  } else {
    std::optional<listing> seen = listed(id);
    EXPECT_EQ(seen, c.after);
    if (!c.after) {
      EXPECT_EQ(errno, ESTALE);
    }
  }
  EXPECT_EQ(listed(id), c.after) << "the walk after that";
  path_releaseid(id);
}

INSTANTIATE_TEST_SUITE_P(
    walks, replay,
    testing::Combine(testing::ValuesIn(changes),
                     testing::Values(after_lookup, between_walks, after_reopen)),
    [](const testing::TestParamInfo<std::tuple<change_case, moment>> &info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             moment_names[std::get<1>(info.param)];
    });

// Only a lookup and a count keep their descriptor for the walk that follows;
// closing a walk that delivered names lets the folder go, and giving the id
// back lets go what was kept.
TEST_F(replay, close_lets_the_folder_go) {
  short id = 0;
  char buf[VORN_PATH_MAX];
  // A lookup given back at once lets go of whatever an earlier test kept.
  ASSERT_EQ(path_frompathname(dir->path().c_str(), &id, buf), 0);
  path_releaseid(id);
  int before = open_descriptors();
  ASSERT_EQ(
      path_frompathname(dir->at(name_of(changes[0], after_lookup)).c_str(), &id, buf), 0);
  EXPECT_EQ(open_descriptors(), before + 1) << "after the lookup";
  EXPECT_EQ(listed(id), made);
  EXPECT_EQ(open_descriptors(), before) << "after a walk of names";
  EXPECT_EQ(counted(id), 3);
  EXPECT_EQ(open_descriptors(), before + 1) << "after a count";
  path_releaseid(id);
  EXPECT_EQ(open_descriptors(), before) << "after the id went back";
}

// What is kept holds a descriptor: an open that finds none free gives it up
// and opens.
TEST(replay_limits, the_kept_descriptor_is_given_up_when_none_is_free) {
  temp_dir dir;
  dir.write("one/a.txt");
  dir.write("two/b.txt");
  EXPECT_EQ(in_child([&] {
              short one = 0, two = 0;
              char buf[VORN_PATH_MAX];
              if (path_frompathname(dir.at("one").c_str(), &one, buf) ||
                  path_frompathname(dir.at("two").c_str(), &two, buf))
                return 2;
              rlimit limit{64, 64};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
              std::vector<int> taken;
              for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
              // The lookup of `two` kept its descriptor, the last one free.
              std::optional<listing> seen = listed(one);
              for (int fd : taken) close(fd);
              return seen && seen->count("a.txt") ? 0 : 1;
            }),
            0);
}

}  // namespace

// ---- folders read ahead ----------------------------------------------------

namespace {

// Read ahead at all: it takes a CPU besides the walk's.
bool reads_ahead() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

short looked_up(const std::string &path) {
  short id = 0;
  char buf[VORN_PATH_MAX];
  return path_frompathname(path.c_str(), &id, buf) == 0 ? id : 0;
}

struct ahead_case {
  const char *name;
  // Made to `target`, a folder of `top` read ahead; `spare` is a folder
  // beside `top`.
  std::function<void(const std::string &top, const std::string &target,
                     const std::string &spare)>
      change;
  std::function<std::optional<listing>(const std::string &own)> after;
};

class read_ahead : public testing::TestWithParam<ahead_case> {};

// The lookup of a folder read ahead takes what was read only while its path
// names that folder as it was: a folder swapped for another or for a link,
// changed, gone or moved away with the tree since, the lookup and the walk
// see what is there now.
TEST_P(read_ahead, the_lookup_sees_what_the_path_names_now) {
  if (!reads_ahead()) GTEST_SKIP() << "one CPU: nothing is read ahead";
  const ahead_case &c = GetParam();
  temp_dir dir;
  for (int i = 0; i < 4; ++i) {
    const std::string folder = "top/f" + std::to_string(i),
                      own = "own-" + std::to_string(i) + ".txt";
    dir.write(folder + "/" + own);
    fs::create_symlink(own, dir.at(folder + "/to.txt"));
  }
  dir.write("spare/spare.json");
  vorn_test::settle(dir.path());  // what is read ahead may be kept
  const std::string top = dir.at("top");
  short root = looked_up(top);
  ASSERT_NE(root, 0);
  std::vector<std::string> order = delivered(root);  // notes the folders
  ASSERT_EQ(order.size(), 4u);
  // Into the first: the others are read ahead.
  short first = looked_up(top + "/" + order[0]);
  ASSERT_NE(first, 0);
  EXPECT_EQ(delivered(first).size(), 2u);  // its file and the link to it
  const std::string target = top + "/" + order[1];
  ASSERT_TRUE(soon([&] { return held_on(target, false, true) > 0; })) << "read ahead";
  c.change(top, target, dir.at("spare"));
  next_module_call();
  short id = looked_up(target);
  const std::optional<listing> after = c.after("own-" + order[1].substr(1) + ".txt");
  // Counted first, as a Folder opens, then walked.
  EXPECT_EQ(id ? counted(id) : -1, after ? static_cast<int>(after->size()) : -1);
  EXPECT_EQ(id ? listed(id) : std::nullopt, after);
  for (short each : {root, first, id})
    if (each) path_releaseid(each);
  // Out of the tree: what was read ahead is let go.
  path_releaseid(looked_up(dir.path()));
  EXPECT_TRUE(soon([&] { return held_on(top, true) == 0; }));
}

// Its own file and a link to it.
const auto own_file = [](const std::string &own) -> std::optional<listing> {
  return listing{{own, fourcc("TEXT")}, {"to.txt", fourcc("TEXT")}};
};
// The spare folder's one file.
const auto spare_file = [](const std::string &) -> std::optional<listing> {
  return listing{{"spare.json", fourcc("JSON")}};
};

const ahead_case ahead_cases[] = {
    {"unchanged", [](const std::string &, const std::string &, const std::string &) {},
     own_file},
    {"swapped_for_another_folder",
     [](const std::string &, const std::string &target, const std::string &spare) {
       fs::rename(target, target + ".old");
       fs::rename(spare, target);
     },
     spare_file},
    {"swapped_for_a_link",
     [](const std::string &, const std::string &target, const std::string &spare) {
       fs::rename(target, target + ".old");
       fs::create_directory_symlink(spare, target);
     },
     spare_file},
    {"an_entry_added",
     [](const std::string &, const std::string &target, const std::string &) {
       std::fclose(std::fopen((target + "/added.png").c_str(), "w"));
     },
     [](const std::string &own) -> std::optional<listing> {
       listing now = *own_file(own);
       now.emplace("added.png", fourcc("PNG "));
       return now;
     }},
    {"its_link_swapped_for_one_to_a_folder",
     [](const std::string &, const std::string &target, const std::string &spare) {
       fs::remove(target + "/to.txt");
       fs::create_directory_symlink(spare, target + "/to.txt");
     },
     [](const std::string &own) -> std::optional<listing> {
       return listing{{own, fourcc("TEXT")}, {"to.txt", fourcc("fold")}};
     }},
    {"gone",
     [](const std::string &, const std::string &target, const std::string &) {
       fs::rename(target, target + ".old");
     },
     [](const std::string &) -> std::optional<listing> { return std::nullopt; }},
    {"the_tree_moved_and_another_put_there",
     [](const std::string &top, const std::string &target, const std::string &) {
       fs::rename(top, top + ".moved");
       fs::create_directories(target);
       std::fclose(std::fopen((target + "/fresh.md").c_str(), "w"));
     },
     [](const std::string &) -> std::optional<listing> {
       return listing{{"fresh.md", fourcc("TEXT")}};
     }},
};

INSTANTIATE_TEST_SUITE_P(walks, read_ahead, testing::ValuesIn(ahead_cases),
                         [](const testing::TestParamInfo<ahead_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
