// SPDX-License-Identifier: MIT
// The four-character code conversions and the file name extension on any
// bytes: a text of up to four bytes without zeros comes back unchanged, a
// code made from text never holds a zero byte, and code_to_text never writes
// more than four bytes and a terminator.
#include <cstdint>
#include <cstring>
#include <string>

#include "folder_codes.h"
#include "fuzz_check.h"

namespace {

// Checks one text: its code, the code's text back, and its extension.
void check_text(const std::string &input) {
  const char *text = input.c_str();  // ends at the first zero byte
  size_t length = std::strlen(text);
  uint32_t code = text_to_code(text);
  char expected[5] = "    ";
  std::memcpy(expected, text, length < 4 ? length : 4);
  for (int i = 0; i < 4; ++i) {
    unsigned byte = (code >> (24 - 8 * i)) & 0xff;
    FUZZ_CHECK(byte != 0, "code %08x of a %zu-byte text holds a zero", code, length);
    FUZZ_CHECK(byte == static_cast<unsigned char>(expected[i]),
               "byte %d of code %08x is not the text's (or a blank)", i, code);
  }
  char back[5];
  code_to_text(code, back);
  FUZZ_CHECK(std::memcmp(back, expected, 5) == 0, "code %08x reads back as \"%s\"", code,
             back);
  if (length == 4) FUZZ_CHECK(std::strcmp(back, text) == 0, "round trip of \"%s\"", text);

  const char *ext = folder_extension(text);
  FUZZ_CHECK(ext >= text && ext <= text + length, "extension outside its name");
  FUZZ_CHECK(*ext == '\0' ? std::strchr(text, '.') == nullptr
                          : *ext == '.' && std::strchr(ext + 1, '.') == nullptr,
             "extension \"%s\" of \"%s\" does not start at the last dot", ext, text);
}

// Checks one code: its text is its bytes up to the first zero, and a code
// without zero bytes survives the trip through text.
void check_code(uint32_t code) {
  char text[5 + 8];
  std::memset(text, 0x55, sizeof text);
  code_to_text(code, text);
  for (size_t i = 5; i < sizeof text; ++i)
    FUZZ_CHECK(text[i] == 0x55, "code_to_text(%08x) wrote past five bytes", code);
  size_t length = strnlen(text, 5);
  FUZZ_CHECK(length <= 4, "code_to_text(%08x) gave no terminator within five bytes",
             code);
  for (size_t i = 0; i < 4; ++i) {
    char byte = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
    if (byte == '\0') {
      FUZZ_CHECK(length == i, "code %08x: text does not end at its zero byte", code);
      return;
    }
    FUZZ_CHECK(text[i] == byte, "code %08x: byte %zu differs", code, i);
  }
  FUZZ_CHECK(text_to_code(text) == code, "code %08x does not survive its text", code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) noexcept {
  std::string input(reinterpret_cast<const char *>(data), size);
  check_text(input);
  if (size >= 4) {
    check_code(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
               uint32_t(data[2]) << 8 | uint32_t(data[3]));
  }
  return 0;
}
