// SPDX-License-Identifier: MIT
// Every property read and write asks the host's current helper for the
// small id: under a host whose helper answers other ids the module reads
// and writes what those ids name.
#include <sstream>
#include <string>
#include <vector>

#include "folder_properties.h"
#include "folder_test.h"

namespace {

using helper = vorn_test::script_test;

// What the script below printed of a run that ended well: each property's
// value as JSON, in the order of the rows, before and after typelist is
// assigned.
std::vector<std::string> every_property(const vorn_test::run_result &r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(helper, every_access_asks_the_current_one) {
  file("two/a.txt", 86400);
  file("two/b.json", 86400);
  const std::string script =
      "var names = [" + vorn_test::folder_property_list(true) + R"(];
    var f = new Folder(scriptArgs[0]);
    f.next();
    var read = function () { names.forEach(function (n) { print(JSON.stringify(f[n])); }); };
    read();
    f.typelist = ["JSON"];
    read();
  )";
  const std::vector<std::string> plain = every_property(run(script, {tmp.at("two")}));
  const std::vector<std::string> permuted = every_property(
      run(script, {tmp.at("two")},
          vorn_test::with_env(vorn_test::preloading(FOLDER_PERMUTED_HELPER))));
  const std::vector<std::string> &names = vorn_test::folder_properties();
  const size_t n = names.size();
  ASSERT_EQ(plain.size(), 2 * n);
  ASSERT_EQ(permuted.size(), 2 * n);
  for (size_t i = 0; i < n; ++i) {
    const size_t next = (i + 1) % n;
    // Neighbours that read alike would hide a read that asked no helper.
    EXPECT_NE(plain[i], plain[next]) << names[i] << " and " << names[next];
    // Each name reads the next row's value; "typelist" is told it names the
    // row after it, which takes no value, so the assignment changes nothing.
    EXPECT_EQ(permuted[i], plain[next]) << names[i];
    EXPECT_EQ(permuted[n + i], permuted[i]) << names[i];
  }
  // Without the helper's turn the assignment filters the walk.
  EXPECT_EQ(plain[n + FOLDER_TYPELIST - 1], "[\"JSON\"]");
  EXPECT_EQ(plain[n + FOLDER_COUNT - 1], "1");
}

}  // namespace
