#include "plans/account_switch_target.h"

#include <algorithm>

namespace kestrane::plans {

std::optional<store::ProviderAccount> choose_account_switch_target(
    std::span<const store::ProviderAccount> accounts, store::ProviderKind provider, bool has_current,
    store::AccountId current, const store::AccountSwitch& sw) {
  if (!sw.automatic || sw.eligible.empty() || accounts.empty()) return std::nullopt;
  for (const store::AccountId id : sw.eligible) {
    if (has_current && id == current) continue;
    if (std::find(sw.attempted.begin(), sw.attempted.end(), id) != sw.attempted.end()) continue;
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const store::ProviderAccount& a) {
      return a.id == id && a.provider == provider && (sw.allow_paid || !a.api_key);
    });
    if (it != accounts.end()) return *it;
  }
  return std::nullopt;
}

}  // namespace kestrane::plans
