// SPDX-License-Identifier: MIT
// Path ids: texts resolved to ids and ids back to paths, ids of folders
// replaced since, and the table of ids as holders and walks come and go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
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

// A folder at `base` whose full canonical path is exactly `length` bytes,
// made by handle, as the kernel's path calls take no text past PATH_MAX.
std::string folder_of_length(const std::string &base, size_t length) {
  std::string path = canonical(base);
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path.size() < length) {
    size_t step = std::min<size_t>(length - path.size(), 201);  // "/" and a name
    if (length - path.size() - step == 1) --step;  // leave no bare "/" for last
    std::string name(step - 1, 'd');
    EXPECT_EQ(mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST, true);
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  EXPECT_GE(fd, 0) << path.size();
  if (fd >= 0) close(fd);
  return path;
}

// The names a walk of `id` delivers; empty when it does not open.
std::set<std::string> names_in(short id) {
  std::vector<std::string> names = delivered(id);
  return {names.begin(), names.end()};
}

struct working_folder {
  explicit working_folder(const std::string &dir) : old(fs::current_path()) {
    fs::current_path(dir);
  }
  ~working_folder() { fs::current_path(old); }
  fs::path old;
};

// Texts resolved to path ids, and what they resolve to; in the texts and
// paths "{sub}" stands for the canonical path of sub/, "{top}" for the
// folder holding it (and via-link, a link to sub/, and deep-link, a link to
// {d2048}), "{d2047}", "{d2048}" and "{d5000}" for folders of those lengths
// ({d5000} inside {d2048}, "{below_2048}" the rest of its path from there),
// "{text_2048}" for sub/ with slashes up to 2048 bytes and "{a5000}" for 5000
// a's. "" as the path means the text is refused. Any length resolves: a
// path the buffer does not hold reads "" there, and whole from
// path_fullpathname.
struct resolve_case {
  const char *name;
  const char *text;
  const char *canonical;
};

class path_ids : public testing::TestWithParam<resolve_case> {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    dir->write("sub/file.txt", "x");
    fs::create_directory_symlink(dir->at("sub"), dir->at("via-link"));
    fs::create_symlink(dir->at("loop-b"), dir->at("loop-a"));
    fs::create_symlink(dir->at("loop-a"), dir->at("loop-b"));
    sub = new std::string(canonical(dir->at("sub")));
    d2047 = new std::string(folder_of_length(dir->path(), 2047));
    d2048 = new std::string(folder_of_length(dir->path(), 2048));
    d5000 = new std::string(folder_of_length(*d2048, 5000));
    fs::create_directory_symlink(*d2048, dir->at("deep-link"));
  }
  static void TearDownTestSuite() {
    delete d5000;
    delete d2048;
    delete d2047;
    delete sub;
    delete dir;
  }
  void SetUp() override {
    ASSERT_EQ(d2047->size(), 2047u);
    ASSERT_EQ(d2048->size(), 2048u);
    cwd.emplace(dir->path());
  }
  void TearDown() override { cwd.reset(); }

  static std::string expand(std::string text) {
    const std::pair<const char *, std::string> tokens[] = {
        {"{sub}", *sub},
        {"{top}", sub->substr(0, sub->size() - std::strlen("/sub"))},
        {"{d2047}", *d2047},
        {"{d2048}", *d2048},
        {"{d5000}", *d5000},
        {"{below_2048}", d5000->substr(d2048->size() + 1)},
        {"{below_5000}", d5000->substr(dir->path().size() + 1)},
        {"{text_2048}", *sub + std::string(2048 - sub->size(), '/')},
        {"{a5000}", std::string(5000, 'a')}};
    for (const auto &t : tokens)
      for (size_t at; (at = text.find(t.first)) != std::string::npos;)
        text.replace(at, std::strlen(t.first), t.second);
    return text;
  }

  static temp_dir *dir;
  static std::string *sub, *d2047, *d2048, *d5000;
  std::optional<working_folder> cwd;
};

