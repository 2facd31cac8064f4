// SPDX-License-Identifier: MIT
// The conversions between four-character codes and text, the extension of a
// file name, and times in milliseconds.
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <string>

#include <gtest/gtest.h>

#include "folder_codes.h"
#include "vorn_test.h"

namespace {

struct code_case {
  const char *name;
  uint32_t code;
  const char *text;
};

class code_to_text_test : public testing::TestWithParam<code_case> {};

TEST_P(code_to_text_test, stops_at_a_zero_byte_and_keeps_blanks) {
  char text[5] = "????";
  code_to_text(GetParam().code, text);
  EXPECT_EQ(std::string(text), GetParam().text) << std::hex << GetParam().code;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(codes, code_to_text_test, testing::Values(
    code_case{"letters", 0x54455854, "TEXT"},
    code_case{"trailing_blank", 0x504E4720, "PNG "},
    code_case{"blanks", 0x20202020, "    "},
    code_case{"zero", 0, ""},
    code_case{"zero_inside", 0x41420043, "AB"},
    code_case{"zero_first", 0x00414243, ""},
    code_case{"high_bytes", 0xE9E8FF80, "\xE9\xE8\xFF\x80"}),
    vorn_test::case_name());
// clang-format on

class text_to_code_test : public testing::TestWithParam<code_case> {};

TEST_P(text_to_code_test, pads_with_blanks_and_takes_four_bytes) {
  EXPECT_EQ(text_to_code(GetParam().text), GetParam().code) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(codes, text_to_code_test, testing::Values(
    code_case{"four", 0x54455854, "TEXT"},
    code_case{"three", 0x504E4720, "PNG"},
    code_case{"empty", 0x20202020, ""},
    code_case{"five", 0x4A534F4E, "JSONX"},
    code_case{"one", 0x61202020, "a"},
    code_case{"high_bytes", 0xE974E920, "\xE9t\xE9"}),
    vorn_test::case_name());
// clang-format on

class round_trip_test : public testing::TestWithParam<code_case> {};

TEST_P(round_trip_test, text_to_code_gives_back_what_code_to_text_read) {
  char text[5];
  code_to_text(GetParam().code, text);
  EXPECT_EQ(text_to_code(text), GetParam().code) << std::hex << GetParam().code;
}

// Codes with no zero byte (a short text reads back padded, not as it was).
// clang-format off
INSTANTIATE_TEST_SUITE_P(codes, round_trip_test, testing::Values(
    code_case{"letters", 0x54455854, nullptr},
    code_case{"trailing_blank", 0x504E4720, nullptr},
    code_case{"blanks", 0x20202020, nullptr},
    code_case{"high_and_low_bytes", 0x80FF0141, nullptr}),
    vorn_test::case_name());
// clang-format on

struct extension_case {
  const char *name;
  const char *file;
  const char *extension;
};

class folder_extension_test : public testing::TestWithParam<extension_case> {};

TEST_P(folder_extension_test, runs_from_the_last_dot) {
  EXPECT_STREQ(folder_extension(GetParam().file), GetParam().extension)
      << GetParam().file;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(codes, folder_extension_test, testing::Values(
    extension_case{"one_dot", "notes.txt", ".txt"},
    extension_case{"two_dots", "a.tar.gz", ".gz"},
    extension_case{"none", "noext", ""},
    extension_case{"leading_dot", ".hidden", ".hidden"},
    extension_case{"trailing_dot", "trail.", "."},
    extension_case{"empty_name", "", ""}),
    vorn_test::case_name());
// clang-format on

struct time_case {
  const char *name;
  int64_t seconds;
  uint32_t nanoseconds;
  double milliseconds;
};

class milliseconds_test : public testing::TestWithParam<time_case> {};

// The nearest double to the time cut to microseconds, never one of the next
// millisecond (and so of the next second); beyond what a double holds to the
// millisecond, never above the time. Any second is in reach: no nanosecond
// count since 1970 is made, which would overflow past 2262 and before 1677.
TEST_P(milliseconds_test, cut_to_microseconds_and_never_rounded_up_a_second) {
  const time_case &c = GetParam();
  double got = folder_milliseconds(c.seconds, c.nanoseconds);
  EXPECT_EQ(got, c.milliseconds) << std::setprecision(20) << got;
  if (std::fabs(got) < 9e15) {
    EXPECT_EQ(std::floor(got / 1000), static_cast<double>(c.seconds))
        << "the second it falls in";
  }
}

// The values are the nearest doubles to the exact times, worked out apart.
// clang-format off
INSTANTIATE_TEST_SUITE_P(codes, milliseconds_test, testing::Values(
    time_case{"the_epoch", 0, 0, 0},
    time_case{"a_fraction_kept_to_the_microsecond", 1000000000, 123456789, 1000000000123.456},
    time_case{"a_tenth_of_a_microsecond_before_the_next_second", 1700000000, 999999900,
              1700000000999.999},
    time_case{"before_1970", -1, 999999999, -0.001},
    time_case{"past_2262", 9223372037, 999999999, 9223372037999.998},
    time_case{"before_1677", -9223372037, 999999999, -9223372036000.002},
    time_case{"past_what_a_double_holds_to_the_millisecond", 9007199254740, 999999999,
              9007199254740998.0},
    time_case{"the_last_second", INT64_MAX, 999999999, 9.223372036854775e+21},
    time_case{"the_first_second", INT64_MIN, 999999999, -9.223372036854776e+21}),
    vorn_test::case_name());
// clang-format on

}  // namespace
