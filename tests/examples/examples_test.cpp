// SPDX-License-Identifier: MIT
// The example scripts, run by the real vorn over a folder tree made here,
// with their output checked line for line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using vorn_test::run_result;
using vorn_test::set_mtime;
using vorn_test::temp_dir;

std::string example(const std::string &name) {
  return std::string(VORN_EXAMPLES_DIR) + "/" + name;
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
      long long mtime;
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

TEST_F(examples, tree_counts_entries_and_bytes_of_each_branch_by_type) {
  run_result r = run("tree.js", {root});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            root +
                ": 12 entries, 8 bytes (\"fold\" 4, 0 bytes; \"TEXT\" 3, 3 bytes; "
                "\"\" 1, 1 byte; \"JPEG\" 1, 1 byte; \"Mp3 \" 1, 1 byte; "
                "\"PDF \" 1, 1 byte; \"PNG \" 1, 1 byte)\n"
                "  docs: 3 entries, 2 bytes (\"PDF \" 1, 1 byte; \"TEXT\" 1, 1 byte; "
                "\"fold\" 1, 0 bytes)\n"
                "    old: 1 entry, 1 byte (\"TEXT\" 1, 1 byte)\n"
                "  empty: 0 entries, 0 bytes\n"
                "  pics: 2 entries, 2 bytes (\"JPEG\" 1, 1 byte; \"PNG \" 1, 1 byte)\n");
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

// A run of an example: the script, its arguments and what it shows.
struct run_case {
  const char *name;
  const char *script;
  std::vector<std::string> args;
  const char *shows;
};

template <typename row>
class example_table : public examples, public testing::WithParamInterface<row> {};

class bare_names : public example_table<run_case> {};

// A folder that may be listed but not searched gives names, and neither
// sizes nor dates: list.js shows the dates as unknown, as ls does, and the
// walks down a tree say which they could not read and end with status 1;
// none takes them for 0 bytes or a date of 1970.
struct unsearchable_case {
  const char *name;
  const char *script;
  int status;
  const char *shows;  // each @ the folder
  const char *says;
};

class unsearchable : public example_table<unsearchable_case> {};

TEST_P(unsearchable, says_what_it_cannot_read) {
  const unsearchable_case &c = GetParam();
  std::string setpriv;
  if (geteuid() == 0) {
    if (vorn_test::run("/bin/sh", {"-c", "command -v setpriv"}).status != 0)
      GTEST_SKIP() << "setpriv (util-linux) is missing: cannot run unprivileged";
    setpriv = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  }
  std::string flat = dir.at("flat");
  dir.write("flat/a.txt", "hello");
  ASSERT_EQ(chmod(flat.c_str(), 0444), 0);
  run_result r =
      vorn_test::run("/bin/sh", {"-c", "exec " + setpriv + "\"$0\" \"$@\"",
                                 vorn_test::vorn_binary(), example(c.script), flat});
  chmod(flat.c_str(), 0755);
  auto placed = [&](std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
      text.replace(at, 1, flat);
    return text;
  };
  EXPECT_EQ(r.err, placed(c.says));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, placed(c.shows));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, unsearchable, testing::Values(
    unsearchable_case{"list", "list.js", 0, R"(????-??-?? ??:??:??  TEXT  .txt  a.txt
)", ""},
    unsearchable_case{"tree", "tree.js", 1, "@: 1 entry, 0 bytes (\"TEXT\" 1, 0 bytes)\n",
                      "tree.js: @/a.txt: its size and date cannot be read\n"},
    unsearchable_case{"newest", "newest.js", 1, "",
                      "newest.js: @/a.txt: its size and date cannot be read\n"}),
    vorn_test::case_name());
// clang-format on

