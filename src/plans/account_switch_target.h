// The target of an automatic account switch: which provider account an agent moves to
// when its switch is due. Only the choice lives here; starting the switch, recording the
// attempt and pausing belong to the caller.
#pragma once

#include <optional>
#include <span>

#include "store/settings.h"

namespace kestrane::plans {

// The first identifier of `eligible`, in order, that is not the agent's current account
// (when it has one), was not attempted yet, and names an account of the agent's provider
// that is not an API-key account unless paid accounts are allowed. Nothing when the switch
// is not automatic or nothing qualifies.
std::optional<store::ProviderAccount> choose_account_switch_target(
    std::span<const store::ProviderAccount> accounts, store::ProviderKind provider, bool has_current,
    store::AccountId current, const store::AccountSwitch& account_switch);

}  // namespace kestrane::plans
