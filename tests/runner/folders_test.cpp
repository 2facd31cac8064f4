// SPDX-License-Identifier: MIT
// The runner's module folders for real: several --extensions and
// VORN_EXTENSIONS folders, the earlier folder's module of a file name
// winning, module files that others could change refused, and no modules
// from the working folder when the runner cannot tell where it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "runner_test.h"
#include "vorn_run.h"

namespace fs = std::filesystem;

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// A module file put in a folder: a copy of the probe, of the library
// without an entry point, or bytes that are no library.
struct module_file {
  std::string path;  // relative to the test folder
  enum { probe, noentry, junk } kind;
};

void put(const temp_dir &dir, const module_file &m) {
  if (m.kind == module_file::junk) {
    dir.write(m.path, "junk");
    return;
  }
  dir.mkdir(fs::path(m.path).parent_path().string());
  fs::copy_file(m.kind == module_file::probe ? PROBE_MODULE : NOENTRY_MODULE,
                dir.at(m.path));
}

struct folders_case {
  const char *name;
  std::vector<module_file> files;
  strings named;    // --extensions, relative to the test folder
  std::string env;  // VORN_EXTENSIONS, with @ for the test folder; "" for unset
  int status;
  std::string out;          // exact
  std::string err_pattern;  // searched in stderr; "" means empty
};

class module_folders_test : public testing::TestWithParam<folders_case> {};

TEST_P(module_folders_test, loads_each_file_name_from_its_first_folder) {
  const folders_case &c = GetParam();
  temp_dir dir;
  for (const module_file &m : c.files) put(dir, m);
  strings args;
  for (const std::string &n : c.named)
    args.insert(args.end(), {"--extensions", dir.at(n)});
  args.insert(args.end(), {"-e", "print(typeof hostinfo, typeof Folder)"});
  run_result r = vorn_test::run_vorn(
      args, c.env.empty()
                ? strings{}
                : strings{"VORN_EXTENSIONS=" + runner_test::placed(c.env, dir)});
  runner_test::expect_run(r, c.status, c.out, c.err_pattern);
}

using m = module_file;

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, module_folders_test, testing::Values(
    folders_case{"earlier_named_folder_wins", {{"a/x.so", m::probe}, {"b/x.so", m::noentry}},
                 {"a", "b"}, "", 0, "object function\n", ""},
    folders_case{"the_other_order", {{"a/x.so", m::probe}, {"b/x.so", m::noentry}},
                 {"b", "a"}, "", 2, "", "^vorn: .*/b/x\\.so: no ext_main\n$"},
    folders_case{"every_folder_is_loaded", {{"a/x.so", m::probe}, {"b/zz.so", m::junk}},
                 {"a", "b"}, "", 2, "", "^vorn: .*zz\\.so"},
    folders_case{"environment_in_order", {{"a/x.so", m::probe}, {"b/x.so", m::noentry}},
                 {}, "@/a::@/b:", 0, "object function\n", ""},
    folders_case{"named_before_environment", {{"a/x.so", m::probe}, {"b/x.so", m::noentry}},
                 {"b"}, "@/a", 2, "", "^vorn: .*/b/x\\.so: no ext_main\n$"},
    // A module tried in place of the installed one, without root.
    folders_case{"named_before_the_default_folder", {{"a/folder.so", m::probe}},
                 {"a"}, "", 0, "object undefined\n", ""},
    folders_case{"missing_environment_folder", {}, {}, "@/none", 2, "",
                 "^vorn: no extensions folder .*/none\n$"}),
    vorn_test::case_name());
// clang-format on

// ---- modules others could change ---------------------------------------------

// vorn run with the module folder `named` (relative to `dir`) that holds
// the probe x.so: it loads, when `err_pattern` is "", else it is refused,
// with that reason.
void expect_probe_loaded_or_refused(const temp_dir &dir, const std::string &named,
                                    const std::string &err_pattern) {
  run_result r = vorn_test::run_vorn(
      {"--extensions", dir.at(named), "-e", "print(typeof hostinfo)"});
  if (err_pattern.empty()) {
    runner_test::expect_run(r, 0, "object\n", "");
    return;
  }
  runner_test::expect_run(
      r, 2, "",
      runner_test::placed(
          "^vorn: @/" + named + "/x\\.so: refused: " + err_pattern + "\n$", dir));
}

// The probe as mods/x.so, or as a link mods/x.so to real/x.so; the modes are
// set whatever the umask.
struct trust_case {
  const char *name;
  bool link;
  mode_t file, mods, real;  // modes of the file, mods/ and real/
  bool foreign;             // the file belongs to nobody (the test runs as root)
  std::string err_pattern;  // "" when the module loads
};

class module_trust_test : public testing::TestWithParam<trust_case> {};

