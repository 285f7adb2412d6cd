// The messages of the signalling service: the eight requests (the "body" of a signed
// envelope), the six replies of a status-200 "body", the reply record every text message of
// the WebSocket holds, and the session grant three of the replies carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/content.h"
#include "json/record.h"
#include "sync/transport.h"

namespace kestrane::remote {

// ---- Requests ----

struct LookupRequest {
  std::string workspace_id;
};
// The record further down lists these fields in the order they are written, so an offer starts
// with "action":"offer", then workspace_id, host_incarnation and sdp. Changing the order there
// changes the text that is sent as the body.
struct OfferRequest {
  std::string workspace_id;
  std::string host_incarnation;
  std::string sdp;
};
struct PendingRequest {
  std::string workspace_id;
};
// Carries no data: the tag "pending_device" is all that tells it from a PendingRequest on the
// wire. In the trace the two share one name, so a trace line can't show which was sent.
struct PendingDeviceRequest {};
struct AnswerRequest {
  std::string session_id;
  std::string sdp;
};
struct PollRequest {
  std::string session_id;
};
struct RenewRequest {
  std::string session_id;
};
struct CloseRequest {
  std::string session_id;
};
using ExchangeRequest = std::variant<LookupRequest, OfferRequest, PendingRequest, PendingDeviceRequest, AnswerRequest,
                                     PollRequest, RenewRequest, CloseRequest>;

// The name a request goes by in the connection trace ("pending" for both pending kinds).
std::string_view request_trace_name(const ExchangeRequest& request);

// Compact JSON, "action" first and the fields in their order.
json::Result<std::string> write_exchange_request(const ExchangeRequest& request);

// ---- Replies of status 200 ----

struct TargetResponse {
  std::string workspace_id;
  std::string host_device_id;
  std::string host_incarnation;
};
struct WaitingResponse {
  // The one optional field among the replies; it is empty when the reply names no session, so test
  // it before use.
  std::optional<std::string> session_id;
};
struct OfferResponse {
  // As received, with issued_at_ms and expires_at_ms on the service's clock. Pass it through
  // rebase_grant_clock before comparing its times with local ones; the same holds for the grants
  // in the two replies below.
  sync::SessionGrantWire grant;
  std::string sdp;
};
struct AnswerResponse {
  sync::SessionGrantWire grant;
  std::string sdp;
};
struct RenewedResponse {
  sync::SessionGrantWire grant;
};
struct ClosedResponse {};
using ExchangeResponse =
    std::variant<TargetResponse, WaitingResponse, OfferResponse, AnswerResponse, RenewedResponse, ClosedResponse>;

// Reads a reply body as the parsed content the reply record kept (members in order,
// repeated keys included).
json::Result<ExchangeResponse> read_exchange_response(json::Content body);

// ---- The reply record of every message ----

struct SignalingReply {
  std::uint64_t request_id = 0;
  // Tells how to treat the body: read_exchange_response is for the body of a 200, while
  // reply_error_code can be tried on any body, since it returns nothing for one that is not a map
  // or has no "error" string. This number is not the "status" string inside a typed body.
  std::uint16_t status = 0;
  json::Content body;  // any JSON value, as met
};
// An outermost reader: nothing but white space may follow the record.
json::Result<SignalingReply> read_signaling_reply(std::string_view text);
// The body's member "error" when it is a string.
std::optional<std::string> reply_error_code(const json::Content& body);

}  // namespace kestrane::remote

// ---- Declarations ----

namespace kestrane::json {

// A field that keeps any JSON value as buffered content: members in order, repeated keys
// included, so a later typed read can refuse what a parsed value would have merged.
template <>
struct Codec<Content> {
  // Used when the field is met in JSON text, as the body of a SignalingReply is: the whole value
  // is buffered without being given a type.
  static bool read(TextReader& r, Content& out, const FieldOptions&) { return read_content(r, out); }
  // When the source is already buffered content it is moved into place, which can't fail and
  // leaves the context's error untouched.
  static bool read(Content&& c, Content& out, ContentContext&, const FieldOptions&) {
    out = std::move(c);
    return true;
  }
  static bool write(TextWriter& w, const Content& c, const FieldOptions&) {
    // The content is const here, so a copy is handed over for conversion and the caller's buffer
    // stays whole. The copy covers the full tree, which costs time and memory for a large body.
    write_value_tree(w, value_from_content(Content(c)));
    return true;
  }
  static bool to_value(const Content& c, Value& out, Error&, const FieldOptions&) {
    out = value_from_content(Content(c));
    return true;
  }
};

// How a grant appears inside the offer, answer and renewed replies. A member that is not listed is
// refused, so a field added by the service has to be added here before grants that carry it can be
// read.
template <>
struct Record<sync::SessionGrantWire> {
  using G = sync::SessionGrantWire;
  static constexpr std::string_view name = "SessionGrantWire";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&G::protocol_version>("protocol_version"), field<&G::session_id>("session_id"),
      field<&G::principal>("principal"),               field<&G::source_device>("source_device"),
      field<&G::destination_device>("destination_device"), field<&G::workspace_id>("workspace_id"),
      field<&G::host_incarnation>("host_incarnation"), field<&G::grant_revision>("grant_revision"),
      field<&G::nonce>("nonce"),                       field<&G::peer_fingerprint>("peer_fingerprint"),
      field<&G::connection_epoch>("connection_epoch"), field<&G::issued_at_ms>("issued_at_ms"),
      field<&G::expires_at_ms>("expires_at_ms")};
};

