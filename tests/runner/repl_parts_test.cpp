// SPDX-License-Identifier: MIT
// The REPL's parts that need no terminal: telling from its lines alone
// whether an entry may be whole, and the history file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "entry_scan.h"
#include "history.h"
#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using strings = std::vector<std::string>;
using vorn_test::temp_dir;

// A verdict is expected only after the last line, so a case says nothing of what the scan answers
// between its lines.
struct scan_case {
  const char *name;
  strings lines;
  bool whole;  // after the last line
};

class entry_scan_test : public testing::TestWithParam<scan_case> {};

// True means only that the engine should be asked, not that the entry is valid: "x = 1)" and an
// unclosed 's = 'a' both expect true, since more lines would not mend them and the engine can name
// the error. Each case starts a new scan, so nothing left open carries over.
TEST_P(entry_scan_test, tells_when_to_ask_the_engine) {
  const scan_case &c = GetParam();
  vorn::entry_scan scan;
  for (const std::string &line : c.lines) scan.add(line);
  EXPECT_EQ(scan.may_be_whole(), c.whole);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, entry_scan_test, testing::Values(
    scan_case{"a_statement", {"x = 1"}, true},
    scan_case{"an_open_brace", {"function f() {"}, false},
    scan_case{"closed_on_a_later_line", {"function f() {", "  return [1,", "  2]", "}"}, true},
    scan_case{"brackets_in_strings", {"s = '{' + \"(\" + '\\'['"}, true},
    scan_case{"brackets_in_comments", {"x = 1 // {", "/* ( */ y"}, true},
    scan_case{"a_comment_over_lines", {"/* begins", "still {"}, false},
    scan_case{"a_comment_closed", {"/* begins", "ends */ x"}, true},
    scan_case{"a_template_over_lines", {"t = `line", "more"}, false},
    scan_case{"a_template_with_code_in_it", {"t = `a ${ {b: '}'}.b } c`"}, true},
    scan_case{"a_template_open_in_its_code", {"t = `a ${ f(", "1) } c`"}, true},
    scan_case{"a_regular_expression_with_brackets", {"r = /[({]\\/'/g"}, true},
    scan_case{"a_division_is_no_expression", {"x = a / b / (c)"}, true},
    scan_case{"a_regular_expression_after_a_keyword", {"return /'/"}, true},
    scan_case{"a_string_carried_on", {"s = 'a\\", "b'"}, true},
    scan_case{"a_string_carried_on_and_open", {"s = 'a\\"}, false},
    scan_case{"a_string_not_ended_is_for_the_engine", {"s = 'a"}, true},
    scan_case{"an_operator_at_the_end", {"x = 1 +"}, false},
    scan_case{"then_its_operand", {"x = 1 +", "2"}, true},
    scan_case{"a_comma_at_the_end", {"f(1,", "2)"}, true},
    scan_case{"a_dot_at_the_end", {"a."}, false},
    scan_case{"a_postfix_operator_is_whole", {"i++"}, true},
    scan_case{"an_arrow_at_the_end", {"f = x =>"}, false},
    scan_case{"a_closer_too_many_is_for_the_engine", {"x = 1)"}, true}),
    vorn_test::case_name());
// clang-format on

// An entry of many lines costs each line once: the scan keeps what the
// lines before left open, so a long entry is asked of the engine only at
// its end.
TEST(entry_scan, asks_of_a_long_entry_only_at_its_end) {
  vorn::entry_scan scan;
  scan.add("var big = [");
  int whole_before_end = 0;
  for (int i = 0; i < 8000; ++i) {
    // Each line closes all it opens except the "[" of the first line, so the answer must stay
    // false. The brace in /[}]/ must not count as a closer, and `${i}` is script text, not filled
    // in here.
    scan.add("  {name: 'n" + std::to_string(i) + "', re: /[}]/, t: `${i}`},");
    // The bool adds 1 for each answer that comes too early, so a single one among the 8000 makes
    // the sum nonzero.
    whole_before_end += scan.may_be_whole();
  }
  scan.add("]");
  EXPECT_EQ(whole_before_end, 0);
  EXPECT_TRUE(scan.may_be_whole());
}