// The examples take a bare folder name as the folder of that name in the
// working folder, not one the search path would find first.
TEST_P(bare_names, are_folders_here) {
  const run_case &c = GetParam();
  dir.write("elsewhere/a/tree/decoy.txt");
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  run_result r = run(c.script, c.args, {"VORN_PATH=" + dir.at("elsewhere")});
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(r.out.find("decoy"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(c.shows), std::string::npos)
      << r.out << r.err;  // only the folder here
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, bare_names, testing::Values(
    run_case{"list", "list.js", {"tree"}, "notes.txt"},
    run_case{"tree", "tree.js", {"tree"}, "tree: 12 entries"},
    run_case{"find", "find.js", {"tree", "TEXT"}, "notes.txt"},
    run_case{"newest", "newest.js", {"tree"}, "notes.txt"}),
    vorn_test::case_name());
// clang-format on

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

// The paths below `top` that `find -P top -mindepth 1 EXPR...` prints (run
// by `wrap` before it, when given), sorted, relative to `top`.
std::set<std::string> find_p(const std::string &top, const std::vector<std::string> &expr,
                             std::vector<std::string> wrap = {}) {
  std::vector<std::string> args{"-P", top, "-mindepth", "1"};
  args.insert(args.end(), expr.begin(), expr.end());
  run_result r;
  if (wrap.empty()) {
    r = vorn_test::run("/usr/bin/find", args);
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    wrap.push_back("/usr/bin/find");
    wrap.insert(wrap.end(), args.begin(), args.end());
    r = vorn_test::run(wrap[0], {wrap.begin() + 1, wrap.end()});
  }
  std::set<std::string> paths;
  for (const std::string &line : lines(r.out)) paths.insert(line.substr(top.size() + 1));
  return paths;
}

// The paths of what an example printed, `skip` bytes into each line.
std::set<std::string> listed(const std::string &out, size_t skip) {
  std::set<std::string> paths;
  for (const std::string &line : lines(out)) paths.insert(line.substr(skip));
  return paths;
}

// links/
//   loop -> .   a -> ..   b -> ..          links to folders, two of them above
//   file.txt (5 bytes)   link.txt -> file.txt   dangling -> nowhere
//   sub/inner.md (3 bytes)
// The recursive examples list the links as entries and go into none of them,
// as find -P does not, so they finish; inner.md is a quarter second newer
// than file.txt, within the same second.
class link_examples : public examples {
 protected:
  void SetUp() override {
    examples::SetUp();
    links = dir.mkdir("links");
    dir.write("links/file.txt", "12345");
    dir.write("links/sub/inner.md", "abc");
    for (const auto &[target, name] :
         std::vector<std::pair<const char *, const char *>>{{".", "loop"},
                                                            {"..", "a"},
                                                            {"..", "b"},
                                                            {"file.txt", "link.txt"},
                                                            {"nowhere", "dangling"}})
      ASSERT_EQ(symlink(target, (links + "/" + name).c_str()), 0) << name;
    set_mtime(links + "/file.txt", 1700000000, 500000000);
    set_mtime(links + "/sub/inner.md", 1700000000, 750000000);
    set_mtime(links + "/dangling", 1600000000);  // the link's own time
  }

  std::string links;
};

TEST_F(link_examples, tree_lists_links_and_goes_into_none) {
  run_result r = run("tree.js", {links});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, links +
                       ": 8 entries, 8 bytes (\"fold\" 4, 0 bytes; \"TEXT\" 3, 8 bytes; "
                       "\"\" 1, 0 bytes)\n"
                       "  sub: 1 entry, 3 bytes (\"TEXT\" 1, 3 bytes)\n");
  EXPECT_EQ(find_p(links, {}).size(), 8u);
}

TEST_F(link_examples, find_gives_the_entries_find_p_gives) {
  run_result r = run("find.js", {links, "fold"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "fold  a\nfold  b\nfold  loop\nfold  sub\n");
  // Links count by what they point to, as -xtype tells.
  EXPECT_EQ(listed(r.out, 6), find_p(links, {"-xtype", "d"}));
}

TEST_F(link_examples, newest_orders_by_the_exact_time) {
  run_result r = run("newest.js", {links});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "2023-11-14 22:13:20  sub/inner.md\n"
            "2023-11-14 22:13:20  file.txt\n"
            "2023-11-14 22:13:20  link.txt\n"
            "2020-09-13 12:26:40  dangling\n");
  EXPECT_EQ(listed(r.out, 21), find_p(links, {"!", "-xtype", "d"}));
}

