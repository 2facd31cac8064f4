// SPDX-License-Identifier: MIT
// The host's conversions between script strings and bytes, with a real
// engine context: each kind of string the engine keeps (ASCII and other
// Latin-1, two-byte, ropes), names longer than the stack's buffer, and the
// rules for what names no bytes.
#include <gtest/gtest.h>
#include <jsapi.h>

#include <cerrno>
#include <string>

#include "in_a_global.h"
#include "vorn_test.h"
#include "vornhost.h"

namespace {

class strings : public in_a_global {
 protected:
  std::u16string units(JSString *str) {
    std::u16string text(JS_GetStringLength(str), u'\0');
    EXPECT_TRUE(
        JS_CopyStringChars(cx, mozilla::Range<char16_t>(text.data(), text.size()), str));
    return text;
  }
  // The bytes of `str`, or "errno N" when it gives none.
  std::string bytes(JSString *str, int flags = 0) {
    size_t n = 123;
    JS::UniqueChars text(jsstring_tobytes(cx, str, &n, flags));
    if (!text) return "errno " + std::to_string(errno);
    EXPECT_EQ(text[n], '\0');
    return std::string(text.get(), n);
  }
  JSString *two_byte(const std::u16string &text) {
    return JS_NewUCStringCopyN(cx, text.data(), text.size());
  }
};

struct codec_case {
  const char *name;
  std::string bytes;
  std::u16string text;
};

class both_ways : public strings, public testing::WithParamInterface<codec_case> {};

// The bytes give the text, and the text, however the engine holds it, the
// bytes again.
TEST_P(both_ways, bytes_give_the_text_and_back) {
  const codec_case &c = GetParam();
  JS::RootedString str(cx, jsstring_frombytes(cx, c.bytes.data(), c.bytes.size()));
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(units(str), c.text);
  EXPECT_EQ(bytes(str), c.bytes);
  JS::RootedString wide(cx, two_byte(c.text));
  EXPECT_EQ(bytes(wide), c.bytes);
  // A rope of the two halves, which the engine must flatten first.
  JS::RootedString head(cx, two_byte(c.text.substr(0, c.text.size() / 2)));
  JS::RootedString tail(cx, two_byte(c.text.substr(c.text.size() / 2)));
  JS::RootedString rope(cx, JS_ConcatStrings(cx, head, tail));
  EXPECT_EQ(bytes(rope), c.bytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(strings, both_ways, testing::Values(
    codec_case{"empty", "", u""},
    codec_case{"ascii", "notes.txt", u"notes.txt"},
    codec_case{"zero_inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    codec_case{"latin1_letters", "caf\xc3\xa9 \xc3\xbf", u"caf\u00e9 \u00ff"},
    codec_case{"beyond_latin1", "\xe2\x82\xac \xf0\x9f\x98\x80", u"\u20ac \U0001F600"},
    codec_case{"bytes_that_are_not_utf8", "caf\xe9\xff", u"caf\xdce9\xdcff"},
    codec_case{"longer_than_the_stack_buffer", std::string(600, '\xe9'),
               std::u16string(600, u'\xdce9')}),
    vorn_test::case_name());
// clang-format on

// Latin-1 strings the engine made itself (its characters one byte each).
TEST_F(strings, latin1_strings_give_utf8) {
  JS::RootedString str(cx, JS_NewStringCopyZ(cx, "caf\xe9"));
  ASSERT_TRUE(JS::StringHasLatin1Chars(str));
  EXPECT_EQ(bytes(str), "caf\xc3\xa9");
}

struct refused_case {
  const char *name;
  std::u16string text;
  int flags;
  std::string bytes;  // or "errno N"
};

class refused : public strings, public testing::WithParamInterface<refused_case> {};

TEST_P(refused, or_replaced_for_text_that_is_shown) {
  JS::RootedString str(cx, two_byte(GetParam().text));
  EXPECT_EQ(bytes(str, GetParam().flags), GetParam().bytes);
}

const std::string eilseq = "errno " + std::to_string(EILSEQ),
                  einval = "errno " + std::to_string(EINVAL);

// clang-format off
INSTANTIATE_TEST_SUITE_P(strings, refused, testing::Values(
    refused_case{"lone_high_surrogate", u"a\xd800", 0, eilseq},
    refused_case{"escape_of_an_ascii_byte", u"\xdc41", VORN_TOBYTES_NAME, eilseq},
    refused_case{"lone_surrogate_shown", u"a\xd800|\xdce9", VORN_TOBYTES_SHOWN,
                 "a\xef\xbf\xbd|\xe9"},
    refused_case{"zero_in_a_name", std::u16string(u"a\0b", 3), VORN_TOBYTES_NAME, einval},
    refused_case{"zero_at_the_end_of_a_name", std::u16string(u"a\0", 2), VORN_TOBYTES_NAME,
                 einval},
    refused_case{"empty_name", u"", VORN_TOBYTES_NAME, ""},
    refused_case{"shown_name_with_both", std::u16string(u"\xd800\0", 2),
                 VORN_TOBYTES_NAME | VORN_TOBYTES_SHOWN, einval}),
    vorn_test::case_name());
// clang-format on

TEST_F(strings, length_may_be_left_out) {
  JS::RootedString str(cx, two_byte(u"x\u00e9"));
  JS::UniqueChars text(jsstring_tobytes(cx, str, nullptr, VORN_TOBYTES_NAME));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "x\xc3\xa9");
}

}  // namespace
