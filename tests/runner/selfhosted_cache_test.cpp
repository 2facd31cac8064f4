// SPDX-License-Identifier: MIT
// The cache of the engine's self-hosted code: a good one is used and any
// other ignored and written anew; only a file the effective user wrote, in
// a folder no one else can change, is read; what is done to the file while
// vorn runs cannot reach the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "runner_test.h"
#include "script_test.h"
#include "vorn_run.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

// Array.prototype.map is written in JavaScript inside the engine: it runs
// only when the self-hosted code came through whole.
const char *const uses_self_hosted = "print([1, 2, 3].map(x => x * 2).join())";

void put_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void flip_byte(const std::string &path, size_t at) {
  std::string bytes = vorn_test::file_bytes(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  put_bytes(path, bytes);
}

// The length of a cache file's header: "vorn-shc", the build id's length
// and the build id, the content's length and hash.
size_t header_size(const std::string &bytes) {
  uint32_t id_length = 0;
  std::memcpy(&id_length, bytes.data() + 8, sizeof id_length);
  return 8 + 4 + id_length + 16;
}

// A header and hash as they should be, over content the engine refuses: the
// engine's build id inside the content, changed.
void make_refused(const std::string &file) {
  std::string bytes = vorn_test::file_bytes(file);
  size_t header = header_size(bytes);
  size_t at = bytes.find(bytes.substr(12, header - 28), header);
  ASSERT_NE(at, std::string::npos) << "no build id in the content";
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  uint64_t hash = XXH3_64bits(bytes.data() + header, bytes.size() - header);
  std::memcpy(bytes.data() + header - 8, &hash, sizeof hash);
  put_bytes(file, bytes);
}

// A good header saying the content is as long as a 2 GB file holds, the
// file that long (sparse).
void make_too_long(const std::string &file) {
  const uint64_t size = 2ull << 30;
  std::string bytes = vorn_test::file_bytes(file);
  size_t header = header_size(bytes);
  uint64_t length = size - header;
  std::memcpy(bytes.data() + header - 16, &length, sizeof length);
  put_bytes(file, bytes.substr(0, header));
  fs::resize_file(file, size);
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
  const std::string good = vorn_test::file_bytes(file);
  ASSERT_EQ(good.compare(0, 8, "vorn-shc"), 0);
  ASSERT_GT(good.size(), 10000u);
  c.spoil(file);
  if (HasFatalFailure() || IsSkipped()) return;
  // What is kept is compared after; a file to be written anew may be a
  // sparse 2 GB one, never read whole.
  const std::string spoiled = c.rewritten ? "" : vorn_test::file_bytes(file);
  struct stat before {};
  lstat(file.c_str(), &before);

  run_with_cache(home);
  struct stat after {};
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  if (c.rewritten) {
    EXPECT_EQ(vorn_test::file_bytes(file),
              good);  // the engine writes the same for the same code
    EXPECT_EQ(after.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(vorn_test::file_bytes(file), spoiled);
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
    cache_case{"refused_by_the_engine", make_refused, true},
    cache_case{"too_long_to_be_one", make_too_long, true},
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
  EXPECT_EQ(vorn_test::file_bytes(dir.at(".cache/vorn/selfhosted.bin"))
                .compare(0, 8, "vorn-shc"),
            0);
}

TEST(self_hosted_cache, too_long_a_file_is_not_read) {
  temp_dir dir;
  const std::string home = dir.at("cache"), file = home + "/vorn/selfhosted.bin";
  run_with_cache(home);
  make_too_long(file);
  std::vector<std::string> trace;
  vorn_test::run_result r =
      vorn_test::run_traced(dir, "read,pread64,mmap", {"-e", uses_self_hosted}, trace,
                            {"XDG_CACHE_HOME=" + home});
  runner_test::expect_run(r, 0, "2,4,6\n", "");
  for (const std::string &line : trace)
    EXPECT_EQ(line.find("/selfhosted.bin>"), std::string::npos) << line;
}

TEST(self_hosted_cache, cut_short_while_vorn_runs_the_run_goes_on) {
  temp_dir dir;
  const std::string home = dir.at("cache"), file = home + "/vorn/selfhosted.bin";
  run_with_cache(home);
  // Self-hosted functions the run has not used before the file goes.
  vorn_test::paced_run run(
      dir,
      "step(1);\n"
      "print([3, 1, 2].sort((a, b) => a - b), Array.from('ab'), Object.entries({a: 1}),\n"
      "      [1, [2, [3]]].flat(2), 'x'.padEnd(3, '.'), [1, 2, 3].reduce((a, b) => a + "
      "b),\n"
      "      [5, 6].find(x => x > 5), new Map([[1, 2]]).size, "
      "'a-b'.split('-').join('+'));\n",
      {}, vorn_test::with_env({"XDG_CACHE_HOME=" + home}));
  ASSERT_TRUE(run.reached(1));
  fs::resize_file(file, 0);
  run.go(1);
  runner_test::expect_run(run.finish(), 0, "1,2,3 a,b a,1 1,2,3 x.. 6 6 1 a+b\n", "");
}

// ---- whose the cache is ----------------------------------------------------------

const uid_t nobody = 65534;

bool as_root() { return geteuid() == 0; }

// Every file and folder below `dir`: its owner, mode, inode and size.
std::map<std::string, std::string> tree_of(const std::string &dir) {
  std::map<std::string, std::string> tree;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    tree[entry.path()] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) +
                         " " + std::to_string(st.st_ino) + " " +
                         std::to_string(st.st_size);
  }
  return tree;
}

bool has_cache_file(const std::string &dir) {
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename() == "selfhosted.bin") return true;
  return false;
}

