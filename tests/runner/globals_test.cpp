// SPDX-License-Identifier: MIT
// The globals the runner adds for scripts, for real: quit, printErr, load,
// isatty and escapeControls, their bad arguments, the bytes print writes,
// and print when its output goes nowhere.
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

using runner_test::placed;

// One run of vorn: the files to write, the arguments, and what must come back. An @ stands for the
// test folder in the file texts, the arguments and the error pattern, but not in the file paths or
// the expected output, so a case that prints the folder's name cannot be written with an @ in its
// output.
struct global_case {
  const char *name;
  // Path relative to the test folder, then text. Only the text has its @ replaced, which lets a
  // script name its neighbours by absolute path.
  std::vector<std::pair<std::string, std::string>> files;  // made in the test folder
  strings args;  // to vorn, run from the root folder (so relative names are not found by
                 // luck)
  int status;
  // Compared as it stands: the folder is not put in for an @ here.
  std::string out;          // exact
  // A regular expression that may match just a part: "TypeError: isatty: " is enough for one case,
  // while others use ^ and $ to fix the whole text. Dots in file names are escaped for this
  // reason.
  std::string err_pattern;  // matched against stderr; "" means empty
};

// Holds no state of its own. The suites below, from quit to bad_arguments, share the one test
// body, so a new case is just another row in one of their tables.
class global_test : public testing::TestWithParam<global_case> {};

// Writes the files, starts vorn through a shell that first goes to the root folder, and compares
// status, output and errors. Since the working folder is / and not the test folder, a relative
// name that resolves can only have been taken from the script's own folder.
TEST_P(global_test, does_what_it_says) {
  const global_case &c = GetParam();
  temp_dir dir;
  for (const auto &[path, text] : c.files) dir.write(path, placed(text, dir));
  // What follows the command text becomes $0, $1 and so on, so the binary is $0 and the case's
  // arguments are "$@". The exec puts vorn in the shell's place, so the status that comes back is
  // vorn's own, such as 7 for quit(7).
  strings args{"-c", "cd / && exec \"$0\" \"$@\"", vorn_test::vorn_binary()};
  // Passed as separate arguments and quoted as "$@" in the shell, so spaces, quotes and bytes that
  // are not UTF-8, as in n\xe9\xff.txt, reach vorn unchanged.
  for (const std::string &a : c.args) args.push_back(placed(a, dir));
  runner_test::expect_run(vorn_test::run("/bin/sh", args), c.status, c.out,
                          placed(c.err_pattern, dir));
}

// The script in main.js.
global_case script(const char *name, const std::string &source, int status,
                   const std::string &out, const std::string &err_pattern) {
  // The script is named by its absolute path, as vorn starts in the root folder. Error messages
  // therefore begin with that path, which at_main matches, and load('none.js') in the script looks
  // for @/none.js.
  return {name, {{"main.js", source}}, {"@/main.js"}, status, out, err_pattern};
}

// The start of an uncaught error in main.js, up to the colon before the line number. Cases add the
// rest, as in "1:[0-9]+: TypeError: ", which fixes the line as 1 and leaves the column open.
const std::string at_main = "^vorn: @/main\\.js:";

// clang-format off
INSTANTIATE_TEST_SUITE_P(quit, global_test, testing::Values(
    script("without_a_status", "print(1); quit(); print(2)", 0, "1\n", ""),
    script("with_a_status", "print(1);\nquit(7);\nprint(2)", 7, "1\n", ""),
    script("last_status", "quit(255)", 255, "", ""),
    script("skips_finally_and_catch",
           "try { quit(3) } catch (e) { print('caught') } finally { print('finally') }", 3, "", ""),
    script("stops_the_queued_jobs",
           "Promise.resolve().then(() => quit(5));\nPromise.resolve().then(() => print('later'));",
           5, "", ""),
    script("from_a_new_global", "newGlobal().eval('quit(6)'); print('no')", 6, "", ""),
    script("from_another_context",
           "try { evalInContext('quit(8)') } finally { print('no') }\nprint('no')", 8, "", ""),
    script("in_a_function_deep_down", "function f(n) { if (n == 0) quit(9); f(n - 1); }\nf(50)",
           9, "", "")),
    vorn_test::case_name());

