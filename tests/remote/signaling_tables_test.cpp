// The signalling layer's pure rules as tables: the request writer, the reply and grant
// readers, the gateway address, the envelope and its device proof, the grant's times.
#include <gtest/gtest.h>

#include "discovery/wire.h"
#include "gateway_support.h"
#include "json/digest.h"
#include "json/ed25519.h"
#include "remote/signaling/gateway.h"
#include "remote/signaling/grants.h"
#include "remote/signaling/messages.h"

namespace kestrane::remote {
namespace {

using FK = ConnectionFailure::Kind;
using TK = sync::TransportError::Kind;

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so can't stand
// in a function that returns one. On unreadable text the caller still gets a Content, and the
// failure shows the text at fault.
json::Content content_of(std::string_view text) {
  json::TextReader r(text);
  json::Content c;
  EXPECT_TRUE(json::read_content(r, c)) << text;
  return c;
}

// The comparison is on the exact text, so a change of key order or spacing fails here just as a
// wrong value does.
TEST(ExchangeRequestWriter, WritesTheActionFirstAndEveryField) {
  struct Case {
    ExchangeRequest request;
    std::string text;
  };
  // The first row puts a quote inside an id and the second a real CR LF inside the sdp. Both must
  // come out as JSON escapes: the expected texts are raw strings, so `\r\n` there is four visible
  // characters, not a line end.
  const std::vector<Case> cases = {
      {LookupRequest{"ws\"1"}, R"({"action":"lookup","workspace_id":"ws\"1"})"},
      {OfferRequest{"w", "i", "v=0\r\n"}, R"({"action":"offer","workspace_id":"w","host_incarnation":"i","sdp":"v=0\r\n"})"},
      {PendingRequest{"w"}, R"({"action":"pending","workspace_id":"w"})"},
      {PendingDeviceRequest{}, R"({"action":"pending_device"})"},
      {AnswerRequest{"s", "x"}, R"({"action":"answer","session_id":"s","sdp":"x"})"},
      {PollRequest{"s"}, R"({"action":"poll","session_id":"s"})"},
      {RenewRequest{"s"}, R"({"action":"renew","session_id":"s"})"},
      {CloseRequest{"s"}, R"({"action":"close","session_id":"s"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_exchange_request(c.request).value(), c.text);
  // Both pending requests share one trace name although their wire actions differ
  // ("pending_device" and "pending").
  EXPECT_EQ(request_trace_name(PendingDeviceRequest{}), "pending");
  EXPECT_EQ(request_trace_name(PendingRequest{"w"}), "pending");
}

// Spliced as raw text into the reply rows below. It must stay one complete object whose last
// character is the closing brace, since the unknown-field row cuts that character off to append
// another member.
const std::string kGrant =
    R"({"protocol_version":1,"session_id":"s-1","principal":"user-7","source_device":"v","destination_device":"h",)"
    R"("workspace_id":"ws","host_incarnation":"i","grant_revision":1,"nonce":"n","peer_fingerprint":"AA",)"
    R"("connection_epoch":3,"issued_at_ms":1000,"expires_at_ms":2000})";

TEST(ExchangeResponseReader, ReadsTheSixRepliesStrictly) {
  struct Case {
    std::string body;
    // Otherwise the index of the reply's alternative in the response variant, so reordering those
    // alternatives changes the numbers expected here.
    int variant;  // -1: refused
  };
  // An object may carry its fields in any order, while the array form goes by position after the
  // tag. A null session_id reads like an absent one, but a repeated key or an unknown field is
  // refused, and inside the nested grant too. The tag is case-sensitive: "Target" is not "target".
  const std::vector<Case> cases = {
      {R"({"status":"target","workspace_id":"w","host_device_id":"h","host_incarnation":"i"})", 0},
      {R"(["target","w","h","i"])", 0},
      {R"({"workspace_id":"w","status":"target","host_device_id":"h","host_incarnation":"i"})", 0},
      {R"({"status":"target","workspace_id":"w","host_device_id":"h","host_incarnation":"i","name":"x"})", -1},
      {R"({"status":"Target","workspace_id":"w","host_device_id":"h","host_incarnation":"i"})", -1},
      {R"({"status":"target","workspace_id":"w","host_device_id":"h"})", -1},
      {R"(["target","w","h"])", -1},
      {R"({"status":"waiting"})", 1},
      {R"({"status":"waiting","session_id":null})", 1},
      {R"({"status":"waiting","session_id":"s"})", 1},
      {R"(["waiting"])", -1},
      {R"({"status":"offer","grant":)" + kGrant + R"(,"sdp":"x"})", 2},
      {R"({"status":"answer","grant":)" + kGrant + R"(,"sdp":"x"})", 3},
      {R"({"status":"renewed","grant":)" + kGrant + "}", 4},
      {R"({"status":"closed"})", 5},
      {R"({"status":"closed","reason":"x"})", -1},
      {R"(["closed","x"])", -1},
      {R"({"status":"waiting","status":"waiting"})", -1},
      {R"({"status":"waiting","session_id":"a","session_id":"b"})", -1},
      {R"({})", -1},
      {R"([])", -1},
      {R"("waiting")", -1},
      {R"(null)", -1},
      {R"(5)", -1},
      {R"({"status":"offer","grant":)" + kGrant.substr(0, kGrant.size() - 1) + R"(,"extra":1},"sdp":"x"})", -1},
      {R"({"status":"offer","grant":)" + std::string(R"({"protocol_version":70000})") + R"(,"sdp":"x"})", -1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto response = read_exchange_response(content_of(cases[i].body));
    if (cases[i].variant < 0) {
      // The row number is printed with the body because several bodies differ by a single field.
      EXPECT_FALSE(response.has_value()) << i << " " << cases[i].body;
    } else {
      // ASSERT ends the test on a refusal, as the next line dereferences the response. The
      // streamed error() is evaluated only when the assertion fails, so it is not touched on a
      // response that holds a value.
      ASSERT_TRUE(response.has_value()) << i << " " << response.error().text();
      EXPECT_EQ(static_cast<int>(response->index()), cases[i].variant) << i;
    }
  }
  auto waiting = read_exchange_response(content_of(R"({"status":"waiting","session_id":null})"));
  EXPECT_FALSE(std::get<WaitingResponse>(*waiting).session_id.has_value());
  auto target = read_exchange_response(content_of(R"(["target","w","h","i"])"));
  // "h" is the third element of the array: the tag takes the first place, then workspace, host
  // device and incarnation follow.
  EXPECT_EQ(std::get<TargetResponse>(*target).host_device_id, "h");
  auto offer = read_exchange_response(content_of(R"({"status":"offer","grant":)" + kGrant + R"(,"sdp":"x"})"));
  EXPECT_EQ(std::get<OfferResponse>(*offer).grant.expires_at_ms, 2000u);
  // The length in the message leaves out the tag: the array has three elements, of which two are
  // fields, against the three that a target needs.
  EXPECT_EQ(read_exchange_response(content_of(R"(["target","w","h"])")).error().message,
            "invalid length 2, expected struct variant ExchangeResponse::Target with 3 elements");
}

TEST(SignalingReplyRecord, ReadsRequestIdStatusAndAnyBody) {
  // The status has to fit 16 bits, so 65535 passes and 65536 on the next line does not. A null
  // body counts as present; leaving the body out is refused two lines down.
  EXPECT_TRUE(read_signaling_reply(R"({"request_id":1,"status":65535,"body":null})").has_value());
  EXPECT_FALSE(read_signaling_reply(R"({"request_id":1,"status":65536,"body":null})").has_value());
  EXPECT_FALSE(read_signaling_reply(R"({"request_id":1,"status":200})").has_value());
  EXPECT_FALSE(read_signaling_reply(R"({"request_id":1,"status":200,"body":{},"x":1})").has_value());
  // Text left over after a complete record is refused, not ignored.
  EXPECT_FALSE(read_signaling_reply(R"({"request_id":1,"status":200,"body":{}} x)").has_value());
  EXPECT_TRUE(read_signaling_reply(R"([7,404,{"error":"not_found"}])").has_value());
  // 200 nested arrays inside the body, balanced so that depth is the sole reason to refuse them.
  // The body may be any JSON, so the nesting limit has to hold there as well.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto too_deep = read_signaling_reply(R"({"request_id":1,"status":200,"body":)" + deep + "}");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().message.find("recursion limit exceeded"), std::string::npos);
  auto extra = read_signaling_reply(R"({"request_id":1,"status":200,"body":{},"x":1})");
  EXPECT_NE(extra.error().message.find("`request_id`, `status`, `body`"), std::string::npos) << extra.error().message;

  auto reply = read_signaling_reply(R"({"body":{"error":"missing_scope"},"status":403,"request_id":9})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->request_id, 9u);
  EXPECT_EQ(reply_error_code(reply->body), "missing_scope");
  // An error code is read only from an object whose "error" is a string. A number there, or a body
  // that is itself a bare string, gives no code instead of a failure.
  EXPECT_EQ(reply_error_code(content_of(R"({"error":5})")), std::nullopt);
  EXPECT_EQ(reply_error_code(content_of(R"("error")")), std::nullopt);
}

TEST(SignalingFailureForStatus, FollowsTheTable) {
  struct Case {
    std::size_t kind;
    std::uint16_t status;
    std::optional<std::string> error;
    ConnectionFailure expected;
  };
  // Status and error code must both match before a specific failure is chosen. 404 with
  // "not_found" then depends on the kind: 0 to 2 lose the workspace, 4, 5 and 7 the session, while
  // 3 and 6 get the plain refusal. "gone" with 404, or "capacity" with 500, also falls back to a
  // refusal that keeps the status.
  const std::vector<Case> cases = {
      {0, 403, "missing_scope", ConnectionFailure::of(FK::MissingScope)},
      {6, 403, "missing_scope", ConnectionFailure::of(FK::MissingScope)},
      {0, 403, std::nullopt, ConnectionFailure::refused(403)},
      {0, 404, "not_found", ConnectionFailure::of(FK::WorkspaceGone)},
      {1, 404, "not_found", ConnectionFailure::of(FK::WorkspaceGone)},
      {2, 404, "not_found", ConnectionFailure::of(FK::WorkspaceGone)},
      {3, 404, "not_found", ConnectionFailure::refused(404)},
      {4, 404, "not_found", ConnectionFailure::of(FK::SessionGone)},
      {5, 404, "not_found", ConnectionFailure::of(FK::SessionGone)},
      {6, 404, "not_found", ConnectionFailure::refused(404)},
      {7, 404, "not_found", ConnectionFailure::of(FK::SessionGone)},
      {0, 404, "gone", ConnectionFailure::refused(404)},
      {3, 429, "capacity", ConnectionFailure::of(FK::Capacity)},
      {3, 429, std::nullopt, ConnectionFailure::refused(429)},
      {0, 500, "capacity", ConnectionFailure::refused(500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signaling_failure_for_status(c.kind, c.status, c.error), c.expected) << c.kind << " " << c.status;
  }
}

TEST(GatewayAddress, MustBeTheWssWorkspacePath) {
  struct Case {
    std::string address;
    bool ok;
  };
  // Scheme and path are matched strictly, while the host and port may vary. The
  // "/v1/./workspace-ws" row would turn into the accepted path under URL normalisation, so the
  // check must not be made on a normalised form. Credentials are refused even when the user name
  // is empty, as in ":pw@".
  const std::vector<Case> cases = {
      {std::string(kDefaultGateway), true},
      {"wss://127.0.0.1:8443/v1/workspace-ws", true},
      {"wss://[::1]:8443/v1/workspace-ws", true},
      {"wss://gateway.example/v1/workspace-ws/", false},
      {"wss://gateway.example/v1/workspace-ws?x", false},
      {"wss://gateway.example/v1/workspace-ws#f", false},
      {"wss://gateway.example/v1/other", false},
      {"wss://gateway.example/v1/./workspace-ws", false},
      {"ws://gateway.example/v1/workspace-ws", false},
      {"https://gateway.example/v1/workspace-ws", false},
      {"wss://user@gateway.example/v1/workspace-ws", false},
      {"wss://:pw@gateway.example/v1/workspace-ws", false},
      {"wss:///v1/workspace-ws", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_gateway_address(c.address).has_value(), c.ok) << c.address;
  auto v6 = check_gateway_address("wss://[::1]:8443/v1/workspace-ws");
  // The brackets belong to the URL's syntax and are gone from the host, which is flagged as an
  // address and not a name.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_TRUE(v6->host_is_address);
  EXPECT_EQ(v6->port, "8443");
  EXPECT_FALSE(check_gateway_address(kDefaultGateway)->host_is_address);
  EXPECT_EQ(check_gateway_address(kDefaultGateway)->port, "443");
}

// Members are initialised in the order they are declared, and the binding is built from the two
// above it, so it has to stay last.
struct EnvelopeFixture {
  remote::testing::Device device = remote::testing::make_device("dev-1", 9);
  std::shared_ptr<remote::testing::FakeSignIn> sign_in = std::make_shared<remote::testing::FakeSignIn>("tok");
  std::shared_ptr<HostBinding> binding = remote::testing::binding_for(device, sign_in);
};

// Dereferences the result unchecked, so it is for text already known to be JSON, such as a
// finished envelope.
json::Value parse(const platform::SecretBytes& text) { return *json::read_json_value(text.view()); }

TEST(ExchangeEnvelope, IsSignedOverTheBodyTokenDeviceTimeAndNonce) {
  EnvelopeFixture f;
  // Holds an escaped quote so that the envelope has to escape it a second time: `\"` in the body
  // becomes `\\\"` in the envelope's text.
  const std::string body = R"({"action":"lookup","workspace_id":"w\"x"})";
  // A service clock that read ...999 a millisecond ago is in the next second now.
  const auto observed = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  // The reading is fixed once, so both envelopes count on from the same instant: 1,700,000,000,999
  // ms plus at least 1 ms elapsed is 1,700,000,001,000 ms, or second 1700000001. Nearly a full
  // second remains before the timestamp would change again.
  f.binding->server_clock = [observed] { return std::optional<ServerTime>(ServerTime{1'700'000'000'999, observed}); };
  auto first = build_exchange_envelope(*f.binding, 7, body, "tok");
  auto second = build_exchange_envelope(*f.binding, 8, body, "tok");
  ASSERT_TRUE(first.has_value() && second.has_value());
  const std::string text(first->view());
  // The prefix stops at the nonce, which differs on each build. The body travels as a JSON string,
  // not as a nested object, which keeps the exact bytes whose hash is signed.
  EXPECT_TRUE(text.starts_with(R"({"authorization":"Bearer tok","body":"{\"action\":\"lookup\",\"workspace_id\":\"w\\\"x\"}","device":"dev-1","nonce":")"))
      << text;
  auto a = parse(*first), b = parse(*second);
  EXPECT_EQ(a.size(), 7u);
  EXPECT_EQ(a["timestamp"], "1700000001");
  EXPECT_EQ(a["timestamp"], b["timestamp"]);
  EXPECT_NE(a["nonce"], b["nonce"]);
  // The proofs differ because the nonces do; the request id, 7 against 8, is not among the values
  // given to the proof text below.
  EXPECT_NE(a["proof"], b["proof"]);
  EXPECT_EQ(a["request_id"], 7);
  EXPECT_EQ(a["body"], body);
  // 16 bytes in unpadded base64url: 128 bits at 6 per character round up to 22. Likewise the
  // 64-byte signature below takes 86.
  EXPECT_EQ(a["nonce"].get<std::string>().size(), 22u);
  EXPECT_EQ(a["proof"].get<std::string>().size(), 86u);
  // The proof is the device's signature over the eight lines.
  const std::string proof_text = discovery::device_proof_text(
      "POST", "/v1/workspace-sessions/exchange", json::sha256_bytes(body), json::sha256_bytes("tok"), "dev-1",
      1700000001, a["nonce"].get<std::string>());
  EXPECT_TRUE(proof_text.starts_with("corvane-device-proof-v1\nPOST\n/v1/workspace-sessions/exchange\n"));
  // The token is hashed without its "Bearer " prefix, and the nonce is taken from the envelope
  // itself, so this signature matches only if the envelope signed just what it sends.
  auto expected = json::ed25519_sign(f.device.pkcs8, proof_text);
  EXPECT_EQ(a["proof"], json::base64url(*expected));  // Ed25519 is deterministic
}

TEST(ExchangeEnvelope, RefusesWithoutServiceTimeOrWithAKeyThatIsNotTheBindings) {
  EnvelopeFixture f;
  // Each case alters one thing in its own copy of the binding, so a refusal can't stem from an
  // earlier case's change.
  auto no_time = std::make_shared<HostBinding>(*f.binding);
  no_time->server_clock = [] { return std::optional<ServerTime>(); };
  EXPECT_EQ(build_exchange_envelope(*no_time, 1, "{}", "tok").error(),
            ConnectionFailure::of(FK::ServerTimingUnavailable));
  auto long_key = std::make_shared<HostBinding>(*f.binding);
  // One byte too many, with the right key still at the front: a comparison of the leading bytes
  // alone would accept it.
  long_key->public_key.push_back(1);
  EXPECT_EQ(build_exchange_envelope(*long_key, 1, "{}", "tok").error(), ConnectionFailure::of(FK::Unauthorized));
  auto other_key = std::make_shared<HostBinding>(*f.binding);
  // The right length this time, but not the public half of the device key.
  other_key->public_key = std::vector<unsigned char>(32, 7);
  EXPECT_EQ(build_exchange_envelope(*other_key, 1, "{}", "tok").error(), ConnectionFailure::of(FK::Unauthorized));
  auto not_a_key = std::make_shared<HostBinding>(*f.binding);
  not_a_key->device_key = platform::SecretBytes("not a key");
  EXPECT_EQ(build_exchange_envelope(*not_a_key, 1, "{}", "tok").error(), ConnectionFailure::of(FK::Unauthorized));
}

// A grant with acceptable identifiers, revision, epoch and version; callers choose the times and
// then spoil one field at a time. Its principal is the account that the fixture's binding belongs
// to.
sync::SessionGrantWire wire_grant(std::uint64_t issued, std::uint64_t expires) {
  sync::SessionGrantWire g;
  g.protocol_version = 1;
  g.session_id = "s-1";
  g.principal = "user-7";
  g.source_device = "v";
  g.destination_device = "h";
  g.workspace_id = "ws";
  g.host_incarnation = "i";
  g.grant_revision = 1;
  g.nonce = "n";
  g.peer_fingerprint = "AA";
  g.connection_epoch = 3;
  g.issued_at_ms = issued;
  g.expires_at_ms = expires;
  return g;
}

// Turns success and failure alike into text, so that one string column in the table can hold
// either outcome.
std::string refusal(const std::expected<sync::AdmissionIdentity, ConnectionFailure>& r) {
  return r ? std::string("admitted") : debug_form(r.error());
}

TEST(GrantClock, ChecksTheTimesOnTheServiceClockAndKeepsTheRemainingLifetime) {
  const std::uint64_t local = 5'000'000;
  struct Case {
    std::optional<std::uint64_t> service;
    sync::SessionGrantWire grant;
    std::string outcome;
  };
  // Takes the grant by value and returns the changed copy, so a row shows just the field in which
  // it departs from a valid grant.
  auto with = [](sync::SessionGrantWire g, auto change) {
    change(g);
    return g;
  };
  // The longest lifetime is 60,000 ms: 1000 to 61000 is admitted, one more is not, and neither is
  // a lifetime of zero. Expiry is exclusive, so service time 2000 is already too late for a grant
  // that ends at 2000. A zero revision or epoch is reported as InvalidLifetime too. The length
  // rows sit on the limits: 128 and 129 for the fingerprint, 96 and 97 for the principal.
  const std::vector<Case> cases = {
      {std::nullopt, wire_grant(1000, 2000), "ServerTimingUnavailable"},
      {1500, wire_grant(1000, 61000), "admitted"},
      {1500, wire_grant(1000, 61001), "Native(Contract(InvalidLifetime))"},
      {1500, wire_grant(1000, 1000), "Native(Contract(InvalidLifetime))"},
      {2000, wire_grant(1000, 2000), "Native(Contract(Expired))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.grant_revision = 0; }), "Native(Contract(InvalidLifetime))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.connection_epoch = 0; }), "Native(Contract(InvalidLifetime))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.protocol_version = 2; }),
       "Native(Contract(UnsupportedProtocol(2)))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.peer_fingerprint = std::string(128, 'F'); }), "admitted"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.peer_fingerprint = std::string(129, 'F'); }),
       "Native(Contract(InvalidIdentifier(\"peer fingerprint\")))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.peer_fingerprint = "a/b"; }),
       "Native(Contract(InvalidIdentifier(\"peer fingerprint\")))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.principal = std::string(96, 'p'); }), "admitted"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.principal = std::string(97, 'p'); }),
       "Native(Contract(InvalidIdentifier(\"principal\")))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.session_id = std::string(65, 's'); }),
       "Native(Contract(InvalidIdentifier(\"session\")))"},
      {1500, with(wire_grant(1000, 2000), [](auto& g) { g.nonce = ""; }),
       "Native(Contract(InvalidIdentifier(\"admission nonce\")))"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(refusal(rebase_grant_times(cases[i].service, local, cases[i].grant)), cases[i].outcome) << i;
  }
  // 500 ms of 1000 are left on the service's clock: so many are left on ours.
  auto admitted = rebase_grant_times(1500, local, wire_grant(1000, 2000));
  // The grant is 500 ms old at service time 1500, so it becomes 4,999,500 to 5,000,500 on the
  // local clock, with its full length of 1000 kept.
  EXPECT_EQ(admitted->issued_at_ms, local - 500);
  EXPECT_EQ(admitted->expires_at_ms, local + 500);
  // Issued in the service's future: its lifetime starts now.
  auto early = rebase_grant_times(500, local, wire_grant(1000, 2000));
  EXPECT_EQ(early->issued_at_ms, local);
  // The remaining time is capped at the grant's own length: measured from service time 500 to
  // expiry it would have been 1500 ms.
  EXPECT_EQ(early->expires_at_ms, local + 1000);
  // Expired on the service's clock even though the local clock is far behind.
  EXPECT_EQ(refusal(rebase_grant_times(2500, 10, wire_grant(1000, 2000))), "Native(Contract(Expired))");
}

TEST(AdmissionIdentity, ChecksTheIdentifiersInOrder) {
  // No clock is passed in here, so these times are not held against the present.
  auto g = wire_grant(1, 2);
  auto id = admission_identity(g);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->principal, "user-7");
  EXPECT_EQ(id->connection_epoch, 3u);
  // Two identifiers are bad at once. The device is reported first, and the workspace, bad for its
  // space, only after the device is mended.
  g.source_device = "";
  g.workspace_id = "a b";
  EXPECT_EQ(debug_form(admission_identity(g).error()), "Native(Contract(InvalidIdentifier(\"device\")))");
  g.source_device = "v";
  EXPECT_EQ(debug_form(admission_identity(g).error()), "Native(Contract(InvalidIdentifier(\"workspace\")))");

  EnvelopeFixture f;
  // A grant can be well formed and still belong to another account, so this check stands apart
  // from the identifier checks: the foreign grant below differs in its principal alone.
  EXPECT_TRUE(grant_is_for_account(*f.binding, wire_grant(1, 2)));
  auto foreign = wire_grant(1, 2);
  foreign.principal = "someone-else";
  EXPECT_FALSE(grant_is_for_account(*f.binding, foreign));
}

}  // namespace
}  // namespace kestrane::remote
