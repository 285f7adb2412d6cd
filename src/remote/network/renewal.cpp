#include "remote/network/renewal.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/clock.h"
#include "remote/signaling/grants.h"
#include "sync/host_server.h"

namespace kestrane::remote {

namespace {

using FK = ConnectionFailure::Kind;

void write_line(const std::string& line) {
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n >= 0 || errno != EINTR) return;
  }
}

}  // namespace

bool renewal_failure_ends(const ConnectionFailure& f) {
  switch (f.kind) {
    case FK::Native:
    case FK::InvalidResponse:
    case FK::Unauthorized:
    case FK::MissingScope:
    case FK::SessionGone:
    case FK::WorkspaceGone:
      return true;
    case FK::Refused:
      return f.status == 401 || f.status == 403 || f.status == 404 || f.status == 409;
    default:
      return false;
  }
}

Task<std::expected<void, ConnectionFailure>> renew_once(WorkspaceTransport& transport, const SignalingSettings& settings,
                                                        const std::shared_ptr<const HostBinding>& binding,
                                                        std::unique_ptr<SignalingClient>& slot) {
  if (!slot) {
    auto client = co_await connect_signaling(settings, binding);
    if (!client) co_return std::unexpected(client.error());
    slot = std::move(*client);
  }
  ExchangeRequest request = RenewRequest{transport.session_id()};
  auto reply = co_await signaling_request(*slot, std::move(request));
  if (!reply) co_return std::unexpected(reply.error());
  auto* renewed = std::get_if<RenewedResponse>(&*reply);
  if (!renewed) co_return std::unexpected(ConnectionFailure::of(FK::InvalidResponse));
  auto admitted = rebase_grant_clock(*binding, std::move(renewed->grant));
  if (!admitted) co_return std::unexpected(admitted.error());
  if (admitted->peer_fingerprint != transport.peer_fingerprint()) {
    co_return std::unexpected(
        ConnectionFailure::from(WebRtcTransportError::of(WebRtcTransportError::Kind::InvalidDescription)));
  }
  auto accepted = transport.renew(*admitted, platform::clock_now_ms());
  if (!accepted) co_return std::unexpected(ConnectionFailure::from(WebRtcTransportError::refusal(accepted.error())));
  co_return std::expected<void, ConnectionFailure>{};
}

Task<void> run_session_renewal(std::shared_ptr<WorkspaceTransport> transport, std::shared_ptr<const HostBinding> binding,
                               SignalingSettings settings, std::shared_ptr<Signal> stop,
                               std::function<void(std::uint64_t)> renewed) {
  std::unique_ptr<SignalingClient> slot;
  auto pause = settings.timings.renewal;
  for (;;) {
    auto stopped = seen(*stop);
    if (stop->closed()) co_return;
    co_await wait_signal(stopped, std::chrono::steady_clock::now() + pause);
    if (stop->closed()) co_return;
    if (!binding->sign_in || !binding->sign_in->signed_in()) co_return;
    if (platform::clock_now_ms() >= transport->session_deadline().get()) co_return;
    auto outcome = co_await renew_once(*transport, settings, binding, slot);
    if (outcome) {
      if (renewed) renewed(transport->session_deadline().get());
      pause = settings.timings.renewal;
      continue;
    }
    write_line(fmt::format("Workspace session renewal: {}\n", debug_form(outcome.error())));
    if (renewal_failure_ends(outcome.error())) co_return;
    slot.reset();
    pause = settings.timings.retry;
  }
}

Task<void> run_session_renewal(std::shared_ptr<WorkspaceTransport> transport, std::shared_ptr<const HostBinding> binding,
                               SignalingSettings settings, std::shared_ptr<Signal> stop) {
  return run_session_renewal(std::move(transport), std::move(binding), std::move(settings), std::move(stop),
                             std::function<void(std::uint64_t)>());
}

Task<void> run_host_session_renewal(std::shared_ptr<WorkspaceTransport> transport,
                                    std::shared_ptr<const HostBinding> binding, SignalingSettings settings,
                                    std::shared_ptr<Signal> stop, std::shared_ptr<sync::SessionExpiry> expiry) {
  std::function<void(std::uint64_t)> renewed = [expiry = std::move(expiry)](std::uint64_t at) { expiry->raise(at); };
  return run_session_renewal(std::move(transport), std::move(binding), std::move(settings), std::move(stop),
                             std::move(renewed));
}

}  // namespace kestrane::remote