// In the first pattern the second \n is the empty line from printErr() without arguments, and 2,3
// is the array turned into a string. In the second case the exception from toString reaches the
// top, so the run ends with status 1, and the ^ shows that nothing was written before the error.
INSTANTIATE_TEST_SUITE_P(print_err, global_test, testing::Values(
    script("to_stderr", "print('out');\nprintErr('err', 1, [2, 3]);\nprintErr()", 0, "out\n",
           "^err 1 2,3\n\n$"),
    script("conversion_that_throws", "printErr({ toString() { throw new Error('no'); } })", 1, "",
           at_main + "1:[0-9]+: Error: no\n")),
    vorn_test::case_name());

// A lone surrogate that stands for a byte (as names that are not UTF-8
// read) goes out as that byte, on every stream; any other as U+FFFD.
INSTANTIATE_TEST_SUITE_P(bytes_out, global_test, testing::Values(
    global_case{"print", {}, {"-e", "print('caf\\udce9', '\\ud800', '\\u00e9')"}, 0,
                "caf\xe9 \xef\xbf\xbd \xc3\xa9\n", ""},
    global_case{"print_err", {}, {"-e", "printErr('caf\\udce9', '\\udfff')"}, 0, "",
                "^caf\xe9 \xef\xbf\xbd\n$"},
    global_case{"an_argument_as_it_came", {}, {"-e", "print(scriptArgs[0])", "n\xe9\xff.txt"},
                0, "n\xe9\xff.txt\n", ""},
    global_case{"a_name_in_an_error", {},
                {"-e", "readFile('@/caf\\udce9')"}, 1, "",
                "^vorn: -e:1:[0-9]+: Error: readFile: cannot read @/caf\xe9: No such file "
                "or directory\n"}),
    vorn_test::case_name());

// A descriptor without a terminal, even 99, gives false, but a value that cannot be a descriptor
// throws. escapeControls turns the line feed, the escape and U+009B into visible text such as
// \x0a, and leaves the tab, the é and the surrogate standing for byte E9, which print then writes
// as that byte.
INSTANTIATE_TEST_SUITE_P(terminal_text, global_test, testing::Values(
    // Not a terminal here: the test reads every stream through a pipe.
    global_case{"isatty_of_a_pipe", {}, {"-e", "print(isatty(0), isatty(1), isatty(2), isatty(99))"},
                0, "false false false false\n", ""},
    global_case{"escape_controls", {},
                {"-e", "print(escapeControls('a\\nb\\x1b[2J\\t\\u009b\\u00e9\\udce9'))"}, 0,
                "a\\x0ab\\x1b[2J\t\\x9b\xc3\xa9\xe9\n", ""},
    script("isatty_of_a_string", "isatty('1')", 1, "",
           at_main + "1:[0-9]+: TypeError: isatty: the descriptor must be an integer of 0 or more\n"),
    script("isatty_of_a_fraction", "isatty(1.5)", 1, "", "TypeError: isatty: "),
    script("isatty_negative", "isatty(-1)", 1, "", "TypeError: isatty: "),
    script("escape_controls_of_a_number", "escapeControls(1)", 1, "",
           "TypeError: escapeControls: the text must be a string\n")),
    vorn_test::case_name());

// A relative name is looked up beside the script that calls load: main.js loads lib/a.js, whose
// load('b.js') finds lib/b.js. Code given with -e has no such folder and uses the working folder,
// here /, so b.js in the test folder is not found. A file named twice runs twice, hence "x y x".
INSTANTIATE_TEST_SUITE_P(load, global_test, testing::Values(
    global_case{"relative_to_the_loading_script",
                {{"main.js", "load('lib/a.js');\nprint(fromA, fromB);"},
                 {"lib/a.js", "var fromA = 'a';\nload('b.js');"},
                 {"lib/b.js", "var fromB = 'b';"}},
                {"@/main.js"}, 0, "a b\n", ""},
    global_case{"several_in_order",
                {{"main.js", "var order = [];\nload('x.js', 'y.js', 'x.js');\nprint(order.join(' '));"},
                 {"x.js", "order.push('x');"}, {"y.js", "order.push('y');"}},
                {"@/main.js"}, 0, "x y x\n", ""},
    global_case{"absolute_name_from_code", {{"lib/b.js", "var fromB = 'b';"}},
                {"-e", "load('@/lib/b.js'); print(fromB)"}, 0, "b\n", ""},
    global_case{"relative_name_from_code_is_from_the_working_folder", {{"b.js", "var b = 1"}},
                {"-e", "load('b.js')"}, 1, "",
                "^vorn: -e:1:[0-9]+: Error: load: cannot open b\\.js: No such file or directory\n"},
    global_case{"runs_in_the_callers_global", {{"lib/b.js", "var fromB = 'b';"}},
                {"-e", "const g = newGlobal();\ng.load('@/lib/b.js');\nprint(typeof fromB, g.fromB)"},
                0, "undefined b\n", ""},
    global_case{"its_exception_reaches_the_caller",
                {{"main.js", "try { load('t.js') } catch (e) { print(e.message) }"},
                 {"t.js", "throw new Error('in t');"}},
                {"@/main.js"}, 0, "in t\n", ""},
    global_case{"a_syntax_error_names_the_file",
                {{"main.js", "load('bad.js')"}, {"bad.js", "\nlet = ;"}},
                {"@/main.js"}, 1, "", "^vorn: @/bad\\.js:2:[0-9]+: SyntaxError: "},
    script("missing_file", "load('none.js')", 1, "",
           at_main + "1:[0-9]+: Error: load: cannot open @/none\\.js: No such file or directory\n"),
    script("device", "load('/dev/zero')", 1, "",
           at_main + "1:[0-9]+: Error: load: cannot open /dev/zero: not a regular file or a pipe\n"),
    script("folder", "load('/')", 1, "", at_main + "1:[0-9]+: Error: load: cannot open /: Is a directory\n"),
    // The empty name is a name as any other (as for Folder), here of the
    // calling script's folder itself.
    script("empty_name", "load('')", 1, "", at_main + "1:[0-9]+: Error: load: cannot open @/: Is a directory\n")),
    vorn_test::case_name());

