// How the runner sets up the engine, seen from scripts: the heap limit and
// --max-heap, evalInContext's second context, and the cache of the engine's
// self-hosted code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// A script run as DIR/script.js with vorn's `options` before it, the
// argument "an arg" after it, and `env`.
struct engine_case {
  const char *name;
  std::string source;
  strings options;
  strings env;
  int status;
  std::string out;          // exact
  std::string err_pattern;  // matched against stderr; "" means empty
};

class engine_test : public testing::TestWithParam<engine_case> {};

TEST_P(engine_test, runs_as_expected) {
  const engine_case &c = GetParam();
  temp_dir dir;
  strings args = c.options;
  args.push_back(dir.write("script.js", c.source));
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

// ---- evalInContext -------------------------------------------------------------

const std::string modules =
    std::filesystem::path(PROBE_MODULE).parent_path().parent_path();

const std::string catch_print =
    "try { evalInContext(CODE); } catch (e) {\n"
    "  print(e instanceof Error, e.name, e.message, e.lineNumber);\n"
    "}";

std::string catching(const std::string &code) {
  std::string s = catch_print;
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

// ---- the self-hosted code cache ----------------------------------------------------

namespace fs = std::filesystem;

// Array.prototype.map is written in JavaScript inside the engine: it runs
// only when the self-hosted code came through whole.
const char *const uses_self_hosted = "print([1, 2, 3].map(x => x * 2).join())";

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void flip_byte(const std::string &path, size_t at) {
  std::string bytes = bytes_of(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  put_bytes(path, bytes);
}

// Runs the script with the cache in `cache_home`/vorn; it must run as if no
// cache were there.
void run_with_cache(const std::string &cache_home, const strings &env = {}) {
  strings all{"XDG_CACHE_HOME=" + cache_home};
  all.insert(all.end(), env.begin(), env.end());
  runner_test::expect_run(vorn_test::run_vorn({"-e", uses_self_hosted}, all), 0,
                          "2,4,6\n", "");
}

struct cache_case {
  const char *name;
  void (*spoil)(const std::string &file);  // done to a good cache file
  bool rewritten;                          // else kept as it was
};

class self_hosted_cache_test : public testing::TestWithParam<cache_case> {};

TEST_P(self_hosted_cache_test,
       a_good_one_is_used_and_any_other_ignored_and_written_anew) {
  const cache_case &c = GetParam();
  temp_dir dir;
  const std::string home = dir.at("cache"), file = home + "/vorn/selfhosted.bin";
  run_with_cache(home);
  const std::string good = bytes_of(file);
  ASSERT_EQ(good.compare(0, 8, "vorn-shc"), 0);
  ASSERT_GT(good.size(), 10000u);
  c.spoil(file);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string spoiled = bytes_of(file);
  struct stat before {};
  lstat(file.c_str(), &before);

  run_with_cache(home);
  struct stat after {};
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  if (c.rewritten) {
    EXPECT_EQ(bytes_of(file), good);  // the engine writes the same for the same code
    EXPECT_EQ(after.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(bytes_of(file), spoiled);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  size_t files = 0;
  for (const auto &entry : fs::directory_iterator(home + "/vorn"))
    files += !entry.is_directory();
  EXPECT_EQ(files, 1u) << "a temporary file was left";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, self_hosted_cache_test, testing::Values(
    cache_case{"good_one_is_kept", [](const std::string &) {}, false},
    cache_case{"missing", [](const std::string &f) { fs::remove(f); }, true},
    cache_case{"content_changed",
               [](const std::string &f) { flip_byte(f, fs::file_size(f) - 100); }, true},
    cache_case{"of_another_engine_build", [](const std::string &f) { flip_byte(f, 12); }, true},
    cache_case{"cut_short", [](const std::string &f) { fs::resize_file(f, fs::file_size(f) / 2); },
               true},
    cache_case{"empty", [](const std::string &f) { put_bytes(f, ""); }, true},
    cache_case{"with_bytes_after_it",
               [](const std::string &f) { std::ofstream(f, std::ios::app) << "junk"; }, true},
    cache_case{"writable_by_others", [](const std::string &f) { chmod(f.c_str(), 0666); }, true},
    cache_case{"not_the_users_own", [](const std::string &f) {
                 if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
                 ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
               }, true},
    cache_case{"a_link_to_a_good_one", [](const std::string &f) {
                 fs::path elsewhere = fs::path(f).parent_path().parent_path() / "elsewhere";
                 fs::rename(f, elsewhere);
                 fs::create_symlink(elsewhere, f);
               }, true}),
    vorn_test::case_name());
// clang-format on

TEST(self_hosted_cache, where_none_can_be_read_or_written_the_script_still_runs) {
  temp_dir dir;
  // A folder where the file would be: nothing is written, nothing is left.
  dir.mkdir("home/vorn/selfhosted.bin");
  run_with_cache(dir.at("home"));
  EXPECT_TRUE(fs::is_directory(dir.at("home/vorn/selfhosted.bin")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.at("home/vorn")), {}), 1);
  // The cache folder cannot be made: a file stands in the way.
  run_with_cache(dir.write("a-file"));
  // No usable folder named at all.
  run_with_cache("", {"HOME="});
  run_with_cache("relative/cache", {"HOME=relative"});
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(self_hosted_cache, without_xdg_cache_home_it_goes_below_home) {
  temp_dir dir;
  run_with_cache("", {"HOME=" + dir.path()});
  EXPECT_EQ(bytes_of(dir.at(".cache/vorn/selfhosted.bin")).compare(0, 8, "vorn-shc"), 0);
}

// A name that is not UTF-8 reads as the lone surrogates that stand for its
// bytes; given to the second context in its code, it names the same folder.
TEST(eval_in_context, opens_a_folder_whose_name_is_not_utf8) {
  temp_dir dir;
  dir.write("data/\xff\xfe/inside");
  std::string script = dir.write("script.js",
                                 "const f = new Folder(scriptArgs[0] + '/data');\n"
                                 "f.next();\n"
                                 "print(f.filename.charCodeAt(0).toString(16),\n"
                                 "      evalInContext('new Folder(\"' + f.pathname + '/' "
                                 "+ f.filename + '\").count'));\n");
  runner_test::expect_run(vorn_test::run_vorn({script, dir.path()}), 0, "dcff 1\n", "");
}

}  // namespace
