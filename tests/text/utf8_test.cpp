#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::text {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string replaced(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(ValidUtf8, StrictForms) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},               // é
      {"\xE2\x82\xAC", true},                    // €
      {"\xF0\x9F\x98\x80", true},                // 😀
      {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF
      {"\xEF\xBF\xBD", true},                    // U+FFFD itself
      {"\xED\x9F\xBF", true},                    // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},                    // U+E000, above them
      {std::string_view("a\0b", 3), true},       // NUL is a character
      {"\xFF", false},
      {"\xFE", false},
      {"\x80", false},                           // a lone continuation byte
      {"\xC3", false},                           // cut at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},                       // a lead byte followed by ASCII
      {"\xC0\xAF", false},                       // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},                   // overlong three-byte form
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},               // overlong four-byte form
      {"\xED\xA0\x80", false},                   // U+D800
      {"\xED\xBF\xBF", false},                   // U+DFFF
      {"\xF4\x90\x80\x80", false},               // U+110000
      {"\xF5\x80\x80\x80", false},
      {"0123456789abcdef\xC3", false},           // past the eight-byte fast path
      {"0123456\xC3\xA9" "89abcdef", true},      // a character across a word boundary
      {"01234567\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(ValidUtf8, LengthOfTheValidPrefix) {
  EXPECT_EQ(valid_utf8_length("abc"), 3u);
  EXPECT_EQ(valid_utf8_length("ab\xC3"), 2u);
  EXPECT_EQ(valid_utf8_length("0123456789\xFFxyz"), 10u);
  EXPECT_EQ(valid_utf8_length("\xE2\x82\xAC\xED\xA0\x80"), 3u);
}

TEST(DecodeCodePoint, ValueAndLength) {
  struct Case {
    std::string_view bytes;
    char32_t value;
    std::size_t length;
    bool valid, truncated;
  } cases[] = {
      {"a", 'a', 1, true, false},
      {"\xC3\xA9", 0xE9, 2, true, false},
      {"\xE2\x82\xAC", 0x20AC, 3, true, false},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true, false},
      {"\xFF", 0xFFFD, 1, false, false},
      {"\x80\x80", 0xFFFD, 1, false, false},
      {"\xC3", 0xFFFD, 1, false, true},           // cut: what is there begins a character
      {"\xE0", 0xFFFD, 1, false, true},
      {"\xE2\x82", 0xFFFD, 2, false, true},       // the whole start is one unit
      {"\xF0\x9F\x98", 0xFFFD, 3, false, true},
      {"\xE2\x82z", 0xFFFD, 2, false, false},
      {"\xE0\x80\x80", 0xFFFD, 1, false, false},   // overlong: the lead byte alone
      {"\xE0\x80", 0xFFFD, 1, false, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false, false},   // surrogate
      {"\xC3\x28", 0xFFFD, 1, false, false},
      {"\xF5", 0xFFFD, 1, false, false},
  };
  for (const auto& c : cases) {
    const CodePoint got = decode_code_point(c.bytes, 0);
    EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.truncated, c.truncated) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeUtf8Lossy, ReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string_view bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF" "b\xC3\xA9\xE2\x82", "a" + replaced(1) + "b\xC3\xA9" + replaced(1)},
      {"bad \xFF byte", "bad " + replaced(1) + " byte"},
      {"Title \xC3\x28 here", "Title " + replaced(1) + "( here"},
      {"\xFF\xFE", replaced(2)},
      {"\x80\x80\x80", replaced(3)},             // each stray continuation byte
      {"\xE0\x80\x80", replaced(3)},             // overlong: no valid start of two bytes
      {"\xED\xA0\x80x", replaced(3) + "x"},      // surrogate
      {"\xF0\x9F\x98", replaced(1)},             // a character cut at the end
      {"\xF0\x9F\x98z", replaced(1) + "z"},
      {"\xF4\x90\x80\x80", replaced(4)},
      {"\xC3\xA9\xC3", "\xC3\xA9" + replaced(1)},
      {"0123456789abcdef\xFF" "0123456789abcdef", "0123456789abcdef" + replaced(1) + "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(valid_utf8(decode_utf8_lossy(c.bytes)));
  }
}

