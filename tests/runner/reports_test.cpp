// SPDX-License-Identifier: MIT
// What an uncaught exception tells the script author: the place, the stack,
// a thrown value in source form, the property named on null and
// undefined, the source line under a syntax error, columns from 1 (also
// for malformed UTF-8), out of memory, and an engine that cannot start.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner_test.h"
#include "vorn_run.h"
#include "vorn_test.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;
namespace fs = std::filesystem;

struct report_case {
  const char *name;
  std::string source;       // the script, run as DIR/script-N.js
  std::string err_pattern;  // matched against stderr, after "vorn: FILE:"
};

class report_test : public testing::TestWithParam<report_case> {};

TEST_P(report_test, says_what_and_where) {
  const report_case &c = GetParam();
  temp_dir dir;
  runner_test::expect_run(vorn_test::run_script(dir, c.source), 1, "",
                          "^vorn: /[^\n]*/script-[0-9]+\\.js:" + c.err_pattern);
}

// A frame of the stack: "  NAME@FILE:" and the place.
std::string frame(const std::string &name, const std::string &place) {
  return "  " + name + "@/[^\n]*/script-[0-9]+\\.js:" + place + "\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(stacks, report_test, testing::Values(
    report_case{"one_frame_a_line",
                "function inner() {\n  throw new RangeError('deep');\n}\n"
                "function outer() { inner(); }\nouter();",
                "2:9: RangeError: deep\nStack:\n" + frame("inner", "2:9") + frame("outer", "4:20") +
                frame("", "5:1") + "$"},
    report_case{"error_made_elsewhere_keeps_its_stack",
                "function make() { return new Error('made'); }\nconst e = make();\nthrow e;",
                "1:26: Error: made\nStack:\n" + frame("make", "1:26") + frame("", "2:11") + "$"},
    report_case{"from_a_promise_job",
                "Promise.resolve().then(function job() { throw new TypeError('later'); });",
                "1:47: uncaught \\(in promise\\) TypeError: later\nStack:\n" + frame("job", "1:47") + "$"}),
    vorn_test::case_name());

INSTANTIATE_TEST_SUITE_P(thrown_values, report_test, testing::Values(
    report_case{"object", "throw {code: 2, list: [1, 'x']};",
                "1:[0-9]+: uncaught exception: \\(\\{code:2, list:\\[1, \"x\"\\]\\}\\)\nStack:\n"},
    report_case{"string", "throw 'plain';", "1:[0-9]+: uncaught exception: \"plain\"\n"},
    report_case{"array", "throw [1, [2]];", "1:[0-9]+: uncaught exception: \\[1, \\[2\\]\\]\n"},
    report_case{"null", "throw null;", "1:[0-9]+: uncaught exception: null\n"},
    report_case{"undefined", "throw undefined;", "1:1: uncaught exception: \\(void 0\\)\n"},
    // The words the engine throws when it runs out, thrown by the script.
    report_case{"the_words_out_of_memory", "throw 'out of memory';",
                "1:1: uncaught exception: \"out of memory\"\nStack:\n"},
    report_case{"the_words_out_of_memory_as_a_rejection", "Promise.reject('out of memory');",
                "1:9: uncaught \\(in promise\\) \"out of memory\"\nStack:\n"},
    report_case{"object_with_its_own_to_string", "throw {toString() { return 'custom'; }};",
                "1:[0-9]+: uncaught exception: \\(\\{toString\\(\\) \\{ return 'custom'; \\}\\}\\)\n"},
    report_case{"rejection_with_an_object", "Promise.reject({why: 'no'});",
                "1:9: uncaught \\(in promise\\) \\(\\{why:\"no\"\\}\\)\n"}),
    vorn_test::case_name());

INSTANTIATE_TEST_SUITE_P(property_named, report_test, testing::Values(
    report_case{"of_undefined", "var a = {};\na.b.c;",
                "2:1: TypeError: can't access property \"c\", a\\.b is undefined\n"},
    report_case{"of_null", "var o = {p: null};\no.p.q = 1;",
                "2:1: TypeError: can't access property \"q\", o\\.p is null\n"},
    report_case{"of_a_call_result", "function f() {}\nf().x;",
                "2:1: TypeError: can't access property \"x\", f\\(\\) is undefined\n"}),
    vorn_test::case_name());

INSTANTIATE_TEST_SUITE_P(syntax_errors, report_test, testing::Values(
    report_case{"caret_under_the_column", "let x = 1;\nif (x) {\n    x = = 2;\n}",
                "3:9: SyntaxError: expected expression, got '='\n    x = = 2;\n        \\^\n$"},
    report_case{"tabs_and_wide_letters_before_it", "\tvar é = '😀ü' +;",
                "1:[0-9]+: SyntaxError: expected expression, got ';'\n\tvar é = '😀ü' \\+;\n"
                "\t              \\^\n$"},
    report_case{"control_characters_shown_escaped", "var a = '\x1b[2J\x07' +;",
                "1:18: SyntaxError: expected expression, got ';'\n"
                "var a = '\\\\x1b\\[2J\\\\x07' \\+;\n" + std::string(23, ' ') + "\\^\n$"},
    report_case{"runtime_columns_count_from_1", "   throw new Error('x')", "1:10: Error: x\n"},
    report_case{"unfinished_at_the_end_of_a_file", "function f() {\n",
                "2:1: SyntaxError: missing } after function body\n$"}),
    vorn_test::case_name());

