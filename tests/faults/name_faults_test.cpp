// SPDX-License-Identifier: MIT
// Names and paths at and past the limits, names no script could type, and
// symbolic links that loop or lead nowhere.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "script_test.h"

namespace {

using vorn_test::set_mtime;
using names = vorn_test::script_test;

// Every entry, as [filename, filetype, extension] in JSON, sorted.
const char list_entries[] = R"(
  var f = new Folder(scriptArgs[0]), seen = [];
  for (f.next(); !f.end; f.next())
    seen.push(JSON.stringify([f.filename, f.filetype, f.extension, f.moddate[0]]));
  seen.sort();
  print(f.count, f.index);
  for (var s of seen) print(s);
)";

std::string json_entry(const std::string &name, const char *type, const std::string &ext,
                       int year = 1970) {
  std::string escaped;
  for (char c : name) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "[\"" + escaped + "\",\"" + type + "\",\"" + ext + "\"," + std::to_string(year) +
         "]";
}

struct odd_name {
  const char *name;
  std::string on_disk;  // a folder when it ends in '/'
  std::string shown;
  const char *type;
  std::string ext;
};

class odd_names : public vorn_test::script_table<odd_name> {};

const std::string euro = "\xe2\x82\xac";

std::string euros() {
  std::string text;
  for (int i = 0; i < 85; ++i) text += euro;  // 255 bytes, 85 characters
  return text;
}