temp_dir *path_ids::dir;
std::string *path_ids::sub, *path_ids::d2047, *path_ids::d2048, *path_ids::d5000;

// What a resolved id reads as: its canonical path in a buffer when it fits
// (else ""), and whole from path_fullpathname.
void expect_named(short id, const std::string &path, const char *buf) {
  bool fits = path.size() < VORN_PATH_MAX;
  EXPECT_EQ(buf, fits ? path : "");
  std::vector<char> read(VORN_PATH_MAX, '#');
  errno = 0;
  EXPECT_EQ(path_topathname(id, "", read.data()), fits ? 0 : 1);
  EXPECT_EQ(read.data(), fits ? path : "");
  if (!fits) {
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  std::string whole(path_fullpathname(id, nullptr, 0), '#');
  EXPECT_EQ(whole.size(), path.size());
  EXPECT_EQ(path_fullpathname(id, whole.data(), whole.size()), path.size()) << "no room";
  EXPECT_EQ(whole, std::string(path.size(), '#'));
  whole.resize(path.size() + 1);
  EXPECT_EQ(path_fullpathname(id, whole.data(), whole.size()), path.size());
  EXPECT_EQ(whole, path + '\0');
}

TEST_P(path_ids, resolve_existing_entries_and_refuse_others) {
  const std::string text = expand(GetParam().text), path = expand(GetParam().canonical);
  std::vector<char> buf(VORN_PATH_MAX, '#');
  short id = 99;
  short rc = path_frompathname(text.c_str(), &id, buf.data());
  if (path.empty()) {
    EXPECT_NE(rc, 0) << text.size() << " " << text.substr(0, 80);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(buf[0], '#');
    return;
  }
  ASSERT_EQ(rc, 0) << text.substr(0, 80);
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 0x7ffe);
  expect_named(id, path, buf.data());
  // One id per canonical path, whatever text reached it.
  EXPECT_EQ(id_of(path), id);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, path_ids, testing::Values(
    resolve_case{"full_path", "{sub}", "{sub}"},
    resolve_case{"trailing_slash", "{sub}/", "{sub}"},
    resolve_case{"relative_to_the_working_folder", "sub", "{sub}"},
    resolve_case{"dots_and_double_slashes", "./sub/../sub//", "{sub}"},
    resolve_case{"link_to_its_target", "via-link", "{sub}"},
    resolve_case{"absolute_link_to_its_target", "{top}/via-link", "{sub}"},
    resolve_case{"absolute_through_a_link", "{top}/via-link/file.txt", "{sub}/file.txt"},
    resolve_case{"absolute_link_loop", "{top}/loop-a", ""},
    resolve_case{"file", "sub/file.txt", "{sub}/file.txt"},  // a file has an id too
    resolve_case{"path_of_2047_bytes", "{d2047}", "{d2047}"},
    resolve_case{"root", "/", "/"},
    resolve_case{"empty", "", ""},
    resolve_case{"missing", "missing", ""},
    resolve_case{"below_a_file", "sub/file.txt/x", ""},
    resolve_case{"link_loop", "loop-a", ""},
    resolve_case{"text_of_2048_bytes", "{text_2048}", "{sub}"},
    resolve_case{"path_of_2048_bytes", "{d2048}", "{d2048}"},
    resolve_case{"path_of_5000_bytes", "{d5000}", "{d5000}"},
    resolve_case{"relative_text_of_5000_bytes_with_dots",
                 "./sub/../{below_5000}/.", "{d5000}"},
    resolve_case{"through_a_link_to_a_path_of_5000_bytes", "deep-link/{below_2048}",
                 "{d5000}"},
    resolve_case{"name_of_5000_bytes", "{a5000}", ""}),
    vorn_test::case_name());
// clang-format on

