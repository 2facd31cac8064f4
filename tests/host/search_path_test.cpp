// SPDX-License-Identifier: MIT
// The search path: bare names found breadth first below its roots, with
// handles short, and what it remembers of the folders it listed.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "paths_test.h"
#include "vorn_run.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace fs = std::filesystem;
using vorn_test::temp_dir;

namespace {

// Bare names found breadth first, root by root, without following links:
// "{first}" and "{second}" stand for the roots; "" is no folder found.
struct search_case {
  const char *name;
  const char *bare;
  const char *found;
};

class search_path : public testing::TestWithParam<search_case> {
 protected:
  static void SetUpTestSuite() {
    first = new temp_dir;
    second = new temp_dir;
    outside = new temp_dir;
    // Deep candidates in many branches, one shallow: the shallow one wins
    // whatever order the folders come in.
    for (int i = 0; i < 6; ++i)
      first->mkdir("branch" + std::to_string(i) + "/mid/target");
    first->mkdir("zz/target");
    first->mkdir("zz/target/target");
    // In both roots: the first root wins although it is deeper there.
    first->mkdir("a/b/c/d/both");
    second->mkdir("both");
    second->mkdir("only-second");
    // Depth: eight levels below the root are searched, the ninth is not.
    first->mkdir("1/2/3/4/5/6/7/eighth/ninth");
    // Files do not count, links are not followed, nor taken as the folder.
    first->write("a/a-file");
    outside->mkdir("behind-link");
    outside->mkdir("linked");
    fs::create_directory_symlink(outside->path(), first->at("a/jump"));
    fs::create_directory_symlink(outside->at("linked"), first->at("linked"));

    vornhost_add_searchroot("/no/such/root/at/all");
    vornhost_add_searchroot(first->path().c_str());
    vornhost_add_searchroot(second->path().c_str());
  }
  static void TearDownTestSuite() {
    delete outside;
    delete second;
    delete first;
  }
  static temp_dir *first, *second, *outside;
};

temp_dir *search_path::first, *search_path::second, *search_path::outside;

TEST_P(search_path, finds_bare_names_breadth_first_by_root_without_links) {
  const search_case &c = GetParam();
  std::string found = c.found;
  if (found.rfind("{first}", 0) == 0) found = canonical(first->at(found.substr(8)));
  if (found.rfind("{second}", 0) == 0) found = canonical(second->at(found.substr(9)));
  short id = 99;
  short rc = nameinpath(c.bare, &id);
  if (found.empty()) {
    EXPECT_NE(rc, 0);
    EXPECT_EQ(id, 99);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(path_of(id), found);
  EXPECT_EQ(id, id_of(found));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(search, search_path, testing::Values(
    search_case{"the_shallowest", "target", "{first}/zz/target"},
    search_case{"the_first_root_first", "both", "{first}/a/b/c/d/both"},
    search_case{"the_second_root", "only-second", "{second}/only-second"},
    search_case{"eight_levels_down", "eighth", "{first}/1/2/3/4/5/6/7/eighth"},
    search_case{"not_nine", "ninth", ""},
    search_case{"not_a_file", "a-file", ""},
    search_case{"not_behind_a_link", "behind-link", ""},
    search_case{"not_a_link", "linked", ""},
    search_case{"not_there", "not-there", ""},
    search_case{"empty", "", ""},
    search_case{"dot", ".", ""},
    search_case{"dot_dot", "..", ""},
    search_case{"not_a_path", "a/b", ""}),
    vorn_test::case_name());
// clang-format on

// Six at the same depth: any of them, but the same each time.
TEST_F(search_path, one_of_many_at_the_same_depth_and_the_same_each_time) {
  short id = 0, again = 0;
  ASSERT_EQ(nameinpath("mid", &id), 0);
  EXPECT_EQ(path_of(id).substr(path_of(id).size() - 4), "/mid");
  EXPECT_EQ(path_of(id).rfind(canonical(first->path()) + "/branch", 0), 0u)
      << path_of(id);
  EXPECT_EQ(nameinpath("mid", &again), 0);
  EXPECT_EQ(again, id);
  EXPECT_NE(nameinpath(nullptr, nullptr), 0);
}

// A search that runs out of handles says so (EMFILE) and never finds another
// folder than the one it finds with handles to spare; a name that is not
// there is ENOENT.
struct spare_case {
  const char *name;
  int spare;  // handles left free for the search
};

class search_path_limits_test : public testing::TestWithParam<spare_case> {};

TEST_P(search_path_limits_test, could_not_look_is_told_from_not_there) {
  temp_dir dir;
  dir.mkdir("root/a/b/findme");
  dir.mkdir("root/z/y/x/findme");  // deeper: never the one found
  const std::string found = canonical(dir.at("root/a/b/findme"));
  const int spare = GetParam().spare;
  int failures = in_child([&] {
    vornhost_add_searchroot(dir.at("root").c_str());
    rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
    std::vector<int> taken;
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < spare && !taken.empty(); ++i, taken.pop_back())
      close(taken.back());
    short id = 99;
    errno = 0;
    short rc = nameinpath("findme", &id);
    int why = errno;
    short missing = 99;
    bool miss_said = nameinpath("not-there", &missing) != 0 && missing == 99 &&
                     (errno == ENOENT || errno == EMFILE);
    for (int fd : taken) close(fd);
    char buf[VORN_PATH_MAX] = "";
    path_topathname(id, "", buf);
    std::fprintf(stderr, "rc %d errno %d id %d %s\n", rc, why, id, buf);
    bool right = rc == 0 ? buf == found : why == EMFILE && id == 99 && spare < 8;
    // With handles back it looks, finds the same folder and tells a miss.
    short again = 0;
    right &= nameinpath("findme", &again) == 0 && path_of(again) == found;
    missing = 99;
    right &= nameinpath("not-there", &missing) != 0 && errno == ENOENT && missing == 99;
    return !right + !miss_said;
  });
  EXPECT_EQ(failures, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(search, search_path_limits_test, testing::Values(
    spare_case{"no_spare_handle", 0}, spare_case{"one_spare_handle", 1},
    spare_case{"two_spare_handles", 2}, spare_case{"three_spare_handles", 3},
    spare_case{"four_spare_handles", 4}, spare_case{"five_spare_handles", 5},
    spare_case{"six_spare_handles", 6}, spare_case{"seven_spare_handles", 7},
    spare_case{"eight_spare_handles", 8}),
    vorn_test::case_name());
// clang-format on

// The kernel's own file systems are not looked into, though a folder there
// is found by its name where the search lists its parent.
TEST(search_path_limits, pseudo_file_systems_are_not_listed) {
  int failures = in_child([] {
    vornhost_add_searchroot("/proc");
    vornhost_add_searchroot("/sys");
    short id = 0;
    bool kernel = nameinpath("kernel", &id) == 0 && path_of(id) == "/sys/kernel";
    bool fdinfo = nameinpath("fdinfo", &id) != 0 && errno == ENOENT;  // /proc/N/fdinfo
    bool mm = nameinpath("mm", &id) != 0 && errno == ENOENT;          // /sys/kernel/mm
    std::fprintf(stderr, "kernel %d, fdinfo missed %d, mm missed %d\n", kernel, fdinfo,
                 mm);
    return !kernel + !fdinfo + !mm;
  });
  EXPECT_EQ(failures, 0);
}

// What a search listed it remembers: a folder made later inside a listed
// folder is not seen. A remembered candidate is opened for real: gone, or
// a link now, the search goes on to the next one.
TEST(search_path_limits, remembers_what_it_listed_and_opens_candidates_for_real) {
  temp_dir dir;
  dir.mkdir("root/a/dup");
  dir.mkdir("root/x/y/dup");
  dir.mkdir("root/x/y/z/dup");
  dir.mkdir("elsewhere/dup");
  int failures = in_child([&] {
    vornhost_add_searchroot(dir.at("root").c_str());
    int failed = 0;
    auto expect = [&](const char *name, const std::string &path) {
      short id = 0;
      bool ok = path.empty()
                    ? nameinpath(name, &id) != 0 && errno == ENOENT
                    : nameinpath(name, &id) == 0 && path_of(id) == canonical(path);
      if (!ok) std::fprintf(stderr, "%s: expected %s\n", name, path.c_str());
      failed += !ok;
    };
    expect("not-there", "");
    dir.mkdir("root/a/late");
    expect("late", "");
    expect("dup", dir.at("root/a/dup"));
    fs::remove(dir.at("root/a/dup"));
    expect("dup", dir.at("root/x/y/dup"));
    fs::rename(dir.at("root/x/y/dup"), dir.at("root/x/y/dup.old"));
    fs::create_directory_symlink(dir.at("elsewhere/dup"), dir.at("root/x/y/dup"));
    expect("dup", dir.at("root/x/y/z/dup"));  // behind a link on the way there now
    fs::rename(dir.at("root/x"), dir.at("x.old"));
    fs::create_directory_symlink(dir.at("x.old"), dir.at("root/x"));
    expect("dup", "");
    // A root that names another folder now is listed again.
    fs::rename(dir.at("root"), dir.at("root.old"));
    dir.mkdir("root/new/late");
    expect("late", dir.at("root/new/late"));
    return failed;
  });
  EXPECT_EQ(failures, 0);
}

}  // namespace
