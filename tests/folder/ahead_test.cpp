// A walk over a large folder whose dates are read gets them from stats the
// host makes ahead on worker threads: still one stat per entry whose date
// is read, each entry stat'ed once, and none for a walk of names. strace
// follows the workers too.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_test.h"
#include "vorn_test.h"

namespace {

struct ahead_case {
  const char *name;
  const char *body;  // run with f a Folder over the folder of `entries` files
  int least, most;   // stats of entries
};

constexpr int entries = 3000;

class ahead_stats : public testing::TestWithParam<ahead_case> {};

TEST_P(ahead_stats, one_per_entry_whose_date_is_read) {
  const ahead_case &c = GetParam();
  vorn_test::temp_dir tmp;
  for (int i = 0; i < entries; ++i) tmp.write("many/entry-" + std::to_string(i) + ".txt");
  std::vector<std::string> trace;
  vorn_test::run_result r = folder_test::traced_walk(tmp, c.body, tmp.at("many"), trace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(entries) + "\n");
  std::map<std::string, int> stats;
  for (const std::string &line : trace) {
    size_t at = line.find("\"entry-");
    if (at != std::string::npos)
      stats[line.substr(at + 1, line.find('"', at + 1) - at - 1)]++;
  }
  EXPECT_GE(int(stats.size()), c.least);
  EXPECT_LE(int(stats.size()), c.most);
  for (const auto &[name, n] : stats) EXPECT_EQ(n, 1) << name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, ahead_stats, testing::Values(
    ahead_case{"names_only", "each(function () { f.filename + f.filetype + f.islink; });", 0, 0},
    ahead_case{"every_date", "each(function () { f.moddate; f.modtime; f.filesize; });",
               entries, entries},
    // Past the first 1,100 dates only names: what the window read ahead
    // (1,024 entries) past the last one asked for, told in steps of 64, at
    // most.
    ahead_case{"dates_then_names", "each(function () { if (seen <= 1100) f.modtime; });",
               1100, 1100 + 64 + 1024}),
    vorn_test::case_name());
// clang-format on

}  // namespace
