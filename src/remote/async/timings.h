// Every waiting time of the remote workspace connection in one record: the running program
// uses these values; tests shorten them.
#pragma once

#include <chrono>

namespace kestrane::remote {

struct RemoteTimings {
  using ms = std::chrono::milliseconds;
  ms connect{10000};          // signalling: TCP, TLS and upgrade
  ms send{10000};             // signalling: one request out
  ms reply{12000};            // signalling: after the send completed
  ms close{3000};             // signalling: the close exchange, whole
  ms retry{2000};             // every failed attempt, and a retryable renewal
  // A viewer whose host refused it for the rest of the host's run waits this long, doubled
  // for each refusal in a row up to the limit, rather than `retry`.
  ms refused_retry{10000};
  ms refused_retry_limit{60000};
  ms renewal{15000};          // between renewals of a running session
  ms host_idle_poll{1000};    // between pending_device requests while nobody waits
  ms viewer_poll{500};        // between polls for the host's answer
  ms host_answer{25000};      // the viewer's wait for an answer
  ms binding_request{2000};   // between host registration requests while none is pending
};

}  // namespace kestrane::remote
