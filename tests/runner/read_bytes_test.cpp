// SPDX-License-Identifier: MIT
// readFile as bytes and in parts: readFile(path, "binary") gives a
// Uint8Array, an offset and a length choose a part of a file (or of a
// pipe), and a file too big for what it is read into fails before it is
// read, with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner_test.h"
#include "vorn_run.h"
#include "vorn_text.h"

namespace {

using vorn_test::run_result;
using vorn_test::temp_dir;
using strings = std::vector<std::string>;

using runner_test::placed;

struct bytes_case {
  const char *name;
  std::string
      code;  // run with -e; "@" is the test folder, whose file b holds "a\xff\0zé"
  int status;
  std::string out;
  std::string err_pattern;
};

class bytes_test : public testing::TestWithParam<bytes_case> {};

TEST_P(bytes_test, reads_what_was_asked) {
  const bytes_case &c = GetParam();
  temp_dir dir;
  dir.write("b", std::string("a\xff\0z\xc3\xa9", 6));
  dir.write("empty", "");
  runner_test::expect_run(vorn_test::run_vorn({"-e", placed(c.code, dir)}), c.status,
                          c.out, placed(c.err_pattern, dir));
}

const std::string show =
    "const show = a => print(a instanceof Uint8Array, a.length, a.join(','));\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(cases, bytes_test, testing::Values(
    bytes_case{"whole_file", show + "show(readFile('@/b', 'binary'))", 0,
               "true 6 97,255,0,122,195,169\n", ""},
    bytes_case{"a_part", show + "show(readFile('@/b', 'binary', 1, 2))", 0, "true 2 255,0\n", ""},
    bytes_case{"from_an_offset_to_the_end", show + "show(readFile('@/b', 'binary', 4))", 0,
               "true 2 195,169\n", ""},
    bytes_case{"a_length_past_the_end", show + "show(readFile('@/b', 'binary', 3, 1e9))", 0,
               "true 3 122,195,169\n", ""},
    bytes_case{"a_length_of_any_size",
               show + "show(readFile('@/b', 'binary', 4, 2 ** 70)); show(readFile('@/b', 'binary', 5, Infinity))",
               0, "true 2 195,169\ntrue 1 169\n", ""},
    bytes_case{"an_offset_past_the_end", show + "show(readFile('@/b', 'binary', 100, 2))", 0,
               "true 0 \n", ""},
    bytes_case{"no_bytes", show + "show(readFile('@/b', 'binary', 0, 0)); show(readFile('@/empty', 'binary'))",
               0, "true 0 \ntrue 0 \n", ""},
    bytes_case{"each_read_its_own_array",
               "const a = readFile('@/b', 'binary'), b = readFile('@/b', 'binary'); a[0] = 1; print(b[0])",
               0, "97\n", ""},
    bytes_case{"text_of_a_part", "print(readFile('@/b', 'utf-8', 4), readFile('@/b', 'utf8', 3, 2).length)",
               0, "é 2\n", ""},
    bytes_case{"text_cut_inside_a_character",
               "const t = readFile('@/b', undefined, 5); print(t.length, t.charCodeAt(0).toString(16))",
               0, "1 dca9\n", ""},
    bytes_case{"a_file_of_the_kernel_that_says_it_is_empty",
               "print(readFile('/proc/self/status').startsWith('Name:'), "
               "readFile('/proc/self/status', 'binary', 0, 5).length)", 0, "true 5\n", ""},
    bytes_case{"a_mode_it_does_not_know", "readFile('@/b', 'hex')", 1, "",
               "TypeError: readFile: the mode must be \"binary\", \"utf-8\" or left out\n"},
    bytes_case{"a_negative_offset", "readFile('@/b', 'binary', -1)", 1, "",
               "TypeError: readFile: the offset must be a whole number from 0 to Number.MAX_SAFE_INTEGER\n"},
    bytes_case{"an_offset_past_the_safe_integers", "readFile('@/b', 'binary', 2 ** 53)", 1, "",
               "TypeError: readFile: the offset must be a whole number from 0 to Number.MAX_SAFE_INTEGER\n"},
    bytes_case{"a_fraction", "readFile('@/b', 'binary', 1.5)", 1, "", "TypeError: readFile: the offset "},
    bytes_case{"an_offset_as_text", "readFile('@/b', 'binary', '1')", 1, "", "TypeError: readFile: the offset "},
    bytes_case{"a_length_not_a_number", "readFile('@/b', 'binary', 0, NaN)", 1, "",
               "TypeError: readFile: the length must be a whole number, 0 or more, or Infinity\n"},
    bytes_case{"a_missing_file", "readFile('@/none', 'binary')", 1, "",
               "Error: readFile: cannot read @/none: No such file or directory\n"}),
    vorn_test::case_name());