TEST_P(module_trust_test, loads_only_what_no_other_user_can_change) {
  const trust_case &c = GetParam();
  if (c.foreign && geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  temp_dir dir;
  std::string file = c.link ? "real/x.so" : "mods/x.so";
  dir.mkdir("mods");
  put(dir, {file, m::probe});
  if (c.link) fs::create_symlink(dir.at(file), dir.at("mods/x.so"));
  ASSERT_EQ(chmod(dir.at(file).c_str(), c.file), 0);
  ASSERT_EQ(chmod(dir.at("mods").c_str(), c.mods), 0);
  if (c.link) {
    ASSERT_EQ(chmod(dir.at("real").c_str(), c.real), 0);
  }
  if (c.foreign) {
    ASSERT_EQ(chown(dir.at(file).c_str(), 65534, 65534), 0);
  }
  expect_probe_loaded_or_refused(dir, "mods", c.err_pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, module_trust_test, testing::Values(
    trust_case{"own_file_in_own_folder", false, 0755, 0755, 0, false, ""},
    trust_case{"own_read_only_file", false, 0444, 0755, 0, false, ""},
    trust_case{"link_to_an_own_file", true, 0755, 0755, 0755, false, ""},
    trust_case{"file_writable_by_group", false, 0775, 0755, 0, false,
               "the file @/mods/x\\.so is writable by group or others"},
    trust_case{"file_writable_by_others", false, 0757, 0755, 0, false,
               "the file @/mods/x\\.so is writable by group or others"},
    trust_case{"folder_writable_by_group", false, 0755, 0775, 0, false,
               "its folder @/mods is writable by group or others"},
    // Others may add files to it, and the sticky bit leaves them that.
    trust_case{"folder_open_to_all_even_sticky", false, 0755, 01777, 0, false,
               "its folder @/mods is writable by group or others"},
    trust_case{"link_to_a_file_others_can_write", true, 0757, 0755, 0755, false,
               "the file @/real/x\\.so is writable by group or others"},
    trust_case{"link_into_a_folder_others_can_write", true, 0755, 0755, 0777, false,
               "the folder @/real is writable by group or others"},
    trust_case{"link_into_a_sticky_folder_open_to_all", true, 0755, 0755, 01777, false,
               "the folder of the file @/real is writable by group or others"},
    trust_case{"file_of_another_user", false, 0755, 0755, 0, true,
               "the file @/mods/x\\.so belongs to user 65534, not to you or root"}),
    vorn_test::case_name());
// clang-format on

// The folders above the module's on the way from the root: up/mods/x.so
// named as `named` (links made as `links` says), up of mode `up` and owned
// by nobody when `foreign`. Another user who can change a folder on the way
// could put a folder of their own in place of mods between the check and
// the load; a sticky folder lets no one replace what is the user's.
struct way_case {
  const char *name;
  mode_t up;
  bool foreign;
  const char *named;        // what --extensions names, relative to the test folder
  std::string err_pattern;  // "" when the module loads
};

class module_way_test : public testing::TestWithParam<way_case> {};

TEST_P(module_way_test, loads_only_through_folders_no_other_user_can_change) {
  const way_case &c = GetParam();
  if (c.foreign && geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  temp_dir dir;
  put(dir, {"up/mods/x.so", m::probe});
  fs::create_directory_symlink("up", dir.at("way"));
  fs::create_directory_symlink("./up/../up/mods", dir.at("far"));
  ASSERT_EQ(chmod(dir.at("up").c_str(), c.up), 0);
  if (c.foreign) {
    ASSERT_EQ(chown(dir.at("up").c_str(), 65534, 65534), 0);
  }
  expect_probe_loaded_or_refused(dir, c.named, c.err_pattern);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, module_way_test, testing::Values(
    way_case{"own_folders", 0755, false, "up/mods", ""},
    way_case{"sticky_folder_open_to_all", 01777, false, "up/mods", ""},
    way_case{"through_links", 0755, false, "way/mods", ""},
    way_case{"through_a_link_with_dots", 0755, false, "far", ""},
    way_case{"folder_open_to_all", 0777, false, "up/mods",
             "the folder @/up is writable by group or others"},
    way_case{"folder_writable_by_group", 0775, false, "way/mods",
             "the folder @/up is writable by group or others"},
    way_case{"folder_of_another_user", 0755, true, "far",
             "the folder @/up belongs to user 65534, not to you or root"}),
    vorn_test::case_name());
// clang-format on

// ---- the executable's folder unknown ---------------------------------------

// Runs `vorn ARGS` in `dir` with /proc hidden by an empty file system in a
// mount namespace of its own, so /proc/self/exe cannot be read. False when
// this machine lets the test make no such namespace, or the sanitizers'
// runtime, which needs /proc, would be in the run.
bool run_without_proc(const temp_dir &dir, const strings &args, run_result &r) {
  if (vorn_test::sanitized) {
    r.err = "the sanitizers need /proc";
    return false;
  }
  std::string command = "mount -t tmpfs none /proc && cd \"$0\" && exec \"$@\"";
  for (const char *flags : {"-m", "-rm"}) {
    strings full{flags, "/bin/sh", "-c", command, dir.path(), vorn_test::vorn_binary()};
    full.insert(full.end(), args.begin(), args.end());
    r = vorn_test::run("/usr/bin/unshare", full);
    if (!runner_test::matches(r.err, "^unshare: |^mount: |^sh: ")) return true;
  }
  return false;
}

TEST(unknown_executable, never_loads_modules_from_the_working_folder) {
  temp_dir dir;
  put(dir, {"extensions/x.so", m::probe});
  run_result r;
  if (!run_without_proc(dir, {"-e", "print(typeof hostinfo)"}, r))
    GTEST_SKIP() << "cannot run without /proc here: " << r.err;
  // The folder compiled in for the installed runner is used when it is
  // there; else the runner stops and says why.
  if (fs::is_directory(VORN_INSTALLED_EXTENSIONS)) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "undefined\n");
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(runner_test::matches(
        r.err,
        "^vorn: cannot tell where the extension modules are: /proc/self/exe: "
        "No such file or directory, and " VORN_INSTALLED_EXTENSIONS
        " is not a folder; name one with --extensions\n$"))
        << r.err;
  }
}

TEST(unknown_executable, named_folders_still_load) {
  temp_dir dir;
  put(dir, {"mods/x.so", m::probe});
  put(dir, {"extensions/zz.so", m::junk});
  run_result r;
  if (!run_without_proc(dir, {"--extensions", "mods", "-e", "print(typeof hostinfo)"}, r))
    GTEST_SKIP() << "cannot run without /proc here: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "object\n");
}

}  // namespace
