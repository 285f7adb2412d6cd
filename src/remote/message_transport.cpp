/*
 * Renders a TransportFailure as text: the bare kind, or for Contract the refusal's own text in
 * parentheses.
 */
#include "remote/message_transport.h"

namespace kestrane::remote {

std::string TransportFailure::debug_text() const {
  switch (kind) {
    // Without an error set this gives "Contract()".
    case Kind::Contract: return "Contract(" + (contract ? sync::debug_text(*contract) : std::string()) + ")";
    case Kind::Closed: return "Closed";
    case Kind::Timeout: return "Timeout";
    case Kind::InvalidFrame: return "InvalidFrame";
  }
  return "Closed";
}

}  // namespace kestrane::remote