TEST_F(path_ids, distinct_paths_have_distinct_ids) {
  std::set<short> ids;
  for (const char *text : {"{sub}", "{sub}/file.txt", "{d2047}", "/"})
    ids.insert(id_of(expand(text)));
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_NE(path_frompathname(nullptr, nullptr, nullptr), 0);
}

// Where the kernel has no openat2 the host opens a long path one part at a
// time instead.
TEST_F(path_ids, long_paths_open_without_openat2_too) {
  std::string parent = d5000->substr(0, d5000->rfind('/'));
  int failures = in_child([&] {
    if (!without_openat2()) return 100;
    short id = 0, up = 0;
    char buf[VORN_PATH_MAX];
    if (path_frompathname(expand("deep-link/{below_2048}").c_str(), &id, buf) != 0 ||
        path_frompathname(parent.c_str(), &up, buf) != 0)
      return 50;
    std::string whole(path_fullpathname(id, nullptr, 0) + 1, '\0');
    path_fullpathname(id, whole.data(), whole.size());
    return (whole.c_str() != *d5000) + !names_in(id).empty() +
           (names_in(up) != std::set<std::string>{d5000->substr(parent.size() + 1)});
  });
  EXPECT_EQ(failures, 0);
}

// From a working folder whose path is longer than the buffer, and than the
// kernel's path calls take.
TEST_F(path_ids, a_short_relative_text_whose_full_path_is_long) {
  for (const std::string *deep : {d2047, d5000}) {
    // A working folder too deep to name whole: reached in two steps.
    working_folder in(deep == d5000 ? *d2048 : *deep);
    if (deep == d5000) {
      ASSERT_EQ(chdir(d5000->c_str() + d2048->size() + 1), 0);
    }
    ASSERT_EQ(mkdir("x", 0755), 0);
    std::vector<char> buf(VORN_PATH_MAX, '#');
    short id = 99;
    ASSERT_EQ(path_frompathname("x", &id, buf.data()), 0) << deep->size();
    expect_named(id, *deep + "/x", buf.data());
    EXPECT_EQ(names_in(id).size(), 0u);
  }
}

// Full paths of an id and a file name, refused when they would not fit the
// buffer or the id is none.
struct join_case {
  const char *name;
  bool deep;  // the id of a folder of 2045 bytes, not `id`
  short id;
  const char *filename;
};

class refused_joins : public testing::TestWithParam<join_case> {};

TEST_P(refused_joins, write_an_empty_path) {
  temp_dir dir;
  short id = GetParam().deep ? id_of(folder_of_length(dir.path(), 2045)) : GetParam().id;
  std::vector<char> buf(VORN_PATH_MAX, '#');
  EXPECT_NE(path_topathname(id, GetParam().filename, buf.data()), 0) << id;
  EXPECT_EQ(buf[0], '\0');
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ids, refused_joins, testing::Values(
    join_case{"a_byte_too_long", true, 0, "ab"},
    join_case{"longer", true, 0, "abcdefgh"},
    join_case{"id_zero", false, 0, ""},
    join_case{"negative_id", false, -1, ""},
    join_case{"no_path", false, PATH_NONE, ""},
    join_case{"id_not_given_yet", false, 0x7ffe, ""},
    join_case{"lowest_short", false, SHRT_MIN, "x"}),
    vorn_test::case_name());
// clang-format on

TEST(path_names, full_paths_joined_and_bounded_by_the_buffer) {
  temp_dir dir;
  short id = id_of(dir.path());
  EXPECT_EQ(path_of(id, "name.txt"), canonical(dir.path()) + "/name.txt");
  EXPECT_EQ(path_of(id_of("/"), "etc"), "/etc");
  short deep = id_of(folder_of_length(dir.path(), 2045));
  EXPECT_EQ(path_of(deep, "a").size(), 2047u);
  EXPECT_NE(path_topathname(id, "", nullptr), 0);
}

// What stands at an id's path after the id was made: the id opens it only
// when it is what the id was made for, reached without a link.
struct replaced_case {
  const char *name;
  std::function<void(const temp_dir &)> change;  // of "p/a", made with "p/a/marker"
  std::set<int> errors;                          // of the open; none when it opens
};

