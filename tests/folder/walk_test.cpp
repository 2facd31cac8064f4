// SPDX-License-Identifier: MIT
// Making a Folder and walking it: what names it, what opens, and the order
// of next(), reset(), close() and typelist as scripts rely on it.
#include <cerrno>
#include <filesystem>
#include <string>

#include "folder_test.h"

namespace {

using folder_test::script_case;
using vorn_test::set_mtime;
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
  )",
                {path}),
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
  )",
                {tmp.at("empty")}),
            "0 false\n"
            "true 0 \"\"\n");
}

// Whatever the constructor gets that names no folder gives an object with
// none: nothing counted, the walk empty, reset() harmless. `error` tells why
// a name gave none; nothing is posted for what names nothing at all, but for
// a path through a file and a name no file system takes.
struct argument_case {
  const char *name;
  const char *argument;  // script text
  std::string pathname;  // JSON of what pathname reads; PATH stands for walk/
  const char *code;      // what error.code reads; "null" for no error
  int posted = 0;        // the errno of the line posted; 0 for none
};

class no_folder : public folder_test::walk_over<vorn_test::script_table<argument_case>> {
};

TEST_P(no_folder, named_gives_an_empty_walk) {
  const argument_case &c = GetParam();
  std::string pathname = c.pathname;
  if (size_t at = pathname.find("PATH"); at != std::string::npos)
    pathname.replace(at, 4, path);
  vorn_test::run_result r =
      run("var f = new Folder(" + std::string(c.argument) + ");\n" + R"(
    var r = [f.count, f.end, JSON.stringify(f.pathname)];
    f.next();
    r.push(f.end, f.index, JSON.stringify(f.filename));
    f.reset();
    r.push(f.count, f.end, f.error ? f.error.code : "null");
    print(r.join(" "));
  )",
          {path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 true " + pathname + " true 0 \"\" 0 true " + c.code + "\n");
  EXPECT_EQ(r.err, c.posted ? vorn_test::open_error(
                                  pathname.substr(1, pathname.size() - 2), c.posted)
                            : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walk, no_folder, testing::Values(
    argument_case{"nothing", "", "null", "null"},
    argument_case{"undefined", "undefined", "null", "null"},
    argument_case{"null", "null", "null", "null"},
    argument_case{"false", "false", "null", "null"},
    argument_case{"zero", "0", "null", "null"},
    argument_case{"number", "42", "null", "null"},
    argument_case{"true", "true", "null", "null"},
    argument_case{"object_that_converts_to_the_path",
                  "{ toString: function () { return scriptArgs[0]; } }", "null", "null"},
    argument_case{"array_of_the_path", "[scriptArgs[0]]", "null", "null"},
    // cut at the zero it would name walk/: it names no bytes
    argument_case{"zero_inside", "\"walk\\0x\"", "null", "EINVAL"},
    argument_case{"zero_at_the_end", "scriptArgs[0] + \"\\0\"", "null", "EINVAL"},
    argument_case{"lone_surrogate", "\"walk\\ud800\"", "null", "EILSEQ"},
    argument_case{"empty_text", "\"\"", "\"\"", "ENOENT"},
    argument_case{"missing_name", "\"missing\"", "\"missing\"", "ENOENT"},
    argument_case{"missing_path", "scriptArgs[0] + \"/nope\"", "\"PATH/nope\"", "ENOENT"},
    argument_case{"below_a_file", "scriptArgs[0] + \"/a.txt/x\"", "\"PATH/a.txt/x\"", "ENOTDIR",
                  ENOTDIR},
    argument_case{"name_of_5000_bytes", "\"x\".repeat(5000)",
                  "\"" + std::string(5000, 'x') + "\"", "ENAMETOOLONG", ENAMETOOLONG}),
    vorn_test::case_name());
// clang-format on

TEST_F(walk, a_path_that_is_no_folder_is_an_error_posted_once) {
  std::string plain = tmp.at("walk/a.txt");
  vorn_test::run_result r = run(R"(
    var f = new Folder(scriptArgs[0]);
    print(f.count, f.end, f.pathname === scriptArgs[0], JSON.stringify(f.error));
    f.reset();
    f.next();
    print(f.count, f.end, f.index, f.error === f.error, f.error.code);
  )",
                                {plain});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0 true true {\"code\":\"ENOTDIR\",\"message\":\"Not a directory\"}\n"
            "0 true 0 false ENOTDIR\n");
  EXPECT_EQ(r.err, vorn_test::open_error(plain, ENOTDIR));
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
  )",
                {typed}),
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
  )",
                {path}),
            "true true 4 1\n"
            "true 4\n");
}

// A constructor must give an object: when the engine cannot make one (here
// new.target's prototype getter throws), that exception is the script's, and
// nothing half-made comes back in the object's place.
class hostile_new_target : public folder_test::walk_table {};

TEST_P(hostile_new_target, throws_its_exception) {
  EXPECT_EQ(out(std::string(R"(
    var hostile = { get(t, k) { if (k === "prototype") throw "no prototype"; return t[k]; } };
    function attempt(make) {
      try { var o = make(); print("made", o === null ? "null" : typeof o); }
      catch (e) { print("caught", e); }
    }
  )") + GetParam().body,
                {path}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walk, hostile_new_target, testing::Values(
    script_case{"new_on_a_proxy_of_folder",
       "var P = new Proxy(Folder, hostile); attempt(function () { return new P(scriptArgs[0]); });"
       "attempt(function () { return new P(scriptArgs[0]); });",
       "caught no prototype\ncaught no prototype\n"},
    script_case{"a_subclass_through_a_proxy",
       "class Sub extends Folder {} var P = new Proxy(Sub, hostile);"
       "attempt(function () { return new P(scriptArgs[0]); });",
       "caught no prototype\n"},
    script_case{"reflect_construct",
       "attempt(function () {"
       "  return Reflect.construct(Folder, [scriptArgs[0]], new Proxy(function () {}, hostile)); });"
       "print(new Folder(scriptArgs[0]).count);",
       "caught no prototype\n4\n"}),
    vorn_test::case_name());
// clang-format on

// Sequences whose odd turns scripts may rely on: index never goes back; reset() keeps
// the last entry's properties; end reads true without an open folder; next() after the
// end asks the folder again. (A typelist assignment on the way: contract_test.cpp.)
class sequences : public folder_test::walk_table {};

TEST_P(sequences, of_next_reset_and_close) {
  EXPECT_EQ(out(std::string(R"(
    var f = new Folder(scriptArgs[0]);
    function to_end() { while (!f.end) f.next(); }
    function show() { print([f.end, f.count, f.index].join(" ")); }
  )") + GetParam().body,
                {path}),
            GetParam().printed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walk, sequences, testing::Values(
    script_case{"reset_after_the_walk_ran_out",
       "f.next(); var first = f.filename; to_end(); var last = f.filename;"
       "f.reset(); show(); print(f.filename === last);"
       "f.next(); show(); print(f.filename === first);",
       "false 4 4\ntrue\nfalse 4 5\ntrue\n"},
    script_case{"close_in_mid_walk_then_reset",
       "f.next(); var first = f.filename; f.next(); var second = f.filename;"
       "f.close(); show(); print(f.filename === second);"
       "f.next(); show(); f.reset(); show();"
       "f.next(); show(); print(f.filename === first);",
       "true 4 2\ntrue\ntrue 4 2\nfalse 4 2\nfalse 4 3\ntrue\n"}),
    vorn_test::case_name());
// clang-format on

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
  )",
                {tmp.at("dates")}),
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
