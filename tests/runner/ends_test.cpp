// SPDX-License-Identifier: MIT
// quit() and a write that fails end the scripts wherever they happen: in
// script code the Folder module calls (a getter of the array given to
// typelist), and in evalInContext's second context, in its promise jobs or
// in what turns its result into text. Nothing after them runs, and the run
// ends with their status.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// How the scripts end: `code` in place of END, the status and stderr then.
// A failed write prints more than the C library buffers to a full disk.
struct ending {
  const char *name;
  const char *code;
  int status;
  const char *err_pattern;
  bool full_disk;  // standard output on /dev/full
};

const ending quits{"quit", "quit(7)", 7, "", false};
const ending fails_to_write{"failed_write", "print(String(0).padStart(100000))", 1,
                            "^vorn: cannot write output: No space left on device\n$",
                            true};

std::string with_end(std::string source, const ending &e) {
  for (size_t at; (at = source.find("END")) != std::string::npos;)
    source.replace(at, 3, e.code);
  return source;
}

// Runs `source` (END replaced) as a script in `dir`, with `dir` its argument.
// Where the scripts would go on after the end the sources say "ran on" on
// stderr, which must not show.
void expect_end(const temp_dir &dir, const std::string &source, const ending &e) {
  std::string script = dir.write("script.js", with_end(source, e));
  std::string redirect = e.full_disk ? " >/dev/full" : "";
  vorn_test::run_result r =
      vorn_test::run("/bin/sh", {"-c", "exec \"$0\" \"$@\"" + redirect,
                                 vorn_test::vorn_binary(), script, dir.path()});
  runner_test::expect_run(r, e.status, "", e.err_pattern);
}

// ---- script code the module calls --------------------------------------------------

struct callback {
  const char *name;
  const char *source;  // END where the callback ends the scripts
};

class module_callback_test : public testing::TestWithParam<std::tuple<callback, ending>> {
};

TEST_P(module_callback_test, ends_the_scripts) {
  temp_dir dir;
  dir.write("a.txt");
  expect_end(dir, std::get<0>(GetParam()).source, std::get<1>(GetParam()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, module_callback_test, testing::Combine(testing::Values(
    callback{"element_getter",
             "const f = new Folder(scriptArgs[0]), a = ['TEXT', 'x', 'fold'];\n"
             "Object.defineProperty(a, 1, { get() { END } });\n"
             "f.typelist = a;\nprintErr('ran on');"},
    callback{"inherited_getter_of_a_hole",
             "const f = new Folder(scriptArgs[0]);\n"
             "Object.defineProperty(Array.prototype, 1, { get() { END }, configurable: true });\n"
             "f.typelist = ['TEXT', , 'fold'];\nprintErr('ran on');"},
    callback{"proxy_behind_a_hole",
             "const f = new Folder(scriptArgs[0]), a = ['TEXT', , 'fold'];\n"
             "Object.setPrototypeOf(a, new Proxy([], { get() { END } }));\n"
             "f.typelist = a;\nprintErr('ran on');"},
    callback{"prototype_of_new_target",
             "try {\n"
             "  Reflect.construct(Folder, [scriptArgs[0]], new Proxy(function () {}, { get() { END } }));\n"
             "} finally { printErr('ran on'); }"}),
    testing::Values(quits, fails_to_write)),
    vorn_test::case_name());
// clang-format on

// Out of memory is an exception a script may catch: the module clears it as
// it clears a getter's other exceptions, the element counts as missing and
// the script goes on.
TEST(module_callback, running_out_of_memory_in_an_element_getter_skips_the_element) {
  temp_dir dir;
  dir.write("data/a.txt");
  dir.write("data/b.json");
  dir.mkdir("data/sub");
  std::string script =
      dir.write("script.js",
                "const f = new Folder(scriptArgs[0]), a = ['TEXT', 'x', 'fold'];\n"
                "Object.defineProperty(a, 1, { get() { const kept = []; for (;;) "
                "kept.push({}); } });\n"
                "f.typelist = a;\n"
                "print(f.typelist, f.count, new Array(1000).fill(1).length);\n");
  runner_test::expect_run(
      vorn_test::run_vorn({"--max-heap", "32", script, dir.at("data")}), 0,
      "TEXT,fold 2 1000\n", "");
}

// ---- the second context ------------------------------------------------------------

struct inner_case {
  const char *name;
  const char *source;
};

class eval_in_context_end_test
    : public testing::TestWithParam<std::tuple<inner_case, ending>> {};

TEST_P(eval_in_context_end_test, ends_both_contexts) {
  temp_dir dir;
  expect_end(dir, std::get<0>(GetParam()).source, std::get<1>(GetParam()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, eval_in_context_end_test, testing::Combine(testing::Values(
    inner_case{"directly", "try { evalInContext('END'); } finally { printErr('ran on'); }"},
    inner_case{"in_a_promise_job_there",
               "evalInContext('Promise.resolve().then(() => { END }); 1');\nprintErr('ran on');"},
    inner_case{"turning_the_value_into_text",
               "evalInContext('({ toString() { END } })');\nprintErr('ran on');"},
    inner_case{"describing_what_was_thrown",
               "try { evalInContext('throw { toString() { END } }'); } finally { printErr('ran on'); }"},
    inner_case{"in_a_promise_job_of_a_context_within",
               "evalInContext(\"evalInContext('Promise.resolve().then(() => { END })')\");\n"
               "printErr('ran on');"},
    inner_case{"called_from_a_promise_job_here",
               "Promise.resolve().then(() => { evalInContext('END'); printErr('ran on'); });"}),
    testing::Values(quits, fails_to_write)),
    vorn_test::case_name());
// clang-format on

}  // namespace