// How the kernel refuses a link where no link may be: either.
const std::set<int> link_refused = {ELOOP, ENOTDIR};

// With openat2, and part by part as on kernels without it.
struct open_way {
  const char *name;
  bool part_by_part;
};

class replaced_test : public testing::TestWithParam<std::tuple<replaced_case, open_way>> {
};

TEST_P(replaced_test, opens_only_the_folder_the_id_was_made_for) {
  const replaced_case &c = std::get<0>(GetParam());
  const bool part_by_part = std::get<1>(GetParam()).part_by_part;
  temp_dir dir;
  dir.write("p/a/marker");
  dir.write("other/elsewhere");
  const std::string text = canonical(dir.at("p/a"));
  int failures = in_child([&] {
    if (part_by_part && !without_openat2()) return 100;
    short id = id_of(text);
    int64_t date = 0;
    bool before = names_in(id) == std::set<std::string>{"marker"};
    c.change(dir);
    errno = 0;
    vorn_folder *f = path_openfolder(id);
    int why = errno;
    bool dated = path_getfilemoddate("marker", id, &date) == 0;
    bool text_kept = path_of(id) == text;
    std::fprintf(stderr, "before %d, opened %d errno %d, dated %d\n", before,
                 f != nullptr, why, dated);
    path_closefolder(f);
    bool opened_right =
        c.errors.empty() ? f && dated : !f && c.errors.count(why) && !dated;
    return !before + !text_kept + !opened_right;
  });
  EXPECT_EQ(failures, 0);
}

void move(const temp_dir &dir, const char *from, const char *to) {
  ASSERT_EQ(rename(dir.at(from).c_str(), dir.at(to).c_str()), 0) << from;
}

// `from` moved to `to`, and a link to `target` put in its place.
std::function<void(const temp_dir &)> moved_and_linked(const char *from, const char *to,
                                                       const char *target) {
  return [=](const temp_dir &d) {
    move(d, from, to);
    fs::create_directory_symlink(d.at(target), d.at(from));
  };
}

INSTANTIATE_TEST_SUITE_P(
    ids, replaced_test,
    testing::Combine(
        testing::Values(
            replaced_case{"unchanged", [](const temp_dir &) {}, {}},
            replaced_case{"renamed_away_and_linked_to_another_folder",
                          moved_and_linked("p/a", "p/a.old", "other"), link_refused},
            replaced_case{"linked_to_itself_moved_away",
                          moved_and_linked("p/a", "a.moved", "a.moved"), link_refused},
            replaced_case{"a_link_above_it", moved_and_linked("p", "p.old", "p.old"),
                          link_refused},
            replaced_case{"replaced_by_another_folder",
                          [](const temp_dir &d) {
                            move(d, "p/a", "p/a.old");
                            move(d, "other", "p/a");
                          },
                          {ESTALE}},
            replaced_case{"replaced_by_a_file",
                          [](const temp_dir &d) {
                            move(d, "p/a", "p/a.old");
                            d.write("p/a");
                          },
                          {ENOTDIR}},
            replaced_case{"removed",
                          [](const temp_dir &d) { fs::remove_all(d.at("p/a")); },
                          {ENOENT}}),
        testing::Values(open_way{"openat2", false}, open_way{"part_by_part", true})),
    vorn_test::case_name());

