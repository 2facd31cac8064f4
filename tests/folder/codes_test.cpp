// The conversions between four-character codes and text, and the extension
// of a file name.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "folder_codes.h"

namespace {

TEST(code_to_text, stops_at_a_zero_byte_and_keeps_blanks) {
  const struct {
    uint32_t code;
    const char *text;
  } cases[] = {
      {0x54455854, "TEXT"},   {0x504E4720, "PNG "}, {0x20202020, "    "},
      {0, ""},                {0x41420043, "AB"},   {0x00414243, ""},
      {0xE9E8FF80, "\xE9\xE8\xFF\x80"},
  };
  for (const auto &c : cases) {
    char text[5] = "????";
    code_to_text(c.code, text);
    EXPECT_EQ(std::string(text), c.text) << std::hex << c.code;
  }
}

TEST(text_to_code, pads_with_blanks_and_takes_four_bytes) {
  const struct {
    const char *text;
    uint32_t code;
  } cases[] = {
      {"TEXT", 0x54455854}, {"PNG", 0x504E4720},   {"", 0x20202020},
      {"JSONX", 0x4A534F4E}, {"a", 0x61202020},     {"\xE9t\xE9", 0xE974E920},
  };
  for (const auto &c : cases) EXPECT_EQ(text_to_code(c.text), c.code) << c.text;
}

TEST(text_to_code, gives_back_what_code_to_text_read_unless_short) {
  for (uint32_t code : {0x54455854u, 0x504E4720u, 0x20202020u, 0x80FF0141u}) {
    char text[5];
    code_to_text(code, text);
    EXPECT_EQ(text_to_code(text), code) << std::hex << code;
  }
}

TEST(folder_extension, runs_from_the_last_dot) {
  const struct {
    const char *name;
    const char *extension;
  } cases[] = {
      {"notes.txt", ".txt"}, {"a.tar.gz", ".gz"}, {"noext", ""},
      {".hidden", ".hidden"}, {"trail.", "."},   {"", ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(folder_extension(c.name), c.extension) << c.name;
}

}  // namespace
