// SPDX-License-Identifier: MIT
// The text codec that names go through: valid UTF-8 as it is, every other
// byte as the surrogate U+DC00 + byte, and back; and how diagnostics show
// the control characters of what they quote.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "vorn_test.h"
#include "vorn_text.h"

namespace {

struct decode_case {
  const char *name;
  std::string bytes;
  std::u16string text;
};

std::u16string decoded(const std::string &bytes) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(vorn_text_decode(bytes.data(), bytes.size(), text.data()));
  return text;
}

std::string encoded(const std::u16string &text) {
  std::string bytes(3 * text.size(), '\0');
  size_t n = vorn_text_encode(text.data(), text.size(), bytes.data());
  return n == VORN_TEXT_REFUSED ? "(refused)" : bytes.substr(0, n);
}

class decode : public ::testing::TestWithParam<decode_case> {};

// Each case decodes as given and encodes back to the same bytes.
TEST_P(decode, decodes_and_round_trips) {
  const decode_case &c = GetParam();
  EXPECT_EQ(decoded(c.bytes), c.text);
  EXPECT_EQ(encoded(c.text), c.bytes);
  EXPECT_EQ(vorn_text_ascii(c.bytes.data(), c.bytes.size()),
            std::all_of(c.bytes.begin(), c.bytes.end(),
                        [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
}

INSTANTIATE_TEST_SUITE_P(
    codec, decode,
    ::testing::Values(
        decode_case{"empty", "", u""},
        decode_case{"ascii_longer_than_a_word", "0123456789abcdef.txt",
                    u"0123456789abcdef.txt"},
        decode_case{"zero_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        decode_case{"two_byte", "caf\xc3\xa9", u"caf\u00e9"},
        decode_case{"three_byte", "\xe2\x82\xac", u"\u20ac"},
        decode_case{"four_byte_pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        decode_case{"highest_point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        decode_case{"latin1_byte", "caf\xe9", u"caf\xdce9"},
        decode_case{"ninth_byte_of_a_word", "abcdefgh\xe9", u"abcdefgh\xdce9"},
        decode_case{"lone_continuation",
                    "a\x80"
                    "b",
                    u"a\xdc80"
                    u"b"},
        decode_case{"ff_and_fe", "\xff\xfe", u"\xdcff\xdcfe"},
        decode_case{"cut_short_sequence", "\xe2\x82", u"\xdce2\xdc82"},
        decode_case{"lead_before_ascii",
                    "\xe9"
                    "A",
                    u"\xdce9"
                    u"A"},
        decode_case{"overlong_slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
        decode_case{"overlong_three", "\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},
        decode_case{"encoded_surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        decode_case{"past_the_last_point", "\xf4\x90\x80\x80",
                    u"\xdcf4\xdc90\xdc80\xdc80"},
        decode_case{"escapes_look_like_escapes", "\xed\xb3\xa9", u"\xdced\xdcb3\xdca9"},
        decode_case{"valid_after_invalid", "\xff\xc3\xa9", u"\xdcff\u00e9"}),
    vorn_test::case_name());

struct refused_case {
  const char *name;
  std::u16string text;
};

class refused : public ::testing::TestWithParam<refused_case> {};

// A lone surrogate that stands for no byte names nothing.
TEST_P(refused, encodes_to_nothing) { EXPECT_EQ(encoded(GetParam().text), "(refused)"); }

INSTANTIATE_TEST_SUITE_P(
    codec, refused,
    ::testing::Values(refused_case{"lone_high", u"a\xd800"},
                      refused_case{"high_then_ascii",
                                   u"\xd83d"
                                   u"a"},
                      refused_case{"escape_of_an_ascii_byte", u"\xdc41"},
                      refused_case{"below_the_escapes", u"\xdc7f"},
                      refused_case{"above_the_escapes", u"\xdd00"},
                      refused_case{"lone_low_at_the_end", u"ok\xdfff"}),
    vorn_test::case_name());

// Text that is only shown writes U+FFFD where a lone surrogate stands for
// no byte, and everything else as the codec does.
// Latin-1 text (the engine's one-byte strings) gives the bytes the same
// text gives in two-byte units: ASCII of any length as it is, the rest of
// Latin-1 in two bytes each, wherever it stands.
TEST(latin1, encodes_as_the_same_text_in_units) {
  for (std::string chars :
       {std::string(""), std::string("/usr/share/doc/libc6/copyright"),
        std::string("caf\xe9"), std::string("\xff"),
        std::string("\x80\x7f\xc0") + std::string(20, 'a') + "\xe9"}) {
    std::u16string units(chars.begin(), chars.end());
    for (char16_t &u : units) u = static_cast<unsigned char>(u);
    std::string bytes(2 * chars.size(), '\0');
    bytes.resize(
        vorn_text_encode_latin1(reinterpret_cast<const unsigned char *>(chars.data()),
                                chars.size(), bytes.data()));
    EXPECT_EQ(bytes, encoded(units)) << chars;
  }
}

TEST(shown, replaces_only_what_names_no_byte) {
  std::u16string text = u"a\xd800|\xdce9|\U0001F600|\xdfff";
  std::string bytes(3 * text.size(), '\0');
  bytes.resize(vorn_text_encode(text.data(), text.size(), bytes.data(), true));
  EXPECT_EQ(bytes, "a\xef\xbf\xbd|\xe9|\xf0\x9f\x98\x80|\xef\xbf\xbd");
}

struct escape_case {
  const char *name;
  std::string text;
  std::string shown;
};

class escape : public ::testing::TestWithParam<escape_case> {};

// The escape of diagnostics, whole and into room too small for it: it
// never splits an escape nor a C1 control, and the pieces make the whole.
TEST_P(escape, shows_controls_as_hex_in_any_room) {
  const escape_case &c = GetParam();
  EXPECT_EQ(vorn_text_escaped_size(c.text.data(), c.text.size()), c.shown.size());
  for (size_t room : {c.shown.size(), size_t{4}, size_t{5}}) {
    std::string shown;
    char out[64];
    for (size_t at = 0, taken = 0; at < c.text.size(); at += taken) {
      size_t n = vorn_text_escape(c.text.data() + at, c.text.size() - at, out,
                                  std::min(room, sizeof out), &taken);
      ASSERT_GT(taken, 0u) << room;
      shown.append(out, n);
    }
    EXPECT_EQ(shown, c.shown) << room;
  }
}

INSTANTIATE_TEST_SUITE_P(
    diagnostics, escape,
    ::testing::Values(
        escape_case{"plain", "a/b c.txt", "a/b c.txt"},
        escape_case{"newline_and_escape_sequence", "a\n\x1b[2Jb", "a\\x0a\\x1b[2Jb"},
        escape_case{"zero_and_delete", std::string("\0\x7f", 2), "\\x00\\x7f"},
        escape_case{"tab_stays", "a\tb", "a\tb"},
        escape_case{"c1_controls_as_utf8",
                    "\xc2\x80\xc2\x9b"
                    "2J\xc2\x9f",
                    "\\x80\\x9b2J\\x9f"},
        escape_case{"utf8_and_other_bytes_stay", "caf\xc3\xa9 \xc2\xa0\x9b\xe9\xc2",
                    "caf\xc3\xa9 \xc2\xa0\x9b\xe9\xc2"},
        escape_case{"backslash_stays", "\\x1b", "\\x1b"}),
    vorn_test::case_name());

}  // namespace
