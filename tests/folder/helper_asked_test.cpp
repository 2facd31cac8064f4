// Every property read and write asks the host's current helper for the
// small id: under a host whose helper answers other ids the module reads
// and writes what those ids name.
#include <sys/stat.h>

#include <string>

#include "folder_test.h"

namespace {

using helper = vorn_test::script_test;

const char *const every_property = R"(
  var f = new Folder(scriptArgs[0]);
  f.next();
  var names = ["end", "filename", "filetype", "extension", "typelist", "index",
               "count", "pathname", "moddate", "islink", "filesize", "modtime", "error",
               "folderid"];
  var read = function () { return JSON.stringify(names.map(function (n) { return f[n]; })); };
  print(read());
  f.typelist = ["JSON"];
  print(read());
)";

TEST_F(helper, every_access_asks_the_current_one) {
  file("one/a.txt", 86400);
  std::string dir = tmp.at("one");
  vorn_test::run_result plain = run(every_property, {dir});
  vorn_test::run_result permuted =
      run(every_property, {dir},
          vorn_test::with_env({"LD_PRELOAD=" FOLDER_PERMUTED_HELPER,
                               "ASAN_OPTIONS=verify_asan_link_order=0"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(permuted.status, 0) << permuted.err;
  EXPECT_EQ(permuted.err, "");
  const std::string pathname = "\"" + dir + "\"";
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  const std::string dated = ",[1970,1,2,0,0,0],false,1,86400000,null,\"" +
                            std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                            "\"";
  EXPECT_EQ(plain.out, "[false,\"a.txt\",\"TEXT\",\".txt\",[],1,1," + pathname + dated +
                           "]\n"
                           "[false,\"a.txt\",\"TEXT\",\".txt\",[\"JSON\"],1,0," +
                           pathname + dated + "]\n");
  // Each name reads the next row's value; "typelist" is told it names
  // "index", so the assignment changes nothing.
  const std::string rotated =
      "[\"a.txt\",\"TEXT\",\".txt\",[],1,1," + pathname + dated + ",false]\n";
  EXPECT_EQ(permuted.out, rotated + rotated);
}

}  // namespace