// 25 folders one inside the other, names of 200 bytes, each with a file:
// paths past what the kernel's path calls take (4096 bytes). The examples
// see what find -P sees.
TEST_F(examples, walk_trees_deeper_than_the_kernel_takes_a_path) {
  std::string top = dir.mkdir("deep");
  std::string bottom =
      vorn_test::make_deep(top, 25, std::string(200, 'n'), "f.txt", "abc");
  ASSERT_GT(bottom.size(), 4096u + 500);
  run_result r = run("find.js", {top, "TEXT", "fold"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listed(r.out, 6), find_p(top, {}));
  EXPECT_EQ(lines(r.out).size(), 50u);
  r = run("newest.js", {top, "100"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(listed(r.out, 21), find_p(top, {"-type", "f"}));
  r = run("tree.js", {top});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(lines(r.out).size(), 26u);
  EXPECT_EQ(lines(r.out)[0],
            top + ": 50 entries, 75 bytes (\"TEXT\" 25, 75 bytes; \"fold\" 25, 0 bytes)");
  EXPECT_EQ(lines(r.out)[25], std::string(50, ' ') + std::string(200, 'n') +
                                  ": 1 entry, 3 bytes (\"TEXT\" 1, 3 bytes)");
}

// loop/a/b/c with loop/a bound at c in a mount name space of the run's own:
// the folder walks into itself. The examples leave c out as find -P does,
// say so, and end with status 1; nothing else of the tree is lost.
class bound_loop : public examples {
 protected:
  void SetUp() override {
    examples::SetUp();
    if (vorn_test::run("/usr/bin/unshare",
                       {"-m", "--propagation", "private", "/bin/true"})
            .status != 0)
      GTEST_SKIP() << "no mount name space of its own (unshare needs root)";
    top = dir.mkdir("loop");
    dir.write("loop/a/file.txt", "12345");
    dir.mkdir("loop/a/b/c");
    wrap = {"/usr/bin/unshare",
            "-m",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
            "sh",
            top + "/a",
            top + "/a/b/c"};
  }
  run_result run_bound(const std::string &script, const std::vector<std::string> &args) {
    std::vector<std::string> command = wrap;
    command.push_back(vorn_test::vorn_binary());
    command.push_back(example(script));
    command.insert(command.end(), args.begin(), args.end());
    return vorn_test::run(command[0], {command.begin() + 1, command.end()});
  }
  std::string top;
  std::vector<std::string> wrap;
};

TEST_F(bound_loop, is_left_out_as_find_p_does) {
  const std::string said =
      ": " + top + "/a/b/c: a file system loop: the folder it is already in\n";
  run_result r = run_bound("find.js", {top, "fold", "TEXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "find.js" + said);
  EXPECT_EQ(r.out, "fold  a\nfold  a/b\nTEXT  a/file.txt\n");
  EXPECT_EQ(listed(r.out, 6), find_p(top, {}, wrap));
  r = run_bound("tree.js", {top});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tree.js" + said);
  EXPECT_EQ(r.out,
            top +
                ": 3 entries, 5 bytes (\"fold\" 2, 0 bytes; \"TEXT\" 1, 5 bytes)\n"
                "  a: 2 entries, 5 bytes (\"TEXT\" 1, 5 bytes; \"fold\" 1, 0 bytes)\n"
                "    b: 0 entries, 0 bytes\n");
  r = run_bound("newest.js", {top});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "newest.js" + said);
  EXPECT_EQ(listed(r.out, 21), std::set<std::string>{"a/file.txt"});
}

// newest.js shows each file's date as date(1) does, in the zone TZ names,
// a POSIX rule string or a right/ zone (which counts leap seconds) as well:
// the dates come from libc, not from the engine's Date, which follows
// neither. The files are a second each side of the changes of 2024.
struct zone_case {
  const char *name;
  const char *tz;
};

class zones : public examples, public testing::WithParamInterface<zone_case> {};

TEST_P(zones, newest_dates_agree_with_date) {
  const char *tz = GetParam().tz;
  if (tz[0] == 'r' &&
      access(("/usr/share/zoneinfo/" + std::string(tz)).c_str(), R_OK) != 0)
    GTEST_SKIP() << "tzdata has no " << tz;
  const long long seconds[] = {1711846799, 1711846800, 1729990799, 1729990800,
                               1700000000};
  std::string top = dir.mkdir("zoned");
  std::string want;
  for (int i = 0; i < 5; ++i) {
    std::string name = "f" + std::to_string(i);
    set_mtime(dir.write("zoned/" + name), seconds[i]);
    run_result d = vorn_test::run(
        "/bin/date", {"-d", "@" + std::to_string(seconds[i]), "+%Y-%m-%d %H:%M:%S"},
        {std::string("TZ=") + tz});
    ASSERT_EQ(d.status, 0) << d.err;
    want = d.out.substr(0, d.out.size() - 1) + "  " + name + "\n" + want;
  }
  // Newest first: f3, f2, f1, f0 and then f4, the oldest.
  std::vector<std::string> want_lines = lines(want);
  std::rotate(want_lines.begin(), want_lines.begin() + 1, want_lines.end());
  run_result r = run("newest.js", {top}, {std::string("TZ=") + tz});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), want_lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, zones, testing::Values(
    zone_case{"posix_rule_string", "CET-1CEST,M3.5.0,M10.5.0/3"},
    zone_case{"right_zone", "right/Europe/Berlin"}),
    vorn_test::case_name());
// clang-format on

class over_the_tree : public example_table<run_case> {};

// `args` come after the root; `shows` is the whole output.
TEST_P(over_the_tree, prints_exactly) {
  const run_case &c = GetParam();
  std::vector<std::string> args{root};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = run(c.script, args);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.shows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, over_the_tree, testing::Values(
    run_case{"find_two_types", "find.js", {"TEXT", "PDF"},
             "PDF   docs/guide.pdf\n"
             "TEXT  docs/old/ancient.txt\n"
             "TEXT  notes.txt\n"
             "TEXT  readme.md\n"},
    // Short types are padded with blanks, as the type filter pads them.
    run_case{"find_a_short_type", "find.js", {"Mp3"}, "Mp3   song.mp3\n"},
    run_case{"find_folders", "find.js", {"fold"},
             "fold  docs\nfold  docs/old\nfold  empty\nfold  pics\n"},
    run_case{"find_nothing", "find.js", {"WAVE"}, ""},
    run_case{"newest_three", "newest.js", {"3"},
             "2024-03-09 16:00:00  docs/guide.pdf\n"
             "2023-11-14 22:13:20  pics/a.png\n"
             "2023-11-14 22:13:20  readme.md\n"},
    run_case{"newest_all_files", "newest.js", {},
             "2024-03-09 16:00:00  docs/guide.pdf\n"
             "2023-11-14 22:13:20  pics/a.png\n"
             "2023-11-14 22:13:20  readme.md\n"
             "2022-04-15 05:20:00  pics/b.JPG\n"
             "2020-09-13 12:26:40  song.mp3\n"
             "2017-07-14 02:40:00  data.bin\n"
             "2001-09-09 01:46:40  notes.txt\n"
             "1970-01-02 00:00:00  docs/old/ancient.txt\n"},
    run_case{"newest_none", "newest.js", {"0"}, ""}),
    vorn_test::case_name());
// clang-format on

// Over a tree that has not changed for a second.
class folder_reads : public example_table<run_case> {
 protected:
  void SetUp() override {
    example_table::SetUp();
    vorn_test::settle(root);
  }
};

// The recursive examples open each folder once and read it once, for both
// the count and the walk (find.js once opened each six times): the host
// hands the lookup's descriptor to the count and what the count read to the
// walk, as strace shows. `shows` is unused.
TEST_P(folder_reads, open_and_read_each_folder_once) {
  const run_case &c = GetParam();
  std::vector<std::string> args{example(c.script), root}, trace;
  args.insert(args.end(), c.args.begin(), c.args.end());
  // With no threads of the host's: one whose read ahead comes late has the
  // walk read that folder itself, which counts what the machine's load
  // does, not what the example does.
  std::vector<std::string> env = vorn_test::settled_clock();
  env.push_back("VORN_WORKERS=0");
  run_result r =
      vorn_test::run_traced(dir, "openat,open,openat2,getdents64", args, trace, env);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> opens, reads;
  for (const std::string &line : trace) {
    if (line.find("getdents64(") != std::string::npos) {
      // getdents64(3</path>, ...) = BYTES; 0 at the end.
      size_t at = line.find("<" + root), end = line.find('>', at);
      if (at != std::string::npos && line.compare(line.size() - 4, 4, " = 0") != 0)
        reads[line.substr(at + 1, end - at - 1)]++;
      continue;
    }
    size_t at = line.find("\"" + root);
    if (at == std::string::npos || line.find("O_DIRECTORY") == std::string::npos ||
        line.find("O_PATH") != std::string::npos)
      continue;
    size_t end = line.find('"', at + 1);
    opens[line.substr(at + 1, end - at - 1)]++;
  }
  const std::map<std::string, int> once{{root, 1},
                                        {root + "/docs", 1},
                                        {root + "/docs/old", 1},
                                        {root + "/empty", 1},
                                        {root + "/pics", 1}};
  EXPECT_EQ(opens, once);
  EXPECT_EQ(reads, once);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, folder_reads, testing::Values(
    run_case{"tree", "tree.js", {}, ""},
    run_case{"find", "find.js", {"TEXT"}, ""},
    run_case{"newest", "newest.js", {}, ""}),
    vorn_test::case_name());
// clang-format on

class odd_names : public example_table<run_case> {};

// A name holding a newline, ESC and a byte that is not UTF-8 goes to a
// pipe as it is, and to a terminal with its control characters escaped
// (the byte as it is): the same output but for that.
TEST_P(odd_names, go_as_they_are_to_a_pipe_and_escaped_to_a_terminal) {
  const run_case &c = GetParam();
  const std::string odd = "a\nb\x1b[2J\xe9", escaped = "a\\x0ab\\x1b[2J\xe9";
  dir.write("odd/" + odd + "/x.txt", "x");
  std::vector<std::string> args{example(c.script), dir.at("odd")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result piped = vorn_test::run_vorn(args), shown = vorn_test::run_on_terminal(args);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(shown.status, 0) << shown.err;
  ASSERT_NE(piped.out.find(odd), std::string::npos) << piped.out;
  std::string expected = piped.out;
  for (size_t at = 0; (at = expected.find(odd, at)) != std::string::npos;
       at += escaped.size())
    expected.replace(at, odd.size(), escaped);
  EXPECT_EQ(shown.out, expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, odd_names, testing::Values(
    run_case{"list", "list.js", {}, ""},
    run_case{"tree", "tree.js", {}, ""},
    run_case{"find", "find.js", {"TEXT"}, ""},
    run_case{"newest", "newest.js", {}, ""}),
    vorn_test::case_name());
// clang-format on

// A wrong argument: one usage line and status 2, as any command, no stack.
// A folder that does not open: status 1, and one line saying why (the
// module's for a folder it could not open, the example's for one that is
// not there). `args` name "ROOT" for the tree and "MISSING" for a folder
// that is not there; in `shows`, "ROOT" and "MISSING" stand for their paths.
struct failure_case {
  const char *name;
  const char *script;
  std::vector<std::string> args;
  int status;
  const char *shows;  // all of stderr
};

class bad_arguments : public examples,
                      public testing::WithParamInterface<failure_case> {};

TEST_P(bad_arguments, say_why_in_one_line) {
  const failure_case &c = GetParam();
  auto expand = [&](std::string text) {
    for (const auto &[token, path] : {std::pair<std::string, std::string>{"ROOT", root},
                                      {"MISSING", dir.at("missing")}})
      for (size_t at; (at = text.find(token)) != std::string::npos;)
        text.replace(at, token.size(), path);
    return text;
  };
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(expand(a));
  run_result r = run(c.script, args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, expand(c.shows));
  EXPECT_EQ(r.out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, bad_arguments, testing::Values(
    failure_case{"list_two_folders", "list.js", {"ROOT", "ROOT"}, 2,
                 "usage: vorn list.js [FOLDER]\n"},
    failure_case{"list_missing_folder", "list.js", {"MISSING"}, 1,
                 "list.js: MISSING: No such file or directory\n"},
    failure_case{"list_a_file", "list.js", {"ROOT/notes.txt"}, 1,
                 "folder: error opening ROOT/notes.txt: Not a directory\n"},
    failure_case{"tree_without_folder", "tree.js", {}, 2, "usage: vorn tree.js FOLDER\n"},
    failure_case{"tree_missing_folder", "tree.js", {"MISSING"}, 1,
                 "tree.js: MISSING: No such file or directory\n"},
    failure_case{"find_without_type", "find.js", {"ROOT"}, 2,
                 "usage: vorn find.js FOLDER TYPE...\n"},
    failure_case{"find_missing_folder", "find.js", {"MISSING", "TEXT"}, 1,
                 "find.js: MISSING: No such file or directory\n"},
    failure_case{"find_below_a_file", "find.js", {"ROOT/notes.txt/x", "TEXT"}, 1,
                 "folder: error opening ROOT/notes.txt/x: Not a directory\n"},
    failure_case{"newest_count_not_a_number", "newest.js", {"ROOT", "many"}, 2,
                 "usage: vorn newest.js FOLDER [N]\n"},
    failure_case{"newest_negative_count", "newest.js", {"ROOT", "-1"}, 2,
                 "usage: vorn newest.js FOLDER [N]\n"},
    failure_case{"newest_missing_folder", "newest.js", {"MISSING"}, 1,
                 "newest.js: MISSING: No such file or directory\n"}),
    vorn_test::case_name());
// clang-format on

}  // namespace
