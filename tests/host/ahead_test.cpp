// SPDX-License-Identifier: MIT
// Folders read ahead of a walk of a tree, on their own: the order they are
// read in (depth first, after the folder the walk went into), the bounds on
// what is held, the stop when the walk leaves the tree, workers joined with
// nothing left open; and the two small parts they rest on, the compact list
// of names and the rule for a change time that cannot come again. Built
// without the engine, so the thread sanitizer can run it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_ahead.h"
#include "host_reader.h"
#include "host_test_util.h"
#include "vorn_run.h"
#include "vorn_test.h"

namespace fs = std::filesystem;

namespace {

// ---- the list of names -----------------------------------------------------

struct names_case {
  const char *name;
  std::vector<std::string> names;
};

class ahead_names : public testing::TestWithParam<names_case> {};

// Each entry reads back as it went in, its type with it, shared start or
// not; the list takes about what the names take.
TEST_P(ahead_names, read_back_as_they_went_in) {
  const names_case &c = GetParam();
  name_list list;
  size_t bytes = 0;
  for (size_t i = 0; i < c.names.size(); ++i) {
    ASSERT_TRUE(list.append(c.names[i].data(), c.names[i].size(),
                            static_cast<unsigned char>(i % 12), SIZE_MAX));
    bytes += c.names[i].size();
  }
  EXPECT_EQ(list.entries(), c.names.size());
  EXPECT_LE(list.bytes(), bytes + 3 * c.names.size());
  name_list::cursor at(list);
  folder_entry e;
  for (size_t i = 0; i < c.names.size(); ++i) {
    ASSERT_TRUE(at.next(&e)) << i;
    EXPECT_EQ(std::string(e.name, e.length), c.names[i].substr(0, name_list::name_max));
    EXPECT_EQ(std::strlen(e.name), e.length) << "zero-terminated";
    EXPECT_EQ(e.type, i % 12);
  }
  EXPECT_FALSE(at.next(&e));
}

std::vector<std::string> numbered(const std::string &prefix, int n) {
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) all.push_back(prefix + std::to_string(i * 7919 % 10007));
  return all;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(lists, ahead_names, testing::Values(
    names_case{"none", {}},
    names_case{"one", {"a"}},
    names_case{"shared_starts", numbered("file-000", 3000)},
    names_case{"nothing_shared", {"abc", "xyz", "abd", "b", "abcdef", "a"}},
    names_case{"one_a_prefix_of_the_next", {"ab", "abc", "ab", "a", "abcd"}},
    names_case{"longest_names", {std::string(255, 'x'), std::string(255, 'x'),
                                 std::string(254, 'x') + "y", std::string(255, 'z')}},
    names_case{"longer_than_any_name_cut", {std::string(300, 'q'), "q"}},
    names_case{"bytes_not_text", {"caf\xe9", "caf\xe9\xff", "\x01\x7f"}}),
    vorn_test::case_name());
// clang-format on

TEST(ahead_names_bound, an_entry_past_it_is_refused_and_the_list_stays) {
  name_list list;
  ASSERT_TRUE(list.append("first", 5, DT_REG, 10));
  EXPECT_FALSE(list.append("second", 6, DT_REG, 10));
  EXPECT_EQ(list.entries(), 1u);
  name_list::cursor at(list);
  folder_entry e;
  ASSERT_TRUE(at.next(&e));
  EXPECT_STREQ(e.name, "first");
  EXPECT_FALSE(at.next(&e));
}

TEST(ahead_names_bound, reset_and_swap_keep_each_list_whole) {
  name_list a, b;
  for (const std::string &n : numbered("a-", 500))
    a.append(n.data(), n.size(), DT_DIR, SIZE_MAX);
  b.append("only", 4, DT_LNK, SIZE_MAX);
  a.swap(b);
  EXPECT_EQ(a.entries(), 1u);
  EXPECT_EQ(b.entries(), 500u);
  b.reset();
  EXPECT_EQ(b.entries(), 0u);
  b.append("again", 5, DT_REG, SIZE_MAX);
  name_list::cursor at(b);
  folder_entry e;
  ASSERT_TRUE(at.next(&e));
  EXPECT_STREQ(e.name, "again");  // nothing shared with what went before the reset
  EXPECT_FALSE(at.next(&e));
  name_list::cursor one(a);
  ASSERT_TRUE(one.next(&e));
  EXPECT_STREQ(e.name, "only");
  EXPECT_EQ(e.type, DT_LNK);
}

// ---- change times that cannot come again ------------------------------------

struct settled_case {
  const char *name;
  struct timespec changed;
  int64_t clock_ns;  // the coarse clock read right before the stat
  bool settled;
};

class ahead_settled : public testing::TestWithParam<settled_case> {};

TEST_P(ahead_settled, only_a_time_before_the_clock_cut_to_the_step) {
  const settled_case &c = GetParam();
  EXPECT_EQ(folder_time_settled(c.changed, c.clock_ns), c.settled);
}

constexpr int64_t s = 1000000000;

// clang-format off
INSTANTIATE_TEST_SUITE_P(times, ahead_settled, testing::Values(
    // A file system that keeps nanoseconds: any time before the clock.
    settled_case{"a_tick_before", {100, 500}, 100 * s + 501, true},
    settled_case{"at_the_clock", {100, 500}, 100 * s + 500, false},
    settled_case{"after_the_clock", {100, 500}, 100 * s + 400, false},
    settled_case{"long_before", {50, 1}, 100 * s, true},
    // No fraction: a file system that may keep whole seconds, where a change
    // later in the same second gets the same time.
    settled_case{"whole_second_the_same_second", {100, 0}, 100 * s + 900000000, false},
    settled_case{"whole_second_the_next_second", {100, 0}, 101 * s, true},
    settled_case{"whole_second_long_before", {90, 0}, 100 * s + 1, true}),
    vorn_test::case_name());
// clang-format on

// ---- the queue -------------------------------------------------------------

int open_folder(const char *path) {
  return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

folder_ahead::limits two_workers(size_t held = 8) {
  folder_ahead::limits how;
  how.threads = 2;
  how.held = held;
  how.open = open_folder;
  return how;
}

// The folders a walk of `path` would deliver, in the folder's order, as a
// list of names (folders only).
name_list folders_of(const std::string &path) {
  name_list list;
  for (const auto &e : fs::directory_iterator(path))
    if (e.is_directory() && !e.is_symlink()) {
      std::string n = e.path().filename().string();
      list.append(n.data(), n.size(), DT_DIR, SIZE_MAX);
    }
  return list;
}

std::vector<std::string> in_order(name_list &list) {
  std::vector<std::string> all;
  name_list::cursor at(list);
  for (folder_entry e; at.next(&e);) all.emplace_back(e.name, e.length);
  return all;
}

std::set<std::string> names_read(const ahead_read &r) {
  std::set<std::string> all;
  name_list::cursor at(r.names);
  for (folder_entry e; at.next(&e);) all.emplace(e.name, e.length);
  return all;
}

class ahead_queue : public testing::Test {
 protected:
  // top/f0 .. f5, each with one file and two folders, each of those with a
  // file.
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      std::string f = "top/f" + std::to_string(i);
      tmp.write(f + "/file-" + std::to_string(i));
      tmp.write(f + "/in-a/x");
      tmp.write(f + "/in-b/y");
    }
    top = tmp.at("top");
    name_list list = folders_of(top);
    order = in_order(list);
  }
  vorn_test::temp_dir tmp;
  std::string top;
  std::vector<std::string> order;  // top's folders as a walk delivers them
};