TEST(Utf8Floor, NeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t limit, floor;
  } cases[] = {
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 10, 3},
      {"", 0, 0},
      {"a\xC3\xA9", 2, 1},                       // inside é
      {"a\xC3\xA9", 3, 3},
      {"\xE2\x82\xAC", 1, 0},
      {"\xE2\x82\xAC", 2, 0},
      {"\xF0\x9F\x98\x80!", 3, 0},
      {"\xF0\x9F\x98\x80!", 4, 4},
      {"ab\x80\x80\x80\x80\x80", 5, 5},          // stray continuation bytes are cut as they are
      {"a\xC3\x80\x80", 3, 3},                   // é's sequence ends before the cut
      {"\xFF\x80", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_floor(c.text, c.limit), c.floor) << testing::PrintToString(c.text) << " at " << c.limit;
    EXPECT_EQ(utf8_prefix(c.text, c.limit), c.text.substr(0, c.floor));
  }
}

TEST(Utf8Ceil, TheNextBoundary) {
  struct Case {
    std::string_view text;
    std::size_t at, ceil;
  } cases[] = {
      {"abc", 1, 1},
      {"abc", 3, 3},
      {"abc", 9, 3},
      {"a\xC3\xA9" "b", 2, 3},
      {"a\xC3\xA9" "b", 3, 3},
      {"\xF0\x9F\x98\x80!", 1, 4},
      {"\xF0\x9F\x98\x80!", 3, 4},
      {"\xF0\x9F\x98", 1, 3},  // a cut character ends at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_ceil(c.text, c.at), c.ceil) << testing::PrintToString(c.text) << " at " << c.at;
}

TEST(Utf8Chars, CountsAndOffsetsAgree) {
  struct Case {
    std::string_view text;
    std::size_t chars;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xF0\x9F\x98\x80\xE2\x82\xAC", 2}, {"a\nb", 3},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_chars(c.text), c.chars) << testing::PrintToString(c.text);
  // Counted a word at a time: every byte value, at every alignment, continuation bytes
  // (0x80 to 0xBF) only counting as none.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t skip = 0; skip < 9; ++skip) {
    const std::string text = std::string(skip, 'x') + all + all.substr(0, skip);
    std::size_t leads = 0;
    for (const unsigned char b : text) leads += b < 0x80 || b > 0xBF;
    EXPECT_EQ(utf8_chars(text), leads) << skip;
  }

  struct Offset {
    std::string_view text;
    std::size_t chars, offset;
  } offsets[] = {
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 9, 3},
      {"\xC3\xA9t\xC3\xA9", 1, 2},
      {"\xC3\xA9t\xC3\xA9", 2, 3},
      {"\xC3\xA9t\xC3\xA9", 3, 5},
      {"\xF0\x9F\x98\x80x", 1, 4},
  };
  for (const auto& c : offsets)
    EXPECT_EQ(utf8_byte_offset(c.text, c.chars), c.offset) << testing::PrintToString(c.text) << " " << c.chars;
}

TEST(FirstCharacters, WholeCharacters) {
  const std::string nine_e_acute = [] {
    std::string s;
    for (int i = 0; i < 9; ++i) s += "\xC3\xA9";
    return s;
  }();
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view first;
  } cases[] = {
      {"abcde", 8, "abcde"},
      {"0123456789abcdef0123456789abcdef01234567", 8, "01234567"},
      {nine_e_acute, 8, std::string_view(nine_e_acute).substr(0, 16)},
      {"", 8, ""},
      {"abc", 0, ""},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"a\xE2\x82\xAC" "b", 2, "a\xE2\x82\xAC"},
      {"a\xC3\xA9\xE2\x82\xAC", 2, "a\xC3\xA9"},
      {"ab", 5, "ab"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_characters(c.text, c.count), c.first) << testing::PrintToString(c.text) << " " << c.count;
}

TEST(AppendUtf8, EncodesEveryPlane) {
  struct Case {
    char32_t c;
    std::string_view bytes;
  } cases[] = {
      {U'a', "a"},
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, kFffd},                           // a surrogate is no character
      {0xDFFF, kFffd},
      {0x110000, kFffd},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace kestrane::text
