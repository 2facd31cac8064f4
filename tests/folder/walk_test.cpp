// Making a Folder and walking it: what names it, what opens, and the order
// of next(), reset(), close() and typelist as scripts rely on it.
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "folder_test.h"

namespace {

using walk = folder_test::walk_folder;

TEST_F(walk, delivers_every_entry_once_then_ends) {
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    print(f.count, f.index, f.end, JSON.stringify(f.filename));
    var seen = [], indexes = [];
    for (f.next(); !f.end; f.next()) {
      seen.push([f.filename, f.filetype, f.extension].join("|"));
      indexes.push(f.index);
    }
    print(seen.sort().join(" "));
    print(indexes.join());
    var last = f.filename;
    f.next();
    print(f.end, f.index, f.filename === last, f.count);
  )", {path}),
            "4 0 false \"\"\n"
            "a.txt|TEXT|.txt b.json|JSON|.json noext|| sub|fold|\n"
            "1,2,3,4\n"
            "true 4 true 4\n");
}

TEST_F(walk, an_empty_folder_ends_at_once) {
  tmp.mkdir("empty");
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    print(f.count, f.end);
    f.next();
    print(f.end, f.index, JSON.stringify(f.filename));
  )", {tmp.at("empty")}),
            "0 false\n"
            "true 0 \"\"\n");
}

// Whatever the constructor gets that names no folder gives an object with
// none: nothing counted, the walk empty, reset() harmless, nothing posted.
TEST_F(walk, arguments_that_name_no_folder_give_an_empty_walk) {
  const struct {
    const char *argument;  // script text
    std::string pathname;  // JSON of what pathname reads
  } cases[] = {
      {"", "null"},
      {"undefined", "null"},
      {"null", "null"},
      {"false", "null"},
      {"0", "null"},
      {"42", "null"},
      {"true", "null"},
      {"{ toString: function () { return scriptArgs[0]; } }", "null"},
      {"[scriptArgs[0]]", "null"},
      {"\"walk\\0x\"", "null"},  // cut at the zero it would name walk/
      {"scriptArgs[0] + \"\\0\"", "null"},
      {"\"\"", "\"\""},
      {"\"missing\"", "\"missing\""},
      {"scriptArgs[0] + \"/nope\"", "\"" + path + "/nope\""},
      {"\"x\".repeat(5000)", "\"" + std::string(5000, 'x') + "\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(out("var f = new Folder(" + std::string(c.argument) + ");\n" + R"(
      var r = [f.count, f.end, JSON.stringify(f.pathname)];
      f.next();
      r.push(f.end, f.index, JSON.stringify(f.filename));
      f.reset();
      r.push(f.count, f.end);
      print(r.join(" "));
    )", {path}),
              "0 true " + c.pathname + " true 0 \"\" 0 true\n");
  }
}

TEST_F(walk, a_path_that_is_no_folder_is_an_error_posted_once) {
  std::string plain = tmp.at("walk/a.txt");
  vorn_test::run_result r = run(R"(
    var f = new Folder(scriptArgs[0]);
    print(f.count, f.end, f.pathname === scriptArgs[0]);
    f.reset();
    f.next();
    print(f.count, f.end, f.index);
  )", {plain});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 true true\n0 true 0\n");
  EXPECT_EQ(r.err, "folder: error opening " + plain + "\n");
}

// A bare name is looked up in the search path (the script's folder is its
// first root) and named by its full path; a path is kept as typed.
TEST_F(walk, a_name_in_the_search_path_reads_as_its_full_path) {
  std::string full = std::filesystem::canonical(path);
  std::string typed = tmp.path() + "/./walk/../walk";
  EXPECT_EQ(out(R"(
    var byname = new Folder("walk"), bypath = new Folder(scriptArgs[0]);
    print(byname.pathname, byname.count);
    print(bypath.pathname, bypath.count);
  )", {typed}),
            full + " 4\n" + typed + " 4\n");
}

TEST_F(walk, called_without_new_it_still_makes_a_folder) {
  EXPECT_EQ(out(R"(
    var f = Folder(scriptArgs[0]);
    f.next();
    print(f instanceof Folder, Object.getPrototypeOf(f) === Folder.prototype, f.count, f.index);
    class Sub extends Folder {}
    var s = new Sub(scriptArgs[0]);
    print(s instanceof Sub, s.count);
  )", {path}),
            "true true 4 1\n"
            "true 4\n");
}

// A constructor must give an object: when the engine cannot make one (here
// new.target's prototype getter throws), that exception is the script's, and
// nothing half-made comes back in the object's place.
TEST_F(walk, a_new_target_without_a_readable_prototype_throws_its_exception) {
  const char *prelude = R"(
    var hostile = { get(t, k) { if (k === "prototype") throw "no prototype"; return t[k]; } };
    function attempt(make) {
      try { var o = make(); print("made", o === null ? "null" : typeof o); }
      catch (e) { print("caught", e); }
    }
  )";
  expect_prints(prelude, {
      {"new on a proxy of Folder",
       "var P = new Proxy(Folder, hostile); attempt(function () { return new P(scriptArgs[0]); });"
       "attempt(function () { return new P(scriptArgs[0]); });",
       "caught no prototype\ncaught no prototype\n"},
      {"a subclass through a proxy",
       "class Sub extends Folder {} var P = new Proxy(Sub, hostile);"
       "attempt(function () { return new P(scriptArgs[0]); });",
       "caught no prototype\n"},
      {"Reflect.construct with such a new.target",
       "attempt(function () {"
       "  return Reflect.construct(Folder, [scriptArgs[0]], new Proxy(function () {}, hostile)); });"
       "print(new Folder(scriptArgs[0]).count);",
       "caught no prototype\n4\n"},
  }, {path});
}