void chown_all(const std::string &path, uid_t owner) {
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto &entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

// Runs as root where another user's folders are (made by `plant` in the
// test's folder, given the folder; it gives the environment): the script
// runs, nothing below the folder changes and no cache file is opened.
struct foreign_case {
  const char *name;
  strings (*plant)(const temp_dir &dir);
};

class foreign_cache_test : public testing::TestWithParam<foreign_case> {};

TEST_P(foreign_cache_test, root_makes_changes_and_reads_nothing_there) {
  if (!as_root()) GTEST_SKIP() << "needs root to own folders as another user";
  temp_dir dir;
  strings env = GetParam().plant(dir);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> before = tree_of(dir.path());
  std::vector<std::string> trace;
  vorn_test::run_result r = vorn_test::run_traced(
      dir, "openat,mkdir,mkdirat,rename,renameat2", {"-e", uses_self_hosted}, trace, env);
  runner_test::expect_run(r, 0, "2,4,6\n", "");
  for (const std::string &line : trace)
    EXPECT_EQ(line.find("selfhosted.bin"), std::string::npos) << line;
  std::map<std::string, std::string> after = tree_of(dir.path());
  for (auto &[path, what] : after) {
    if (path.find("strace-") == std::string::npos) {
      EXPECT_EQ(what, before[path]) << path;
    }
  }
}

// A good cache below `home`/.cache/vorn, all of it nobody's, as nobody's
// own runs leave it.
void nobodys_cache(const std::string &home) {
  run_with_cache(home + "/.cache");
  chown_all(home, nobody);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, foreign_cache_test, testing::Values(
    foreign_case{"cache_home_of_another_user", [](const temp_dir &dir) {
                   nobodys_cache(dir.mkdir("other"));
                   return strings{"XDG_CACHE_HOME=" + dir.at("other/.cache")};
                 }},
    foreign_case{"home_of_another_user", [](const temp_dir &dir) {
                   nobodys_cache(dir.mkdir("other"));
                   return strings{"XDG_CACHE_HOME=", "HOME=" + dir.at("other")};
                 }},
    foreign_case{"home_of_another_user_without_a_cache", [](const temp_dir &dir) {
                   chown_all(dir.mkdir("other"), nobody);
                   return strings{"XDG_CACHE_HOME=", "HOME=" + dir.at("other")};
                 }},
    foreign_case{"link_in_another_users_home_to_roots_folder", [](const temp_dir &dir) {
                   dir.mkdir("roots");
                   fs::create_symlink(dir.at("roots"), dir.mkdir("other") + "/.cache");
                   chown_all(dir.at("other"), nobody);
                   return strings{"XDG_CACHE_HOME=", "HOME=" + dir.at("other")};
                 }}),
    vorn_test::case_name());
// clang-format on

// Runs `vorn -e uses_self_hosted` as nobody with `env`.
vorn_test::run_result run_as_nobody(const strings &env) {
  return vorn_test::run("/bin/sh",
                        {"-c",
                         "exec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                         "\"$0\" -e \"$1\"",
                         vorn_test::vorn_binary(), uses_self_hosted},
                        env);
}

// Runs as root and as nobody, in a folder nobody may pass through.
class self_hosted_cache_users : public testing::Test {
 protected:
  void SetUp() override {
    if (!as_root()) GTEST_SKIP() << "needs root to run as nobody and own files as root";
    if (vorn_test::run("/bin/sh", {"-c", "command -v setpriv"}).status != 0)
      GTEST_SKIP() << "setpriv (util-linux) is missing";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  }
  temp_dir dir;
};

TEST_F(self_hosted_cache_users,
       a_file_another_user_planted_in_the_users_folder_is_written_anew) {
  const std::string home = dir.mkdir("cache"), file = home + "/vorn/selfhosted.bin";
  chown_all(home, nobody);
  const strings env{"XDG_CACHE_HOME=" + home};
  runner_test::expect_run(run_as_nobody(env), 0, "2,4,6\n", "");
  const std::string good = vorn_test::file_bytes(file);
  ASSERT_GT(good.size(), 10000u);
  // Root's copy, readable by all: the same bytes, not the user's own.
  fs::remove(file);
  put_bytes(file, good);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);

  runner_test::expect_run(run_as_nobody(env), 0, "2,4,6\n", "");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(vorn_test::file_bytes(file), good);
}

