// SPDX-License-Identifier: MIT
// A walk stats an entry only when a script reads its date: once for the
// first read, never for a walk that reads names and types alone. strace
// counts the calls of the stat family that name an entry.
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folder_test.h"

namespace {

struct stat_case {
  const char *name;
  const char *body;  // run with f a Folder over stats/ (five entries)
  int stats;
};

class lazy_stat : public vorn_test::script_table<stat_case> {
 protected:
  void SetUp() override {
    for (const char *name : {"entry-1.txt", "entry-2.json", "entry-3", "entry-4.png"})
      file(std::string("stats/") + name);
    tmp.mkdir("stats/entry-5");
  }
};

TEST_P(lazy_stat, stats_only_the_dates_read) {
  const stat_case &c = GetParam();
  std::vector<std::string> trace;
  vorn_test::run_result r = folder_test::traced_walk(tmp, c.body, tmp.at("stats"), trace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");
  int stats = 0;
  for (const std::string &line : trace)
    stats += line.find("\"entry-") != std::string::npos;
  EXPECT_EQ(stats, c.stats);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(walks, lazy_stat, testing::Values(
    stat_case{"names_and_types_only",
       "each(function () { f.filename + f.filetype + f.extension + f.index + f.end; });", 0},
    stat_case{"a_filtered_walk_of_names",
       "f.typelist = ['TEXT', 'fold']; f.reset(); seen = 3; each(function () { f.filename; });", 0},
    stat_case{"every_date_read_twice",
       "each(function () { f.moddate; f.moddate; });", 5},
    stat_case{"every_other_date",
       "each(function () { if (seen % 2) f.moddate; });", 3},
    stat_case{"the_last_date_after_the_end",
       "each(function () {}); f.moddate; f.moddate;", 1},
    stat_case{"after_close",
       "f.next(); f.close(); f.moddate; seen = 5;", 1}),
    vorn_test::case_name());
// clang-format on

// A walk of names and types stats each link once (to tell a link to a
// folder, and one that leads nowhere, whose code is "" whatever its name)
// and nothing else; a count without a filter stats nothing.
TEST(link_stats, one_per_link_for_its_type_and_none_for_a_count) {
  vorn_test::temp_dir tmp;
  tmp.write("links/entry-file.txt");
  tmp.mkdir("links/entry-sub");
  for (const auto &[name, target] :
       {std::pair<const char *, const char *>{"entry-dangling.txt", "nowhere"},
        {"entry-to-sub.txt", "entry-sub"},
        {"entry-to-file.json", "entry-file.txt"}})
    ASSERT_EQ(symlink(target, tmp.at(std::string("links/") + name).c_str()), 0);
  std::vector<std::string> trace;
  vorn_test::run_result r = folder_test::traced_walk(tmp, R"(
    var types = {};
    each(function () { types[f.filename] = f.filetype; });
    print(JSON.stringify(types, Object.keys(types).sort()));
    new Folder(scriptArgs[0]).count;
  )",
                                                     tmp.at("links"), trace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"entry-dangling.txt\":\"\",\"entry-file.txt\":\"TEXT\","
            "\"entry-sub\":\"fold\",\"entry-to-file.json\":\"JSON\","
            "\"entry-to-sub.txt\":\"fold\"}\n5\n");
  std::multiset<std::string> stated;
  for (const std::string &line : trace) {
    size_t at = line.find("\"entry-");
    if (at != std::string::npos)
      stated.insert(line.substr(at + 1, line.find('"', at + 1) - at - 1));
  }
  EXPECT_EQ(stated, (std::multiset<std::string>{
                        "entry-dangling.txt", "entry-to-file.json", "entry-to-sub.txt"}));
}

}  // namespace