// Every line of a report is a diagnostic: control characters show as \xHH,
// a surrogate that stands for a byte (a name's) goes out as that byte.
INSTANTIATE_TEST_SUITE_P(shown, report_test, testing::Values(
    report_case{"controls_in_the_message", "throw new Error('a\\x1b[2J\\nb\\0');",
                "1:[0-9]+: Error: a\\\\x1b\\[2J\\\\x0ab\\\\x00\n"},
    report_case{"a_names_bytes_in_the_message", "throw new TypeError('caf\\udce9 \\ud800');",
                "1:[0-9]+: TypeError: caf\xe9 \xef\xbf\xbd\n"},
    report_case{"controls_in_a_frames_name",
                "const o = {['f\\x1b[2J']() { throw new Error('x'); }};\no['f\\x1b[2J']();",
                "1:[0-9]+: Error: x\nStack:\n" + frame("f\\\\x1b\\[2J", "1:[0-9]+") +
                frame("", "2:[0-9]+") + "$"}),
    vorn_test::case_name());

INSTANTIATE_TEST_SUITE_P(malformed_utf8, report_test, testing::Values(
    report_case{"at_the_start_of_a_line", "print(1);\n\xffx",
                "2:1: SyntaxError: 0xFF byte doesn't begin a valid UTF-8 code point\n$"},
    report_case{"at_the_start_of_the_script", "\xfe",
                "1:1: SyntaxError: 0xFE byte doesn't begin a valid UTF-8 code point\n$"},
    report_case{"inside_a_line", "print('\xff');",
                "1:8: SyntaxError: 0xFF byte doesn't begin a valid UTF-8 code point\n"
                "print\\('\n       \\^\n$"},
    report_case{"cut_short_at_the_start_of_a_line", "1;\n\xe2\x82",
                "2:1: SyntaxError: 0xE2 byte in UTF-8 must be followed by 2 bytes"}),
    vorn_test::case_name());
// clang-format on

// The script's file name in the first line and in every frame is the bytes
// it was run under, UTF-8 or not (the engine keeps a frame's file name as
// Latin-1).
TEST(file_names, show_as_the_bytes_they_are) {
  temp_dir dir;
  for (const char *name : {"caf\xe9.js", "\xc3\xa9t\xc3\xa9.js"}) {
    std::string script =
        dir.write(name, "function f() {\n  throw new Error('x');\n}\nf();\n");
    run_result r = vorn_test::run_vorn({script});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorn: " + script + ":2:9: Error: x\nStack:\n  f@" + script +
                         ":2:9\n  @" + script + ":4:1\n");
  }
}

// ---- out of memory ---------------------------------------------------------

TEST(out_of_memory, says_so_with_the_place_and_exits_1) {
  temp_dir dir;
  // On one line: in optimized code the engine knows the line it last could
  // resume at, not always the one that ran out.
  std::string script =
      dir.write("grow.js", "const kept = []; for (;;) kept.push({ n: kept.length });");
  for (const char *cap : {"8", "16"}) {
    run_result r = vorn_test::run_vorn({"--max-heap", cap, script});
    EXPECT_EQ(r.status, 1) << cap << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        runner_test::matches(r.err, "^vorn: [^\n]*/grow\\.js:1:[0-9]+: out of memory\n$"))
        << cap << ": " << r.err;
  }
}

TEST(out_of_memory, caught_by_the_script_then_uncaught_is_still_out_of_memory) {
  temp_dir dir;
  run_result r = vorn_test::run_vorn(
      {"--max-heap", "8",
       dir.write("s.js",
                 "let e;\ntry { const a = []; for (;;) a.push([a.length]); }\n"
                 "catch (x) { e = x; }\nprint(typeof e);\nthrow e;")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "string\n");
  EXPECT_TRUE(
      runner_test::matches(r.err, "^vorn: [^\n]*/s\\.js:[0-9]+:[0-9]+: out of memory\n$"))
      << r.err;
}

TEST(out_of_memory, in_a_modules_set_up_is_out_of_memory_not_a_module_failure) {
  std::string modules = fs::path(THROWING_MODULE).parent_path().string();
  run_result r = vorn_test::run_vorn({"--extensions", modules, "-e", "print('not run')"},
                                     {"THROWING_OUT_OF_MEMORY=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: module throwing failed to set up the global: out of memory\n");
}

// Each allocation in turn fails from the script's mark on, around where
// the engine records the rejection: whatever fails, the run does not end
// as a success.
TEST(out_of_memory, while_a_rejection_is_kept_still_fails_the_run) {
  if (vorn_test::sanitized)
    GTEST_SKIP() << "a sanitizer's allocator is not preloaded over";
  for (int n = 1; n <= 40; ++n) {
    run_result r =
        vorn_test::run_vorn({"-e", "getenv('MARK'); Promise.reject(new Error('lost'));"},
                            {"LD_PRELOAD=" FAIL_ALLOC, "VORN_OOM_AFTER=MARK",
                             "VORN_OOM_FAIL_AT=" + std::to_string(n)});
    EXPECT_NE(r.status, 0) << "allocation " << n << " failing";
    EXPECT_NE(r.err, "") << "allocation " << n << " failing";
  }
}

TEST(engine_start, says_why_it_cannot) {
  if (vorn_test::sanitized)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the limit";
  // The engine reserves gigabytes of address space for its compiled code.
  run_result r = vorn_test::run(
      "/bin/sh",
      {"-c", "ulimit -v 800000 && exec \"$0\" -e 'print(1)'", vorn_test::vorn_binary()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(runner_test::matches(r.err,
                                   "^vorn: cannot start the JavaScript engine: [^\n]+ "
                                   "\\(Cannot allocate memory\\)\n$"))
      << r.err;
}

}  // namespace