// Lengths count UTF-16 units: é and € are 1 each, 😀 is 2, then 1 + 6 + 1 for "\nline 2\n", 12 in
// all. A byte that is not valid UTF-8 becomes U+DC00 plus the byte, so FF reads as DCFF; C3 is a
// lead byte, but the ( after it cannot continue it, so C3 becomes DCC3 and the ( stays. Relative
// names go by the working folder, unlike those of load.
INSTANTIATE_TEST_SUITE_P(read_file, global_test, testing::Values(
    global_case{"utf8_text", {{"t.txt", "é€😀\nline 2\n"}},
                {"-e", "const t = readFile('@/t.txt'); print(t.length, JSON.stringify(t))"}, 0,
                "12 \"é€😀\\nline 2\\n\"\n", ""},
    global_case{"bad_bytes_as_lone_surrogates", {{"b.bin", "a\xff\xc3(\x80z"}},
                {"-e", "const t = readFile('@/b.bin');\n"
                       "print([...t].map(c => c.charCodeAt(0).toString(16)).join(' '))"},
                0, "61 dcff dcc3 28 dc80 7a\n", ""},
    global_case{"a_name_with_a_bad_byte", {{"n\xffm.txt", "found"}},
                {"-e", "print(readFile('@/n\\udcffm.txt'))"}, 0, "found\n", ""},
    global_case{"empty_file", {{"e.txt", ""}}, {"-e", "print(JSON.stringify(readFile('@/e.txt')))"},
                0, "\"\"\n", ""},
    global_case{"relative_to_the_working_folder_not_the_script",
                {{"main.js", "readFile('data.txt')"}, {"data.txt", "x"}}, {"@/main.js"}, 1, "",
                at_main + "1:[0-9]+: Error: readFile: cannot read data\\.txt: No such file or directory\n"},
    script("device_refused", "readFile('/dev/zero')", 1, "",
           at_main + "1:[0-9]+: Error: readFile: cannot read /dev/zero: not a regular file or a pipe\n"),
    script("folder_refused", "readFile('@')", 1, "",
           at_main + "1:[0-9]+: Error: readFile: cannot read @: Is a directory\n"),
    script("empty_name_names_no_file", "readFile('')", 1, "",
           at_main + "1:[0-9]+: Error: readFile: cannot read : No such file or directory\n")),
    vorn_test::case_name());

