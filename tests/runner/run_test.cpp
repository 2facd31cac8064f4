// SPDX-License-Identifier: MIT
// The runner started for real: exit status, error reports, print,
// scriptArgs, -e, newGlobal and promise jobs.
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using runner_test::expect_run;
using runner_test::matches;
using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// ---- the command line ------------------------------------------------------

struct command_case {
  const char *name;
  strings args;
  // In the cases below, 2 goes with a command line, folder or script path the runner cannot use, 1
  // with an error thrown by the code it runs, and 0 with a run that succeeds.
  int status;
  std::string out;          // exact
  std::string err_pattern;  // searched in stderr; "" means stderr is empty
};

// Holds no state: it exists to bind command_case to TEST_P. The table below supplies the cases, so
// a new command line to check needs a new row and no new test body.
class command_test : public testing::TestWithParam<command_case> {};

// Starts the runner afresh for the row and leaves the comparing to expect_run: status and stdout
// must be equal, while stderr is searched with a regular expression.
TEST_P(command_test, exits_with_the_expected_status_and_text) {
  const command_case &c = GetParam();
  expect_run(vorn_test::run_vorn(c.args), c.status, c.out, c.err_pattern);
}

// A regular expression, hence the escaped brackets. It carries no ^ of its own, because it follows
// the "no script given" line in one use and opens the help text in another, where the caller adds
// the anchor.
const std::string usage = "usage: vorn \\[--path DIR\\]";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, command_test, testing::Values(
    command_case{"no_arguments", {}, 2, "", "^vorn: no script given\n" + usage},
    command_case{"unknown_option", {"--bogus", "a.js"}, 2, "",
                 "^vorn: unknown option --bogus\n" + usage + ".*\nTry 'vorn --help'"},
    command_case{"missing_option_argument", {"--path"}, 2, "",
                 "^vorn: option --path needs an argument\n"},
    command_case{"missing_script", {"/no/such/script.js", "x"}, 2, "",
                 "^vorn: cannot open script /no/such/script.js: No such file or directory\n$"},
    command_case{"folder_as_script", {"/"}, 2, "",
                 "^vorn: cannot open script /: Is a directory\n$"},
    // The runner's own messages show what they quote as every diagnostic
    // does: the name cannot clear the screen.
    command_case{"missing_script_named_with_controls", {"no\x1b[2J\nsuch.js"}, 2, "",
                 "^vorn: cannot open script no\\\\x1b\\[2J\\\\x0asuch\\.js: No such file or "
                 "directory\n$"},
    command_case{"missing_extensions_folder", {"--extensions", "/no/such/dir", "-e", "1"}, 2,
                 "", "^vorn: no extensions folder /no/such/dir\n$"},
    command_case{"version", {"--version"}, 0, "vorn " VORN_VERSION "\n", ""},
    command_case{"code", {"-e", "print('hi')"}, 0, "hi\n", ""},
    command_case{"code_error_location", {"-e", "\n  null.x"}, 1, "",
                 "^vorn: -e:2:3: TypeError: .*null"}),
    vorn_test::case_name());
// clang-format on

