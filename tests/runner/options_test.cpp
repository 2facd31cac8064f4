// SPDX-License-Identifier: MIT
// The command line and the folders the runner derives from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "locations.h"
#include "options.h"
#include "runner_test.h"
#include "vorn_run.h"

namespace {

using vorn::command;
using strings = std::vector<std::string>;

// One command line and the fields expected from parsing it. How much of a row is compared depends
// on `what`: a run row checks the option fields, a usage error row checks the message, and help
// and version rows check the command alone.
struct parse_case {
  const char *name;
  strings argv;
  command what;
  strings paths;
  strings extensions;
  // Since empty stands for no -e at all, a row cannot describe -e given an empty string.
  std::string code;  // "" for no -e
  std::string script;
  strings args;
  std::string error_part;  // part of the usage error
};

class parse_options_test : public testing::TestWithParam<parse_case> {};

// Parses the row's argv, then compares as far as the expected command gives the fields a meaning.
TEST_P(parse_options_test, gives_the_expected_fields) {
  const parse_case &c = GetParam();
  vorn::parsed_options p = vorn::parse_options(c.argv);
  // Stops at a wrong command, since the checks below are chosen by the expected one and would add
  // misleading failures.
  ASSERT_EQ(p.what, c.what) << p.error;
  if (c.what == command::usage_error) {
    // An empty `error_part` would be found in any message, so a usage error row has to name some
    // text for this check to mean anything.
    EXPECT_NE(p.error.find(c.error_part), std::string::npos) << p.error;
    return;
  }
  // For help and version the options seen earlier are not compared: the row for `--path p
  // --version` leaves `paths` empty although p was given.
  if (c.what != command::run) return;
  EXPECT_EQ(p.opts.paths, c.paths);
  EXPECT_EQ(p.opts.extensions, c.extensions);
  // Presence is compared apart from the text, because value_or("") below makes a missing code and
  // an empty one look the same.
  EXPECT_EQ(p.opts.code.has_value(), !c.code.empty());
  EXPECT_EQ(p.opts.code.value_or(""), c.code);
  EXPECT_EQ(p.opts.script, c.script);
  EXPECT_EQ(p.opts.args, c.args);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, parse_options_test, testing::Values(
    parse_case{"script_only", {"a.js"}, command::run, {}, {}, "", "a.js", {}, ""},
    parse_case{"paths_in_order", {"--path", "p1", "--path=p2", "a.js"},
               command::run, {"p1", "p2"}, {}, "", "a.js", {}, ""},
    parse_case{"extensions_both_forms", {"--extensions", "x", "--extensions=y", "a.js"},
               command::run, {}, {"x", "y"}, "", "a.js", {}, ""},
    parse_case{"options_after_script_are_args",
               {"a.js", "--path", "p", "-e", "--help", "--"},
               command::run, {}, {}, "", "a.js", {"--path", "p", "-e", "--help", "--"}, ""},
    parse_case{"code_then_args", {"--path", "p", "-e", "print(1)", "--version", "x"},
               command::run, {"p"}, {}, "print(1)", "", {"--version", "x"}, ""},
    parse_case{"code_may_look_like_an_option", {"-e", "--path"},
               command::run, {}, {}, "--path", "", {}, ""},
    parse_case{"double_dash_ends_options", {"--", "--weird.js", "-x"},
               command::run, {}, {}, "", "--weird.js", {"-x"}, ""},
    parse_case{"dash_alone_is_a_script_name", {"-"}, command::run, {}, {}, "", "-", {}, ""},
    parse_case{"help", {"--help", "--bogus"}, command::help, {}, {}, "", "", {}, ""},
    parse_case{"short_help", {"-h"}, command::help, {}, {}, "", "", {}, ""},
    parse_case{"version_after_path", {"--path", "p", "--version"},
               command::version, {}, {}, "", "", {}, ""},
    parse_case{"nothing", {}, command::run, {}, {}, "", "", {}, ""},
    parse_case{"only_options", {"--path", "p"}, command::run, {"p"}, {}, "", "", {}, ""},
    parse_case{"double_dash_alone", {"--"}, command::run, {}, {}, "", "", {}, ""},
    parse_case{"unknown_long", {"--bogus", "a.js"}, command::usage_error, {}, {}, "", "",
               {}, "unknown option --bogus"},
    parse_case{"unknown_short", {"-x"}, command::usage_error, {}, {}, "", "", {},
               "unknown option -x"},
    parse_case{"prefix_is_not_the_option", {"--pathx", "a.js"}, command::usage_error,
               {}, {}, "", "", {}, "unknown option --pathx"},
    parse_case{"path_without_value", {"--path"}, command::usage_error, {}, {}, "", "", {},
               "--path needs an argument"},
    parse_case{"extensions_without_value", {"--extensions"}, command::usage_error, {}, {},
               "", "", {}, "--extensions needs an argument"},
    parse_case{"code_without_value", {"-e"}, command::usage_error, {}, {}, "", "", {},
               "-e needs an argument"},
    parse_case{"empty_script_name", {"", "a"}, command::usage_error, {}, {}, "", "", {},
               "the script name is empty"},
    parse_case{"empty_script_name_after_double_dash", {"--", ""}, command::usage_error, {}, {},
               "", "", {}, "the script name is empty"}),
    vorn_test::case_name());
// clang-format on

TEST(parse_options, warnings_and_the_repl_are_asked_for_before_the_script) {
  // The same option stands on both sides of the script name: the first sets the warnings field,
  // the second has to come through untouched as the script's own argument.
  vorn::parsed_options p =
      vorn::parse_options({"--warnings", "-i", "a.js", "--warnings"});
  ASSERT_EQ(p.what, command::run) << p.error;
  EXPECT_TRUE(p.opts.warnings);
  EXPECT_TRUE(p.opts.interactive);
  EXPECT_EQ(p.opts.args, strings{"--warnings"});
  // Warnings stay off unless asked for, so the true value above comes from the option and not from
  // a default.
  EXPECT_FALSE(vorn::parse_options({"a.js"}).opts.warnings);
}

// Builds options directly, without parse_options, so the folder tests depend on just the script
// and paths given here; all other fields keep their defaults.
vorn::options script_options(const std::string &script, strings paths = {}) {
  vorn::options o;
  o.script = script;
  o.paths = std::move(paths);
  return o;
}

// The second argument is the text of VORN_PATH. Its empty entry between the two colons adds no
// root, relative entries are taken from the working folder, and "rel/" loses its trailing slash.
// The test creates none of these folders, so a root is expected whether or not it exists.
TEST(search_roots, script_folder_then_paths_then_vorn_path) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(vorn::search_roots(script_options("/s/d/a.js", {"/p1", "rel/"}), "/v1::v2:"),
            (strings{"/s/d", "/p1", cwd + "/rel", "/v1", cwd + "/v2"}));
}

