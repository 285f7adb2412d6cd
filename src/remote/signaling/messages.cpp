/*
 * Converts signalling messages to and from JSON. A reply is read in two stages:
 * read_signaling_reply keeps the body as buffered content, which then goes to
 * read_exchange_response for a typed result or to reply_error_code for an error text.
 */
#include "remote/signaling/messages.h"

namespace kestrane::remote {

std::string_view request_trace_name(const ExchangeRequest& request) {
  // Indexed by the variant's position, so the order must follow ExchangeRequest; index 3,
  // PendingDeviceRequest, gives the second "pending".
  static constexpr std::string_view names[] = {"lookup", "offer", "pending", "pending", "answer", "poll", "renew",
                                                "close"};
  return names[request.index()];
}

json::Result<std::string> write_exchange_request(const ExchangeRequest& request) { return json::write_json(request); }

json::Result<ExchangeResponse> read_exchange_response(json::Content body) {
  json::ContentContext ctx;
  ExchangeResponse out;
  if (!json::Codec<ExchangeResponse>::read(std::move(body), out, ctx, json::FieldOptions{})) {
    return std::unexpected(std::move(ctx.error));
  }
  return out;
}

json::Result<SignalingReply> read_signaling_reply(std::string_view text) { return json::read_json<SignalingReply>(text); }

std::optional<std::string> reply_error_code(const json::Content& body) {
  if (body.kind != json::Content::Kind::map) return std::nullopt;
  for (const auto& entry : body.entries) {
    // The first "error" member settles the answer, even when a later one is a string.
    if (entry.first == "error") {
      if (entry.second.kind == json::Content::Kind::string) return entry.second.s;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kestrane::remote