// A path whose folder was replaced gets a new id for the new folder; the old
// id stays with its holders, with its text, and opens nothing.
TEST(path_table, a_replaced_path_gets_a_new_id_the_old_one_opens_nothing) {
  temp_dir dir;
  dir.write("a/old-marker");
  dir.write("b/new-marker");
  short old_id = id_of(dir.at("a"));
  vorn_folder *old_walk = path_openfolder(old_id);
  ASSERT_NE(old_walk, nullptr);
  fs::rename(dir.at("a"), dir.at("a.old"));
  fs::rename(dir.at("b"), dir.at("a"));
  short new_id = id_of(dir.at("a"));
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(names_in(new_id), std::set<std::string>{"new-marker"});
  EXPECT_TRUE(names_in(old_id).empty());
  EXPECT_EQ(path_of(old_id), path_of(new_id));
  // The old walk goes on in the folder it opened.
  char name[VORN_NAME_MAX];
  ASSERT_EQ(path_foldernextfile(old_walk, nullptr, name, 0), 1);
  EXPECT_STREQ(name, "old-marker");
  path_closefolder(old_walk);
  EXPECT_EQ(id_of(dir.at("a")), new_id);  // the text finds the new id still
}

// A recursive walk of more folders than ids, each named by its full path as
// a script names it, holding its id while it walks and giving it back after:
// every one opens and is listed once, and nothing is said. (The module's
// walks of them: faults/id_faults_test.cpp.)
TEST(path_table, recursive_walk_of_more_folders_than_ids) {
  vorn_test::more_folders_than_ids tree;
  size_t folders = 0, entries = 0;
  std::set<std::string> seen;
  std::function<void(const std::string &)> walk_tree = [&](const std::string &path) {
    short id = 0;
    char buf[VORN_PATH_MAX];
    ASSERT_EQ(path_frompathname(path.c_str(), &id, buf), 0) << path;
    vorn_folder *f = path_openfolder(id);
    ASSERT_NE(f, nullptr) << path;
    ++folders;
    char name[VORN_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(f, &type, name, 0)) {
      ++entries;
      EXPECT_EQ(type, fourcc("fold"));
      char child[VORN_PATH_MAX];
      ASSERT_EQ(path_topathname(id, name, child), 0);
      if (type == fourcc("fold")) walk_tree(child);
    }
    path_closefolder(f);
    path_releaseid(id);
    EXPECT_TRUE(seen.insert(buf).second) << buf;
  };
  std::string said = capture_stderr([&] { walk_tree(tree.path); });
  EXPECT_EQ(said, "");
  EXPECT_EQ(folders, size_t(tree.folders()));
  EXPECT_EQ(entries, folders - 1);
}

// Many texts held and some given back, scattered, as a tree's walk does:
// each text still held finds its own id, and one given back gets a fresh id
// of its own.
TEST(path_table, held_texts_keep_their_ids_among_others_given_back) {
  temp_dir dir;
  std::vector<std::string> paths;
  std::vector<short> ids;
  for (int i = 0; i < 3000; ++i) {
    paths.push_back(dir.at("e" + std::to_string(i)));
    close(creat(paths.back().c_str(), 0600));
    ids.push_back(id_of(paths.back()));
  }
  auto given_back = [](size_t i) { return i % 3 == 0 || (i / 100) % 4 == 1; };
  for (size_t i = 0; i < paths.size(); ++i)
    if (given_back(i)) path_releaseid(ids[i]);
  std::set<short> fresh;
  for (size_t i = 0; i < paths.size(); ++i) {
    short again = id_of(paths[i]);
    if (given_back(i)) {
      EXPECT_TRUE(fresh.insert(again).second) << paths[i];
    } else {
      EXPECT_EQ(again, ids[i]) << paths[i];
      path_releaseid(again);
    }
    EXPECT_EQ(path_of(again), canonical(paths[i]));
  }
  for (size_t i = 0; i < paths.size(); ++i)
    if (!given_back(i)) path_releaseid(ids[i]);
  for (short id : fresh) path_releaseid(id);
}

