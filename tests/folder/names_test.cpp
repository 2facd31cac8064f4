// SPDX-License-Identifier: MIT
// Names that are not UTF-8: bytes become the surrogates U+DC80..U+DCFF that
// stand for them on the way to scripts, and the same bytes on the way back,
// so every entry can be named again (the codec alone: text_test.cpp).
#include <string>

#include "folder_test.h"

namespace {

// pics/caf<E9>/pic.png: the byte 0xE9 alone is not UTF-8.
class odd_byte_folder : public vorn_test::script_test {
 protected:
  void SetUp() override {
    file("pics/caf\xe9/pic.png");
    file("pics/A/other.txt");
    pics = tmp.at("pics");
  }
  std::string pics;
};

// examples/find.js names each sub-folder by the filename it read, so it
// finds the picture only when that name opens the folder again.
TEST_F(odd_byte_folder, find_js_descends_into_it) {
  vorn_test::run_result r =
      vorn_test::run_vorn({FOLDER_EXAMPLES_DIR "/find.js", pics, "PNG"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, 6), "PNG   ") << r.out;
  EXPECT_NE(r.out.find("/pic.png\n"), std::string::npos) << r.out;
}

TEST_F(odd_byte_folder, its_filename_reopens_it_and_strange_surrogates_name_nothing) {
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]), odd;
    for (f.next(); !f.end; f.next()) if (f.filename !== "A") odd = f.filename;
    print(odd.length, odd.charCodeAt(3).toString(16));
    var g = new Folder(scriptArgs[0] + "/" + odd);
    g.next();
    print(g.count, g.filename, g.pathname === scriptArgs[0] + "/" + odd);
    // U+DC41 would be the byte "A", which is never escaped; U+00E9 is the
    // UTF-8 name caf\xc3\xa9, which is not there.
    for (var name of ["\udc41", "caf\ud800", "caf\u00e9"]) {
      var h = new Folder(scriptArgs[0] + "/" + name);
      print(h.count, h.end);
    }
  )",
                {pics}),
            "4 dce9\n"
            "1 pic.png true\n"
            "0 true\n0 true\n0 true\n");
}

// A name given on the command line is decoded the same way, so the folder
// it names opens.
TEST_F(odd_byte_folder, an_argument_naming_it_opens_it) {
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    f.next();
    print(scriptArgs[0].charCodeAt(scriptArgs[0].length - 1).toString(16), f.count,
          f.filename, f.pathname === scriptArgs[0]);
  )",
                {pics + "/caf\xe9"}),
            "dce9 1 pic.png true\n");
}

}  // namespace
