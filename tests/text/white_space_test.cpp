#include "text/white_space.h"

#include <gtest/gtest.h>

namespace kestrane::text {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  Build \t", "Build"},
      {"\u3000Review\u00A0", "Review"},            // ideographic space, no-break space
      {"\u2028a b\u2029", "a b"},                  // inner space kept
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // non-white non-ASCII kept
      {"\xFF ", "\xFF"},                           // an invalid byte is not white space
      {" \xE3\x80", "\xE3\x80"},                   // nor is a cut ideographic space
      {" \u200B ", "\u200B"},                      // zero-width space is not White_Space
      {"\v\f\r\n x \xC2\x85", "x"},                // vertical tab and NEL are White_Space
      {"\xC0\xA0x", "\xC0\xA0x"},                  // an overlong space is no space
      {"   ", ""},
      {"", ""},
      {"\u205F\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(TrimAscii, RemovesAsciiWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  gpt-5 \t", "gpt-5"},
      {"\r\n\f{\"id\":1}\n", "{\"id\":1}"},
      {"\u00A0x\u3000", "\u00A0x\u3000"},          // Unicode spaces stay
      {"\vx", "\vx"},                              // vertical tab is no ASCII white space
      {" \t ", ""},
      {"", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(SplitWhiteSpace, WordsBetweenRuns) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    Words words;
  } cases[] = {
      {"/effort high", {"/effort", "high"}},
      {"  /effort\t\thigh  ", {"/effort", "high"}},
      {"a\u3000b\u00A0c", {"a", "b", "c"}},
      {"Logged in using ChatGPT", {"Logged", "in", "using", "ChatGPT"}},
      {"\xFF \xC3\xA9", {"\xFF", "\xC3\xA9"}},
      {"", {}},
      {" \n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_white_space(c.in), c.words) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace kestrane::text