// Ids go back when nothing holds them, and only then: a holder's id never
// opens another folder, however the others churn.
TEST(path_table, ids_given_back_only_when_no_hold_or_walk_is_left) {
  temp_dir dir;
  std::vector<std::string> paths;  // real entries enough for every id, and a few more
  for (int i = 0; i < 0x7ffe + 3; ++i) {
    paths.push_back(dir.at("e" + std::to_string(i)));
    close(creat(paths.back().c_str(), 0600));
  }
  const std::string held = dir.write("held/marker"), walked = dir.write("walked/marker");
  // The table fills, so it does in a process of its own.
  int failures_in_child = in_child([&] {
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
      if (!ok) std::fprintf(stderr, "failed: %s (errno %d)\n", what, errno);
      failures += !ok;
    };
    auto opens = [](short id, const char *marker) {
      vorn_folder *f = path_openfolder(id);
      char name[VORN_NAME_MAX] = "";
      bool ok = f && path_foldernextfile(f, nullptr, name, 0) &&
                std::strcmp(name, marker) == 0 &&
                !path_foldernextfile(f, nullptr, name, 0);
      path_closefolder(f);
      return ok;
    };
    short held_id = 0, walked_id = 0, again = 0, id = 0;
    check(path_frompathname(dir.at("held").c_str(), &held_id, nullptr) == 0, "held");
    check(path_frompathname(dir.at("held").c_str(), &again, nullptr) == 0 &&
              again == held_id,
          "a second hold on the same id");
    path_releaseid(held_id);  // one hold is left
    check(path_frompathname(dir.at("walked").c_str(), &walked_id, nullptr) == 0,
          "walked");
    vorn_folder *walk = path_openfolder(walked_id);
    path_releaseid(walked_id);  // the walk holds it now
    std::string said = capture_stderr([&] {
      std::vector<short> got;
      size_t made = 0;
      for (; made < paths.size(); ++made) {
        if (path_frompathname(paths[made].c_str(), &id, nullptr) != 0) break;
        got.push_back(id);
      }
      // Ids that tests before this one in the process hold are not free.
      check(errno == ENOSPC && made > 0x7ffe / 2, "full after every free id");
      char buf[VORN_PATH_MAX] = "untouched";
      id = 99;
      check(path_frompathname(paths.back().c_str(), &id, buf) != 0 && errno == ENOSPC &&
                id == 99 && std::strcmp(buf, "untouched") == 0,
            "no id, nothing written");
      short found = 99;
      check(nameinpath("anything", &found) != 0 && found == 99, "search without ids");
      // Paths that have their ids keep them.
      check(path_frompathname(dir.at("held").c_str(), &again, nullptr) == 0 &&
                again == held_id,
            "a held path finds its id");
      path_releaseid(again);
      // Given back, ids come again, the longest free first; a held
      // one and one with a walk open never.
      path_releaseid(got[5]);
      path_releaseid(got[3]);
      path_releaseid(PATH_NONE);
      path_releaseid(0);
      path_releaseid(walked_id);  // no hold left: ignored, the walk keeps it
      for (int round = 0; round < 1000; ++round) {
        short a = 0, b = 0;
        check(path_frompathname(paths[made].c_str(), &a, nullptr) == 0 &&
                  path_frompathname(paths[made + 1].c_str(), &b, nullptr) == 0,
              "reuse");
        if (round == 0) check(a == got[5] && b == got[3], "the longest free first");
        check(a != held_id && b != held_id && a != walked_id && b != walked_id,
              "a held id given out");
        path_releaseid(a);
        path_releaseid(b);
        if (failures) break;
      }
      check(opens(held_id, "marker"), "the held id opens its folder");
      check(path_of(held_id) == canonical(dir.at("held")), "the held id's path");
      // Its walk closed and no hold left, the walked id goes back.
      path_closefolder(walk);
      std::set<short> after;
      for (size_t i = made; i < made + 4; ++i)
        if (path_frompathname(paths[i].c_str(), &id, nullptr) == 0) after.insert(id);
      check(after.size() == 3 && after.count(walked_id), "the walked id given back");
    });
    check(said.empty(), "nothing said on stderr");
    if (!said.empty()) std::fprintf(stderr, "%s", said.c_str());
    return failures;
  });
  EXPECT_EQ(failures_in_child, 0);
}

}  // namespace
