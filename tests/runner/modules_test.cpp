// SPDX-License-Identifier: MIT
// The runner with extension modules: where it finds them, what it tells
// them, the search path it gives nameinpath, broken modules, and the
// finalization of module objects. The probe module reports what it saw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include "runner_test.h"
#include "vorn_run.h"

namespace fs = std::filesystem;

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

const std::string probe_dir = fs::path(PROBE_MODULE).parent_path().string();

// Runs `vorn --extensions <probe's folder> OPTIONS... DIR/script.js`.
run_result run_probe(const temp_dir &dir, const std::string &source,
                     const strings &options = {}, const strings &env = {}) {
  strings args{"--extensions", probe_dir};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(dir.write("script.js", source));
  return vorn_test::run_vorn(args, env);
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// ---- "jsextension" -----------------------------------------------------------

TEST(jsextension, sent_for_every_global_inside_its_realm_after_the_globals) {
  temp_dir dir;
  run_result r = run_probe(dir,
                           "const g = newGlobal();\n"
                           "for (const h of [hostinfo, g.hostinfo])\n"
                           "  print(h.serial, h.sawprint, h.inrealm);\n"
                           "print(g.hostinfo !== hostinfo, typeof g.findfolder);");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 true true\n2 true true\ntrue function\n");
}

// ---- the search path ---------------------------------------------------------

// Roots: the script's folder, --path p1, --path p2, then VORN_PATH ":v1::v2:".
struct search_case {
  const char *name;
  strings holders;    // the roots that hold a folder "target"
  std::string found;  // the root whose target nameinpath finds; "" for none
};

class search_path_test : public testing::TestWithParam<search_case> {};

TEST_P(search_path_test, finds_the_first_root_in_order) {
  const search_case &c = GetParam();
  temp_dir script_dir, roots;
  auto root = [&](const std::string &name) {
    return name == "script" ? script_dir.path() : roots.at(name);
  };
  for (const char *name : {"p1", "p2", "v1", "v2"}) roots.mkdir(name);
  for (const std::string &holder : c.holders)
    fs::create_directories(root(holder) + "/target");
  run_result r =
      run_probe(script_dir, "print(findfolder('target'))",
                {"--path", roots.at("p1"), "--path", roots.at("p2")},
                {"VORN_PATH=:" + roots.at("v1") + "::" + roots.at("v2") + ":"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected =
      c.found.empty() ? "null" : fs::canonical(root(c.found) + "/target").string();
  EXPECT_EQ(r.out, expected + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, search_path_test, testing::Values(
    search_case{"script_folder", {"script"}, "script"},
    search_case{"script_folder_before_path", {"p1", "script"}, "script"},
    search_case{"paths_in_order", {"p2", "p1"}, "p1"},
    search_case{"second_path", {"p2"}, "p2"},
    search_case{"path_before_vorn_path", {"v1", "p2"}, "p2"},
    search_case{"vorn_path_in_order", {"v2", "v1"}, "v1"},
    search_case{"last_vorn_path_entry", {"v2"}, "v2"},
    search_case{"nowhere", {}, ""}),
    vorn_test::case_name());
// clang-format on

TEST(search_path, code_searches_the_working_folder_and_relative_paths_from_it) {
  temp_dir dir;
  dir.mkdir("here/target");
  dir.mkdir("rel/other");
  // `cd DIR && exec vorn ...`
  run_result r = vorn_test::run(
      "/bin/sh", {"-c", "cd \"$0\" && shift && exec \"$@\"", dir.at("here"), "-",
                  vorn_test::vorn_binary(), "--extensions", probe_dir, "--path", "../rel",
                  "-e", "print(findfolder('target')); print(findfolder('other'))"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fs::canonical(dir.at("here/target")).string() + "\n" +
                       fs::canonical(dir.at("rel/other")).string() + "\n");
}

// ---- finding and loading modules ---------------------------------------------

// A copy of the runner at `bin/vorn` in `dir`, with the probe module at
// `modules` (relative to `dir`) unless that is empty.
std::string install_copy(const temp_dir &dir, const std::string &modules) {
  dir.mkdir("bin");
  fs::copy_file(vorn_test::vorn_binary(), dir.at("bin/vorn"));
  if (!modules.empty()) {
    dir.mkdir(modules);
    fs::copy_file(PROBE_MODULE, dir.at(modules + "/probe.so"));
  }
  return dir.at("bin/vorn");
}

// Where a copy of the runner finds the probe module, if it finds it.
struct layout_case {
  const char *name;
  std::string
      modules;        // where the probe is, relative to the copy's folder; "" for nowhere
  bool through_link;  // started through a link in another folder
  strings options;
  std::string type;  // of hostinfo, the probe's global
};

class module_folder_test : public testing::TestWithParam<layout_case> {};

TEST_P(module_folder_test, finds_the_probe_where_it_is) {
  const layout_case &c = GetParam();
  temp_dir dir;
  std::string vorn = install_copy(dir, c.modules);
  if (c.through_link) {
    dir.mkdir("elsewhere");
    fs::create_symlink(vorn, dir.at("elsewhere/vorn"));
    vorn = dir.at("elsewhere/vorn");
  }
  strings args = c.options;
  args.insert(args.end(), {"-e", "print(typeof hostinfo)"});
  run_result r = vorn_test::run(vorn, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.type + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, module_folder_test, testing::Values(
    layout_case{"beside_the_runner", "bin/extensions", false, {}, "object"},
    layout_case{"installed_layout", "lib/vorn/extensions", false, {}, "object"},
    layout_case{"beside_the_real_file_when_started_through_a_link", "bin/extensions", true, {},
                "object"},
    layout_case{"none_is_fine", "", false, {}, "undefined"},
    layout_case{"the_option_names_one", "", false, {"--extensions", probe_dir}, "object"}),
    vorn_test::case_name());
// clang-format on

struct broken_case {
  const char *name;
  std::string file;                      // the module file made in the folder
  std::string content;                   // its bytes; "" means a copy of `copy_of`
  std::string reason;                    // searched in stderr
  std::string copy_of = NOENTRY_MODULE;  // by default the library without ext_main
};

class broken_module_test : public testing::TestWithParam<broken_case> {};

TEST_P(broken_module_test, stops_with_status_2_and_the_reason) {
  const broken_case &c = GetParam();
  temp_dir dir;
  dir.mkdir("modules");
  fs::copy_file(PROBE_MODULE, dir.at("modules/probe.so"));
  if (c.content.empty())
    fs::copy_file(c.copy_of, dir.at("modules/" + c.file));
  else
    dir.write("modules/" + c.file, c.content);
  run_result r =
      vorn_test::run_vorn({"--extensions", dir.at("modules"), "-e", "print('ran')"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(runner_test::matches(r.err, "^vorn: .*" + c.reason)) << r.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, broken_module_test, testing::Values(
    broken_case{"not_elf", "bad.so", std::string(200, 'x'), "bad\\.so.*invalid ELF header"},
    broken_case{"empty_file", "empty.so", std::string("\0", 1), "empty\\.so"},
    broken_case{"no_entry", "noentry.so", "", "noentry\\.so.*ext_main"},
    broken_case{"after_a_good_one", "zz.so", "junk", "zz\\.so"},
    broken_case{"handler_leaves_an_exception", "throwing.so", "",
                "module throwing failed to set up the global: "
                "Error: no global number 1 for me\n$", THROWING_MODULE}),
    vorn_test::case_name());
// clang-format on

TEST(broken_module, failing_for_a_later_global_throws_there) {
  run_result r = vorn_test::run_vorn(
      {"--extensions", fs::path(THROWING_MODULE).parent_path().string(), "-e",
       "try { newGlobal(); } catch (e) { print(e); }\n"
       "try { newGlobal(); } catch (e) { print(e); }"},
      {"THROWING_AFTER=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Error: no global number 2 for me\nError: no global number 3 for me\n");
}

// ---- the interface's version -------------------------------------------------

// The versioned module built against a header of the host's version changed
// by `major` and `minor`: the host's own minor serves it and so does any
// older one; a newer one or another major is refused, with the reason.
struct version_case {
  const char *name;  // the module's folder is versioned_NAME
  int major, minor;
  bool loads;
};

class api_version_test : public testing::TestWithParam<version_case> {};

std::string version_text(int major, int minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

TEST_P(api_version_test, serves_modules_of_an_older_minor_and_refuses_newer) {
  const version_case &c = GetParam();
  if (API_MINOR + c.minor < 0) GTEST_SKIP() << "the interface has no older minor yet";
  std::string folder = std::string(VERSIONED_MODULES) + "/versioned_" + c.name;
  run_result r = vorn_test::run_vorn({"--extensions", folder, "-e", "print(apiversion)"});
  std::string host = version_text(API_MAJOR, API_MINOR);
  std::string built = version_text(API_MAJOR + c.major, API_MINOR + c.minor);
  if (c.loads)
    runner_test::expect_run(r, 0, host + " built against " + built + "\n", "");
  else
    runner_test::expect_run(r, 2, "",
                            "^vorn: " + folder + "/versioned\\.so: needs VornAPI " +
                                built + "; this host gives " + host + "\n$");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, api_version_test, testing::Values(
    version_case{"older_minor", 0, -1, true},
    version_case{"this", 0, 0, true},
    version_case{"newer_minor", 0, 1, false},
    version_case{"newer_major", 1, 0, false}),
    vorn_test::case_name());
// clang-format on

// ---- finalization ------------------------------------------------------------

TEST(finalization, gc_runs_finalizers_of_unreachable_objects_before_it_returns) {
  temp_dir dir;
  run_result r =
      run_probe(dir,
                "const keep = makeProbe();\n"
                "(function () { for (let i = 0; i < 3; ++i) makeProbe(); })();\n"
                "print(probesFinalized());\n"
                "gc();\n"
                "print(probesFinalized(), typeof keep);");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n3 object\n");
  // The one still reachable goes when the runner ends.
  EXPECT_EQ(count(r.err, "probe: finalized\n"), 4u) << r.err;
}

TEST(finalization, objects_of_every_global_are_finalized_at_exit) {
  temp_dir dir;
  run_result r =
      run_probe(dir,
                "var mine = makeProbe();\n"
                "const g = newGlobal();\n"
                "g.eval('var theirs = makeProbe(); var more = [makeProbe()]');");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "probe: finalized\nprobe: finalized\nprobe: finalized\n");
}

TEST(finalization, also_after_an_uncaught_exception) {
  temp_dir dir;
  run_result r = run_probe(dir, "var p = makeProbe();\nthrow new Error('stop');");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(runner_test::matches(r.err,
                                   "^vorn: .*script\\.js:2:7: Error: stop\n"
                                   "Stack:\n  @[^\n]*:2:7\nprobe: finalized\n$"))
      << r.err;
}

// A function that Ion compiles on a helper thread once it is called often.
const std::string hot_function =
    "function hot(n) { let s = 0; for (let i = 0; i < n; i++) s += i % 7; return s; }\n";

// The engine's off-thread work (Ion compiling a hot function, the
// collector's parallel work, an asynchronous Wasm compile whose promise the
// job queue waits for) runs on threads the runner starts as the work comes,
// in both runtimes; the run still ends in order, finalizers and all.
TEST(finalization, after_work_on_the_engines_helper_threads) {
  temp_dir dir;
  // The Wasm module: (func (export "add") (param i32 i32) (result i32)
  // local.get 0 local.get 1 i32.add).
  const std::string work = hot_function + R"(
let sum = 0;
for (let k = 0; k < 200; k++) sum += hot(10000);
let junk = [];
for (let i = 0; i < 300000; i++) {
  junk.push({ i, s: 'x' + i });
  if (junk.length > 1000) junk = [];
}
WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2,
  127, 127, 1, 127, 3, 2, 1, 0, 7, 7, 1, 3, 97, 100, 100, 0, 0, 10, 9, 1, 7, 0, 32,
  0, 32, 1, 106, 11])).then(r => print('add', r.instance.exports.add(sum, 1)));
var p = makeProbe();
)";
  run_result r = run_probe(dir, "const work = String.raw`" + work +
                                    "`;\n"
                                    "(0, eval)(work);\n"
                                    "gc();\n"
                                    "print(evalInContext(work + \"'inner'\"));\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "add 5998801\ninner\nadd 5998801\n");
  EXPECT_EQ(r.err, "probe: finalized\nprobe: finalized\n");
}

// quit() with a Wasm compile and Ion compilations still on the helper
// threads: the run ends with quit's status once they are done, the promise
// never settled, the finalizers run.
TEST(finalization, after_quit_with_helper_work_in_flight) {
  temp_dir dir;
  run_result r =
      run_probe(dir,
                "var p = makeProbe();\n"
                "WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))\n"
                "  .then(() => print('settled'));\n" +
                    hot_function +
                    "for (let k = 0; k < 100; k++) hot(10000);\n"
                    "quit(4);\n");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "probe: finalized\n");
}

TEST(termination, uncatchable_end_exits_1) {
  temp_dir dir;
  run_result r = run_probe(dir,
                           "var p = makeProbe();\n"
                           "try { terminate(); } finally { print('not reached'); }\n"
                           "print('not reached');");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorn: script terminated\nprobe: finalized\n");
}

}  // namespace