TEST_F(self_hosted_cache_users, a_folder_of_roots_is_used_by_no_one_else) {
  const std::string home = dir.mkdir("cache");
  run_with_cache(home);
  chmod(home.c_str(), 0755);
  chmod((home + "/vorn").c_str(), 0755);
  chmod((home + "/vorn/selfhosted.bin").c_str(), 0644);
  std::map<std::string, std::string> before = tree_of(dir.path());
  runner_test::expect_run(run_as_nobody({"XDG_CACHE_HOME=" + home}), 0, "2,4,6\n", "");
  EXPECT_EQ(tree_of(dir.path()), before);
}

// The way to the cache folder `cache`/vorn, as `arrange` leaves it (given
// the test's folder); whether root's run writes the cache where the way
// leads (the folder `used_at`), or nowhere.
struct way_case {
  const char *name;
  void (*arrange)(const temp_dir &dir);
  const char *cache;    // the cache home, below the test's folder
  const char *used_at;  // where the cache file is written; nullptr for nowhere
};

class cache_way_test : public testing::TestWithParam<way_case> {};

TEST_P(cache_way_test, leads_to_the_cache_only_through_trusted_folders_and_links) {
  const way_case &c = GetParam();
  if (!as_root()) GTEST_SKIP() << "needs root to own folders and links as another user";
  temp_dir dir;
  c.arrange(dir);
  if (HasFatalFailure()) return;
  run_with_cache(dir.at(c.cache));
  if (c.used_at)
    EXPECT_EQ(vorn_test::file_bytes(dir.at(c.used_at) + "/selfhosted.bin")
                  .compare(0, 8, "vorn-shc"),
              0);
  else
    EXPECT_FALSE(has_cache_file(dir.path()));
}

void make_folder(const temp_dir &dir, const char *rel, mode_t mode, uid_t owner = 0) {
  std::string path = dir.mkdir(rel);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

void make_link(const temp_dir &dir, const char *rel, const char *target, uid_t owner) {
  fs::create_directories(fs::path(dir.at(rel)).parent_path());
  fs::create_symlink(dir.at(target), dir.at(rel));
  ASSERT_EQ(lchown(dir.at(rel).c_str(), owner, owner), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, cache_way_test, testing::Values(
    way_case{"made_where_missing", [](const temp_dir &) {}, "a/b/cache", "a/b/cache/vorn"},
    way_case{"through_a_sticky_folder_open_to_all",
             [](const temp_dir &d) { make_folder(d, "tmp", 01777); }, "tmp/cache", "tmp/cache/vorn"},
    way_case{"not_through_a_folder_open_to_all",
             [](const temp_dir &d) { make_folder(d, "open", 0777); }, "open/cache", nullptr},
    way_case{"not_through_another_users_folder",
             [](const temp_dir &d) { make_folder(d, "theirs", 0755, nobody); }, "theirs/cache",
             nullptr},
    way_case{"not_into_a_cache_folder_others_may_write",
             [](const temp_dir &d) { make_folder(d, "cache/vorn", 0770); }, "cache", nullptr},
    way_case{"not_into_another_users_cache_folder",
             [](const temp_dir &d) { make_folder(d, "cache/vorn", 0700, nobody); }, "cache",
             nullptr},
    way_case{"through_a_link_of_roots", [](const temp_dir &d) {
               make_folder(d, "real", 0700);
               make_link(d, "cache/vorn", "real", 0);
             }, "cache", "real"},
    way_case{"not_through_a_link_another_user_made", [](const temp_dir &d) {
               make_folder(d, "tmp", 01777);
               make_folder(d, "real", 0700);
               make_link(d, "tmp/cache", "real", nobody);
             }, "tmp/cache", nullptr}),
    vorn_test::case_name());
// clang-format on

}  // namespace
