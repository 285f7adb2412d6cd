// What the discovery tests share: the fake account service with the discovery fake in it
// (its knobs, log, seeded devices and state), a real sign-in at that fake through the
// authorization code flow (no browser: the authorize answer's redirect is followed by
// hand), the client options that trust the fake's throw-away CA, and a configuration over
// an in-memory identity store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/client.h"
#include "discovery/scripted_account.h"
#include "json/record.h"
#include "platform/https.h"
#include "platform/random.h"
#include "signin/fake_service.h"
#include "signin/state.h"
#include "signin/token_client.h"

namespace kestrane::discovery::testing {

using signin::testing::FakeAccountService;

inline std::optional<std::uint64_t> system_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

inline bool system_random(std::span<std::byte> out) { return platform::random_bytes(out).has_value(); }

// A JSON call at the fake's test endpoints; the body of a 200 answer.
inline std::string fake_call(const FakeAccountService& fake, const std::string& method, const std::string& path,
                             const std::string& body = "") {
  platform::HttpsRequest request;
  request.method = method;
  request.body = body;
  platform::HttpsOptions options;
  options.ca_file = fake.ca_file();
  options.headers = {{"Content-Type", "application/json"}};
  std::string out;
  auto result = platform::https_request(
      fake.issuer() + path, request, options, [](const platform::HttpsHead&) { return true; },
      [&](std::span<const char> piece) {
        out.append(piece.data(), piece.size());
        return true;
      },
      {});
  EXPECT_TRUE(result && result->status == 200) << method << " " << path;
  return out;
}

inline void discovery_knobs(const FakeAccountService& fake, const std::string& json) {
  fake_call(fake, "POST", "/test/discovery/knobs", json);
}
inline std::string discovery_log(const FakeAccountService& fake) { return fake_call(fake, "GET", "/test/discovery/log"); }
// The logged requests of one endpoint.
inline std::size_t requests(const FakeAccountService& fake, const std::string& endpoint) {
  const std::string log = discovery_log(fake);
  const std::string needle = "\"endpoint\":\"" + endpoint + "\"";
  std::size_t n = 0;
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}
inline std::size_t all_requests(const FakeAccountService& fake) {
  auto log = json::read_json_value(discovery_log(fake));
  return log && log->is_array() ? log->size() : 0;
}
inline void seed(const FakeAccountService& fake, const std::string& json) {
  fake_call(fake, "POST", "/test/discovery/seed", json);
}

// A session signed in at the fake with the given scopes.
class SignedIn {
 public:
  SignedIn(const FakeAccountService& fake, signin::ProductAuthConfig config, std::string name_space = "discovery-test") {
    signin::TokenClientOptions options;
    options.ca_file = fake.ca_file();
    auto store = signin::open_session_credential_store(name_space);
    EXPECT_TRUE(store);
    auto created = signin::create_product_login_state(std::move(config), *store, signin::make_https_token_client(options));
    EXPECT_TRUE(created);
    state_ = *created;
    const std::uint64_t now = *system_seconds();
    auto started = signin::begin_authorization(*state_, now, "http://127.0.0.1:4321/oauth/callback",
                                               [](std::span<std::byte> b) { return system_random(b); });
    EXPECT_TRUE(started);
    platform::HttpsOptions http;
    http.ca_file = fake.ca_file();
    http.follow_redirects = false;
    std::string location;
    auto got = platform::https_get(
        started->authorize_url, http,
        [&](const platform::HttpsHead& head) {
          location = head.header("location").value_or("");
          return true;
        },
        [](std::span<const char>) { return true; }, {});
    EXPECT_TRUE(got && got->status == 302);
    auto completed = signin::complete_authorization(*state_, location, now);
    EXPECT_TRUE(completed) << (completed ? "" : "sign-in failed");
  }

  signin::AccountContext context() const {
    return account_context(state_, generation_, lock_, [] { return system_seconds(); });
  }
  std::string token() const {
    auto t = signin::current_access_token(*state_, *system_seconds());
    return t ? std::string(t->view()) : std::string();
  }
  // A sign-out request as the runtime makes it: the shared generation moves on.
  void move_generation_on() const { generation_->fetch_add(1); }
  const std::shared_ptr<signin::ProductLoginState>& state() const { return state_; }

 private:
  std::shared_ptr<signin::ProductLoginState> state_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};

inline signin::ProductAuthConfig six_scopes(const FakeAccountService& fake) {
  return signin::with_issuer(signin::product_login_session_scopes(), fake.issuer());
}

inline DiscoveryHttpOptions client_options(const FakeAccountService& fake) {
  DiscoveryHttpOptions o;
  o.ca_file = fake.ca_file();
  o.wall_seconds = system_seconds;
  o.random = system_random;
  return o;
}

inline std::shared_ptr<DiscoveryServiceClient> client_for(const FakeAccountService& fake) {
  auto client = build_discovery_http_client(fake.issuer(), client_options(fake));
  EXPECT_TRUE(client);
  return client ? *client : nullptr;
}

// An opener over a store in memory, shared by every opening (a keyring that outlives the
// worker); each opener is one namespace.
inline DeviceIdentityOpener memory_identity_opener(std::string name_space) {
  auto store = signin::open_session_credential_store(name_space);
  EXPECT_TRUE(store);
  auto identity = std::make_shared<DeviceIdentityStore>(*store);
  return [identity]() -> std::expected<std::shared_ptr<DeviceIdentityStore>, DeviceIdentityStoreError> {
    return identity;
  };
}

inline DiscoveryConfiguration configuration_for(const FakeAccountService& fake, std::string computer_name,
                                                DeviceIdentityOpener opener) {
  auto config = build_discovery_configuration(fake.issuer(), std::move(computer_name), client_options(fake),
                                              std::move(opener));
  EXPECT_TRUE(config);
  return std::move(*config);
}

}  // namespace kestrane::discovery::testing
