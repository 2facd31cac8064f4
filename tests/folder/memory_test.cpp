// SPDX-License-Identifier: MIT
// What a Folder keeps lives as long as the Folder: a script that names a new
// folder in every turn of a loop grows no more than one that names the same
// one each time.
#include <sys/resource.h>

#include <string>

#include "folder_test.h"

namespace {

// The largest resident size of any child this test has waited for, in KiB.
long children_peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

using memory = folder_test::walk_folder;

TEST_F(memory, distinct_names_are_given_back_with_their_folders) {
  const char *script = R"(
    var distinct = scriptArgs[1] === "distinct", made = 0;
    for (var i = 0; i < 400000; ++i) {
      var f = new Folder(scriptArgs[0] + "/no-such-folder-named-at-some-length-" + (distinct ? i : 0));
      made += f.end;
    }
    print(made);
  )";
  // The address sanitizer keeps what was freed aside a while (its
  // quarantine), and the peak would count it: none is kept in these runs.
  vorn_test::limits lim;
  lim.env = {vorn_test::asan_options_with("quarantine_size_mb=0")};
  EXPECT_EQ(out(script, {path, "same"}, lim), "400000\n");
  long same = children_peak_kib();
  EXPECT_EQ(out(script, {path, "distinct"}, lim), "400000\n");
  // The peak over both runs: it grows only when the second run's does.
  long both = children_peak_kib();
  EXPECT_LE(both - same, 20 * 1024) << "same names peaked at " << same << " KiB";
}

}  // namespace