// Each bad argument is a TypeError that names the function.
INSTANTIATE_TEST_SUITE_P(bad_arguments, global_test, testing::Values(
    script("quit_string", "quit('1')", 1, "", at_main + "1:[0-9]+: TypeError: quit: the status must be "
           "an integer from 0 to 255\n"),
    script("quit_fraction", "quit(1.5)", 1, "", "TypeError: quit: "),
    script("quit_too_large", "quit(256)", 1, "", "TypeError: quit: "),
    script("quit_negative", "quit(-1)", 1, "", "TypeError: quit: "),
    script("quit_nan", "quit(NaN)", 1, "", "TypeError: quit: "),
    script("quit_is_catchable_then",
           "try { quit('x') } catch (e) { print(e instanceof TypeError) }", 0, "true\n", ""),
    script("load_nothing", "load()", 1, "", at_main + "1:[0-9]+: TypeError: load: a file name must be given\n"),
    script("load_number", "load(1)", 1, "", "TypeError: load: a file name must be a string\n"),
    global_case{"load_second_not_a_string", {{"main.js", "load('a.js', {})"}, {"a.js", "print('a')"}},
                {"@/main.js"}, 1, "a\n", "TypeError: load: a file name must be a string\n"},
    script("load_nul", "load('a\\0b')", 1, "", "TypeError: load: a file name must not hold a NUL\n"),
    script("read_file_nothing", "readFile()", 1, "",
           at_main + "1:[0-9]+: TypeError: readFile: the path must be a string\n"),
    script("read_file_object", "readFile({toString() { return '/etc/passwd'; }})", 1, "",
           "TypeError: readFile: the path must be a string\n"),
    script("read_file_surrogate_for_no_byte", "readFile('/tmp/\\ud800')", 1, "",
           "TypeError: readFile: the path holds a lone surrogate that stands for no byte\n"),
    script("getenv_nothing", "getenv()", 1, "", "TypeError: getenv: the name must be a string\n"),
    script("getenv_number", "getenv(1)", 1, "", "TypeError: getenv: the name must be a string\n"),
    script("getenv_nul", "getenv('PATH\\0x')", 1, "", "TypeError: getenv: the name must not hold a NUL\n")),
    vorn_test::case_name());
// clang-format on

TEST(isatty, tells_a_terminal) {
  // The cases that read through pipes can only see false. Here standard output is a terminal and
  // standard error is not, so the two answers must differ, which also shows that the descriptor
  // asked for is the one looked at.
  runner_test::expect_run(
      vorn_test::run_on_terminal({"-e", "print(isatty(1), isatty(2))"}), 0,
      "true false\n", "");
}

// Both streams share one pipe through 2>&1, so the order of the bytes is the order of the writes.
// If print's text were still held in a buffer when printErr writes, "err" would come out ahead of
// "out 1".
TEST(print_err, comes_after_what_print_wrote_before_it_in_one_pipe) {
  run_result r = vorn_test::run(
      "/bin/sh",
      {"-c",
       "exec \"$0\" -e 'print(\"out 1\"); printErr(\"err\"); print(\"out 2\")' 2>&1",
       vorn_test::vorn_binary()});
  EXPECT_EQ(r.status, 0);
  // The error text is expected here too, as the shell sent standard error into the same pipe.
  EXPECT_EQ(r.out, "out 1\nerr\nout 2\n");
}

// ---- getenv -----------------------------------------------------------------

struct getenv_case {
  const char *name;
  // "VORN_T=" differs from "": the first sets the variable to an empty value, which getenv gives
  // as "", the second adds nothing to the environment.
  std::string env;  // NAME=value given to vorn; "" for none
  std::string code;
  std::string out;
};

class getenv_test : public testing::TestWithParam<getenv_case> {};

