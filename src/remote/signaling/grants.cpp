/*
 * Builds the expectation an admission is checked against and turns a grant stamped by the
 * service's clock into one valid on the local clock. rebase_grant_clock reads both clocks and
 * leaves all the checking to rebase_grant_times, which works on the two readings alone. Refusals
 * about the grant itself go through contract, so callers see them as a ConnectionFailure.
 * grant_is_for_account is a separate test that neither rebasing function makes, so a caller has to
 * ask for it.
 */
#include "remote/signaling/grants.h"

#include "platform/clock.h"
#include "remote/signaling/gateway.h"

namespace kestrane::remote {

namespace {

using TK = sync::TransportError::Kind;

std::unexpected<ConnectionFailure> contract(TK kind, std::string identifier = {}) {
  sync::TransportError e;
  e.kind = kind;
  e.identifier = std::move(identifier);
  return std::unexpected(ConnectionFailure::from(WebRtcTransportError::refusal(std::move(e))));
}

}  // namespace

std::expected<sync::AdmissionExpectation, ConnectionFailure> admission_identity(const sync::SessionGrantWire& g) {
  // Both device fields report the same name, "device"; the first entry that fails, in table order,
  // decides the error.
  const struct {
    const std::string* text;
    std::size_t max;
    const char* name;
  } checks[] = {{&g.principal, 96, "principal"},        {&g.source_device, 64, "device"},
                {&g.destination_device, 64, "device"},  {&g.workspace_id, 64, "workspace"},
                {&g.host_incarnation, 64, "host incarnation"}, {&g.peer_fingerprint, 128, "peer fingerprint"}};
  for (const auto& c : checks) {
    if (!sync::valid_transport_identifier(*c.text, c.max)) return contract(TK::InvalidIdentifier, c.name);
  }
  return sync::AdmissionExpectation{g.principal,        g.source_device,    g.destination_device,
                                    g.workspace_id,     g.host_incarnation, g.peer_fingerprint,
                                    g.connection_epoch, 0};
}

std::expected<sync::AdmissionIdentity, ConnectionFailure> rebase_grant_times(std::optional<std::uint64_t> service_now,
                                                                             std::uint64_t local_now,
                                                                             sync::SessionGrantWire grant) {
  if (!service_now) return std::unexpected(ConnectionFailure::of(ConnectionFailure::Kind::ServerTimingUnavailable));
  // The order test comes first because the subtraction is unsigned and would wrap if the grant
  // expired before it was issued. A lifetime of exactly 60000 ms passes.
  if (grant.issued_at_ms >= grant.expires_at_ms || grant.expires_at_ms - grant.issued_at_ms > kMaxGrantLifetimeMs)
    return contract(TK::InvalidLifetime);
  // Equality counts as expired, so at least 1 ms is left below.
  if (*service_now >= grant.expires_at_ms) return contract(TK::Expired);
  // The grant keeps, on the local clock, exactly the lifetime the service's clock leaves
  // it; one issued in the service's future starts now.
  const std::uint64_t start = std::max(*service_now, grant.issued_at_ms);
  // With issue 1000, expiry 31000, service time 5000 and local time 900000, before is 4000 and
  // left is 26000, giving 896000 to 926000.
  const std::uint64_t before = start - grant.issued_at_ms;
  const std::uint64_t left = grant.expires_at_ms - start;
  // Both sums saturate, at 0 here and at UINT64_MAX below, instead of wrapping.
  grant.issued_at_ms = local_now > before ? local_now - before : 0;
  grant.expires_at_ms = left > UINT64_MAX - local_now ? UINT64_MAX : local_now + left;
  auto validated = sync::validate_session_grant(std::move(grant));
  if (!validated) return std::unexpected(ConnectionFailure::from(WebRtcTransportError::refusal(validated.error())));
  return *validated;
}

std::expected<sync::AdmissionIdentity, ConnectionFailure> rebase_grant_clock(const HostBinding& binding,
                                                                             sync::SessionGrantWire grant) {
  return rebase_grant_times(estimated_server_ms(binding), platform::clock_now_ms(), std::move(grant));
}

bool grant_is_for_account(const HostBinding& binding, const sync::SessionGrantWire& grant) {
  // Without a sign-in, or with an empty principal, the answer is false.
  return binding.sign_in && !grant.principal.empty() && grant.principal == binding.sign_in->subject();
}

}  // namespace kestrane::remote