// clang-format on

// A pipe read in parts: what comes before the offset is dropped, and more
// than one buffer's worth arrives whole.
TEST(read_bytes, from_a_pipe) {
  run_result r = vorn_test::run(
      "/bin/sh", {"-c",
                  "printf abcdef | \"$0\" -e \"print(readFile('/dev/stdin', 'binary', 2, "
                  "3).join(','))\"",
                  vorn_test::vorn_binary()});
  runner_test::expect_run(r, 0, "99,100,101\n", "");
  r = vorn_test::run("/bin/sh", {"-c",
                                 "head -c 300000 /dev/zero | \"$0\" -e "
                                 "\"const a = readFile('/dev/stdin', 'binary'); "
                                 "print(a.length, a.every(b => b == 0))\"",
                                 vorn_test::vorn_binary()});
  runner_test::expect_run(r, 0, "300000 true\n", "");
}

// FNV-1a of 32-bit values, the same in the script and here.
const char *const fnv_js =
    "const fnv = (n, at) => { let h = 2166136261; for (let i = 0; i < n; i++) "
    "h = Math.imul(h ^ at(i), 16777619) >>> 0; return h; };\n";

uint32_t fnv(const std::vector<uint32_t> &values) {
  uint32_t h = 2166136261u;
  for (uint32_t v : values) h = (h ^ v) * 16777619u;
  return h;
}

// Text read in pieces decodes as the whole does: characters and bad bytes
// that straddle the pieces' ends among them.
TEST(read_bytes, text_of_many_pieces_decodes_as_one) {
  temp_dir dir;
  std::string bytes;
  const std::string pattern = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\xe2\x82";
  while (bytes.size() < 300000) bytes += pattern;
  std::string path = dir.write("t", bytes);
  std::u16string units(bytes.size(), u'\0');
  units.resize(vorn_text_decode(bytes.data(), bytes.size(), units.data()));
  std::vector<uint32_t> as_units(units.begin(), units.end()), as_bytes;
  for (char c : bytes) as_bytes.push_back(static_cast<unsigned char>(c));
  run_result r = vorn_test::run_vorn(
      {"-e",
       std::string(fnv_js) +
           "const t = readFile(scriptArgs[0]), b = readFile(scriptArgs[0], 'binary');\n"
           "print(t.length, fnv(t.length, i => t.charCodeAt(i)), b.length, fnv(b.length, "
           "i => b[i]))",
       path});
  runner_test::expect_run(
      r, 0,
      std::to_string(units.size()) + " " + std::to_string(fnv(as_units)) + " " +
          std::to_string(bytes.size()) + " " + std::to_string(fnv(as_bytes)) + "\n",
      "");
}

// A file too big for a string, or for an array, fails before anything is
// read: under a memory limit far below its size the reason is still its
// size, not memory (a sanitizer's shadow memory needs more room than the
// limit leaves: there it runs without). A part of it reads at once.
TEST(read_bytes, too_big_fails_at_once_with_the_reason) {
  temp_dir dir;
  std::string big = dir.write("big");
  std::filesystem::resize_file(big, uint64_t(9) << 30);  // sparse
  std::string limit = vorn_test::sanitized ? "" : "ulimit -v 4000000; ";
  auto run_limited = [&](const std::string &code) {
    return vorn_test::run("/bin/sh", {"-c", limit + "exec \"$0\" -e \"$1\" \"$2\"",
                                      vorn_test::vorn_binary(), code, big});
  };
  run_result r = run_limited("readFile(scriptArgs[0])");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(runner_test::matches(r.err,
                                   "Error: readFile: cannot read .*/big: 9663676416 "
                                   "bytes, more than the longest string "
                                   "\\(1073741822 characters\\) can hold\n"))
      << r.err;
  r = run_limited("readFile(scriptArgs[0], 'binary')");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(runner_test::matches(r.err,
                                   "Error: readFile: cannot read .*/big: 9663676416 "
                                   "bytes, more than the largest array "
                                   "\\(8589934592 bytes\\) can hold\n"))
      << r.err;
  r = run_limited("print(readFile(scriptArgs[0], 'binary', 9e9, 4).join(','))");
  runner_test::expect_run(r, 0, "0,0,0,0\n", "");
}

}  // namespace