// Null, "" and ":" as the search path all add nothing, which leaves the working folder as the
// single root. In "./sub/../a.js" the sub/.. part cancels out without the test making sub, and
// options with code but no script get the same root.
TEST(search_roots, bare_script_name_means_the_working_folder) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(vorn::search_roots(script_options("a.js"), nullptr), strings{cwd});
  EXPECT_EQ(vorn::search_roots(script_options("./sub/../a.js"), ""), strings{cwd});
  vorn::options code;
  code.code = "1";
  EXPECT_EQ(vorn::search_roots(code, ":"), strings{cwd});
}

// Taking the file name off "/a.js" must leave "/": dropping the trailing slash here as for "rel/"
// would give an empty root.
TEST(search_roots, root_folder_stays_itself) {
  EXPECT_EQ(vorn::search_roots(script_options("/a.js"), nullptr), strings{"/"});
}

// The script name "-" contributes the working folder, and --path entries still follow it. Empty
// options, with neither script nor code, give the same root.
TEST(search_roots, standard_input_means_the_working_folder) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(vorn::search_roots(script_options("-", {"/p"}), nullptr),
            (strings{cwd, "/p"}));
  EXPECT_EQ(vorn::search_roots(script_options(""), nullptr), strings{cwd});
}

// ---- the extension folders -------------------------------------------------

// In a test folder: bin/vorn (a file), the link exe to it, the folders a,
// b, c and inst, and no "missing"; `beside` adds bin/extensions. Names in
// the table are relative to the test folder; the local folder is "local".
struct folders_case {
  const char *name;
  strings named;          // --extensions
  // Null leaves the variable unset; a text is split at colons, with empty entries skipped.
  const char *env;        // VORN_EXTENSIONS, with @ for the test folder
  // "exe" resolves to bin/vorn, from which the neighbouring folders are derived; "missing" is
  // never created, so resolving it fails.
  const char *exe_link;   // "exe", "missing"
  bool beside;            // bin/extensions exists
  const char *installed;  // the compiled-in folder
  // Null and "" are different inputs, unset and set but empty. Neither gives a folder, and nor
  // does a relative value; HOME is then tried instead.
  const char *xdg;        // XDG_DATA_HOME, with @ for the test folder; null for unset
  const char *home;       // HOME, likewise
  strings folders;        // expected; empty with error_part
  // Also selects the branch of the test: when not empty, the call must fail with a message
  // containing it.
  std::string error_part;
};

class extension_folders_test : public testing::TestWithParam<folders_case> {};