// Each case must end with status 0 and write no errors, so a name that is not set has to give
// undefined rather than throw. With VORN_T=a=b set, the name VORN_T=a must not be found, though a
// plain search for the text "VORN_T=a=" would give b.
TEST_P(getenv_test, gives_the_value_or_undefined) {
  const getenv_case &c = GetParam();
  // An empty env becomes an empty list, not a list holding an empty string, so no malformed entry
  // is handed on.
  runner_test::expect_run(
      vorn_test::run_vorn({"-e", c.code}, c.env.empty() ? strings{} : strings{c.env}), 0,
      c.out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, getenv_test, testing::Values(
    getenv_case{"set", "VORN_T=some value", "print(getenv('VORN_T'))", "some value\n"},
    getenv_case{"empty", "VORN_T=", "print(JSON.stringify(getenv('VORN_T')))", "\"\"\n"},
    getenv_case{"unset", "", "print(getenv('VORN_T_NOT_SET'))", "undefined\n"},
    getenv_case{"empty_name", "", "print(getenv(''))", "undefined\n"},
    getenv_case{"utf8", "VORN_T=é😀", "print(getenv('VORN_T'), getenv('VORN_T').length)", "é😀 3\n"},
    getenv_case{"bad_byte", "VORN_T=a\xff" "b",
                "print(getenv('VORN_T').charCodeAt(1).toString(16))", "dcff\n"},
    getenv_case{"name_with_a_bad_byte", "VORN_\xff=x", "print(getenv('VORN_\\udcff'))", "x\n"},
    getenv_case{"name_with_an_equals_sign", "VORN_T=a=b", "print(getenv('VORN_T=a'))", "undefined\n"},
    // The engine's start sets it for a moment; the scripts see it as given.
    getenv_case{"engine_restart_flag_unset", "", "print(getenv('MOZ_APP_RESTART'))", "undefined\n"},
    getenv_case{"engine_restart_flag_empty", "MOZ_APP_RESTART=",
                "print(JSON.stringify(getenv('MOZ_APP_RESTART')))", "\"\"\n"}),
    vorn_test::case_name());
// clang-format on

// ---- output that goes nowhere ------------------------------------------------

// A script printing far more than a pipe holds, then failing loudly if it
// ever gets to the end.
const char *const long_output =
    "for (let i = 0; i < 200000; ++i) print(i);\nthrow new Error('reached the end');";

// The same for the REPL: entries whose values are the numbers, then one
// that fails loudly.
std::string long_entries() {
  std::string text;
  // The numbers 0 to 49999, one a line, are 288,890 bytes, and the REPL prints each value back.
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + "\n";
  return text + "throw new Error('reached the end')\n";
}

// One way of losing the reader of standard output: how SIGPIPE is handled, and whether a script or
// the REPL does the writing.
struct closed_pipe_case {
  const char *name;
  // With '' the signal is ignored and the write itself fails, so vorn can report it and end with
  // status 1. With - the signal ends vorn, and the shell gives 128 + 13 = 141 as its status.
  const char *trap;  // what the shell does with SIGPIPE before it starts vorn
  const char *vorn;  // how the shell starts it: "$1" is the script, "$2" the entries
  // Compared whole. With the default handling only the status line is expected, as vorn is ended
  // before it can write a message.
  std::string err;   // vorn's stderr, then its status
};

class closed_pipe_test : public testing::TestWithParam<closed_pipe_case> {};

// The status of a pipeline is that of its last command, here head, so the shell prints vorn's own
// status itself. It does so on standard error, since the group's standard output is the pipe that
// head has left.
TEST_P(closed_pipe_test, stops_at_the_first_failed_write) {
  const closed_pipe_case &c = GetParam();
  temp_dir dir;
  // Both files are made and passed for every case, so $1 and $2 mean the same whichever command
  // the case uses.
  std::string script = dir.write("s.js", long_output);
  std::string entries = dir.write("entries.txt", long_entries());
  // head leaves after a line; a trap is inherited by vorn.
  run_result r = vorn_test::run("/bin/sh", {"-c",
                                            std::string(c.trap) + "; { " + c.vorn +
                                                "; echo \"status $?\" >&2; } | head -1",
                                            vorn_test::vorn_binary(), script, entries});
  // The one line that head let through; script and REPL both begin with 0.
  EXPECT_EQ(r.out, "0\n");
  // A run that carried on after the failed write would reach the throw at the end, and its error
  // would show up here.
  EXPECT_EQ(r.err, c.err);
}

// Shell text put into the command as it is, so the quotes and $ signs are for the shell to read.
// The REPL gets its entries on standard input, with -i to ask for it.
const char *const script_run = "\"$0\" \"$1\"", *const repl_run = "\"$0\" -i < \"$2\"";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, closed_pipe_test, testing::Values(
    closed_pipe_case{"sigpipe_ignored", "trap '' PIPE", script_run,
                     "vorn: cannot write output: Broken pipe\nstatus 1\n"},
    closed_pipe_case{"sigpipe_by_default_ends_it", "trap - PIPE", script_run, "status 141\n"},
    closed_pipe_case{"repl_values_with_sigpipe_ignored", "trap '' PIPE", repl_run,
                     "vorn: cannot write output: Broken pipe\nstatus 1\n"}),
    vorn_test::case_name());
// clang-format on

TEST(print, stops_at_a_full_disk) {
  // Writes to /dev/full fail for lack of space and raise no signal, so no trap is needed. The exec
  // makes the status vorn's own.
  temp_dir dir;
  std::string script = dir.write("s.js", long_output);
  run_result r = vorn_test::run("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full",
                                            vorn_test::vorn_binary(), script});
  EXPECT_EQ(r.status, 1);
  // An exact match: the reason is given once, and the error thrown at the script's end is absent,
  // so the loop did not run to its end.
  EXPECT_EQ(r.err, "vorn: cannot write output: No space left on device\n");
}

}  // namespace