// Each name arrives whole: 255 bytes, line breaks, blanks, leading dots, and
// bytes that are not UTF-8 (each such byte read as the lone surrogate
// U+DC00 + byte, which JSON shows escaped).
TEST_P(odd_names, arrive_whole) {
  const odd_name &e = GetParam();
  if (e.on_disk.back() == '/')
    tmp.mkdir("odd/" + e.on_disk);
  else
    tmp.write("odd/" + e.on_disk);
  set_mtime(tmp.at("odd/" + e.on_disk), 0);
  EXPECT_EQ(out(list_entries, {tmp.at("odd")}),
            "1 1\n" + json_entry(e.shown, e.type, e.ext) + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(names, odd_names, testing::Values(
    odd_name{"bytes_255", std::string(255, 'n'), std::string(255, 'n'), "", ""},
    odd_name{"bytes_255_with_extension", std::string(251, 'x') + ".txt",
             std::string(251, 'x') + ".txt", "TEXT", ".txt"},
    odd_name{"folder_of_255_bytes", std::string(255, 'd') + "/", std::string(255, 'd'), "fold", ""},
    odd_name{"characters_of_three_bytes", euros(), euros(), "", ""},
    odd_name{"line_break", "line\nbreak.md", "line\nbreak.md", "TEXT", ".md"},
    odd_name{"only_a_line_break", "\n", "\n", "", ""},
    odd_name{"leading_blank", " lead", " lead", "", ""},
    odd_name{"trailing_blank", "trail ", "trail ", "", ""},
    odd_name{"blank_inside", "in side.txt", "in side.txt", "TEXT", ".txt"},
    odd_name{"leading_dot", ".hidden", ".hidden", "", ".hidden"},
    odd_name{"two_leading_dots", "..dots", "..dots", "", ".dots"},
    odd_name{"only_dots", "...", "...", "", "."},
    odd_name{"trailing_dot", "end.", "end.", "", "."},
    odd_name{"not_utf8_before_extension", "\xff\xfe.txt", "\\udcff\\udcfe.txt", "TEXT", ".txt"},
    odd_name{"not_utf8_inside", "a\x80" "b", "a\\udc80b", "", ""},
    odd_name{"utf8_with_extension", "caf\xc3\xa9.wav", "caf\xc3\xa9.wav", "WAVE", ".wav"}),
    vorn_test::case_name());
// clang-format on

// Short and long names in one folder, in any order, each read whole, also
// after a long one and after the walk ran out and closed: the record keeps
// short names in itself and moves to a buffer of its own for a long one.
TEST_F(names, short_and_long_names_in_one_folder) {
  std::vector<std::string> made;
  for (size_t length : {1, 46, 47, 48, 49, 100, 255, 2, 47})
    made.push_back(std::string(length - 1, char('a' + made.size())) + "x");
  for (const std::string &name : made) tmp.write("mixed/" + name);
  vorn_test::run_result r = run(R"(
    var f = new Folder(scriptArgs[0]), seen = [];
    for (f.next(); !f.end; f.next()) seen.push(f.filename + "=" + f.extension.length);
    var last = f.filename;
    f.close();
    seen.sort();
    print(seen.join(" "));
    print(f.filename === last, last.length > 0);
  )",
                                {tmp.at("mixed")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::sort(made.begin(), made.end());
  std::string want;
  for (const std::string &name : made) want += (want.empty() ? "" : " ") + name + "=0";
  EXPECT_EQ(r.out, want + "\ntrue true\n");
}

// Folders with such names open by their full path. One whose name is not
// UTF-8 is named by the surrogate that stands for its byte; U+00FF and
// U+FFFD name other folders, which do not exist.
TEST_F(names, folders_with_odd_names_open_by_path) {
  for (const char *name : {"line\nbreak", " ", ".hidden", "\xff"})
    tmp.write(std::string("top/") + name + "/inside.txt");
  vorn_test::run_result r = run(R"(
    for (var name of ["line\nbreak", " ", ".hidden", "\udcff", "\xff", "\ufffd"]) {
      var f = new Folder(scriptArgs[0] + "/" + name);
      f.next();
      print(JSON.stringify([f.count, f.filename, f.pathname === scriptArgs[0] + "/" + name]));
    }
  )",
                                {tmp.at("top")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[1,\"inside.txt\",true]\n[1,\"inside.txt\",true]\n[1,\"inside.txt\",true]\n"
            "[1,\"inside.txt\",true]\n[0,\"\",true]\n[0,\"\",true]\n");
}

// Folders whose full paths take 2047 bytes, 2048 and more than the kernel's
// path calls take (over 4096) open, by path and by name in the search path,
// and their entries have their dates: the host opens them a part at a time.
// A path keeps the text as given, a name found in the search path reads as
// its full path, whatever the length.
TEST_F(names, paths_of_any_length) {
  std::string rel;
  while (tmp.path().size() + 1 + rel.size() < 2047 - 250)
    rel += (rel.empty() ? "" : "/") + std::string(200, 'p');
  std::string parent = tmp.mkdir(rel);
  std::string name = std::string(2047 - parent.size() - 1, 'a');
  std::string longer = std::string(name.size() + 1, 'b');
  std::string at_limit = parent + "/" + name, over = parent + "/" + longer;
  set_mtime(tmp.write(rel + "/" + name + "/f.txt"), 366 * 86400);
  set_mtime(tmp.write(rel + "/" + longer + "/f.txt"), 366 * 86400);
  std::string dots = tmp.path() + ((2047 - tmp.path().size()) % 2 ? "/" : "");
  while (dots.size() < 2047) dots += "/.";
  std::string deep = vorn_test::make_deep(tmp.mkdir(rel + "/deep"), 20,
                                          std::string(200, 'c'), "f.txt", "12");
  ASSERT_EQ(at_limit.size(), 2047u);
  ASSERT_EQ(over.size(), 2048u);
  ASSERT_EQ(dots.size(), 2047u);
  ASSERT_GT(deep.size(), 4096u + 1024);

  vorn_test::run_result r =
      run(R"(
    function show(name) {
      var f = new Folder(name);
      f.next();
      print(f.count, f.end, f.filename, f.moddate[0], f.pathname.length, f.error);
    }
    show(scriptArgs[0]);  // by path
    show(scriptArgs[1]);  // a byte longer
    show(scriptArgs[2]);  // by name: the full path reported
    show(scriptArgs[3]);  // by name, a byte longer
    // 2047 bytes of "/.", and 2048 with a slash more, name the same folder.
    var d = new Folder(scriptArgs[4]);
    print(d.count > 0, d.pathname.length, new Folder(scriptArgs[4] + "/").count === d.count);
    // Past 4096 bytes, and down from there by pathname, as a walk of a tree
    // goes.
    var e = new Folder(scriptArgs[5]);
    e.typelist = ["TEXT"];
    e.next();
    var below = new Folder(e.pathname + "/" + scriptArgs[6]);
    print(e.count, e.filename, e.filesize, below.count, below.pathname.length);
  )",
          {at_limit, over, name, longer, dots, deep, std::string(200, 'c')},
          vorn_test::vorn_options({"--path", parent}));
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "1 false f.txt 1971 2047 null\n"
            "1 false f.txt 1971 2048 null\n"
            "1 false f.txt 1971 2047 null\n"
            "1 false f.txt 1971 2048 null\n"
            "true 2047 true\n"
            "1 f.txt 2 0 " +
                std::to_string(deep.size() + 201) + "\n");
}

// Links are described by what they lead to: a loop or a dangling link has no
// type (and its own date), a link to a folder is a folder. As a folder name a
// loop or a dangling link opens nothing: a loop posts why, a dangling link,
// like any name of nothing, posts nothing; a link to a folder opens that
// folder, and the search path does not follow links.
TEST_F(names, link_loops_and_dangling_links) {
  std::string links = tmp.mkdir("top/links");
  tmp.write("top/links/sub/inside.txt");
  tmp.write("top/links/file.txt");
  const char *made[][2] = {{"self", "self"},        {"ping", "pong"}, {"pong", "ping"},
                           {"dangling", "nowhere"}, {"up", ".."},     {"to-sub", "sub"}};
  for (const auto &m : made) {
    ASSERT_EQ(symlink(m[1], (links + "/" + m[0]).c_str()), 0);
    set_mtime(links + "/" + m[0], 1000000000);
  }
  set_mtime(links + "/sub", 366 * 86400);
  set_mtime(links + "/file.txt", 366 * 86400);
  set_mtime(tmp.at("top"), 366 * 86400);
  vorn_test::run_result r = run(std::string(list_entries) + R"(
    for (var name of ["self", "ping", "dangling", "up", "to-sub", "/up/links/up/links/self"]) {
      var f = new Folder(scriptArgs[0] + "/" + name);
      print(name, f.count, f.end);
    }
    for (var name of ["self", "to-sub", "sub"]) {
      var f = new Folder(name);
      print(name, f.count, f.pathname);
    }
  )",
                                {links}, vorn_test::vorn_options({"--path", links}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, vorn_test::open_error(links + "/self", ELOOP) +
                       vorn_test::open_error(links + "/ping", ELOOP) +
                       vorn_test::open_error(links + "//up/links/up/links/self", ELOOP));
  std::vector<std::string> expected = {json_entry("dangling", "", "", 2001),
                                       json_entry("file.txt", "TEXT", ".txt", 1971),
                                       json_entry("ping", "", "", 2001),
                                       json_entry("pong", "", "", 2001),
                                       json_entry("self", "", "", 2001),
                                       json_entry("sub", "fold", "", 1971),
                                       json_entry("to-sub", "fold", "", 1971),
                                       json_entry("up", "fold", "", 1971)};
  std::sort(expected.begin(), expected.end());
  std::string printed = "8 8\n";
  for (const std::string &line : expected) printed += line + "\n";
  printed +=
      "self 0 true\nping 0 true\ndangling 0 true\nup 1 false\nto-sub 1 false\n"
      "/up/links/up/links/self 0 true\n"
      "self 0 self\nto-sub 0 to-sub\nsub 1 " +
      links + "/sub\n";
  EXPECT_EQ(r.out, printed);
}

}  // namespace
