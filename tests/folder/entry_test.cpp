// SPDX-License-Identifier: MIT
// What a script reads of an entry beyond the nine: islink, filesize and
// modtime, from the walk that delivered it or by name once it moved on,
// and dates at the edges of what file systems keep.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "folder_test.h"

namespace {

struct entry_case {
  const char *name;
  const char *body;  // `show(f)`: name islink filetype filesize modtime
  const char *printed;
};

// entries/ holds five.txt (5 bytes, modified 1,000,000,000.123456789 s
// after the epoch), sub/ (dated 2,000,000,000 s), a link to each and a
// dangling link (its own date, 3,000,000,000 s, and its own size, the 7
// bytes of the name it holds). Beside it, far/late.txt is dated
// 15,000,000,000 s (the year 2445), past what 32 bits of seconds hold.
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
       "five.txt false \"TEXT\" 5 1000000000123.456\n"
       "sub false \"fold\" number 2000000000000\n"
       "to-five true \"\" 5 1000000000123.456\n"
       "to-sub true \"fold\" number 2000000000000\n"},
    entry_case{"before_the_first_entry",
       "print(show(f), typeof f.filesize, typeof f.modtime, f.moddate.join());",
       " false \"\" 0 0 number number 1970,1,1,0,0,0\n"},
    entry_case{"the_same_stat_as_moddate",
       "all(function () { return f.filename + ' ' + (f.moddate[0] * 1 === new Date(f.modtime).getUTCFullYear()); });",
       "dangling true\nfive.txt true\nsub true\nto-five true\nto-sub true\n"},
    // The walk has moved on before the first read: the same, asked by name.
    entry_case{"read_first_after_close",
       "f.typelist = ['TEXT']; f.next(); f.close();"
       "print(f.filename, f.islink, f.filesize, f.modtime, f.moddate.join());",
       "five.txt false 5 1000000000123.456 2001,9,9,1,46,40\n"},
    entry_case{"read_first_after_the_end",
       "f.typelist = ['TEXT']; for (f.next(); !f.end; f.next());"
       "print(f.filename, f.filesize, f.modtime);",
       "five.txt 5 1000000000123.456\n"},
    entry_case{"read_first_after_reset",
       "f.typelist = ['TEXT']; f.next(); f.reset(); print(f.filename, f.filesize, f.modtime);",
       "five.txt 5 1000000000123.456\n"},
    entry_case{"read_first_after_a_typelist",
       "f.typelist = ['TEXT']; f.next(); f.typelist = ['fold'];"
       "print(f.filename, f.filesize, f.modtime);",
       "five.txt 5 1000000000123.456\n"},
    entry_case{"a_dangling_link_after_close",
       "for (f.next(); f.filename !== 'dangling'; f.next()); f.close();"
       "print(f.filename, f.filesize, f.modtime);",
       "dangling 7 3000000000000\n"},
    entry_case{"a_date_past_32_bits_read_after_close",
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

// An entry gone before its first read has no size, time or date: null,
// whether the walk still stands on it or has moved on (by name).
TEST_F(replaced, entries_gone_before_the_first_read_read_null) {
  tmp.write("walk/a.txt", "12345");
  tmp.write("walk/b.txt", "12345");
  vorn_test::paced_run script(tmp, R"(
    var on = new Folder(scriptArgs[0]), after = new Folder(scriptArgs[0]);
    on.next();
    after.next();
    after.close();
    step(1);
    print(on.filesize, on.modtime, on.moddate, after.filesize, after.modtime, after.moddate);
  )",
                              {tmp.at("walk")});
  ASSERT_TRUE(script.reached(1));
  ASSERT_EQ(unlink(tmp.at("walk/a.txt").c_str()), 0);
  ASSERT_EQ(unlink(tmp.at("walk/b.txt").c_str()), 0);
  script.go(1);
  vorn_test::run_result r = script.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "null null null null null null\n");
}

// A temporary folder on a tmpfs, for a test that makes tens of thousands of
// entries (which a disk takes minutes to remove) or needs dates a disk's
// file system cannot keep; null when the system has no tmpfs.
std::unique_ptr<vorn_test::temp_dir> tmpfs_dir() {
  for (const char *base :
       {static_cast<const char *>(getenv("TMPDIR")), "/tmp", "/dev/shm"}) {
    struct statfs fs;
    if (!base || !*base || statfs(base, &fs) != 0 || fs.f_type != TMPFS_MAGIC) continue;
    const char *was = getenv("TMPDIR");
    std::string saved = was ? was : "";
    setenv("TMPDIR", base, 1);
    auto made = std::make_unique<vorn_test::temp_dir>();
    was ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    return made;
  }
  return nullptr;
}

// Dates to the nanosecond at the edges of what a file system keeps (a tmpfs
// keeps any 64-bit second): each reads the same, to the microsecond, from
// the walk and by name after it, in its own second.
TEST(far_dates, keep_their_second_and_fraction) {
  std::unique_ptr<vorn_test::temp_dir> made = tmpfs_dir();
  if (!made) GTEST_SKIP() << "no tmpfs for dates before 1901 or past 2446";
  const vorn_test::temp_dir &tmp = *made;
  const struct {
    const char *name;
    long long seconds;
    long nanoseconds;
  } files[] = {
      {"a-next-second-100-ns-away", 1700000000, 999999900},
      {"b-past-2262", 9223372037, 999999999},
      {"c-before-1677", -9223372037, 999999999},
      {"d-the-last-second", INT64_MAX, 0},
  };
  for (const auto &f : files) {
    tmp.write(std::string("far/") + f.name);
    vorn_test::set_mtime(tmp.at(std::string("far/") + f.name), f.seconds, f.nanoseconds);
  }
  vorn_test::run_result r = vorn_test::run_script(tmp, R"(
    var f = new Folder(scriptArgs[0]), lines = [];
    for (f.next(); !f.end; f.next()) {
      var live = f.modtime, name = f.filename;
      var g = new Folder(scriptArgs[0]);
      for (g.next(); g.filename !== name; g.next());
      g.close();
      lines.push([name, live, g.modtime === live, f.moddate.join()].join(" "));
    }
    print(lines.sort().join("\n"));
  )",
                                                  {tmp.at("far")}, {"TZ=UTC"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "a-next-second-100-ns-away 1700000000999.999 true 2023,11,14,22,13,20\n"
            "b-past-2262 9223372037999.998 true 2262,4,11,23,47,17\n"
            "c-before-1677 -9223372036000.002 true 1677,9,21,0,12,43\n"
            "d-the-last-second 9.223372036854775e+21 true 0,0,0,0,0,0\n");
}

}  // namespace
