// The example scripts, run by the real vorn over a folder tree made here,
// with their output checked line for line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;

std::string example(const std::string &name) {
  return std::string(VORN_EXAMPLES_DIR) + "/" + name;
}

void set_mtime(const std::string &path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// tree/
//   notes.txt readme.md song.mp3 data.bin
//   docs/  guide.pdf  old/ancient.txt
//   empty/
//   pics/  a.png b.JPG
// Two files share a date, so ties show their order.
class examples : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);  // the children inherit it; dates below are UTC
    const struct {
      const char *path;
      time_t mtime;
    } files[] = {
        {"notes.txt", 1000000000},      {"readme.md", 1700000000},
        {"song.mp3", 1600000000},       {"data.bin", 1500000000},
        {"docs/guide.pdf", 1710000000}, {"docs/old/ancient.txt", 86400},
        {"pics/a.png", 1700000000},     {"pics/b.JPG", 1650000000},
    };
    for (const auto &f : files) dir.write("tree/" + std::string(f.path), "x");
    for (const auto &f : files) set_mtime(dir.at("tree/" + std::string(f.path)), f.mtime);
    dir.mkdir("tree/empty");
    for (const char *folder : {"docs", "empty", "pics"})
      set_mtime(dir.at("tree/" + std::string(folder)), 1400000000);
    root = dir.at("tree");
  }

  run_result run(const std::string &script, std::vector<std::string> args,
                 const std::vector<std::string> &env = {}) {
    args.insert(args.begin(), example(script));
    return vorn_test::run_vorn(args, env);
  }

  temp_dir dir;
  std::string root;
};

TEST_F(examples, tree_counts_each_branch_by_type) {
  run_result r = run("tree.js", {root});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, root +
                       ": 12 entries (\"fold\" 4, \"TEXT\" 3, \"\" 1, \"JPEG\" 1, "
                       "\"Mp3 \" 1, \"PDF \" 1, \"PNG \" 1)\n"
                       "  docs: 3 entries (\"PDF \" 1, \"TEXT\" 1, \"fold\" 1)\n"
                       "    old: 1 entry (\"TEXT\" 1)\n"
                       "  empty: 0 entries\n"
                       "  pics: 2 entries (\"JPEG\" 1, \"PNG \" 1)\n");
}

TEST_F(examples, list_shows_one_folder_by_name) {
  run_result r = run("list.js", {root});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "2017-07-14 02:40:00        .bin  data.bin\n"
            "2014-05-13 16:53:20  fold        docs\n"
            "2014-05-13 16:53:20  fold        empty\n"
            "2001-09-09 01:46:40  TEXT  .txt  notes.txt\n"
            "2014-05-13 16:53:20  fold        pics\n"
            "2023-11-14 22:13:20  TEXT  .md   readme.md\n"
            "2020-09-13 12:26:40  Mp3   .mp3  song.mp3\n");
}

// The examples take a bare folder name as the folder of that name in the
// working folder, not one the search path would find first.
TEST_F(examples, a_bare_name_is_a_folder_here) {
  dir.write("elsewhere/a/tree/decoy.txt");
  const std::vector<std::string> env{"VORN_PATH=" + dir.at("elsewhere")};
  const struct {
    const char *script;
    std::vector<std::string> args;
    const char *shows;  // what only the folder here gives
  } cases[] = {
      {"list.js", {"tree"}, "notes.txt"},
      {"tree.js", {"tree"}, "tree: 12 entries"},
      {"find.js", {"tree", "TEXT"}, "notes.txt"},
      {"newest.js", {"tree"}, "notes.txt"},
  };
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    run_result r = run(c.script, c.args, env);
    EXPECT_EQ(r.out.find("decoy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out << r.err;
  }
  ASSERT_EQ(chdir(here), 0);
}

// A link back to the folder itself makes an endless tree; the walk stops at
// its depth limit instead of running until the paths grow too long.
TEST_F(examples, tree_stops_at_a_link_loop) {
  std::string loop = dir.mkdir("loop");
  ASSERT_EQ(symlink(".", (loop + "/self").c_str()), 0);
  run_result r = run("tree.js", {loop});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  // The root and 32 levels below it.
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines.front(), loop + ": 33 entries (\"fold\" 33)");
  EXPECT_EQ(lines.back(), std::string(2 * 32, ' ') + "self: 1 entry (\"fold\" 1)");
}

TEST_F(examples, find_and_newest_over_the_tree) {
  const struct {
    const char *script;
    std::vector<std::string> args;  // after the root
    const char *out;
  } cases[] = {
      {"find.js", {"TEXT", "PDF"},
       "PDF   docs/guide.pdf\n"
       "TEXT  docs/old/ancient.txt\n"
       "TEXT  notes.txt\n"
       "TEXT  readme.md\n"},
      // Short types are padded with blanks, as the type filter pads them.
      {"find.js", {"Mp3"}, "Mp3   song.mp3\n"},
      {"find.js", {"fold"}, "fold  docs\nfold  docs/old\nfold  empty\nfold  pics\n"},
      {"find.js", {"WAVE"}, ""},
      {"newest.js", {"3"},
       "2024-03-09 16:00:00  docs/guide.pdf\n"
       "2023-11-14 22:13:20  pics/a.png\n"
       "2023-11-14 22:13:20  readme.md\n"},
      {"newest.js", {},
       "2024-03-09 16:00:00  docs/guide.pdf\n"
       "2023-11-14 22:13:20  pics/a.png\n"
       "2023-11-14 22:13:20  readme.md\n"
       "2022-04-15 05:20:00  pics/b.JPG\n"
       "2020-09-13 12:26:40  song.mp3\n"
       "2017-07-14 02:40:00  data.bin\n"
       "2001-09-09 01:46:40  notes.txt\n"
       "1970-01-02 00:00:00  docs/old/ancient.txt\n"},
      {"newest.js", {"0"}, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{root};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(std::string(c.script) + " " + testing::PrintToString(c.args));
    run_result r = run(c.script, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(examples, bad_arguments_fail_with_a_reason) {
  const std::string missing = dir.at("missing");
  const struct {
    const char *script;
    std::vector<std::string> args;
    const char *reason;
  } cases[] = {
      {"list.js", {missing}, "no folder "},
      {"tree.js", {}, "usage: vorn tree.js FOLDER"},
      {"tree.js", {missing}, "cannot open folder"},
      {"find.js", {root}, "usage: vorn find.js FOLDER TYPE..."},
      {"find.js", {missing, "TEXT"}, "cannot open folder"},
      {"newest.js", {root, "many"}, "usage: vorn newest.js FOLDER [N]"},
      {"newest.js", {root, "-1"}, "usage: vorn newest.js FOLDER [N]"},
      {"newest.js", {missing}, "cannot open folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + testing::PrintToString(c.args));
    run_result r = run(c.script, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
