#include "store/text.h"

#include <gtest/gtest.h>

namespace kestrane::store {
namespace {

TEST(IsBlank, OnlyUnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    bool blank;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"\u3000\u00A0\t\n", true},
      {" \u200B ", false},  // zero-width space is not White_Space
      {"\xFF", false},      // an invalid byte is not white space
      {" a ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.in), c.blank) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace kestrane::store
