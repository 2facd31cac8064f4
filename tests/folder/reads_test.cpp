// A Folder counts its folder and then walks it; over a folder that has not
// changed for a second the host reads it once for both, however many reads
// that takes, up to a bound on what it holds. strace shows each read.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "folder_test.h"

namespace {

struct reads_case {
  const char *name;
  int entries;
  size_t name_length;  // of each entry's name, in bytes
  int ends;            // reads that found the folder's end: 1 when read once
};

class folder_reads : public vorn_test::script_table<reads_case> {};

TEST_P(folder_reads, count_and_walk_read_the_folder_once_within_the_bound) {
  const reads_case &c = GetParam();
  for (int i = 0; i < c.entries; ++i) {
    std::string id = std::to_string(i) + "-";
    tmp.write("big/" + id + std::string(c.name_length - id.size(), 'n'));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string script = tmp.write("walk.js", R"(
    var f = new Folder(scriptArgs[0]), n = 0;
    for (f.next(); !f.end; f.next()) if (f.filename.length) n++;
    print(f.count, n);
  )");
  std::vector<std::string> trace;
  vorn_test::run_result r =
      vorn_test::run_traced(tmp, "getdents64", {script, tmp.at("big")}, trace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(c.entries) + " " + std::to_string(c.entries) + "\n");
  int data = 0, ends = 0;
  for (const std::string &line : trace) {
    if (line.find("<" + tmp.at("big") + ">") == std::string::npos) continue;
    bool end = line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    (end ? ends : data)++;
  }
  EXPECT_EQ(ends, c.ends);
  EXPECT_GE(data, c.ends) << "a read with entries for each pass";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(sizes, folder_reads, testing::Values(
    reads_case{"one_read", 5, 10, 1},
    reads_case{"many_reads", 3000, 100, 1},
    // 32,000 entries of 272 bytes each is more than the 8 MB held.
    reads_case{"past_what_is_held", 32000, 250, 2}),
    vorn_test::case_name());
// clang-format on

}  // namespace
