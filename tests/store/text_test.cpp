#include "store/text.h"

#include <gtest/gtest.h>

namespace kestrane::store {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  Build \t", "Build"},
      {"\u3000Review\u00A0", "Review"},       // ideographic space, no-break space
      {"\u2028a b\u2029", "a b"},             // inner space kept
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // non-white non-ASCII kept
      {"\xFF ", "\xFF"},                      // invalid byte is not white space
      {" \u200B ", "\u200B"},                 // zero-width space is not White_Space
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(EqualIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Build", "bUILD"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));  // é vs É
  EXPECT_FALSE(equal_ignoring_ascii_case("a[", "A{"));  // '[' and '{' are not letters
  EXPECT_FALSE(equal_ignoring_ascii_case("ab", "abc"));
}

}  // namespace
}  // namespace kestrane::store