// Lays out the test folder, turns the row's relative names into full paths, and compares the
// resulting list in order. Folders from --extensions and VORN_EXTENSIONS must exist or the call
// fails, while the user, local and package folders are expected in the list although the test
// never creates them.
TEST_P(extension_folders_test, lists_the_folders_in_load_order) {
  const folders_case &c = GetParam();
  vorn_test::temp_dir dir;
  dir.write("bin/vorn");
  for (const char *sub : {"a", "b", "c", "inst"}) dir.mkdir(sub);
  if (c.beside) dir.mkdir("bin/extensions");
  // The runner's location is handed over as this link, so bin/extensions is found only if the link
  // is followed to the real file; nothing lies beside the link itself.
  std::filesystem::create_symlink(dir.at("bin/vorn"), dir.at("exe"));
  // An empty name stays empty instead of turning into the test folder itself.
  auto full = [&](const std::string &rel) { return rel.empty() ? rel : dir.at(rel); };
  // Null becomes "" here, so the calls below look at the row's own pointer again to keep unset
  // apart from empty.
  auto at_test = [&](const char *text) {
    std::string value = text ? text : "";
    // Replaces one @ per round until none is left: with the test folder /t, ":@/b::@/a:" becomes
    // ":/t/b::/t/a:".
    for (size_t at; (at = value.find('@')) != std::string::npos;)
      value.replace(at, 1, dir.path());
    return value;
  };
  vorn::options o = script_options("s.js");
  for (const std::string &n : c.named) o.extensions.push_back(full(n));
  // Kept in named variables because `places` and the call below receive pointers into them, which
  // must stay valid until the call returns.
  std::string env = at_test(c.env), xdg = at_test(c.xdg), home = at_test(c.home);
  vorn::module_places places{full(c.exe_link), full(c.installed), full("local"),
                             c.xdg ? xdg.c_str() : nullptr,
                             c.home ? home.c_str() : nullptr};
  strings got;
  std::string error;
  bool ok = vorn::extension_folders(o, c.env ? env.c_str() : nullptr, places, got, error);
  // In a failing row the list is not examined, just the result and the message.
  if (!c.error_part.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(ok) << error;
  strings expected;
  for (const std::string &f : c.folders) expected.push_back(full(f));
  EXPECT_EQ(got, expected);
}

// Values for the two variables, with @ still to be filled in by at_test; the three folders below
// are expected results, relative to the test folder, and go through `full` instead.
const char *const xdg = "@/xdg";
const char *const home = "@/home";
// XDG_DATA_HOME wins over HOME when both are absolute, so rows passing both expect this folder and
// not user_home.
const char *const user_xdg = "xdg/vorn/extensions";
const char *const user_home = "home/.local/share/vorn/extensions";
// Derived from the resolved executable: from bin/vorn one folder up, then down into lib. With an
// executable that cannot be resolved, the compiled-in folder takes this last place in the list.
const char *const package = "lib/vorn/extensions";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, extension_folders_test, testing::Values(
    // A build tree's runner loads its own modules, not those of the user or
    // the machine.
    folders_case{"build_tree_beside_the_executable", {}, nullptr, "exe", true, "inst", xdg, home,
                 {"bin/extensions"}, ""},
    folders_case{"installed_user_local_then_package", {}, nullptr, "exe", false, "inst", xdg,
                 home, {user_xdg, "local", package}, ""},
    folders_case{"installed_home_without_xdg", {}, nullptr, "exe", false, "inst", nullptr, home,
                 {user_home, "local", package}, ""},
    folders_case{"installed_relative_xdg_is_not_used", {}, nullptr, "exe", false, "inst", "rel",
                 home, {user_home, "local", package}, ""},
    folders_case{"installed_without_a_user_folder", {}, nullptr, "exe", false, "inst", "", "rel",
                 {"local", package}, ""},
    folders_case{"named_in_order_before_the_default", {"b", "a"}, nullptr, "exe", true, "inst",
                 xdg, home, {"b", "a", "bin/extensions"}, ""},
    folders_case{"environment_after_the_named", {"c"}, ":@/b::@/a:", "exe", false, "inst", xdg,
                 home, {"c", "b", "a", user_xdg, "local", package}, ""},
    folders_case{"missing_named_folder", {"a", "none"}, nullptr, "exe", true, "inst", xdg, home,
                 {}, "no extensions folder "},
    folders_case{"missing_environment_folder", {}, "@/none", "exe", true, "inst", xdg, home, {},
                 "no extensions folder "},
    folders_case{"unknown_executable_takes_the_installed_folder", {"a"}, nullptr,
                 "missing", true, "inst", xdg, home, {"a", user_xdg, "local", "inst"}, ""},
    folders_case{"unknown_executable_without_installed_folder", {}, nullptr, "missing",
                 true, "none", xdg, home, {}, "missing: No such file or directory, and "},
    folders_case{"unknown_executable_with_named_folders_only", {"a"}, nullptr, "missing",
                 true, "none", nullptr, nullptr, {"a", "local", "none"}, ""}),
    vorn_test::case_name());
// clang-format on

}  // namespace
