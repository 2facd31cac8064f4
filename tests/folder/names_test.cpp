// Names that are not UTF-8: bytes become the surrogates U+DC80..U+DCFF that
// stand for them on the way to scripts, and the same bytes on the way back,
// so every entry can be named again; the codec alone, then through Folder.
#include <algorithm>
#include <string>

#include "folder_test.h"
#include "vorn_text.h"

namespace {

struct decode_case {
  const char *name;
  std::string bytes;
  std::u16string text;
};

std::u16string decode(const std::string &bytes) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(vorn_text_decode(bytes.data(), bytes.size(), text.data()));
  return text;
}

std::string encode(const std::u16string &text) {
  std::string bytes(3 * text.size(), '\0');
  size_t n = vorn_text_encode(text.data(), text.size(), bytes.data());
  return n == VORN_TEXT_REFUSED ? "(refused)" : bytes.substr(0, n);
}

class text_decode : public ::testing::TestWithParam<decode_case> {};

// Each case decodes as given and encodes back to the same bytes.
TEST_P(text_decode, decodes_and_round_trips) {
  const decode_case &c = GetParam();
  EXPECT_EQ(decode(c.bytes), c.text);
  EXPECT_EQ(encode(c.text), c.bytes);
  EXPECT_EQ(vorn_text_ascii(c.bytes.data(), c.bytes.size()),
            std::all_of(c.bytes.begin(), c.bytes.end(),
                        [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
}

INSTANTIATE_TEST_SUITE_P(
    text, text_decode,
    ::testing::Values(
        decode_case{"empty", "", u""},
        decode_case{"ascii_longer_than_a_word", "0123456789abcdef.txt", u"0123456789abcdef.txt"},
        decode_case{"zero_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        decode_case{"two_byte", "caf\xc3\xa9", u"caf\u00e9"},
        decode_case{"three_byte", "\xe2\x82\xac", u"\u20ac"},
        decode_case{"four_byte_pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
        decode_case{"highest_point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        decode_case{"latin1_byte", "caf\xe9", u"caf\xdce9"},
        decode_case{"ninth_byte_of_a_word", "abcdefgh\xe9", u"abcdefgh\xdce9"},
        decode_case{"lone_continuation", "a\x80" "b", u"a\xdc80" u"b"},
        decode_case{"ff_and_fe", "\xff\xfe", u"\xdcff\xdcfe"},
        decode_case{"cut_short_sequence", "\xe2\x82", u"\xdce2\xdc82"},
        decode_case{"lead_before_ascii", "\xe9" "A", u"\xdce9" u"A"},
        decode_case{"overlong_slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
        decode_case{"overlong_three", "\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},
        decode_case{"encoded_surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        decode_case{"past_the_last_point", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
        decode_case{"escapes_look_like_escapes", "\xed\xb3\xa9", u"\xdced\xdcb3\xdca9"},
        decode_case{"valid_after_invalid", "\xff\xc3\xa9", u"\xdcff\u00e9"}),
    vorn_test::case_name());

struct refused_case {
  const char *name;
  std::u16string text;
};

class text_refused : public ::testing::TestWithParam<refused_case> {};

// A lone surrogate that stands for no byte names nothing.
TEST_P(text_refused, encodes_to_nothing) { EXPECT_EQ(encode(GetParam().text), "(refused)"); }

INSTANTIATE_TEST_SUITE_P(
    text, text_refused,
    ::testing::Values(refused_case{"lone_high", u"a\xd800"},
                      refused_case{"high_then_ascii", u"\xd83d" u"a"},
                      refused_case{"escape_of_an_ascii_byte", u"\xdc41"},
                      refused_case{"below_the_escapes", u"\xdc7f"},
                      refused_case{"above_the_escapes", u"\xdd00"},
                      refused_case{"lone_low_at_the_end", u"ok\xdfff"}),
    vorn_test::case_name());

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
  )", {pics}),
            "4 dce9\n"
            "1 pic.png true\n"
            "0 true\n0 true\n0 true\n");
}

}  // namespace
