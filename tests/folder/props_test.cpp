// SPDX-License-Identifier: MIT
// The properties: extension and filetype of real entries, the typelist
// filter as written and read back, and the texts between file system bytes
// and script strings.
#include <string>

#include "folder_test.h"

namespace {

using properties = vorn_test::script_test;

// Prints "name|extension|filetype" of every entry of scriptArgs[0], sorted.
const char *list_entries = R"(
  var f = new Folder(scriptArgs[0]), lines = [];
  for (f.next(); !f.end; f.next())
    lines.push([f.filename, f.extension, JSON.stringify(f.filetype)].join("|"));
  print(lines.sort().join("\n"));
)";

TEST_F(properties, extension_runs_from_the_last_dot_and_filetype_0_reads_empty) {
  for (const char *name : {"a.b.txt", "noext", ".hidden", "trail.", "UP.TXT", "x.json"})
    file(std::string("names/") + name);
  tmp.mkdir("names/dir.d");
  EXPECT_EQ(out(list_entries, {tmp.at("names")}),
            ".hidden|.hidden|\"\"\n"
            "UP.TXT|.TXT|\"TEXT\"\n"
            "a.b.txt|.txt|\"TEXT\"\n"
            "dir.d|.d|\"fold\"\n"
            "noext||\"\"\n"
            "trail.|.|\"\"\n"
            "x.json|.json|\"JSON\"\n");
}

// Names are bytes: valid UTF-8 reads as its characters, each other byte as
// the lone surrogate U+DC00 + byte (seen here code unit by code unit; print
// writes such a surrogate back as its byte); a non-ASCII folder name opens
// the folder it names.
TEST_F(properties, names_are_utf8_with_each_bad_byte_a_surrogate) {
  file("dossier-\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt");
  file("dossier-\xC3\xA9t\xC3\xA9/bad\xFF\xC3.txt");
  file("dossier-\xC3\xA9t\xC3\xA9/odd.\xE9");
  EXPECT_EQ(out(R"(
    function units(s) {
      return s.replace(/[^ -~]/g, function (c) { return "\\u" + c.charCodeAt(0).toString(16); });
    }
    var f = new Folder(scriptArgs[0]), lines = [];
    for (f.next(); !f.end; f.next()) lines.push(units(f.filename) + "|" + units(f.extension));
    print(lines.sort().join("\n"));
    print(f.pathname === scriptArgs[0], units(f.pathname.split("/").pop()), f.count,
          new Folder("dossier-\u00e9t\u00e9").count);
  )",
                {tmp.at("dossier-\xC3\xA9t\xC3\xA9")}),
            "bad\\udcff\\udcc3.txt|.txt\n"
            "caf\\ue9.txt|.txt\n"
            "odd.\\udce9|.\\udce9\n"
            "true dossier-\\ue9t\\ue9 3 3\n");
}

// walk/  a.txt  b.json  c.png  d (no type)  sub/
template <typename base> class typelist_over : public base {
 protected:
  void SetUp() override {
    this->file("walk/a.txt");
    this->file("walk/b.json");
    this->file("walk/c.png");
    this->file("walk/d");
    this->tmp.mkdir("walk/sub");
    path = this->tmp.at("walk");
  }
  std::string path;
};

using typelist = typelist_over<vorn_test::script_test>;

// Each assignment stores the strings' codes (four bytes, blanks for what a
// shorter text lacks), skips everything else, keeps the first 64 elements
// and recounts; reading gives the codes back.
struct assignment {
  const char *name;
  const char *value;  // script text
  std::string read;   // JSON of typelist read back
  int count;
};

class assignments : public typelist_over<vorn_test::script_table<assignment>> {};

TEST_P(assignments, store_codes_and_recount) {
  const assignment &c = GetParam();
  EXPECT_EQ(
      out("var f = new Folder(scriptArgs[0]);\n"
          "f.typelist = [\"none\"];\n"
          "f.typelist = " +
              std::string(c.value) + ";\n" + R"(
    var walked = 0;
    for (f.next(); !f.end; f.next()) ++walked;
    print(JSON.stringify(f.typelist), f.count, walked);
  )",
          {path}),
      c.read + " " + std::to_string(c.count) + " " + std::to_string(c.count) + "\n");
}

// Q100 to Q163 in JSON: the first 64 of the 70 elements.
std::string first_64() {
  std::string read = "[";
  for (int i = 0; i < 64; ++i)
    read += (i ? ",\"Q" : "\"Q") + std::to_string(100 + i) + "\"";
  return read + "]";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(typelist, assignments, testing::Values(
    assignment{"texts_padded_and_cut", "[\"TEXT\", \"PNG\", \"JSONX\", \"\"]",
               "[\"TEXT\",\"PNG \",\"JSON\",\"    \"]", 3},
    assignment{"folders", "[\"fold\"]", "[\"fold\"]", 1},
    assignment{"case_counts", "[\"text\"]", "[\"text\"]", 0},
    assignment{"a_string", "\"TEXT\"", "[]", 5},
    assignment{"null", "null", "[]", 5},
    assignment{"undefined", "undefined", "[]", 5},
    assignment{"empty", "[]", "[]", 5},
    assignment{"array_like", "{ length: 1, 0: \"TEXT\" }", "[]", 5},
    assignment{"null_and_undefined_elements", "[\"TEXT\", null, undefined, \"JSON\"]",
               "[\"TEXT\",\"JSON\"]", 2},
    assignment{"holes", "[\"TEXT\", , , \"JSON\"]", "[\"TEXT\",\"JSON\"]", 2},
    assignment{"elements_of_other_kinds", "[0, false, 42, true, {}, [\"TEXT\"], \"fold\"]",
               "[\"fold\"]", 1},
    assignment{"zero_inside", "[\"JS\\0N\"]", "[\"JS  \"]", 0},
    // Each character gives its low byte, as an encoding to bytes does.
    assignment{"non_ascii", "[\"\\u00e9t\\u00e9\", \"A\\u20acB\", \"\\u0141ABC\"]",
               "[\"\u00e9t\u00e9 \",\"A\u00acB \",\"AABC\"]", 0},
    assignment{"a_zero_low_byte", "[\"J\\u0100SON\"]", "[\"J   \"]", 0},
    assignment{"seventy_elements",
               "Array.from({ length: 70 }, (_, i) => i < 64 ? \"Q\" + (100 + i) : \"TEXT\")",
               first_64(), 0},
    // Elements and lengths that throw are skipped: the module raises nothing.
    assignment{"element_that_throws",
               "Object.defineProperty([\"TEXT\", \"JSON\"], 0, { get() { throw 1; } })",
               "[\"JSON\"]", 1},
    assignment{"array_whose_traps_throw", "new Proxy([\"TEXT\"], { get() { throw 1; } })", "[]",
               5}),
    vorn_test::case_name());
// clang-format on

TEST_F(typelist, each_read_is_a_new_array) {
  EXPECT_EQ(out(R"(
    var f = new Folder(scriptArgs[0]);
    f.typelist = ["TEXT", "JSON"];
    var a = f.typelist, b = f.typelist;
    a.push("PNG ");
    b[0] = "fold";
    print(a !== b, JSON.stringify(f.typelist), f.count);
  )",
                {path}),
            "true [\"TEXT\",\"JSON\"] 2\n");
}

}  // namespace
