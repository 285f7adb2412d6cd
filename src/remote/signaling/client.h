// The signalling client: one WebSocket over TLS to the gateway, on which a task makes
// strictly sequential exchanges, one signed envelope out and one reply back, every way
// of going wrong mapped to one ConnectionFailure. A client lives for one connection
// attempt and is never used again after a failure.
//
// TLS: the gateway's certificate is verified against the system's roots (plus, for an
// isolated candidate profile, its account service's CA) and must name the gateway's host
// or address; nothing turns this off.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "remote/async/async.h"
#include "remote/async/timings.h"
#include "remote/signaling/binding.h"
#include "remote/signaling/messages.h"
#include "remote/trace/trace.h"
#include "remote/webrtc/errors.h"

namespace kestrane::remote {

inline constexpr std::size_t kMaxRequestBytes = 49152;
inline constexpr std::size_t kMaxEnvelopeBytes = 65536;
inline constexpr std::size_t kMaxIncomingMessage = 65536;

struct SignalingSettings {
  std::string gateway_address;
  std::optional<std::filesystem::path> extra_ca_file;  // a candidate profile's account service CA
  RemoteTimings timings{};
  Executor blocking;  // the runtime's pool for blocking work (the envelope worker)
};

class SignalingClient {
public:
  ~SignalingClient();
  SignalingClient(const SignalingClient&) = delete;
  SignalingClient& operator=(const SignalingClient&) = delete;

  // The session this attempt opened: set by the viewer when its offer is taken and by the
  // host when it takes an offer; cleared when closed or handed over to the data channel.
  std::optional<std::string> current_session;

  const TraceHandle& trace() const { return trace_; }
  const std::shared_ptr<const HostBinding>& binding() const { return binding_; }

  struct Stream;  // the WebSocket, opaque here

private:
  SignalingClient() = default;
  friend Task<std::expected<std::unique_ptr<SignalingClient>, ConnectionFailure>> connect_signaling(
      SignalingSettings settings, std::shared_ptr<const HostBinding> binding);
  friend Task<std::expected<ExchangeResponse, ConnectionFailure>> exchange(SignalingClient& client,
                                                                           ExchangeRequest request, Instant overall);
  friend Task<void> close_signaling_session(SignalingClient& client);
  friend Task<void> retire_signaling(SignalingClient& client);

  std::unique_ptr<Stream> stream_;
  SignalingSettings settings_;
  TraceHandle trace_;
  std::shared_ptr<const HostBinding> binding_;
  std::uint64_t next_request_id_ = 1;
  bool broken_ = false;
  // Touched on the client's strand only. `in_exchange_` while an exchange runs, `idle_`
  // moves when it ends; once `retired_` no exchange starts but the retirement's own close
  // (`closing_for_retire_`, the first exchange after it: `retire_close_started_`);
  // `cancelled_` (with `cancel_`) ends the one in flight.
  bool in_exchange_ = false;
  bool retired_ = false;
  bool closing_for_retire_ = false;
  bool retire_close_started_ = false;
  bool cancelled_ = false;
  Signal idle_;
  Signal cancel_;
  // The contract's check, counted by `signaling_misuses`: the websocket is used by one
  // exchange at a time, and never after the session was closed.
  std::atomic<bool> io_busy_{false};
  std::atomic<bool> closed_{false};
};

// InvalidResponse (a bad gateway address; nothing tried), Unauthorized (signed out),
// GatewayUnavailable (connect, TLS or upgrade failed or took longer than its limit).
Task<std::expected<std::unique_ptr<SignalingClient>, ConnectionFailure>> connect_signaling(
    SignalingSettings settings, std::shared_ptr<const HostBinding> binding);

// One exchange; the caller awaits it before the next.
Task<std::expected<ExchangeResponse, ConnectionFailure>> signaling_request(SignalingClient& client,
                                                                           ExchangeRequest request);

// Sends close for the current session, if there is one, within the close limit as a
// whole; its outcome is ignored.
Task<void> close_signaling_session(SignalingClient& client);

// Ends the use of a client whose attempt may still hold it, when its runtime stops: must run
// on the client's strand, the attempt's. No exchange starts from then on (the attempt's
// next one fails at once); the one in flight may finish within the close limit, past which
// its socket is cancelled; then the current session, if any, is closed as
// `close_signaling_session` does. The client is never used again.
Task<void> retire_signaling(SignalingClient& client);

// How often a client of this process was used against its contract: an exchange on the
// websocket while another was in flight, or after the session was closed. A fault of the
// caller; tests read it.
std::uint64_t signaling_misuses();

// The failure of a non-200 reply to a request of the given kind (ExchangeRequest's index).
ConnectionFailure signaling_failure_for_status(std::size_t request_kind, std::uint16_t status,
                                               const std::optional<std::string>& error);

}  // namespace kestrane::remote
