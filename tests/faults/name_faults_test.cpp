// Names and paths at and past the limits, names no script could type, and
// symbolic links that loop or lead nowhere.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faults.h"

namespace {

using faults::fault_script;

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
  return "[\"" + escaped + "\",\"" + type + "\",\"" + ext + "\"," + std::to_string(year) + "]";
}

// Each name arrives whole: 255 bytes, line breaks, blanks, leading dots, and
// bytes that are not UTF-8 (each such byte read as the lone surrogate
// U+DC00 + byte, which JSON shows escaped).
TEST_F(fault_script, odd_names_arrive_whole) {
  const std::string euro = "\xe2\x82\xac";
  std::string euros;
  for (int i = 0; i < 85; ++i) euros += euro;  // 255 bytes, 85 characters
  const struct {
    std::string name;  // on disk; a folder when it ends in '/'
    std::string shown;
    const char *type;
    std::string ext;
  } entries[] = {
      {std::string(255, 'n'), std::string(255, 'n'), "", ""},
      {std::string(251, 'x') + ".txt", std::string(251, 'x') + ".txt", "TEXT", ".txt"},
      {std::string(255, 'd') + "/", std::string(255, 'd'), "fold", ""},
      {euros, euros, "", ""},
      {"line\nbreak.md", "line\nbreak.md", "TEXT", ".md"},
      {"\n", "\n", "", ""},
      {" lead", " lead", "", ""},
      {"trail ", "trail ", "", ""},
      {"in side.txt", "in side.txt", "TEXT", ".txt"},
      {".hidden", ".hidden", "", ".hidden"},
      {"..dots", "..dots", "", ".dots"},
      {"...", "...", "", "."},
      {"end.", "end.", "", "."},
      {"\xff\xfe.txt", "\\udcff\\udcfe.txt", "TEXT", ".txt"},
      {"a\x80" "b", "a\\udc80b", "", ""},
      {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav", "WAVE", ".wav"},
  };
  std::vector<std::string> expected;
  for (const auto &e : entries) {
    if (e.name.back() == '/')
      tmp.mkdir("odd/" + e.name);
    else
      tmp.write("odd/" + e.name);
    set_mtime(tmp.at("odd/" + e.name), 0);
    expected.push_back(json_entry(e.shown, e.type, e.ext));
  }
  std::sort(expected.begin(), expected.end());
  std::string printed = std::to_string(std::size(entries)) + " " + std::to_string(std::size(entries)) + "\n";
  for (const std::string &line : expected) printed += line + "\n";
  vorn_test::run_result r = run(list_entries, {tmp.at("odd")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, printed);
}

// Folders with such names open by their full path. One whose name is not
// UTF-8 is named by the surrogate that stands for its byte; U+00FF and
// U+FFFD name other folders, which do not exist.
TEST_F(fault_script, folders_with_odd_names_open_by_path) {
  for (const char *name : {"line\nbreak", " ", ".hidden", "\xff"}) tmp.write(std::string("top/") + name + "/inside.txt");
  vorn_test::run_result r = run(R"(
    for (var name of ["line\nbreak", " ", ".hidden", "\udcff", "\xff", "\ufffd"]) {
      var f = new Folder(scriptArgs[0] + "/" + name);
      f.next();
      print(JSON.stringify([f.count, f.filename, f.pathname === scriptArgs[0] + "/" + name]));
    }
  )", {tmp.at("top")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[1,\"inside.txt\",true]\n[1,\"inside.txt\",true]\n[1,\"inside.txt\",true]\n"
            "[1,\"inside.txt\",true]\n[0,\"\",true]\n[0,\"\",true]\n");
}

// A folder whose full path takes 2047 bytes opens, by path and by name in the
// search path, and its entries have their dates; one of 2048 bytes does not
// fit the host's buffers: no folder and no message, as for a name that
// resolves to nothing. The limit is on the text: 2048 bytes that would
// resolve to a short path are refused too, 2047 are not.
TEST_F(fault_script, paths_of_2047_and_2048_bytes) {
  std::string rel;
  while (tmp.path().size() + 1 + rel.size() < 2047 - 250)
    rel += (rel.empty() ? "" : "/") + std::string(200, 'p');
  std::string parent = tmp.mkdir(rel);
  std::string name = std::string(2047 - parent.size() - 1, 'a');
  std::string longer = std::string(name.size() + 1, 'b');
  std::string at_limit = parent + "/" + name, over = parent + "/" + longer;
  set_mtime(tmp.write(rel + "/" + name + "/f.txt"), 366 * 86400);
  tmp.write(rel + "/" + longer + "/f.txt");
  std::string dots = tmp.path() + ((2047 - tmp.path().size()) % 2 ? "/" : "");
  while (dots.size() < 2047) dots += "/.";
  ASSERT_EQ(at_limit.size(), 2047u);
  ASSERT_EQ(over.size(), 2048u);
  ASSERT_EQ(dots.size(), 2047u);

  vorn_test::run_result r = run(R"(
    function show(name) {
      var f = new Folder(name);
      f.next();
      print(f.count, f.end, f.filename, f.moddate[0], f.pathname.length);
    }
    show(scriptArgs[0]);  // by path
    show(scriptArgs[1]);  // a byte too long
    show(scriptArgs[2]);  // by name: the full path reported
    show(scriptArgs[3]);  // by name, a byte too long
    var d = new Folder(scriptArgs[4]);
    print(d.count > 0, d.pathname.length, new Folder(scriptArgs[4] + "/").count);
  )", {at_limit, over, name, longer, dots}, faults::vorn_options({"--path", parent}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1 false f.txt 1971 2047\n"
                   "0 true  1970 2048\n"
                   "1 false f.txt 1971 2047\n"
                   "0 true  1970 " + std::to_string(longer.size()) + "\n"
                   "true 2047 0\n");
}

// Links are described by what they lead to: a loop or a dangling link has no
// type (and its own date), a link to a folder is a folder. As a folder name a
// loop or a dangling link opens nothing and posts nothing, a link to a folder
// opens that folder, and the search path does not follow links.
TEST_F(fault_script, link_loops_and_dangling_links) {
  std::string links = tmp.mkdir("top/links");
  tmp.write("top/links/sub/inside.txt");
  tmp.write("top/links/file.txt");
  const char *made[][2] = {{"self", "self"}, {"ping", "pong"}, {"pong", "ping"},
                           {"dangling", "nowhere"}, {"up", ".."}, {"to-sub", "sub"}};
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
  )", {links}, faults::vorn_options({"--path", links}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> expected = {
      json_entry("dangling", "", "", 2001), json_entry("file.txt", "TEXT", ".txt", 1971),
      json_entry("ping", "", "", 2001),     json_entry("pong", "", "", 2001),
      json_entry("self", "", "", 2001),     json_entry("sub", "fold", "", 1971),
      json_entry("to-sub", "fold", "", 1971), json_entry("up", "fold", "", 1971)};
  std::sort(expected.begin(), expected.end());
  std::string printed = "8 8\n";
  for (const std::string &line : expected) printed += line + "\n";
  printed += "self 0 true\nping 0 true\ndangling 0 true\nup 1 false\nto-sub 1 false\n"
             "/up/links/up/links/self 0 true\n"
             "self 0 self\nto-sub 0 to-sub\nsub 1 " + links + "/sub\n";
  EXPECT_EQ(r.out, printed);
}

}  // namespace
