// The target of an automatic account switch, as a table of accounts and switch records.
#include <gtest/gtest.h>

#include "plans/account_switch_target.h"

namespace kestrane::plans {
namespace {

using store::ProviderKind;

// Runs choose_account_switch_target over one account list with varying switch records, asking for
// a Codex account each time. The eligible list sets the order of preference, and the first id that
// survives the skips is chosen. If none survives, or the switch is not automatic, there is no
// target.
TEST(AccountSwitchTarget, Table) {
  // Only account 2 has the leading flag set and only account 3 has another provider, so each of
  // those skips has one account to act on.
  const std::vector<store::ProviderAccount> accounts = {
      {false, 1, "one", ProviderKind::Codex},
      {true, 2, "paid", ProviderKind::Codex},
      {false, 3, "kiro", ProviderKind::Kiro},
      {false, 4, "four", ProviderKind::Codex},
  };
  struct Case {
    std::string what;
    bool automatic, allow_paid, has_current;
    store::AccountId current;
    std::vector<store::AccountId> eligible, attempted;
    std::optional<store::AccountId> chosen;
  };
  // Eligible {4, 1} gives 4 although account 1 is listed earlier. With current 4 it gives 1, but
  // only if has_current is set. In {3, 99, 1}, 3 is Kiro and 99 matches no account, which leaves
  // 1.
  const std::vector<Case> cases = {
      {"not armed", false, false, false, 0, {1, 4}, {}, std::nullopt},
      {"nothing eligible", true, false, false, 0, {}, {}, std::nullopt},
      {"first eligible", true, false, false, 0, {4, 1}, {}, 4},
      {"current skipped", true, false, true, 4, {4, 1}, {}, 1},
      {"current counts only with an account", true, false, false, 4, {4, 1}, {}, 4},
      {"paid skipped", true, false, false, 0, {2, 4}, {}, 4},
      {"paid allowed", true, true, false, 0, {2, 4}, {}, 2},
      {"other provider and unknown", true, false, false, 0, {3, 99, 1}, {}, 1},
      {"attempted skipped", true, false, false, 0, {1, 4}, {1}, 4},
      {"duplicates retried unless attempted", true, false, true, 9, {1, 1}, {}, 1},
      {"all attempted", true, false, false, 0, {1, 4}, {1, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    store::AccountSwitch sw;
    sw.automatic = c.automatic;
    sw.allow_paid = c.allow_paid;
    sw.eligible = c.eligible;
    sw.attempted = c.attempted;
    const auto chosen = choose_account_switch_target(accounts, ProviderKind::Codex, c.has_current, c.current, sw);
    // Presence is compared first, so c.chosen is dereferenced below only when it holds a value.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.what;
    if (chosen) {
      EXPECT_EQ(chosen->id, *c.chosen) << c.what;
    }
  }
  store::AccountSwitch armed;
  armed.automatic = true;
  armed.eligible = {1};
  // Id 1 is eligible here but the account list is empty, so it cannot be resolved to an account.
  EXPECT_FALSE(choose_account_switch_target({}, ProviderKind::Codex, false, 0, armed));
}

}  // namespace
}  // namespace kestrane::plans
