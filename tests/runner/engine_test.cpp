// SPDX-License-Identifier: MIT
// How the runner sets up the engine, seen from scripts: the heap limit and
// --max-heap, and evalInContext's second context.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// A script run as DIR/script.js with vorn's `options` before it, the
// argument "an arg" after it, and `env`.
struct engine_case {
  // Becomes part of the test's name, so it must be letters, digits and underscores, and unique
  // within its instantiation.
  const char *name;
  // A std::string, not a char pointer, because some rows build their script at run time with
  // catching().
  std::string source;
  // Placed before the script's path, so that vorn takes them as its own options and not as the
  // script's arguments.
  strings options;
  // Entries of the form NAME=value, such as THROWING_AFTER=1.
  strings env;
  // 0 also where the script catches the error itself; 1 where an uncaught error, a full heap or
  // terminate() ends it.
  int status;
  // Includes what was printed before a failure: uncaught_here expects "before" along with status
  // 1.
  std::string out;          // exact
  std::string err_pattern;  // matched against stderr; "" means empty
};

// Instantiated twice below, as heap and as eval_in_context, so one body serves both tables.
class engine_test : public testing::TestWithParam<engine_case> {};

// Builds the command line in the order options, script, argument, and compares all three results
// of the run. Each case writes its script into a directory of its own.
TEST_P(engine_test, runs_as_expected) {
  const engine_case &c = GetParam();
  temp_dir dir;
  strings args = c.options;
  args.push_back(dir.write("script.js", c.source));
  // The space shows that the argument arrives in one piece: the second context's scriptArgs,
  // turned into text, must read "an arg", without the script's path.
  args.push_back("an arg");
  runner_test::expect_run(vorn_test::run_vorn(args, c.env), c.status, c.out,
                          c.err_pattern);
}

// ---- the heap ----------------------------------------------------------------

const std::string million =
    "const kept = [];\n"
    "for (let i = 0; i < 1000000; ++i) kept.push({ i, name: 'n' + i });\n"
    "let sum = 0;\n"
    "for (const o of kept) sum += o.i;\n"
    "print(kept.length, sum, kept[999999].name);";
// The numbers 0 to 999999 add up to 999999 * 1000000 / 2 = 499999500000, and the last object is
// named n999999. A lost or damaged object would change one of the three values.
const std::string million_out = "1000000 499999500000 n999999\n";

// Grows without end, all on one line: in optimized code the engine knows
// the line it last could resume at, not always the one that ran out.
const std::string endless = "const kept = []; for (;;) kept.push({ n: kept.length });";

// clang-format off
INSTANTIATE_TEST_SUITE_P(heap, engine_test, testing::Values(
    engine_case{"a_million_objects_by_default", million, {}, {}, 0, million_out, ""},
    engine_case{"a_million_objects_under_a_cap_that_holds_them", million,
                {"--max-heap", "1024"}, {}, 0, million_out, ""},
    engine_case{"out_of_memory_under_a_small_cap_names_the_line", endless, {"--max-heap=16"},
                {}, 1, "", "^vorn: [^\n]*script\\.js:1:[0-9]+: [^\n]*out of memory\n$"},
    engine_case{"a_million_objects_do_not_fit_in_16_mb", million, {"--max-heap", "16"},
                {}, 1, "", "^vorn: [^\n]*script\\.js:[0-9]+:[0-9]+: [^\n]*out of memory\n$"}),
    vorn_test::case_name());
// clang-format on

struct max_heap_usage_case {
  const char *name;
  // The whole command line. Where it ends in -e 1, there is a valid program to run, so only the
  // bad heap size can account for the failure.
  strings args;
  std::string err_pattern;
};

// Apart from engine_test because these runs must stop at the command line: there is no script
// file, and the status is the same for each row.
class max_heap_usage_test : public testing::TestWithParam<max_heap_usage_case> {};

