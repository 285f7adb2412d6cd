// A product sign-in signed in through the scripted token client (no network), and the
// account context a signed-in session hands out, for the discovery tests and benchmarks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "signin/runtime.h"
#include "signin/signin_support.h"
#include "signin/state.h"

namespace kestrane::discovery::testing {

// The context of a signed-in state, as the sign-in runtime makes it.
inline signin::AccountContext account_context(const std::shared_ptr<signin::ProductLoginState>& state,
                                              const std::shared_ptr<std::atomic<std::uint64_t>>& generation,
                                              const std::shared_ptr<std::mutex>& lock, signin::LoginClock clock) {
  // Requires a state with a published account, because the digest below dereferences it. The
  // handle shares the state with the caller and does not copy it.
  auto handle = std::make_shared<signin::ProductLoginHandle>();
  handle->state = state;
  // Copied here because the context below moves the clock away.
  handle->clock = clock;
  // Takes both the shared cell and the number it holds now. Raising the cell later leaves this
  // context behind, which is how the tests sign an account out.
  return signin::AccountContext{generation, generation->load(), handle, lock, std::move(clock),
                                signin::account_digest(*state->published()->account)};
}

// The parts are shared pointers, so every context handed out refers to the same state, cell and
// lock.
struct ScriptedAccount {
  std::shared_ptr<signin::testing::ScriptedTokenClient> tokens = std::make_shared<signin::testing::ScriptedTokenClient>();
  std::shared_ptr<signin::ProductLoginState> state;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  // Stays false if either step of the sign-in fails; users of the struct must check it.
  bool signed_in = false;

  ScriptedAccount(const std::string& subject, const std::string& name_space) {
    // The grant is queued before the sign-in starts, ready for the code exchange.
    tokens->exchanges.push_back(signin::testing::make_grant(subject));
    state = *signin::create_product_login_state(signin::testing::test_config(),
                                                *signin::open_session_credential_store(name_space), tokens);
    auto started = signin::begin_authorization(*state, 1'700'000'000, "http://127.0.0.1:4321/oauth/callback",
                                               signin::testing::counting_random());
    if (!started) return;
    // The callback must carry the state value that `begin_authorization` just produced, so it is
    // built from the result.
    const std::string callback =
        "http://127.0.0.1:4321/oauth/callback?code=abc&state=" + std::string(started->state.view());
    signed_in = signin::complete_authorization(*state, callback, 1'700'000'000).has_value();
  }
  // Each call reads the generation afresh, while the clock always gives the same second.
  signin::AccountContext context() const {
    return account_context(state, generation, lock, [] { return std::optional<std::uint64_t>(1'700'000'000); });
  }
};

}  // namespace kestrane::discovery::testing
