// The host binding: what authorises this device to take part in remote workspace
// connections, made by the discovery worker and shared read-only by the runtimes, the
// signalling client and the connection tasks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret_bytes.h"
#include "remote/webrtc/errors.h"

namespace kestrane::remote {

// The service's clock as last learnt: its milliseconds at a local monotonic instant.
struct ServerTime {
  std::uint64_t server_ms = 0;
  std::chrono::steady_clock::time_point observed_at{};
};

// The product sign-in the binding was made under, as the connection layers use it.
class SignInHandle {
public:
  virtual ~SignInHandle() = default;
  // The handle is still current and the product sign-in is signed in.
  virtual bool signed_in() const = 0;
  // The signed-in account's subject: the principal every session grant must name.
  virtual std::string subject() const = 0;
  // The envelope worker's checks, in order and under the sign-in's lock: handle current,
  // signed in, a token valid beyond `margin_seconds` (refreshed first if needed), still the
  // binding's account; then `use` with that token. Any failed check is Unauthorized.
  using TokenUse = std::function<std::expected<platform::SecretBytes, ConnectionFailure>(std::string_view token)>;
  virtual std::expected<platform::SecretBytes, ConnectionFailure> with_access_token(std::uint64_t margin_seconds,
                                                                                     const TokenUse& use) const = 0;
};

struct HostBinding {
  std::string device_id;
  platform::SecretBytes device_key;          // the Ed25519 private key, a PKCS#8 document
  std::vector<unsigned char> public_key;     // its public key, 32 bytes
  std::string host_incarnation;
  std::vector<std::pair<std::uint64_t, std::string>> served_workspaces;  // local id, remote id
  std::array<unsigned char, 32> account_digest{};
  std::shared_ptr<const SignInHandle> sign_in;
  // The server clock anchor; none until the service told its time.
  std::function<std::optional<ServerTime>()> server_clock;
};

// Two bindings are the same for the runtimes when these three agree.
bool same_binding(const HostBinding& a, const HostBinding& b);

// The service's time now: the anchor plus the monotonic time since, saturating.
std::optional<std::uint64_t> estimated_server_ms(const HostBinding& binding);

}  // namespace kestrane::remote
