// What a script reads of an entry beyond the nine: islink, filesize and
// modtime, from the walk that delivered it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "folder_test.h"

namespace {

struct entry_case {
  const char *name;
  const char *body;  // `show(f)`: name islink filetype filesize modtime
  const char *printed;
};

// entries/ holds five.txt (5 bytes, modified 1,000,000,000.123456789 s
// after the epoch), sub/ (dated 2,000,000,000 s), a link to each (typed by
// its own name) and a dangling link (its own date, 3,000,000,000 s, and
// size, its target's 7 bytes). Beside it, far/late.txt is dated
// 15,000,000,000 s (the year 2445), past what nanoseconds since 1970 hold.
class entries : public vorn_test::script_table<entry_case> {
 protected:
  void SetUp() override {
    tmp.write("entries/five.txt", "12345");
    tmp.mkdir("entries/sub");
    vorn_test::set_mtime(tmp.at("entries/five.txt"), 1000000000, 123456789);
    vorn_test::set_mtime(tmp.at("entries/sub"), 2000000000);
    link("five.txt", "entries/to-five");
    link("sub", "entries/to-sub");
    link("nowhere", "entries/dangling");
    vorn_test::set_mtime(tmp.at("entries/dangling"), 3000000000);
    file("far/late.txt", 15000000000);
  }
  void link(const std::string &target, const std::string &rel) {
    ASSERT_EQ(symlink(target.c_str(), tmp.at(rel).c_str()), 0);
  }
};

TEST_P(entries, describe_what_the_walk_delivered) {
  EXPECT_EQ(out(std::string(R"(
    var f = new Folder(scriptArgs[0]), lines = [];
    function show(f) {
      // A folder's size is the file system's own.
      var size = f.filetype === "fold" ? typeof f.filesize : f.filesize;
      return [f.filename, f.islink, JSON.stringify(f.filetype), size, f.modtime].join(" ");
    }
    function all(fn) {
      for (f.next(); !f.end; f.next()) lines.push(fn ? fn() : show(f));
      lines.sort();
      print(lines.join("\n"));
    }
  )") + GetParam().body,
                {tmp.at("entries")}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(entry, entries, testing::Values(
    entry_case{"every_entry",
       "all();",
       "dangling true \"\" 7 3000000000000\n"
       "five.txt false \"TEXT\" 5 1000000000123.4568\n"
       "sub false \"fold\" number 2000000000000\n"
       "to-five true \"\" 5 1000000000123.4568\n"
       "to-sub true \"fold\" number 2000000000000\n"},
    entry_case{"before_the_first_entry",
       "print(show(f), typeof f.filesize, typeof f.modtime, f.moddate.join());",
       " false \"\" 0 0 number number 1970,1,1,0,0,0\n"},
    entry_case{"the_same_stat_as_moddate",
       "all(function () { return f.filename + ' ' + (f.moddate[0] * 1 === new Date(f.modtime).getUTCFullYear()); });",
       "dangling true\nfive.txt true\nsub true\nto-five true\nto-sub true\n"},
    // The walk has moved on: the date is asked by name, to the second.
    entry_case{"read_first_after_close",
       "f.typelist = ['TEXT']; f.next(); f.close();"
       "print(f.filename, f.islink, f.filesize, f.modtime, f.moddate.join());",
       "five.txt false 0 1000000000000 2001,9,9,1,46,40\n"},
    // Its nanoseconds overflow: the time to the second, by name as from the walk.
    entry_case{"a_date_past_the_nanoseconds_read_after_close",
       "var g = new Folder(scriptArgs[0] + '/../far'); g.next(); var live = g.modtime;"
       "g.reset(); g.next(); g.close();"
       "print(g.filename, g.modtime === live, live, g.moddate[0], new Date(live).getUTCFullYear());",
       "late.txt true 15000000000000 2445 2445\n"}),
    vorn_test::case_name());
// clang-format on

// A walk's dates are those of the folder it walks, even when another folder
// has since taken its path and another walk stands over that one.
using replaced = vorn_test::script_test;

TEST_F(replaced, dates_come_from_the_walk_that_delivered_the_entry) {
  file("walk/entry.txt", 1000000000);
  std::string walk = tmp.at("walk");
  vorn_test::paced_run script(tmp, R"(
    var a = new Folder(scriptArgs[0]);
    step(1);
    var b = new Folder(scriptArgs[0]);
    b.next();
    a.next();
    print(a.filename, a.modtime, a.filesize, b.filename, b.modtime, b.filesize);
  )",
                              {walk});
  ASSERT_TRUE(script.reached(1));
  ASSERT_EQ(rename(walk.c_str(), tmp.at("walk-old").c_str()), 0);
  tmp.write("walk/entry.txt", "abc");
  vorn_test::set_mtime(tmp.at("walk/entry.txt"), 2000000000);
  script.go(1);
  vorn_test::run_result r = script.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "entry.txt 1000000000000 1 entry.txt 2000000000000 3\n");
}

}  // namespace