// Defines the record of one variant alternative: its name, its fields, and refusal of unknown
// members. Type is given without its namespace, because the macro adds remote:: itself, while the
// field pointers must spell it out. It has to be used inside kestrane::json, where Record is
// declared, and it is undefined again after the last use.
#define KESTRANE_REQUEST_RECORD(Type, Name, ...)                                       \
  template <>                                                                          \
  struct Record<remote::Type> {                                                        \
    static constexpr std::string_view name = Name;                                     \
    static constexpr bool variant_body = true;                                         \
    static constexpr Unknown unknown = Unknown::refuse;                                \
    static constexpr auto fields = Fields{__VA_ARGS__};                            \
  };

// Each key is spelled out as a string next to its member pointer, so renaming a C++ member leaves
// the wire format alone, and changing a string changes it.
KESTRANE_REQUEST_RECORD(LookupRequest, "ExchangeRequest::Lookup",
                        field<&remote::LookupRequest::workspace_id>("workspace_id"))
KESTRANE_REQUEST_RECORD(OfferRequest, "ExchangeRequest::Offer",
                        field<&remote::OfferRequest::workspace_id>("workspace_id"),
                        field<&remote::OfferRequest::host_incarnation>("host_incarnation"),
                        field<&remote::OfferRequest::sdp>("sdp"))
KESTRANE_REQUEST_RECORD(PendingRequest, "ExchangeRequest::Pending",
                        field<&remote::PendingRequest::workspace_id>("workspace_id"))
KESTRANE_REQUEST_RECORD(AnswerRequest, "ExchangeRequest::Answer",
                        field<&remote::AnswerRequest::session_id>("session_id"),
                        field<&remote::AnswerRequest::sdp>("sdp"))
KESTRANE_REQUEST_RECORD(PollRequest, "ExchangeRequest::Poll", field<&remote::PollRequest::session_id>("session_id"))
KESTRANE_REQUEST_RECORD(RenewRequest, "ExchangeRequest::Renew", field<&remote::RenewRequest::session_id>("session_id"))
KESTRANE_REQUEST_RECORD(CloseRequest, "ExchangeRequest::Close", field<&remote::CloseRequest::session_id>("session_id"))
KESTRANE_REQUEST_RECORD(TargetResponse, "ExchangeResponse::Target",
                        field<&remote::TargetResponse::workspace_id>("workspace_id"),
                        field<&remote::TargetResponse::host_device_id>("host_device_id"),
                        field<&remote::TargetResponse::host_incarnation>("host_incarnation"))
KESTRANE_REQUEST_RECORD(WaitingResponse, "ExchangeResponse::Waiting",
                        field<&remote::WaitingResponse::session_id>("session_id", optional))
KESTRANE_REQUEST_RECORD(OfferResponse, "ExchangeResponse::Offer", field<&remote::OfferResponse::grant>("grant"),
                        field<&remote::OfferResponse::sdp>("sdp"))
KESTRANE_REQUEST_RECORD(AnswerResponse, "ExchangeResponse::Answer", field<&remote::AnswerResponse::grant>("grant"),
                        field<&remote::AnswerResponse::sdp>("sdp"))
KESTRANE_REQUEST_RECORD(RenewedResponse, "ExchangeResponse::Renewed", field<&remote::RenewedResponse::grant>("grant"))
#undef KESTRANE_REQUEST_RECORD

template <>
struct Record<remote::PendingDeviceRequest> {
  static constexpr std::string_view name = "ExchangeRequest::PendingDevice";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // An empty list together with Unknown::refuse: a pending_device request has no members of its
  // own beyond the tag.
  static constexpr auto fields = Fields{};
};
template <>
struct Record<remote::ClosedResponse> {
  static constexpr std::string_view name = "ExchangeResponse::Closed";
  static constexpr bool variant_body = true;
  static constexpr Unknown unknown = Unknown::refuse;
  // The same for a closed reply: its tag is the whole message, so additional data in it is refused
  // and not silently dropped.
  static constexpr auto fields = Fields{};
};

// The names stand in the order of the variant's alternatives and must be kept so: alternative 0,
// LookupRequest, goes with "lookup" and alternative 3, PendingDeviceRequest, with
// "pending_device". A new request needs a place in both lists, and in the names of
// request_trace_name, which use the same index.
template <>
struct Tagged<remote::ExchangeRequest> {
  static constexpr std::string_view name = "ExchangeRequest";
  static constexpr std::string_view tag = "action";
  static constexpr std::array<std::string_view, 8> names{"lookup", "offer",  "pending", "pending_device",
                                                         "answer", "poll",   "renew",   "close"};
};
template <>
struct Tagged<remote::ExchangeResponse> {
  static constexpr std::string_view name = "ExchangeResponse";
  // The replies are told apart by a string member "status" inside the body, such as "waiting",
  // whereas the record around the body has a numeric "status" of its own. The names below again
  // follow the variant's order.
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 6> names{"target", "waiting", "offer", "answer", "renewed", "closed"};
};

// The outer record of a message. Its strictness covers only these three members; what the body
// holds is not judged until read_exchange_response gives it a type.
template <>
struct Record<remote::SignalingReply> {
  static constexpr std::string_view name = "Reply";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&remote::SignalingReply::request_id>("request_id"),
                                            field<&remote::SignalingReply::status>("status"),
                                            field<&remote::SignalingReply::body>("body")};
};

}  // namespace kestrane::json