TEST_P(max_heap_usage_test, is_a_usage_error) {
  const max_heap_usage_case &c = GetParam();
  // Status 2 sets a usage error apart from a script's failure, which gives 1. The patterns have no
  // $ at the end, so more text may follow the message on stderr.
  runner_test::expect_run(vorn_test::run_vorn(c.args), 2, "", c.err_pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, max_heap_usage_test, testing::Values(
    max_heap_usage_case{"zero", {"--max-heap", "0", "-e", "1"},
                        "^vorn: option --max-heap needs a number of megabytes, not '0'\n"},
    max_heap_usage_case{"not_a_number", {"--max-heap=lots", "-e", "1"},
                        "^vorn: option --max-heap needs a number of megabytes, not 'lots'\n"},
    max_heap_usage_case{"with_a_unit", {"--max-heap", "64M", "-e", "1"},
                        "needs a number of megabytes, not '64M'"},
    max_heap_usage_case{"negative", {"--max-heap", "-5", "-e", "1"},
                        "needs a number of megabytes, not '-5'"},
    max_heap_usage_case{"missing", {"--max-heap"}, "^vorn: option --max-heap needs an argument\n"}),
    vorn_test::case_name());
// clang-format on

// ---- evalInContext -------------------------------------------------------------

const std::string modules =
    std::filesystem::path(PROBE_MODULE).parent_path().parent_path();

const std::string catch_print =
    "try { evalInContext(CODE); } catch (e) {\n"
    "  print(e instanceof Error, e.name, e.message, e.lineNumber);\n"
    "}";

// Puts `code` in place of the word CODE. It must be a JavaScript expression, so a string brings
// its own quotes: catching("'throw 42'") gives evalInContext('throw 42'), and the script prints
// "true Error 42 1".
std::string catching(const std::string &code) {
  // A copy, so that the template stays whole for the next row.
  std::string s = catch_print;
  // The 4 is the length of "CODE". The word must stay in the template: without it find gives npos,
  // and replace throws std::out_of_range.
  return s.replace(s.find("CODE"), 4, code);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(eval_in_context, engine_test, testing::Values(
    engine_case{"completion_value_as_a_string",
                 "const v = evalInContext('6 * 7');\nprint(v, typeof v);",
                 {}, {}, 0, "42 string\n", ""},
    engine_case{"values_as_their_strings",
                 "print(evalInContext('[1, [2, 3]]'), evalInContext('({})'),"
                 " evalInContext('var x = 1'), evalInContext('\"\\\\uD800\"').charCodeAt(0));",
                 {}, {}, 0, "1,2,3 [object Object] undefined 55296\n", ""},
    engine_case{"print_and_folder_and_script_args_there",
                 "print(evalInContext(\"print('there'); typeof Folder + ' ' + scriptArgs\"));",
                 {}, {}, 0, "there\nfunction an arg\n", ""},
    engine_case{"a_folder_there_walks",
                 "print(evalInContext(\"var f = new Folder('/'); f.next(); [f.count > 0, f.end, typeof f.filename]\"));",
                 {}, {}, 0, "true,false,string\n", ""},
    engine_case{"globals_are_not_shared",
                 "var mine = 1;\nprint(evalInContext('typeof mine; var theirs = 2; typeof mine'), typeof theirs);",
                 {}, {}, 0, "undefined undefined\n", ""},
    engine_case{"promise_jobs_run_there_first",
                 "print(evalInContext('Promise.resolve(3).then(v => print(\"job\", v)); 5'));",
                 {}, {}, 0, "job 3\n5\n", ""},
    engine_case{"nested", "print(evalInContext('evalInContext(\"6 * 7\") + 1'));",
                 {}, {}, 0, "421\n", ""},
    engine_case{"deep_recursion_there_is_catchable",
                 "print(evalInContext('function r() { r(); }\\ntry { r(); } catch (e) { String(e) }'));",
                 {}, {}, 0, "InternalError: too much recursion\n", ""},
    engine_case{"error_kind_and_message_thrown_here", catching("'null.x'"),
                 {}, {}, 0, "true TypeError can't access property \"x\" of null 1\n", ""},
    engine_case{"syntax_error", catching("'}'"), {}, {}, 0,
                 "true SyntaxError expected expression, got '}' 1\n", ""},
    engine_case{"a_thrown_value_becomes_an_error", catching("'throw 42'"),
                 {}, {}, 0, "true Error 42 1\n", ""},
    engine_case{"a_thrown_symbol_as_its_description", catching("'throw Symbol(\"s\")'"),
                 {}, {}, 0, "true Error Symbol(s) 1\n", ""},
    engine_case{"a_thrown_value_with_no_string_in_source_form",
                 catching("'throw Object.create(null)'"), {}, {}, 0, "true Error ({}) 1\n", ""},
    engine_case{"a_message_keeps_a_zero_character",
                 "try { evalInContext('throw new Error(\"a\\\\u0000b\")'); }"
                 " catch (e) { print(JSON.stringify(e.message)); }",
                 {}, {}, 0, "\"a\\u0000b\"\n", ""},
    engine_case{"an_error_of_another_global_keeps_its_kind",
                 "try { evalInContext(\"throw newGlobal().eval('new TypeError(\\\"x\\\")')\"); }"
                 " catch (e) { print(e instanceof TypeError, e.message); }",
                 {}, {}, 0, "true x\n", ""},
    engine_case{"lone_surrogates_cross_both_ways",
                 "print(evalInContext(\"'\\uDC80'\").charCodeAt(0));\n"
                 "try { evalInContext(\"throw new Error('\\uD800')\"); }"
                 " catch (e) { print(e.message.charCodeAt(0)); }",
                 {}, {}, 0, "56448\n55296\n", ""},
    engine_case{"uncaught_here",
                 "print('before');\nevalInContext('throw new RangeError(\"boom\")');",
                 {}, {}, 1, "before\n", "^vorn: [^\n]*script\\.js:2:[0-9]+: RangeError: boom\nStack:\n  @[^\n]*:2:[0-9]+\n$"},
    engine_case{"a_module_failing_there", catching("'1'"),
                 {"--extensions", modules + "/throwing"}, {"THROWING_AFTER=1"}, 0,
                 "true Error module throwing failed to set up the global: "
                 "no global number 2 for me 1\n", ""},
    engine_case{"an_uncatchable_end_there_ends_the_caller",
                 "try { evalInContext('terminate()'); } finally { print('not reached'); }",
                 {"--extensions", modules + "/probe"}, {}, 1, "", "^vorn: script terminated\n$"}),
    vorn_test::case_name());
// clang-format on

// A name that is not UTF-8 reads as the lone surrogates that stand for its
// bytes; given to the second context in its code, it names the same folder.
TEST(eval_in_context, opens_a_folder_whose_name_is_not_utf8) {
  temp_dir dir;
  // The folder's name is the two bytes ff fe, which UTF-8 never contains. The one file inside
  // gives the second context something to count.
  dir.write("data/\xff\xfe/inside");
  // The name goes back to vorn as raw surrogates within the code string, not as escapes. It must
  // survive the trip from file system to script, into the second context's source and back to
  // bytes; a replacement character anywhere on the way would name another path.
  std::string script = dir.write("script.js",
                                 "const f = new Folder(scriptArgs[0] + '/data');\n"
                                 "f.next();\n"
                                 "print(f.filename.charCodeAt(0).toString(16),\n"
                                 "      evalInContext('new Folder(\"' + f.pathname + '/' "
                                 "+ f.filename + '\").count'));\n");
  // Byte ff reads as 0xdc00 + 0xff = 0xdcff, printed in hexadecimal as "dcff"; the 1 is the file
  // inside, counted by the second context.
  runner_test::expect_run(vorn_test::run_vorn({script, dir.path()}), 0, "dcff 1\n", "");
}

}  // namespace