// ---- the history file ----------------------------------------------------

TEST(history, file_from_the_environment) {
  // The first argument wins when it is not null, even when empty, which gives an empty path. Null
  // falls back to the second, then to the third, and a relative folder is passed over: "rel" leads
  // to /home/u/.local/state, and a relative home leaves no path.
  EXPECT_EQ(vorn::history_path("/x/h", "/s", "/home/u"), "/x/h");
  EXPECT_EQ(vorn::history_path("", "/s", "/home/u"), "");
  EXPECT_EQ(vorn::history_path(nullptr, "/s", "/home/u"), "/s/vorn/history");
  EXPECT_EQ(vorn::history_path(nullptr, "rel", "/home/u"),
            "/home/u/.local/state/vorn/history");
  EXPECT_EQ(vorn::history_path(nullptr, nullptr, "rel"), "");
  // The base is the folder that the default path is built on. A path named outright has none,
  // which is why the tests below that open such a file pass "" to open.
  EXPECT_EQ(vorn::history_base(nullptr, "/s", "/home/u"), "/s");
  EXPECT_EQ(vorn::history_base(nullptr, nullptr, "/home/u"), "/home/u");
  EXPECT_EQ(vorn::history_base("/x/h", "/s", "/home/u"), "");
}

TEST(history, entries_as_lines_and_back) {
  // A newline becomes a backslash and an n, so backslashes need escaping too: otherwise the third
  // entry, which holds those two characters as text, would come back with a newline.
  for (std::string entry : {"plain", "two\nlines", "back\\slash\\n", "\\", "\n\n"}) {
    std::string line = vorn::history_escape(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(vorn::history_unescape(line), entry);
  }
}

TEST(history, keeps_the_newest_within_its_bounds) {
  using file = vorn::history_file;
  strings many;
  // Five more than the bound, so e0 to e4 go and e5 is the oldest kept.
  for (size_t i = 0; i < file::max_entries + 5; ++i)
    many.push_back("e" + std::to_string(i));
  strings kept = vorn::history_kept(many);
  ASSERT_EQ(kept.size(), file::max_entries);
  EXPECT_EQ(kept.front(), "e5");
  EXPECT_EQ(kept.back(), many.back());
  // By bytes: entries of 60 KB, a few fit the file's bound; one too long
  // for a line of its own is dropped.
  strings big{std::string(file::max_entry_bytes + 1, 'x')};
  // Each takes 61440 bytes and one for its newline, hence the division by 61441 below. The letter
  // changes from one entry to the next, so no two neighbours are equal.
  for (int i = 0; i < 40; ++i) big.push_back(std::string(60 << 10, 'a' + i % 26));
  kept = vorn::history_kept(big);
  EXPECT_EQ(kept.size(), file::max_bytes / ((60 << 10) + 1));
  EXPECT_EQ(kept.back(), big.back());
}

// Gives the permission bits alone, or 0 if stat fails, so a missing file cannot pass for one of
// mode 0600 or 0700.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(history, made_for_the_user_alone_and_read_back) {
  temp_dir dir;
  std::string path = dir.at("state/vorn/history"), why;
  {
    // The inner scope destroys this object before the file is checked and opened again, so what is
    // read back comes from the disk.
    vorn::history_file file;
    ASSERT_TRUE(file.open(path, dir.path(), why)) << why;
    EXPECT_TRUE(file.entries().empty());
    // Repeating the newest entry succeeds but writes nothing: the file below holds f( once.
    EXPECT_TRUE(file.add("1 + 1", why) && file.add("f(\n2)", why) &&
                file.add("f(\n2)", why))
        << why;
    // An entry too long to keep is no error either: add returns true and the file stays as it was.
    EXPECT_TRUE(file.add(std::string(vorn::history_file::max_entry_bytes + 1, 'x'), why));
  }
  EXPECT_EQ(mode_of(dir.at("state")), 0700u);
  EXPECT_EQ(mode_of(dir.at("state/vorn")), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(vorn_test::file_bytes(path), "1 + 1\nf(\\n2)\n");
  vorn::history_file again;
  ASSERT_TRUE(again.open(path, dir.path(), why)) << why;
  EXPECT_EQ(again.entries(), (strings{"1 + 1", "f(\n2)"}));
}

TEST(history, a_file_others_could_read_is_made_theirs_no_more) {
  temp_dir dir;
  std::string path = dir.write("h", "old\n"), why;
  // Set outright, so that the starting mode does not depend on the umask.
  chmod(path.c_str(), 0644);
  vorn::history_file file;
  ASSERT_TRUE(file.open(path, "", why)) << why;
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(file.entries(), strings{"old"});
}

TEST(history, refuses_a_link_and_a_folder_others_can_change) {
  temp_dir dir;
  std::string why;
  std::string target = dir.write("target", "");
  ASSERT_EQ(symlink(target.c_str(), dir.at("link").c_str()), 0);
  // The target is an ordinary file of the user's own, so only the link can be the reason for
  // refusing.
  vorn::history_file link;
  EXPECT_FALSE(link.open(dir.at("link"), "", why));
  EXPECT_NE(why.find("Too many levels of symbolic links"), std::string::npos) << why;

  dir.mkdir("open/vorn");
  chmod(dir.at("open/vorn").c_str(), 0777);
  vorn::history_file shared;
  EXPECT_FALSE(shared.open(dir.at("open/vorn/history"), dir.at("open"), why));
  EXPECT_NE(why.find("not a folder that only the user can change"), std::string::npos)
      << why;
}

// Under sudo -E the user's home is not root's to write in: nothing is made
// below a base another user owns, nor a file of theirs used.
TEST(history, leaves_another_users_files_alone) {
  // Only root may give a file away with chown, so the case cannot be set up otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  temp_dir dir;
  std::string home = dir.mkdir("home"), why;
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  vorn::history_file file;
  EXPECT_FALSE(file.open(home + "/.local/state/vorn/history", home, why));
  EXPECT_NE(why.find("is not the user's own"), std::string::npos) << why;
  struct stat st;
  // The owner of the base must be checked before any folder is made, or a refused open would still
  // leave .local behind.
  EXPECT_NE(stat((home + "/.local").c_str(), &st), 0)
      << "made a folder in another's home";

  // Here the folder is the user's own and the base is empty, so the refusal rests on the file's
  // owner alone.
  std::string theirs = dir.write("theirs", "x\n");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  vorn::history_file other;
  EXPECT_FALSE(other.open(theirs, "", why));
  EXPECT_NE(why.find("not a file of the user's own"), std::string::npos) << why;
}

// Grown past twice its bound by a long session, the file is written anew
// with its newest entries.
TEST(history, a_long_session_cuts_the_file_back) {
  temp_dir dir;
  std::string path = dir.at("h"), why;
  vorn::history_file file;
  ASSERT_TRUE(file.open(path, "", why)) << why;
  std::string entry(1000, 'e');
  // The number makes each entry differ from the one before, so none is skipped as a repeat. In all
  // they come to 2209890 bytes with their newlines.
  for (int i = 0; i < 2200; ++i)
    ASSERT_TRUE(file.add(entry + std::to_string(i), why)) << why;
  std::string text = vorn_test::file_bytes(path);
  EXPECT_LE(text.size(), 2 * vorn::history_file::max_bytes);
  EXPECT_TRUE(text.size() >= 4 && text.compare(text.size() - 5, 5, "2199\n") == 0);
  // Only the first entry has its 0 right after the e's (entry 10 has a 1 between), so this shows
  // that the oldest was cut and not merely that new ones were appended.
  EXPECT_EQ(text.find(entry + "0\n"), std::string::npos);
}

}  // namespace
