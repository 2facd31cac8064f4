// SPDX-License-Identifier: MIT
// The module file and the class it installs: the properties record, the one
// exported entry, Folder in every global, and what scripts cannot change.
#include <iterator>
#include <string>

#include "folder_test.h"

namespace {

TEST(module_file, carries_the_properties_record_byte_for_byte) {
  vorn_test::temp_dir tmp;
  std::string dump = tmp.at("record");
  // objcopy writes over its input when no output is named; naming a copy in the temporary folder
  // keeps the built module as it is.
  vorn_test::run_result r =
      vorn_test::run(FOLDER_OBJCOPY, {"--dump-section", "K31OBJECTPROPERTIES=" + dump,
                                      FOLDER_MODULE, tmp.at("copy.so")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 38 bytes are 3 for the opening line, 32 for the row and 3 for the closing line, each CR
  // and LF counted, so a changed line ending fails.
  EXPECT_EQ(vorn_test::file_bytes(dump),
            std::string("{\r\n  \"k31factoryexternal\" : \"yes\"\r\n}\r\n", 38));
}

TEST(module_file, exports_ext_main_alone) {
  // With -D and --defined-only, nm lists the dynamic symbols the module defines and leaves out
  // those it imports, so another exported function would show as a second line.
  vorn_test::run_result r = vorn_test::run(
      FOLDER_NM, {"-D", "--defined-only", "--format=just-symbols", FOLDER_MODULE});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ext_main\n");
}

// One TEXT file makes the filter visible in the count: 1 with no typelist or with TEXT, 0 with
// JSON.
class registration : public vorn_test::script_test {
 protected:
  void SetUp() override {
    file("walk/a.txt");
    walk = tmp.at("walk");
  }
  std::string walk;
};

// Each global gets its own Folder; after the second global's "jsextension"
// objects of either, old and new, still read their properties.
TEST_F(registration, every_global_gets_a_working_folder) {
  // The order matters: `before` is made ahead of newGlobal() and read after it, so it shows that a
  // second global leaves older objects working.
  EXPECT_EQ(out(R"(
    var p = scriptArgs[0];
    var before = new Folder(p);
    var g = newGlobal();
    print(typeof g.Folder, g.Folder === Folder);
    var other = new g.Folder(p);
    other.next();
    print(other.count, other.index, other.end, other.pathname === p);
    print(g.eval("var f = new Folder(" + JSON.stringify(p) + "); f.next(); f.count + ' ' + f.index"));
    print(before.count, new Folder(p).count);
    before.typelist = ["TEXT"];
    print(before.typelist, before.count);
  )",
                {walk}),
            "function false\n"
            "1 1 false true\n"
            "1 1\n"
            "1 1\n"
            "TEXT 1\n");
}

TEST_F(registration, assignments_leave_read_only_properties_alone) {
  // Sloppy code drops a write to a property without a setter silently, so show() is compared
  // before and after. delete gives false because the property cannot be removed. In moddate the
  // month counts from 1, so the epoch reads 1970-1-1-0-0-0.
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    f.next();
    function show() {
      return [f.end, f.filename, f.filetype, f.extension, f.index, f.count,
              f.pathname === scriptArgs[0], f.moddate.join("-")].join(" ");
    }
    var was = show();
    f.end = true; f.filename = "x"; f.filetype = "JPEG"; f.extension = ".x";
    f.index = 99; f.count = 99; f.pathname = "/"; f.moddate = [];
    print(show() === was, was);
    print(delete Folder.prototype.count, f.count);
    // Strict code is told, as for any property without a setter.
    try { (function () { "use strict"; f.count = 1; })(); } catch (e) { print(e instanceof TypeError); }
  )",
                {walk}),
            "true false a.txt TEXT .txt 1 1 true 1970-1-1-0-0-0\n"
            "false 1\n"
            "true\n");
}

// A host that makes no helper: the module's own table tells the properties
// apart.
TEST_F(registration, properties_work_without_the_hosts_helper) {
  // run() is called directly because this case needs its own environment to preload the host's
  // replacement.
  vorn_test::run_result r =
      run(R"(
    var f = new Folder(scriptArgs[0]);
    f.next();
    print(f.end, f.filename, f.filetype, f.extension, f.index, f.count,
          f.pathname === scriptArgs[0], f.moddate.join());
    f.typelist = ["JSON"];
    print(f.typelist, f.count);
  )",
          {walk}, vorn_test::with_env(vorn_test::preloading(FOLDER_NO_HELPER)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The count falling from 1 to 0 shows that the typelist write reached the filter, as a.txt is
  // TEXT and not JSON.
  EXPECT_EQ(r.out, "false a.txt TEXT .txt 1 1 true 1970,1,1,0,0,0\nJSON 0\n");
}

}  // namespace
