// How the runner sets up the engine, seen from scripts: the heap limit and
// --max-heap.
#include <gtest/gtest.h>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// ---- the heap ----------------------------------------------------------------

struct heap_case {
  const char *name;
  strings options;
  std::string source;       // the script, run as DIR/script.js
  int status;
  std::string out;          // exact
  std::string err_pattern;  // matched against stderr; "" means empty
};

class heap_test : public testing::TestWithParam<heap_case> {};

TEST_P(heap_test, holds_what_the_limit_allows_and_says_where_it_ran_out) {
  const heap_case &c = GetParam();
  temp_dir dir;
  strings args = c.options;
  args.push_back(dir.write("script.js", c.source));
  runner_test::expect_run(vorn_test::run_vorn(args), c.status, c.out, c.err_pattern);
}

const std::string million =
    "const kept = [];\n"
    "for (let i = 0; i < 1000000; ++i) kept.push({ i, name: 'n' + i });\n"
    "let sum = 0;\n"
    "for (const o of kept) sum += o.i;\n"
    "print(kept.length, sum, kept[999999].name);";
const std::string million_out = "1000000 499999500000 n999999\n";

// Grows without end, all on one line: in optimized code the engine knows
// the line it last could resume at, not always the one that ran out.
const std::string endless = "const kept = []; for (;;) kept.push({ n: kept.length });";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, heap_test, testing::Values(
    heap_case{"a_million_objects_by_default", {}, million, 0, million_out, ""},
    heap_case{"a_million_objects_under_a_cap_that_holds_them", {"--max-heap", "1024"},
              million, 0, million_out, ""},
    heap_case{"out_of_memory_under_a_small_cap_names_the_line", {"--max-heap=16"},
              endless, 1, "", "^vorn: [^\n]*script\\.js:1:[0-9]+: [^\n]*out of memory\n$"},
    heap_case{"a_million_objects_do_not_fit_in_16_mb", {"--max-heap", "16"},
              million, 1, "", "^vorn: [^\n]*script\\.js:[0-9]+:[0-9]+: [^\n]*out of memory\n$"}),
    vorn_test::case_name());
// clang-format on

struct max_heap_usage_case {
  const char *name;
  strings args;
  std::string err_pattern;
};

class max_heap_usage_test : public testing::TestWithParam<max_heap_usage_case> {};

TEST_P(max_heap_usage_test, is_a_usage_error) {
  const max_heap_usage_case &c = GetParam();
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

}  // namespace
