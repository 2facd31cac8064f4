// SPDX-License-Identifier: MIT
// File dates and stats by name, date conversion and memory copies.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "paths_test.h"
#include "vorn_run.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace fs = std::filesystem;
using vorn_test::temp_dir;

namespace {

// d/  old.txt  sub/  link -> old.txt  dangling -> missing
class dated_folder : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("d/old.txt");
    dir.mkdir("d/sub");
    fs::create_symlink("old.txt", dir.at("d/link"));
    fs::create_symlink("missing", dir.at("d/dangling"));
    vorn_test::set_mtime(dir.at("d/old.txt"), 1000000000);
    vorn_test::set_mtime(dir.at("d/sub"), 1234567890);
    vorn_test::set_mtime(dir.at("d/link"), 5);
    vorn_test::set_mtime(dir.at("d/dangling"), 1600000000);
    id = id_of(dir.at("d"));
  }
  temp_dir dir;
  short id = 0;
};

struct date_case {
  const char *name;
  const char *entry;
  bool found;
  int64_t date;
};

class mod_dates : public dated_folder, public testing::WithParamInterface<date_case> {};

// A link's date is its target's; a dangling link's its own. Asked with no
// walk open, and in a walk (as a script asks).
TEST_P(mod_dates, of_entries_links_and_dangling_links) {
  const date_case &c = GetParam();
  vorn_folder *open_walk = nullptr;
  for (int round = 0; round < 2; ++round) {
    int64_t date = -1;
    EXPECT_EQ(path_getfilemoddate(c.entry, id, &date) == 0, c.found) << round;
    EXPECT_EQ(date, c.date) << round;
    open_walk = path_openfolder(id);
  }
  path_closefolder(open_walk);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(dates, mod_dates, testing::Values(
    date_case{"file", "old.txt", true, 1000000000},
    date_case{"folder", "sub", true, 1234567890},
    date_case{"link", "link", true, 1000000000},
    date_case{"dangling_link", "dangling", true, 1600000000},
    date_case{"missing", "missing", false, 0},
    date_case{"empty_name", "", false, 0}),
    vorn_test::case_name());
// clang-format on

TEST_F(dated_folder, refused_without_a_name_an_id_a_result_or_the_folder) {
  int64_t date = -1;
  EXPECT_NE(path_getfilemoddate(nullptr, id, &date), 0);
  EXPECT_EQ(date, 0);
  EXPECT_NE(path_getfilemoddate("old.txt", PATH_NONE, &date), 0);
  EXPECT_NE(path_getfilemoddate("old.txt", id, nullptr), 0);
  fs::remove_all(dir.at("d"));
  date = -1;
  EXPECT_NE(path_getfilemoddate("old.txt", id, &date), 0);
  EXPECT_EQ(date, 0);
}

// The whole stat of a name (or, for "", of the folder itself), filled no
// further than the size the caller gives.
TEST_F(dated_folder, whole_stats_by_name_within_the_callers_size) {
  vorn_fileinfo info;
  auto fresh = [&info](uint32_t size) {
    std::memset(&info, 0x55, sizeof info);
    info.info_size = size;
  };
  struct stat old, folder;
  ASSERT_EQ(stat(dir.at("d/old.txt").c_str(), &old), 0);
  ASSERT_EQ(stat(dir.at("d").c_str(), &folder), 0);
  for (const char *via_link : {"old.txt", "link"}) {
    fresh(sizeof info);
    ASSERT_EQ(path_getfileinfo(via_link, id, &info), 0) << via_link;
    EXPECT_EQ(info.info_size, sizeof info);
    EXPECT_EQ(info.moddate, 1000000000);
    EXPECT_EQ(info.modtime_nsec, 0u);
    EXPECT_EQ(info.size, old.st_size);
    EXPECT_EQ(info.device, old.st_dev);
    EXPECT_EQ(info.inode, old.st_ino);
  }
  fresh(sizeof info);
  ASSERT_EQ(path_getfileinfo("", id, &info), 0);
  EXPECT_EQ(info.inode, folder.st_ino);
  EXPECT_EQ(info.moddate, folder.st_mtim.tv_sec);

  // A shorter structure: what it holds, and nothing past it.
  fresh(offsetof(vorn_fileinfo, size));
  ASSERT_EQ(path_getfileinfo("old.txt", id, &info), 0);
  EXPECT_EQ(info.moddate, 1000000000);
  EXPECT_EQ(info.size, 0x5555555555555555);
  EXPECT_EQ(info.inode, 0x5555555555555555u);

  // Refused: a size that cannot hold itself, and no structure at all.
  fresh(2);
  errno = 0;
  EXPECT_NE(path_getfileinfo("old.txt", id, &info), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(info.moddate, 0x5555555555555555);
  EXPECT_NE(path_getfileinfo("old.txt", id, nullptr), 0);

  // Nothing there: zeros, and errno says why.
  for (const std::pair<const char *, short> &gone :
       {std::pair<const char *, short>{"missing", id}, {"old.txt", PATH_NONE}}) {
    fresh(sizeof info);
    errno = 0;
    EXPECT_NE(path_getfileinfo(gone.first, gone.second, &info), 0) << gone.first;
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(info.info_size, sizeof info);
    EXPECT_EQ(info.moddate | info.size | info.modtime_nsec | info.inode, 0) << gone.first;
  }
}

static_assert(sizeof(vorn_date) == 32);

struct seconds_case {
  const char *name;
  int64_t secs;
  vorn_date d;
};

class known_seconds : public testing::TestWithParam<seconds_case> {};

TEST_P(known_seconds, give_the_date_in_utc) {
  const seconds_case &c = GetParam();
  vorn_date d;
  std::memset(&d, 0x7f, sizeof d);
  systime_secondstodate(c.secs, &d);
  EXPECT_EQ(std::memcmp(&d, &c.d, sizeof d), 0)
      << c.secs << ": " << d.year << "-" << d.month << "-" << d.day << " " << d.hour
      << ":" << d.minute << ":" << d.second << " wd " << d.weekday << " yd "
      << d.dayofyear;
  systime_secondstodate(c.secs, nullptr);  // no record: nothing written
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(dates, known_seconds, testing::Values(
    seconds_case{"epoch",               0,           {1970,  1,  1,  0,  0,  0, 4,   1}},
    seconds_case{"leap_day",            951782400,   {2000,  2, 29,  0,  0,  0, 2,  60}},
    seconds_case{"recent",              1700000000,  {2023, 11, 14, 22, 13, 20, 2, 318}},
    seconds_case{"before_the_epoch",    -1,          {1969, 12, 31, 23, 59, 59, 3, 365}},
    seconds_case{"end_of_a_leap_year",  1735689599,  {2024, 12, 31, 23, 59, 59, 2, 366}},
    seconds_case{"end_of_the_century",  4102444799,  {2099, 12, 31, 23, 59, 59, 4, 365}},
    seconds_case{"year_1900",           -2208988800, {1900,  1,  1,  0,  0,  0, 1,   1}},
    // the last year a field holds
    seconds_case{"last_year_that_fits", 67767976233532799, {2147483647, 12, 31, 23, 59, 59, 2, 365}},
    // A date whose year no field holds, or beyond what the calendar holds,
    // is zeros, not garbage.
    seconds_case{"first_year_too_far",  67767976233532800, {}},
    seconds_case{"far_beyond",          67768036191676799, {}},
    seconds_case{"largest",             INT64_MAX,         {}}),
    vorn_test::case_name());
// clang-format on

TEST(copy_ptr, overlapping_and_empty_copies) {
  char buf[] = "abcdefghij";
  sysmem_copyptr(buf, buf + 2, 5);
  EXPECT_STREQ(buf, "ababcdehij");
  sysmem_copyptr(buf + 2, buf, 5);
  EXPECT_STREQ(buf, "abcdedehij");
  sysmem_copyptr(buf, buf + 5, 0);
  sysmem_copyptr(buf, buf + 5, -3);
  EXPECT_STREQ(buf, "abcdedehij");
}

// Dates come from the folder the asking walk is over: with the folder
// replaced between two walks of its path, each walk's entries keep theirs.
TEST(walk_dates, from_the_folder_the_walk_is_over) {
  temp_dir dir;
  auto dated = [&](const std::string &rel, time_t secs) {
    vorn_test::set_mtime(dir.write(rel), secs);
  };
  dated("d/entry", 1000);
  short first = id_of(dir.at("d"));
  vorn_folder *a = path_openfolder(first);
  fs::rename(dir.at("d"), dir.at("d.old"));
  dated("d/entry", 2000);
  short second = id_of(dir.at("d"));
  vorn_folder *b = path_openfolder(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int64_t date = 0;
  EXPECT_EQ(path_getfilemoddate("entry", first, &date), 0);
  EXPECT_EQ(date, 1000);
  EXPECT_EQ(path_getfilemoddate("entry", second, &date), 0);
  EXPECT_EQ(date, 2000);
  path_closefolder(a);
  path_closefolder(b);
  // With no walk open the replaced folder's id has no dates at all.
  EXPECT_NE(path_getfilemoddate("entry", first, &date), 0);
  EXPECT_EQ(path_getfilemoddate("entry", second, &date), 0);
  EXPECT_EQ(date, 2000);
}

}  // namespace