// Sequences whose odd turns scripts may rely on: counting starts where the
// walk stands; index never goes back; reset() keeps the last entry's
// properties; end reads true without an open folder; next() after the end
// asks the folder again.
TEST_F(walk, sequences_of_next_reset_close_and_typelist) {
  const char *prelude = R"(
    var f = new Folder(scriptArgs[0]);
    function to_end() { while (!f.end) f.next(); }
    function show() { print([f.end, f.count, f.index].join(" ")); }
  )";
  expect_prints(prelude, {
      {"reset after the walk ran out",
       "f.next(); var first = f.filename; to_end(); var last = f.filename;"
       "f.reset(); show(); print(f.filename === last);"
       "f.next(); show(); print(f.filename === first);",
       "false 4 4\ntrue\nfalse 4 5\ntrue\n"},
      {"close in mid-walk, then reset",
       "f.next(); var first = f.filename; f.next(); var second = f.filename;"
       "f.close(); show(); print(f.filename === second);"
       "f.next(); show(); f.reset(); show();"
       "f.next(); show(); print(f.filename === first);",
       "true 4 2\ntrue\ntrue 4 2\nfalse 4 2\nfalse 4 3\ntrue\n"},
      {"typelist in mid-walk counts the whole folder and starts over",
       "f.next(); var first = f.filename; f.typelist = []; show();"
       "f.next(); show(); print(f.filename === first);",
       "false 4 1\nfalse 4 2\ntrue\n"},
      {"typelist after the end starts over with end false",
       "f.next(); var first = f.filename; to_end(); f.typelist = []; show();"
       "f.next(); show(); print(f.filename === first); f.reset(); show();",
       "false 4 4\nfalse 4 5\ntrue\nfalse 4 5\n"},
      {"closed before the first next",
       "f.close(); show(); f.next(); show(); print(JSON.stringify(f.filename));"
       "f.typelist = []; show(); f.close(); f.reset(); show();",
       "true 4 0\ntrue 4 0\n\"\"\ntrue 0 0\nfalse 4 0\n"},
  }, {path});
}

// A folder that opened and is then removed: the reset() that cannot reopen
// it posts the error; the object has no folder from then on.
TEST_F(walk, a_folder_gone_before_reset_is_posted_once) {
  std::string gone = tmp.at("walk/sub"), signal = tmp.at("signal");
  file("walk/sub/inside.txt");
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes too, so that successive opens are not merged into one event.
  ASSERT_GE(inotify_add_watch(watch, gone.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);

  vorn_test::run_result r;
  std::thread script([&] {
    r = run(R"(
      var f = new Folder(scriptArgs[0]);
      f.next();
      var opened = [f.count, f.end, f.filename].join(" ");
      new Folder(scriptArgs[0]);  // the test's cue to remove the folder
      var since = Date.now();
      while (new Folder(scriptArgs[1]).end && Date.now() - since < 20000) {}
      f.reset();
      var after = [f.count, f.end, f.index, f.pathname === scriptArgs[0]].join(" ");
      f.reset();
      f.next();
      print(opened);
      print(after);
      print(f.count, f.end, f.index);
    )", {gone, signal});
  });
  // Two opens make the first Folder (counting, then walking); the third is
  // the cue, whose own second open may come in the same read.
  int opens = 0;
  while (opens < 3) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      auto *e = reinterpret_cast<inotify_event *>(buf + at);
      if (e->mask & IN_OPEN) ++opens;
      at += static_cast<ssize_t>(sizeof *e + e->len);
    }
  }
  close(watch);
  EXPECT_GE(opens, 3);
  std::filesystem::remove_all(gone);
  tmp.mkdir("signal");
  script.join();

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 false inside.txt\n0 true 1 true\n0 true 1\n");
  EXPECT_EQ(r.err, "folder: error opening " + gone + "\n");
}

TEST_F(walk, moddate_is_the_entry_date_in_local_time) {
  file("dates/epoch.txt", 0);
  file("dates/before.txt", -31536000);
  file("dates/leap.txt", 951868799);
  file("dates/recent.txt", 1798692673);
  file("dates/far.txt", 4102444800);
  tmp.mkdir("dates/sub");
  set_mtime(tmp.at("dates/sub"), 1000000000);
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]), lines = [];
    print(f.moddate.join());
    for (f.next(); !f.end; f.next()) lines.push(f.filename + " " + f.moddate.join());
    print(lines.sort().join("\n"));
    print(f.moddate !== f.moddate);
  )", {tmp.at("dates")}),
            "1970,1,1,0,0,0\n"
            "before.txt 1969,1,1,0,0,0\n"
            "epoch.txt 1970,1,1,0,0,0\n"
            "far.txt 2100,1,1,0,0,0\n"
            "leap.txt 2000,2,29,23,59,59\n"
            "recent.txt 2026,12,31,4,51,13\n"
            "sub 2001,9,9,1,46,40\n"
            "true\n");
}

}  // namespace
