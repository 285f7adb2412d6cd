// Admission of a session grant on the connection side: the identity a grant must match,
// and its times checked against the service's clock and moved onto the local one before
// the transport's validation.
#pragma once

#include <expected>

#include "remote/signaling/binding.h"
#include "remote/webrtc/errors.h"
#include "sync/transport.h"

namespace kestrane::remote {

inline constexpr std::uint64_t kMaxGrantLifetimeMs = 60000;

// What the other side's grant must name: principal, devices, workspace, host incarnation,
// peer fingerprint (replaced later by the one the SDP carries) and connection epoch, each
// checked as an identifier; Native(Contract(InvalidIdentifier(name))) otherwise.
std::expected<sync::AdmissionExpectation, ConnectionFailure> admission_identity(const sync::SessionGrantWire& grant);

// ServerTimingUnavailable (no service time yet), InvalidLifetime, Expired (on the service's
// clock), then the grant with its times rebased onto clock_now_ms and validated.
std::expected<sync::AdmissionIdentity, ConnectionFailure> rebase_grant_clock(const HostBinding& binding,
                                                                             sync::SessionGrantWire grant);
// The same with the two readings given (for tests): the service's time and clock_now_ms.
std::expected<sync::AdmissionIdentity, ConnectionFailure> rebase_grant_times(std::optional<std::uint64_t> service_now,
                                                                             std::uint64_t local_now,
                                                                             sync::SessionGrantWire grant);

// A grant must be the signed-in account's: nobody else checks its principal.
bool grant_is_for_account(const HostBinding& binding, const sync::SessionGrantWire& grant);

}  // namespace kestrane::remote
