// Fuzzes what the signalling gateway sends: the reply record of a WebSocket message, the
// reply body's six variants with their session grants, and the error code of a refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/signaling/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = kestrane::remote::read_signaling_reply(text);
  if (!reply) return 0;
  (void)kestrane::remote::reply_error_code(reply->body);
  auto response = kestrane::remote::read_exchange_response(std::move(reply->body));
  if (response && std::holds_alternative<kestrane::remote::OfferResponse>(*response)) {
    // A grant read from the wire writes back and reads again to the same record.
    auto& grant = std::get<kestrane::remote::OfferResponse>(*response).grant;
    auto written = kestrane::json::write_json(grant);
    if (!written) std::abort();
    auto again = kestrane::json::read_json<kestrane::sync::SessionGrantWire>(*written);
    if (!again || !(*again == grant)) std::abort();
  }
  return 0;
}