TEST(command, help_goes_to_stdout) {
  // Help that was asked for is a success: it goes to stdout with status 0 and leaves stderr empty.
  // The usage text after a bad command line goes to stderr with status 2.
  run_result r = vorn_test::run_vorn({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(matches(r.out, "^" + usage)) << r.out;
  // These are found as plain substrings, not patterns, so the dots and quotes stand for
  // themselves. The word is streamed into the failure to tell which one the help text lacks.
  for (const char *option :
       {"--path", "--extensions", "--max-heap", "-e", "-i", "--version", "VORN_PATH",
        "VORN_EXTENSIONS", "--warnings", "Ctrl-C", "VORN_HISTORY", ".help", "\"./name\""})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // The list is shared through runner_test, so a global added to it must be named in the help text
  // too, or this loop fails.
  for (const char *global : runner_test::runner_globals)
    EXPECT_NE(r.out.find(global), std::string::npos) << global;
  EXPECT_EQ(r.err, "");
}

// ---- scripts ---------------------------------------------------------------

struct script_case {
  const char *name;
  // Raw bytes, not checked text: malformed_utf8 puts a lone 0xFF byte here to see how the runner
  // reports it.
  std::string source;
  int status;
  // A std::string rather than a C string, so that it can hold a NUL. The embedded_nul row gives
  // its length, 4, because a bare literal would end after the "a".
  std::string out;          // exact
  std::string err_pattern;  // searched in stderr; "" means stderr is empty
};

// One fixture serves the suites exits, promises, print and globals. They share the test body and
// differ in their prefix, which must stay unique among the suites built on this fixture.
class script_test : public testing::TestWithParam<script_case> {};

TEST_P(script_test, runs_with_the_expected_result) {
  const script_case &c = GetParam();
  // Declared before the run so that the folder object lives until the script in it has been run
  // and its result compared.
  temp_dir dir;
  expect_run(vorn_test::run_script(dir, c.source), c.status, c.out, c.err_pattern);
}

// The reports name the script by the path it was given: <dir>/script-N.js.
const std::string at_script = "^vorn: /[^\n]*/script-[0-9]+\\.js:";

// clang-format off
INSTANTIATE_TEST_SUITE_P(exits, script_test, testing::Values(
    script_case{"success", "print('ok')", 0, "ok\n", ""},
    script_case{"empty_script", "", 0, "", ""},
    script_case{"hashbang_line", "#!/usr/bin/env vorn\nprint('hb')", 0, "hb\n", ""},
    script_case{"throw_error", "print('before');\nfunction f() {\n  throw new Error('boom');\n}\nf();\n",
                1, "before\n", at_script + "3:9: Error: boom\nStack:\n"
                "  f@/[^\n]*/script-[0-9]+\\.js:3:9\n  @/[^\n]*/script-[0-9]+\\.js:5:1\n$"},
    script_case{"throw_plain_value", "throw 42;", 1, "",
                at_script + "1:1: uncaught exception: 42\nStack:\n  @[^\n]*:1:1\n$"},
    script_case{"syntax_error", "print('never');\nlet x = ;", 1, "",
                at_script + "2:9: SyntaxError: expected expression, got ';'\n"
                "let x = ;\n        \\^\n$"},
    script_case{"malformed_utf8", "print('\xff');", 1, "", at_script + "1:[0-9]+: SyntaxError: .*UTF-8"},
    script_case{"deep_recursion", "function f() { return f() + 1; }\nf();", 1, "",
                at_script + "1:[0-9]+: InternalError: too much recursion\nStack:\n  f@"},
    script_case{"exception_caught_by_the_script", "try { null.x } catch (e) { print(e.name) }",
                0, "TypeError\n", ""}),
    vorn_test::case_name());

// The order of jobs is the point here. "first" is printed while the script itself runs; then the
// jobs go in the order they were queued, "then 2" before "async". In rejection_handled_later, p
// has no handler when the script ends and gets one from a later job, so rejections may be reported
// only after the queue has run empty.
INSTANTIATE_TEST_SUITE_P(promises, script_test, testing::Values(
    script_case{"jobs_run_after_the_script",
                "Promise.resolve(2).then(v => print('then', v));\n"
                "(async () => { await null; print('async'); })();\nprint('first');",
                0, "first\nthen 2\nasync\n", ""},
    script_case{"unhandled_rejection", "print('a');\nPromise.reject(new Error('late'));", 1, "a\n",
                at_script + "2:16: uncaught \\(in promise\\) Error: late\nStack:\n  @[^\n]*:2:16\n$"},
    script_case{"async_throw", "async function main() {\n  throw new TypeError('inner');\n}\nmain();",
                1, "", at_script + "2:9: uncaught \\(in promise\\) TypeError: inner\nStack:\n"
                "  main@[^\n]*:2:9\n  @[^\n]*:4:1\n$"},
    script_case{"rejection_handled_later",
                "const p = Promise.reject(1);\nPromise.resolve().then(() => p.catch(e => print('caught', e)));",
                0, "caught 1\n", ""}),
    vorn_test::case_name());

// Arguments are converted as String() would for numbers and objects, so -0 prints as 0, and an
// empty string still gets its blanks: 'a', '', 'b' gives two between the letters. In
// conversion_that_throws the expected output is empty although 'x' comes first, so every argument
// must be converted before any is written. The lone surrogate goes out as U+FFFD, the bytes EF BF
// BD.
INSTANTIATE_TEST_SUITE_P(print, script_test, testing::Values(
    script_case{"no_arguments", "print()", 0, "\n", ""},
    script_case{"several_joined_by_one_blank", "print('a', '', 'b'); print('')", 0, "a  b\n\n", ""},
    script_case{"numbers", "print(1, 2.5, -0, 1e21, 0.1 + 0.2, NaN, -Infinity)", 0,
                "1 2.5 0 1e+21 0.30000000000000004 NaN -Infinity\n", ""},
    script_case{"other_values", "print(null, undefined, true, 10n)", 0, "null undefined true 10\n", ""},
    script_case{"objects", "print({}, [1, [2, 3]], { toString() { return 'custom'; } })", 0,
                "[object Object] 1,2,3 custom\n", ""},
    script_case{"utf8_round_trip", "print('é€😀', 'é'.length, '😀'.length)", 0,
                "é€😀 1 2\n", ""},
    script_case{"escaped_code_points", "print('\\u00e9\\u{1F600}')", 0, "é😀\n", ""},
    script_case{"lone_surrogate", "print('a\\ud800b')", 0, "a\xEF\xBF\xBD" "b\n", ""},
    script_case{"embedded_nul", "print('a\\0b')", 0, std::string("a\0b\n", 4), ""},
    script_case{"conversion_that_throws",
                "print('x', { toString() { throw new Error('no'); } })", 1, "",
                at_script + "1:[0-9]+: Error: no\nStack:\n  toString@"},
    script_case{"symbol", "print(Symbol('s'))", 1, "", "TypeError"}),
    vorn_test::case_name());

// Called as g.eval, the code runs in the scope of g, so the script's own x is undefined there
// while newGlobal exists. An error thrown inside crosses back to the caller with both frames: the
// eval's at 1:7, then the calling line at 2:3.
INSTANTIATE_TEST_SUITE_P(globals, script_test, testing::Values(
    script_case{"gc_is_callable", "let a = [];\nfor (let i = 0; i < 1000; ++i) a.push({i});\n"
                "a = null;\nprint(gc());", 0, "undefined\n", ""},
    script_case{"new_global_is_distinct",
                "var x = 1;\nconst g = newGlobal();\n"
                "print(g !== globalThis, g.Object !== Object, g.print !== print, g.gc !== gc);\n"
                "print(g.eval('typeof x'), g.eval('typeof newGlobal'), "
                "g.eval('this') === g);",
                0, "true true true true\nundefined function true\n", ""},
    script_case{"new_global_prints",
                "const g = newGlobal();\ng.print('from', 'g');\ng.eval('print(\"inside\", 1 + 1)');",
                0, "from g\ninside 2\n", ""},
    script_case{"new_global_nests",
                "const g = newGlobal().newGlobal();\n"
                "print(g.eval('typeof scriptArgs'), g.Array !== Array);",
                0, "object true\n", ""},
    script_case{"error_in_new_global",
                "const g = newGlobal();\ng.eval('throw new RangeError(\"there\")');",
                1, "", "RangeError: there\nStack:\n  @[^\n]* > eval:1:7\n  @[^\n]*:2:3\n$"}),
    vorn_test::case_name());
// clang-format on

// ---- scriptArgs ------------------------------------------------------------

TEST(script_args, everything_after_the_script_even_options) {
  temp_dir dir;
  // Printed as JSON so that the borders between arguments show: the empty string stays an element
  // of its own and "b c" stays one argument.
  run_result r =
      vorn_test::run_script(dir, "print(JSON.stringify(scriptArgs))",
                            {"a", "--path", "-e", "--", "--help", "é", "", "b c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\"a\",\"--path\",\"-e\",\"--\",\"--help\",\"é\",\"\",\"b c\"]\n");
}

TEST(script_args, empty_without_arguments_and_the_same_in_a_new_global) {
  temp_dir dir;
  run_result r = vorn_test::run_script(dir, "print(scriptArgs.length)");
  EXPECT_EQ(r.out, "0\n");
  // The new global gets an array of its own with the same contents, so a script that changes one
  // leaves the other as it was.
  r = vorn_test::run_script(dir,
                            "const g = newGlobal();\nprint(g.scriptArgs.join('|'), "
                            "g.scriptArgs !== scriptArgs)",
                            {"x", "y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x|y true\n");
}

// A byte that is not UTF-8 becomes the lone surrogate standing for it, as
// in names and readFile, so the argument gives the same bytes back.
TEST(script_args, malformed_utf8_becomes_the_surrogates_of_its_bytes) {
  temp_dir dir;
  // The byte 0xFF becomes 0xDC00 + 0xFF = 0xDCFF, one code unit, so the argument has length 3. The
  // literal is split because a "b" directly after \xff would be read as another hex digit.
  run_result r = vorn_test::run_script(
      dir, "print(scriptArgs[0].length, scriptArgs[0].charCodeAt(1).toString(16))",
      {"a\xff"
       "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 dcff\n");
}

TEST(script_args, after_code) {
  // With -e the code takes the place of the script, so option parsing stops after it: --version is
  // passed on instead of printing the version, and the second -e does not ask for more code.
  run_result r =
      vorn_test::run_vorn({"-e", "print(scriptArgs.join('|'))", "x", "--version", "-e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x|--version|-e\n");
}

// ---- output ----------------------------------------------------------------

TEST(output, lost_output_is_a_failure) {
  // Opening /dev/full works but writing to it fails with "No space left on device". The shell is
  // there for the redirection; the word after its command becomes $0, and exec replaces the shell,
  // so the status seen is the runner's own.
  run_result r = vorn_test::run(
      "/bin/sh",
      {"-c", "exec \"$0\" -e 'print(\"x\")' > /dev/full", vorn_test::vorn_binary()});
  // The script itself raised no error; the failed write alone must turn the status into 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(matches(r.err, "^vorn: cannot write output: No space left on device\n$"))
      << r.err;
}

TEST(output, an_error_post_comes_after_what_was_printed_before_it) {
  temp_dir dir;
  // An ordinary file, so that opening it as a folder fails with "Not a directory".
  std::string file = dir.write("plain.txt");
  // 2>&1 sends both streams to one place, which makes their order visible in r.out. Printed text
  // still held in a buffer when the error is posted would come out after it and fail the
  // comparison.
  run_result r = vorn_test::run(
      "/bin/sh", {"-c",
                  "exec \"$0\" -e 'print(\"before\"); new Folder(scriptArgs[0]); "
                  "print(\"after\")' \"$1\" 2>&1",
                  vorn_test::vorn_binary(), file});
  // The failed Folder is reported but not thrown: the script goes on to print "after" and ends as
  // a success.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "before\nfolder: error opening " + file + ": Not a directory\nafter\n");
}

TEST(output, large_output_arrives_whole) {
  temp_dir dir;
  // The numbers 0 to 99999 take 488890 digits and 100000 line ends, 588890 bytes in all. The error
  // at the end checks that a failing run still delivers what was printed before it.
  run_result r = vorn_test::run_script(
      dir, "for (let i = 0; i < 100000; ++i) print(i);\nthrow new Error('end');");
  EXPECT_EQ(r.status, 1);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 100000u);
  // The last line is five digits and a line end, hence the 6.
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "99999\n");
  EXPECT_TRUE(matches(r.err, "Error: end\nStack:\n  @[^\n]*:2:7\n$")) << r.err;
}

// What is still buffered when the scripts end goes out before the process
// does, with the status they ended with.
TEST(output, buffered_output_arrives_before_the_end) {
  temp_dir dir;
  // The script ends through quit(3) and not by reaching its last line, so this way out has to
  // write the buffer as well and keep the 3 as the status.
  run_result r =
      vorn_test::run_script(dir, "print('a'.repeat(3000));\nprint('z');\nquit(3);");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string(3000, 'a') + "\nz\n");
}

}  // namespace