// Once the walk goes into the first folder, the others are read ahead, each
// with its sub-folders right after it, and each is taken whole, once.
TEST_F(ahead_queue, reads_the_rest_of_the_tree_depth_first) {
  folder_ahead ahead(two_workers(64));
  name_list list = folders_of(top);
  ahead.walked(top, list, 0);
  ahead_read r;
  EXPECT_FALSE(ahead.take(top + "/" + order[0], &r)) << "the one gone into is the walk's";
  // f1..f5 and their two sub-folders each: fifteen.
  ASSERT_TRUE(soon([&] { return ahead.held() == 15; })) << ahead.held();
  for (size_t i = 1; i < order.size(); ++i) {
    const std::string f = top + "/" + order[i];
    ASSERT_TRUE(ahead.take(f, &r)) << f;
    EXPECT_EQ(names_read(r),
              (std::set<std::string>{"file-" + order[i].substr(1), "in-a", "in-b"}));
    EXPECT_TRUE(r.ended);
    struct stat held, named;
    ASSERT_EQ(fstat(r.fd, &held), 0);
    ASSERT_EQ(stat(f.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    EXPECT_EQ(held.st_ino, r.seen.st.st_ino);
    close(r.fd);
    name_list subs = folders_of(f);
    for (const std::string &sub : in_order(subs)) {
      // In the folder's order, as a walk takes them: one taken passes over
      // those before it.
      ahead_read inner;
      EXPECT_TRUE(ahead.take(f + "/" + sub, &inner)) << f << "/" << sub;
      close(inner.fd);
    }
    EXPECT_FALSE(ahead.take(f, &r)) << "taken once";
  }
  EXPECT_EQ(ahead.held(), 0u);
}

// No more held than the bound, however large the tree; leaving the tree
// lets go of all of it, every descriptor closed.
TEST_F(ahead_queue, holds_no_more_than_its_bound_and_stops_outside_the_tree) {
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 100; ++i)
      tmp.mkdir("top/f" + std::to_string(f) + "/m" + std::to_string(i));
  {
    folder_ahead ahead(two_workers(8));
    name_list list = folders_of(top);
    ahead.walked(top, list, 0);
    ahead_read r;
    ahead.take(top + "/" + order[0], &r);
    ASSERT_TRUE(soon([&] { return ahead.held() == 8; }));
    for (int i = 0; i < 50; ++i) {
      EXPECT_LE(ahead.held(), 8u);
      EXPECT_LE(held_on(top, true), 8 + 1);  // and a folder being read
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(ahead.take(tmp.at("elsewhere"), &r));
    EXPECT_EQ(ahead.held(), 0u);
    EXPECT_EQ(ahead.queued(), 0u);
    EXPECT_TRUE(soon([&] { return held_on(top, true) == 0; })) << "closed by the workers";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held_on(top, true), 0) << "and none read since";
  }
  EXPECT_EQ(held_on(top, true), 0);
}

// A folder with more sub-folders than may be queued (a flat folder of
// thousands) queues its first ones up to the bound, and no more:
// the queue's table never fills, which would leave a lookup searching it for
// ever.
TEST_F(ahead_queue, queues_no_more_than_its_bound_from_one_folder) {
  for (int i = 0; i < 40; ++i) tmp.mkdir("top/many/d" + std::to_string(i));
  const std::string many = top + "/many";
  name_list list = folders_of(many);
  const std::vector<std::string> subs = in_order(list);
  folder_ahead::limits how = two_workers(2);
  how.queued = 4;
  folder_ahead ahead(how);
  ahead.walked(many, list, 0);
  ahead_read r;
  EXPECT_FALSE(ahead.take(many + "/" + subs[0], &r));
  EXPECT_EQ(ahead.queued(), 4u);
}

// A walk that asked for the sizes of files gets them made ahead, and only
// those of the kind it asked for, each entry in its place; links get theirs
// whatever was asked, since their type code comes from the stat.
TEST_F(ahead_queue, makes_the_stats_the_last_walk_asked_for) {
  const std::string folder = top + "/" + order[1];
  tmp.write("top/" + order[1] + "/sized", "12345");
  fs::create_symlink("sized", folder + "/link");
  for (unsigned asked : {unsigned{folder_ahead::stats_of_others}, 0u}) {
    SCOPED_TRACE(asked);
    folder_ahead ahead(two_workers());
    name_list list = folders_of(top);
    ahead.walked(top, list, asked);
    ahead_read r;
    ahead.take(top + "/" + order[0], &r);
    ASSERT_TRUE(soon([&] { return ahead.held() >= 1; }));
    ASSERT_TRUE(ahead.take(folder, &r));
    name_list::cursor at(r.names);
    size_t i = 0, made = 0;
    for (folder_entry e; at.next(&e); ++i) {
      const std::string name = e.name;
      const bool wanted = name == "link" || (asked && e.type != DT_DIR);
      EXPECT_TRUE(!asked || i < r.stats.size()) << name << ": every entry has its place";
      if (i >= r.stats.size()) {
        EXPECT_FALSE(wanted) << name;
        continue;
      }
      EXPECT_EQ(r.stats[i].made, wanted) << name;
      made += r.stats[i].made;
      if (name == "sized" || name == "link") {
        if (!r.stats[i].made) continue;
        EXPECT_TRUE(r.stats[i].stat.ok && S_ISREG(r.stats[i].stat.mode)) << name;
        EXPECT_EQ(r.stats[i].stat.info.size, 5) << name;
      }
    }
    EXPECT_EQ(made, asked ? 3u : 1u);  // file-N, sized and link; the link alone
    close(r.fd);
  }
}

// A folder that cannot be read ahead is left to the walk's own open, which
// tells why.
TEST_F(ahead_queue, one_that_cannot_be_read_is_not_taken) {
  folder_ahead ahead(two_workers());
  name_list list = folders_of(top);
  fs::remove_all(top + "/" + order[1]);  // after the walk delivered it
  ahead.walked(top, list, 0);
  ahead_read r;
  ahead.take(top + "/" + order[0], &r);
  ASSERT_TRUE(soon([&] { return ahead.held() >= 3; }));  // the next one's, at least
  EXPECT_FALSE(ahead.take(top + "/" + order[1], &r));
}

// The engine's workers, and the reads they hold, are gone with it, also
// while they read: nothing is left open.
TEST_F(ahead_queue, goes_with_its_workers_in_mid_read) {
  for (int round = 0; round < 20; ++round) {
    folder_ahead ahead(two_workers(64));
    name_list list = folders_of(top);
    ahead.walked(top, list,
                 folder_ahead::stats_of_others | folder_ahead::stats_of_folders);
    ahead_read r;
    ahead.take(top + "/" + order[0], &r);
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
  }
  EXPECT_EQ(held_on(top, true), 0);
}

TEST(ahead_threads, none_on_one_cpu_and_few_on_many) {
  EXPECT_EQ(ahead_threads(1), 0u);
  EXPECT_EQ(ahead_threads(2), 1u);
  EXPECT_EQ(ahead_threads(5), 4u);
  EXPECT_EQ(ahead_threads(64), 4u);
}

}  // namespace
