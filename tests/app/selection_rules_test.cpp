/*
 * Checks the rules that pick effort options, find the document changes a reader still needs, and
 * print token bytes as hex. The functions are given plain values and keep no state, so the tests
 * can run in any order.
 */
#include "app/selection_rules.h"

#include <gtest/gtest.h>

namespace kestrane::app {
namespace {

ConfigOption option(std::string id, std::string category, std::vector<std::string> values) {
  ConfigOption o;
  o.id = std::move(id);
  o.category = std::move(category);
  for (auto& v : values) o.choices.push_back({v, v, ""});
  return o;
}

TEST(SelectionRules, EffortOptionsFollowTheOneEffortRuleAndOfferTheExactValue) {
  // The window's rule is the ACP client's: category or id, ASCII case folded.
  const std::vector<ConfigOption> options{
      option("x1", "reasoning", {"low", "medium", "high"}),
      option("reasoningEffort", "misc", {"medium"}),
      option("effort", "model", {"medium"}),
      option("x2", "Thought_Level", {"Medium"}),
      option("x3", "reasoning-effort", {"medium"}),
      option("x4", "mode", {"medium"}),
  };
  // x3 is left out because its hyphenated category is no effort name, x4 because mode is none, and
  // x2 because values, unlike categories, must match in case.
  auto medium = effort_config_options(options, "medium");
  ASSERT_EQ(medium.size(), 3u);
  EXPECT_EQ(medium[0].id, "x1");
  EXPECT_EQ(medium[1].id, "reasoningEffort");
  EXPECT_EQ(medium[2].id, "effort");
  auto capital = effort_config_options(options, "Medium");
  ASSERT_EQ(capital.size(), 1u);
  EXPECT_EQ(capital[0].id, "x2");
}

TEST(SelectionRules, ChangesAtOrAfterTheCursorAreNeeded) {
  const std::vector<DocumentPosition> changes{{1, 2, 3, 4}, {0, 9, 9, 9}, {1, 2, 3, 5}};
  // Positions compare field by field, so 0 before 1 settles the second whatever follows. The
  // result holds indexes.
  EXPECT_EQ(changes_from_cursor(changes, DocumentPosition{1, 2, 3, 4}),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(changes_from_cursor(changes, std::nullopt), (std::vector<std::size_t>{0, 1, 2}));
  // A signed comparison would put this largest value before 1.
  const std::vector<DocumentPosition> big{{UINT64_MAX, 0, 0, 0}};
  EXPECT_EQ(changes_from_cursor(big, DocumentPosition{1, 0, 0, 0}).size(), 1u);
}

TEST(SelectionRules, TokenBytesAsLowercaseHex) {
  const std::vector<std::uint8_t> bytes{0, 171};
  EXPECT_EQ(hex_token_text(bytes), "00ab");
  EXPECT_EQ(hex_token_text(std::vector<std::uint8_t>(32, 255)).size(), 64u);
}

}  // namespace
}  // namespace kestrane::app
