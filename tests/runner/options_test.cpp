// The command line and the folders the runner derives from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner_test.h"
#include "locations.h"
#include "options.h"

namespace {

using vorn::command;
using strings = std::vector<std::string>;

struct parse_case {
  const char *name;
  strings argv;
  command what;
  strings paths;
  std::string extensions;  // "" for none
  std::string code;        // "" for no -e
  std::string script;
  strings args;
  std::string error_part;  // part of the usage error
};

class parse_options_test : public testing::TestWithParam<parse_case> {};

TEST_P(parse_options_test, gives_the_expected_fields) {
  const parse_case &c = GetParam();
  vorn::parsed_options p = vorn::parse_options(c.argv);
  ASSERT_EQ(p.what, c.what) << p.error;
  if (c.what == command::usage_error) {
    EXPECT_NE(p.error.find(c.error_part), std::string::npos) << p.error;
    return;
  }
  if (c.what != command::run) return;
  EXPECT_EQ(p.opts.paths, c.paths);
  EXPECT_EQ(p.opts.extensions.value_or(""), c.extensions);
  EXPECT_EQ(p.opts.code.has_value(), !c.code.empty());
  EXPECT_EQ(p.opts.code.value_or(""), c.code);
  EXPECT_EQ(p.opts.script, c.script);
  EXPECT_EQ(p.opts.args, c.args);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, parse_options_test, testing::Values(
    parse_case{"script_only", {"a.js"}, command::run, {}, "", "", "a.js", {}, ""},
    parse_case{"paths_in_order", {"--path", "p1", "--path=p2", "a.js"},
               command::run, {"p1", "p2"}, "", "", "a.js", {}, ""},
    parse_case{"extensions_both_forms", {"--extensions", "x", "--extensions=y", "a.js"},
               command::run, {}, "y", "", "a.js", {}, ""},
    parse_case{"options_after_script_are_args",
               {"a.js", "--path", "p", "-e", "--help", "--"},
               command::run, {}, "", "", "a.js", {"--path", "p", "-e", "--help", "--"}, ""},
    parse_case{"code_then_args", {"--path", "p", "-e", "print(1)", "--version", "x"},
               command::run, {"p"}, "", "print(1)", "", {"--version", "x"}, ""},
    parse_case{"code_may_look_like_an_option", {"-e", "--path"},
               command::run, {}, "", "--path", "", {}, ""},
    parse_case{"double_dash_ends_options", {"--", "--weird.js", "-x"},
               command::run, {}, "", "", "--weird.js", {"-x"}, ""},
    parse_case{"dash_alone_is_a_script_name", {"-"}, command::run, {}, "", "", "-", {}, ""},
    parse_case{"help", {"--help", "--bogus"}, command::help, {}, "", "", "", {}, ""},
    parse_case{"short_help", {"-h"}, command::help, {}, "", "", "", {}, ""},
    parse_case{"version_after_path", {"--path", "p", "--version"},
               command::version, {}, "", "", "", {}, ""},
    parse_case{"nothing", {}, command::usage_error, {}, "", "", "", {}, "no script"},
    parse_case{"only_options", {"--path", "p"}, command::usage_error, {}, "", "", "", {},
               "no script"},
    parse_case{"double_dash_alone", {"--"}, command::usage_error, {}, "", "", "", {},
               "no script"},
    parse_case{"unknown_long", {"--bogus", "a.js"}, command::usage_error, {}, "", "", "",
               {}, "unknown option --bogus"},
    parse_case{"unknown_short", {"-x"}, command::usage_error, {}, "", "", "", {},
               "unknown option -x"},
    parse_case{"prefix_is_not_the_option", {"--pathx", "a.js"}, command::usage_error,
               {}, "", "", "", {}, "unknown option --pathx"},
    parse_case{"path_without_value", {"--path"}, command::usage_error, {}, "", "", "", {},
               "--path needs an argument"},
    parse_case{"extensions_without_value", {"--extensions"}, command::usage_error, {}, "",
               "", "", {}, "--extensions needs an argument"},
    parse_case{"code_without_value", {"-e"}, command::usage_error, {}, "", "", "", {},
               "-e needs an argument"}),
    vorn_test::case_name());
// clang-format on

vorn::options script_options(const std::string &script, strings paths = {}) {
  vorn::options o;
  o.script = script;
  o.paths = std::move(paths);
  return o;
}

TEST(search_roots, script_folder_then_paths_then_vorn_path) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(vorn::search_roots(script_options("/s/d/a.js", {"/p1", "rel/"}), "/v1::v2:"),
            (strings{"/s/d", "/p1", cwd + "/rel", "/v1", cwd + "/v2"}));
}

TEST(search_roots, bare_script_name_means_the_working_folder) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(vorn::search_roots(script_options("a.js"), nullptr), strings{cwd});
  EXPECT_EQ(vorn::search_roots(script_options("./sub/../a.js"), ""), strings{cwd});
  vorn::options code;
  code.code = "1";
  EXPECT_EQ(vorn::search_roots(code, ":"), strings{cwd});
}

TEST(search_roots, root_folder_stays_itself) {
  EXPECT_EQ(vorn::search_roots(script_options("/a.js"), nullptr), strings{"/"});
}

TEST(extensions_folder, given_folder_wins) {
  vorn::options o = script_options("a.js");
  o.extensions = "/some/where";
  EXPECT_EQ(vorn::extensions_folder(o), "/some/where");
}

}  // namespace
