/*
 * Checks ASCII-only case folding on literals: comparison through a table run in both argument
 * orders, then conversion to lower and upper case.
 */
#include "text/case.h"

#include <gtest/gtest.h>

namespace kestrane::text {
namespace {

TEST(EqualsIgnoreAsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Build", "bUILD", true},
      {"mode", "MODE", true},
      {"", "", true},
      {"\xC3\xA9", "\xC3\x89", false},  // é and É
      {"a[", "A{", false},              // '[' and '{' are not letters
      {"@", "`", false},
      {"ab", "abc", false},
      {"reasoning_effort", "Reasoning_Effort", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Swapping the arguments catches a comparison that stops at its first argument's end: "ab"
    // against "abc" would then match one way.
    EXPECT_EQ(equals_ignore_ascii_case(c.b, c.a), c.equal);
  }
}

TEST(AsciiCase, ConvertsOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("HeLLo \xC3\x89[Z]"), "hello \xC3\x89[z]");
  EXPECT_EQ(to_ascii_upper("path_ext \xC3\xA9{a}"), "PATH_EXT \xC3\xA9{A}");
}

}  // namespace
}  // namespace kestrane::text
