// SPDX-License-Identifier: MIT
// Out of memory in the module's own work gives no folder or a null value,
// as any failure the engine reports does, and the script goes on; a name
// that could not be read for want of memory is said to be so. Large
// allocations fail here (a preloaded malloc refuses 64 MiB and up), so a
// script meets the failure at a size it picks.
#include <cerrno>
#include <string>

#include "folder_test.h"

namespace {

using out_of_memory = folder_test::walk_folder;

TEST_F(out_of_memory, gives_no_folder_or_null_and_the_script_goes_on) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own malloc would free what the preloaded one gave";
#endif
  vorn_test::run_result r =
      run(R"(
    // 24 Mi characters above U+07FF, which the engine holds in 48 MiB:
    // room for their bytes (up to three each) takes 72 MiB.
    var f = new Folder("\u20ac".repeat(3 * 2 ** 23));
    print(f.count, f.end, f.pathname);
    // 16 Mi characters of two UTF-8 bytes each fit on the way in, but the
    // name read back as UTF-16 takes 64 MiB again.
    var g = new Folder("\xe9".repeat(2 ** 24));
    print(g.count, g.end, g.pathname);
    var h = new Folder(scriptArgs[0]);
    h.next();
    print(h.count, h.end, h.index);
  )",
          {path},
          vorn_test::with_env(vorn_test::preloading(FOLDER_BIG_ALLOC_FAULTS,
                                                    {"FOLDER_ALLOC_LIMIT=67108864"})));
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  // Said, not silent: the name that could not be read, and the one no file
  // system takes.
  std::string long_name;
  for (int i = 0; i < (1 << 24); ++i) long_name += "\xc3\xa9";
  EXPECT_TRUE(r.err == vorn_test::open_error("<unreadable name>", ENOMEM) +
                           vorn_test::open_error(long_name, ENAMETOOLONG))
      << r.err.substr(0, 300);
  EXPECT_EQ(r.out, "0 true null\n0 true null\n4 false 1\n");
}

}  // namespace
