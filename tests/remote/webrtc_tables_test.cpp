// The WebRTC layer's pure rules as tables: failure texts, the frame codec, the ICE
// configuration, the checks of session descriptions, routes and the stack's settings.
#include <gtest/gtest.h>

#include "own_process.h"
#include "remote/trace/trace.h"
#include "remote/webrtc/completion.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/frames.h"
#include "remote/webrtc/ice_checks.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/transport.h"

namespace kestrane::remote {
namespace {

using F = ConnectionFailure;
using FK = ConnectionFailure::Kind;
using WK = WebRtcTransportError::Kind;
using TK = sync::TransportError::Kind;

TEST(ConnectionFailureText, EachFailureHasItsText) {
  struct Case {
    ConnectionFailure failure;
    std::string_view text;
    std::string_view debug;
  };
  const std::string_view interrupted = "Connection interrupted. Retrying…";
  const std::string_view unauthorized =
      "The remote connection could not authenticate the current account or device session.";
  const std::vector<Case> cases = {
      {F::of(FK::Unavailable), interrupted, "Unavailable"},
      {F::of(FK::GatewayUnavailable), "The signaling connection could not be opened. Retrying…", "GatewayUnavailable"},
      {F::of(FK::SendFailed), "The signaling connection closed before sending the request. Retrying…", "SendFailed"},
      {F::of(FK::ReplyTimeout), "The signaling service did not answer in time. Retrying…", "ReplyTimeout"},
      {F::of(FK::SocketClosed), "The signaling service closed the connection. Retrying…", "SocketClosed"},
      {F::of(FK::InvalidResponse), "The remote connection could not be verified. Retrying…", "InvalidResponse"},
      {F::of(FK::Unauthorized), unauthorized, "Unauthorized"},
      {F::of(FK::MissingScope),
       "This login lacks the remote-workspace permission (workspace.session.create). Authorize the updated app to add "
       "that permission.",
       "MissingScope"},
      {F::of(FK::ServerTimingUnavailable), "Refreshing connection authorization from the server…",
       "ServerTimingUnavailable"},
      {F::of(FK::SessionGone), "The connection request expired or was closed by the other device. Retrying…",
       "SessionGone"},
      {F::of(FK::WorkspaceGone), "This workspace is no longer available in the remote directory.", "WorkspaceGone"},
      {F::of(FK::Capacity), "Previous remote sessions are still occupying connection slots. Retrying…", "Capacity"},
      {F::of(FK::HostAnswerTimeout), "The host did not answer the connection request. Retrying…", "HostAnswerTimeout"},
      {F::of(FK::GatheringFailed), "Could not gather WebRTC network addresses. Retrying…", "GatheringFailed"},
      {F::of(FK::PeerConnectionFailed),
       "The host answered, but WebRTC could not establish a data connection. Retrying…", "PeerConnectionFailed"},
      {F::refused(401), unauthorized, "Refused(401)"},
      {F::refused(403), "The server refused remote workspace access. Host permissions have not been received.",
       "Refused(403)"},
      {F::refused(404), "The signaling endpoint could not be found.", "Refused(404)"},
      {F::refused(409), "The remote session conflicts with current host state. Waiting for the host to reconnect.",
       "Refused(409)"},
      {F::refused(429), "The signaling service is limiting requests. Retrying…", "Refused(429)"},
      {F::refused(500), interrupted, "Refused(500)"},
      {F::from(WebRtcTransportError::refusal(TK::NotYetValid)),
       "The device clock is behind the session clock; connection cannot be verified.", "Native(Contract(NotYetValid))"},
      {F::from(WebRtcTransportError::refusal(TK::Expired)),
       "The connection authorization expired during negotiation. Retrying…", "Native(Contract(Expired))"},
      {F::from(WebRtcTransportError::of(WK::RelayNotConfigured)),
       "A relay connection is required but has not been configured.", "Native(RelayNotConfigured)"},
      {F::from(WebRtcTransportError::of(WK::RelayNotObserved)), interrupted, "Native(RelayNotObserved)"},
      {F::from(WebRtcTransportError::of(WK::Timeout)), interrupted, "Native(Timeout)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_failure_text(c.failure), c.text) << c.debug;
    EXPECT_EQ(debug_form(c.failure), c.debug);
  }
  sync::TransportError identifier;
  identifier.kind = TK::InvalidIdentifier;
  identifier.identifier = "session";
  const auto native = F::from(WebRtcTransportError::refusal(identifier));
  EXPECT_EQ(connection_failure_text(native), interrupted);
  EXPECT_EQ(debug_form(native), "Native(Contract(InvalidIdentifier(\"session\")))");
  EXPECT_EQ(host_failure_line(F::of(FK::Capacity)),
            "Workspace host connection: Previous remote sessions are still occupying connection slots. Retrying… "
            "(Capacity)\n");
  EXPECT_EQ(host_failure_line(F::refused(403)),
            "Workspace host connection: The server refused remote workspace access. Host permissions have not been "
            "received. (Refused(403))\n");
}

sync::TransportFrame frame_with(std::string session, std::string workspace, std::size_t payload) {
  sync::TransportFrame f;
  f.protocol_version = 1;
  f.session_id = std::move(session);
  f.workspace = std::move(workspace);
  f.connection_epoch = 0x0102030405060708ull;
  f.message_id = 0x1112131415161718ull;
  f.lane = sync::SendLane::BulkState;
  f.fragment_index = 15;
  f.fragment_count = 16;
  f.payload.assign(payload, '\x5a');
  return f;
}

TEST(TransportFrameCodec, TheLargestFrameRoundTripsAndTheLimitsHold) {
  const auto largest = frame_with(std::string(64, 's'), std::string(64, 'w'), 16384);
  auto bytes = encode_transport_frame(largest);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 16537u);
  auto back = decode_transport_frame(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, largest);

  EXPECT_EQ(encode_transport_frame(frame_with("s", "w", 16385)).error().kind, WK::InvalidFrame);

  std::string too_long = *bytes + std::string(8, 'x');  // 16,545 bytes
  EXPECT_EQ(decode_transport_frame(too_long).error().kind, WK::InvalidFrame);

  // Nothing but the fixed tail after the workspace: a frame without fragment bytes.
  auto empty = encode_transport_frame(frame_with("s", "w", 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 2u + 1 + 1 + 1 + 1 + 21);
  EXPECT_TRUE(decode_transport_frame(*empty).has_value());
  EXPECT_EQ(decode_transport_frame(empty->substr(0, empty->size() - 1)).error().kind, WK::InvalidFrame);

  struct Case {
    std::string bytes;
    WebRtcTransportError expected;
  };
  auto identifier = [](std::string name) {
    sync::TransportError e;
    e.kind = TK::InvalidIdentifier;
    e.identifier = std::move(name);
    return WebRtcTransportError::refusal(e);
  };
  auto with_lane = [&](unsigned char lane) {
    std::string b = *empty;
    b[2 + 1 + 1 + 1 + 1 + 16] = static_cast<char>(lane);
    return b;
  };
  std::string bad_utf8 = *empty;
  bad_utf8[3] = '\xff';
  const std::vector<Case> cases = {
      {"", WebRtcTransportError::of(WK::InvalidFrame)},
      {"\x00\x01", WebRtcTransportError::of(WK::InvalidFrame)},
      {std::string("\x00\x01\x05", 3) + "ab", WebRtcTransportError::of(WK::InvalidFrame)},  // S past the end
      {*encode_transport_frame(frame_with(std::string(65, 's'), "w", 1)), identifier("session")},
      {*encode_transport_frame(frame_with("a b", "w", 1)), identifier("session")},
      {*encode_transport_frame(frame_with("a/b", "w", 1)), identifier("session")},
      {*encode_transport_frame(frame_with("", "w", 1)), identifier("session")},
      {*encode_transport_frame(frame_with("s", std::string(65, 'w'), 1)), identifier("workspace")},
      {std::string("\x00\x01\x01s", 4), WebRtcTransportError::of(WK::InvalidFrame)},  // no byte for W
      {bad_utf8, WebRtcTransportError::of(WK::InvalidFrame)},
      {with_lane(2), WebRtcTransportError::of(WK::InvalidFrame)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto decoded = decode_transport_frame(cases[i].bytes);
    ASSERT_FALSE(decoded.has_value()) << i;
    EXPECT_EQ(decoded.error(), cases[i].expected) << i << " " << debug_form(decoded.error());
  }
  EXPECT_TRUE(decode_transport_frame(with_lane(0)).has_value());
  EXPECT_TRUE(decode_transport_frame(with_lane(1)).has_value());
}

TEST(IceConfig, TheServerListAndTheRelaySwitchAreReadStrictly) {
  auto defaults = read_ice_config(std::nullopt, std::nullopt);
  ASSERT_TRUE(defaults.has_value());
  ASSERT_EQ(defaults->ice_servers.size(), 1u);
  ASSERT_EQ(defaults->ice_servers[0].urls.size(), 2u);
  for (const auto& url : defaults->ice_servers[0].urls) {
    EXPECT_TRUE(url.starts_with("stun:")) << url;
    EXPECT_TRUE(url.ends_with(":19302")) << url;
  }
  EXPECT_TRUE(defaults->ice_servers[0].username.empty());
  EXPECT_TRUE(defaults->ice_servers[0].credential.empty());
  EXPECT_FALSE(defaults->force_relay);
  EXPECT_EQ(defaults->bind_addresses, (std::vector<std::string>{"0.0.0.0:0", "127.0.0.1:0"}));

  auto record = [](std::string urls) { return R"({"urls":[)" + urls + R"(],"username":"u","credential":"c"})"; };
  std::string exactly_8192 = "[" + record(R"("stun:x")") + "]";
  exactly_8192.insert(1, 8192 - exactly_8192.size(), ' ');
  struct Case {
    std::optional<std::string> servers;
    std::optional<std::string> relay;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"[]", std::nullopt, true},
      {"", std::nullopt, false},
      {"[]", "1", true},
      {"[]", "0", true},
      {"[]", "true", false},
      {"[]", "", false},
      {"[]", "yes", false},
      {"[]", " 1", false},
      {"[]", "01", false},
      {exactly_8192, std::nullopt, true},
      {" " + exactly_8192, std::nullopt, false},  // 8,193 bytes
      {"[" + record(R"("stun:a")") + "," + record(R"("stun:b")") + "," + record(R"("stun:c")") + "," +
           record(R"("stun:d")") + "," + record(R"("stun:e")") + "]",
       std::nullopt, false},
      {"[" + record(R"("stun:a","stun:b","stun:c","stun:d")") + "," + record(R"("turn:a","turn:b","turn:c","turn:d")") +
           "," + record(R"("turns:a","stun:b","stun:c","stun:d")") + "," + record(R"("stun:a","stun:b","stun:c","stun:d")") +
           "]",
       std::nullopt, true},
      {"[" + record(R"("stun:a","stun:b","stun:c","stun:d","stun:e")") + "]", std::nullopt, false},
      {"[" + record("") + "]", std::nullopt, true},
      {"[" + record(R"("STUN:a")") + "]", std::nullopt, false},
      {"[" + record(R"("http:a")") + "]", std::nullopt, false},
      {"[" + record(R"("turns:")") + "]", std::nullopt, true},
      {"[" + record(R"("stun:")") + "]", std::nullopt, true},
      {"[" + record(R"("turn")") + "]", std::nullopt, false},
      {"[" + record("\"stun:" + std::string(2043, 'h') + "\"") + "]", std::nullopt, true},   // 2,048 bytes
      {"[" + record("\"stun:" + std::string(2044, 'h') + "\"") + "]", std::nullopt, false},  // 2,049 bytes
      {R"([{"urls":["stun:a"],"username":""}])", std::nullopt, false},
      {R"([{"urls":["stun:a"],"username":"","credential":null}])", std::nullopt, false},
      {R"([{"urls":["stun:a"],"username":"","credential":"","extra":1}])", std::nullopt, true},
      {R"([{"urls":["stun:a"],"username":"","credential":"","username":""}])", std::nullopt, false},
      {R"([[["stun:a"],"",""]])", std::nullopt, true},
      {"[]\n", std::nullopt, true},
      {"[] x", std::nullopt, false},
      {"{}", std::nullopt, false},
      {"[\"\xff\"]", std::nullopt, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto config = read_ice_config(cases[i].servers, cases[i].relay);
    EXPECT_EQ(config.has_value(), cases[i].ok) << i;
    if (!config) {
      EXPECT_EQ(config.error().kind, WK::InvalidDescription) << i;
    }
  }
  EXPECT_TRUE(read_ice_config("[]", "1")->force_relay);
  EXPECT_FALSE(read_ice_config("[]", "0")->force_relay);
}

TEST(IceConfig, TurnUrlsAndTheStackSettings) {
  auto config = read_ice_config(
      R"([{"urls":["stun:first:3478","stun:second:3478"],"username":"","credential":""},
          {"urls":["turn:127.0.0.1:3478?transport=udp","turns:relay.example:5349"],"username":"me:you","credential":"p@ss/w rd"}])",
      "1");
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(has_turn_server(*config));
  auto settings = stack_ice_settings(*config, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(settings.stun_server, "stun://first:3478");
  ASSERT_EQ(settings.turn_servers.size(), 2u);
  EXPECT_EQ(settings.turn_servers[0].view(), "turn://me%3Ayou:p%40ss%2Fw%20rd@127.0.0.1:3478?transport=udp");
  EXPECT_EQ(settings.turn_servers[1].view(), "turns://me%3Ayou:p%40ss%2Fw%20rd@relay.example:5349");
  EXPECT_TRUE(settings.relay_only);
  EXPECT_EQ(settings.local_addresses, std::vector<std::string>{"127.0.0.1"});

  struct Case {
    std::string url;
    bool turn;
  };
  for (const auto& c : std::vector<Case>{{"turn:", true}, {"turns:", true}, {"stun:x", false}}) {
    auto one = read_ice_config(R"([{"urls":[")" + c.url + R"("],"username":"","credential":""}])", std::nullopt);
    ASSERT_TRUE(one.has_value()) << c.url;
    EXPECT_EQ(has_turn_server(*one), c.turn) << c.url;
  }
  // The loopback bind address is always there; the wildcard widens to this computer's.
  auto widened = stack_ice_settings(*read_ice_config("[]", std::nullopt));
  ASSERT_FALSE(widened.local_addresses.empty());
  EXPECT_EQ(widened.local_addresses.back(), "127.0.0.1");
}

// The TURN password is masked by its value once the configuration is read, in every form a
// library's line may carry it: decoded, percent-escaped as the stack's URI has it (either
// case of digit), or with only some bytes escaped as a URI writer does. The pattern alone
// stops at a space, a quote or a closing bracket, and left the rest of such a password.
// The process remembers every password it read ("c" masks each "c" then), so the test runs
// in a process of its own.
TEST(IceConfig, TheTurnPasswordIsMaskedByItsValueInEveryFormOfALogLine) {
  in_own_process([] {
    const std::string password = "p a\"s',w;o)r]d}x";
    auto config = read_ice_config(
        R"([{"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"kestrane","credential":"p a\"s',w;o)r]d}x"}])",
        std::nullopt);
    ASSERT_TRUE(config.has_value());
    const auto settings = stack_ice_settings(*config, std::vector<std::string>{"127.0.0.1"});
    ASSERT_EQ(settings.turn_servers.size(), 1u);
    const std::string uri(settings.turn_servers[0].view());
    ASSERT_EQ(uri, "turn://kestrane:p%20a%22s%27%2Cw%3Bo%29r%5Dd%7Dx@127.0.0.1:3478?transport=udp");
    const std::pair<std::string, std::string> cases[] = {
        {"adding turn server " + uri, "adding turn server turn://***@127.0.0.1:3478?transport=udp"},
        {"uri turn://kestrane:p%20a%22s'%2Cw;o)r%5Dd%7Dx@127.0.0.1:3478 parsed",
         "uri turn://***@127.0.0.1:3478 parsed"},
        {"credential p%20a%22s%27%2cw%3bo%29r%5dd%7dx refused", "credential *** refused"},
        {"username=kestrane password=" + password + ", realm=relay", "username=*** password=***, realm=relay"},
        {"Allocation for " + password + " refused (401)", "Allocation for *** refused (401)"},
        {"quoted \"" + password + "\" twice: " + password, "quoted \"***\" twice: ***"},
        // Only the whole value is masked: a part of it, or other text, stays.
        {"p a\"s' alone", "p a\"s' alone"},
    };
    for (const auto& [line, masked] : cases) EXPECT_EQ(mask_credentials(line), masked) << line;
  });
}

std::string sdp_with(std::string body) {
  return "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + body;
}
const std::string kPairs = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

TEST(WorkspaceSdp, OneDataChannelSectionAndOneSha256Fingerprint) {
  const std::string media = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  const std::string good = sdp_with(media + "a=fingerprint:sha-256 " + kPairs + "\r\n");
  EXPECT_EQ(check_workspace_sdp(good).value(), kPairs);
  std::string lower = kPairs;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(check_workspace_sdp(sdp_with(media + "a=fingerprint:sha-256 " + lower + "\r\n  a=fingerprint:sha-256 " +
                                         kPairs + "  \r\n"))
                .value(),
            kPairs);

  std::string padded = good;
  padded.append(32768 - padded.size(), '\n');
  EXPECT_TRUE(check_workspace_sdp(padded).has_value());
  padded.push_back('\n');
  EXPECT_EQ(check_workspace_sdp(padded).error().reason, "sdp_too_large");

  const std::string thirty_one = kPairs.substr(0, kPairs.size() - 3);
  const std::vector<std::string> refused = {
      sdp_with(media + media + "a=fingerprint:sha-256 " + kPairs + "\r\n"),
      sdp_with("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:sha-256 " + kPairs + "\r\n"),
      sdp_with("a=fingerprint:sha-256 " + kPairs + "\r\n"),
      sdp_with(media),
      sdp_with("m=application\r\na=fingerprint:sha-256 " + kPairs + "\r\n"),
      sdp_with(media + "a=fingerprint:sha-1 " + kPairs + "\r\n"),
      sdp_with(media + "a=fingerprint:SHA-256 " + kPairs + "\r\n"),
      sdp_with(media + "a=fingerprint:sha-256 " + thirty_one + "\r\n"),
      sdp_with(media + "a=fingerprint:sha-256 " + kPairs + ":AB\r\n"),
      sdp_with(media + "a=fingerprint:sha-256 A" + kPairs.substr(2) + "\r\n"),
      sdp_with(media + "a=fingerprint:sha-256 " + kPairs + "\r\na=fingerprint:sha-256 " + thirty_one + ":00\r\n"),
      sdp_with(media + "a=fingerprint:sha-256 " + kPairs.substr(0, kPairs.size() - 2) + "GG\r\n"),
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto checked = check_workspace_sdp(refused[i]);
    ASSERT_FALSE(checked.has_value()) << i;
    EXPECT_EQ(checked.error().reason, "invalid_workspace_sdp") << i;
  }
}

TEST(WorkspaceSdp, UsableCandidatesAndTheirSummary) {
  struct Case {
    std::string lines;
    bool relay_only;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      {"a=candidate:1 1 UDP 5 10.0.0.5 5000 typ host\r\n", false, 5000},
      {"a=candidate:1 1 UDP 5 10.0.0.5 5000 typ host\r\n", true, std::nullopt},
      {"a=candidate:1 1 UDP 5 10.0.0.5 5000 typ host\r\na=candidate:2 1 UDP 5 10.0.0.6 6000 typ relay\r\n", true, 6000},
      {"a=candidate:1 1 UDP 5 abc.local 5000 typ host\r\n", false, std::nullopt},
      {"a=candidate:1 1 UDP 5 0.0.0.0 5000 typ host\r\na=candidate:1 1 UDP 5 :: 5001 typ host\r\n", false,
       std::nullopt},
      {"a=candidate:1 1 UDP 5 10.0.0.5 +7 typ srflx\r\n", false, 7},
      {"a=candidate:1 1 UDP 5 10.0.0.5 0 typ host\r\n", false, std::nullopt},
      {"a=candidate:1 1 UDP 5 10.0.0.5 65536 typ host\r\n", false, std::nullopt},
      {"a=candidate:1 1 UDP 5 10.0.0.5 7 type host\r\n", false, std::nullopt},
      {"a=candidate:1 1 UDP 5 ::1 9 typ prflx\n", false, 9},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(first_usable_candidate_port(cases[i].lines, cases[i].relay_only), cases[i].port) << i;
  }
  EXPECT_EQ(candidate_summary_line("local", "a=candidate:1 1 UDP 5 a 1 typ host\r\na=candidate:2 1 tcp 5 a 1 typ srflx\r\n"
                                            "a=candidate:3 1 TcP 5 a 1 x prflx\r\na=candidate:4 1 udp 5 a 1 typ relay\r\n"
                                            "a=candidate:5 1 udp 5 a typ host\r\n"),
            "Workspace ICE local: host=1 reflexive=2 relay=1 tcp=2\n");
}

// When the wait for local candidates ends. Relay only, the stack's "complete" is no proof
// of a relay candidate (it has been seen first, under load), and a relay candidate from each
// TURN URL ends the wait though "complete" never came (seen while the other side's
// candidates were being checked).
TEST(WorkspaceSdp, LocalCandidatesAreEnoughWhenTheyCanBeUsed) {
  const std::string host = "a=candidate:1 1 UDP 5 10.0.0.5 5000 typ host\r\n";
  const std::string srflx = "a=candidate:2 1 UDP 5 203.0.113.7 5001 typ srflx\r\n";
  const std::string relay = "a=candidate:3 1 UDP 5 10.0.0.9 6000 typ relay\r\n";
  const std::string relay2 = "a=candidate:4 1 UDP 5 10.0.0.9 6002 typ relay\r\n";
  const std::string unusable_relay = "a=candidate:5 1 UDP 5 0.0.0.0 6004 typ relay\r\n";
  struct Case {
    LocalGathering gathering;
    std::string sdp;
    bool enough;
  };
  const std::vector<Case> cases = {
      // No TURN server: complete, or a server-reflexive address.
      {{false, false, false, 0}, "", false},
      {{false, false, false, 0}, host, false},
      {{false, false, false, 0}, host + srflx, true},
      {{true, false, false, 0}, host, true},
      // A TURN server, not relay only: complete alone.
      {{false, false, true, 1}, host + srflx + relay, false},
      {{true, false, true, 1}, host, true},
      // Relay only: a relay candidate from each TURN URL, or complete with one.
      {{true, true, true, 1}, "", false},
      {{true, true, true, 1}, host + srflx + unusable_relay, false},
      {{false, true, true, 1}, relay, true},
      {{false, true, true, 2}, relay, false},
      {{false, true, true, 2}, relay + relay2, true},
      {{true, true, true, 2}, relay, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(local_candidates_enough(cases[i].gathering, cases[i].sdp), cases[i].enough) << i;
  }
}

TEST(SelectedRoute, ReadsTheSelectedPairsTypes) {
  auto stats = [](std::string local, std::string remote) {
    StackStatistics s;
    s.pair = SelectedPair{{"1.2.3.4", 1, std::move(local)}, {"1.2.3.5", 2, std::move(remote)}};
    return std::optional<StackStatistics>(s);
  };
  EXPECT_EQ(route_of(stats("relay", "host")), (SelectedRoute{"relay", "host", true}));
  EXPECT_EQ(route_of(stats("srflx", "prflx")), (SelectedRoute{"srflx", "prflx", false}));
  EXPECT_EQ(route_of(stats("host", "relay")), (SelectedRoute{"host", "relay", true}));
  EXPECT_EQ(route_of(stats("host", "tcp")), std::nullopt);
  EXPECT_EQ(route_of(StackStatistics{}), std::nullopt);
  EXPECT_EQ(route_of(std::nullopt), std::nullopt);
}

// The diagnostics state the checks the stack followed, one line per pair, and nothing of a
// selected pair it was not told about.
TEST(FailureDiagnostics, OneLinePerCandidatePairOfTheChecks) {
  StackStatistics stats;
  stats.ice = IceConnectionState::Failed;
  stats.dtls = "new";
  stats.pair = SelectedPair{{"1.2.3.4", 1, "host"}, {"1.2.3.5", 2, "host"}};
  EXPECT_EQ(failure_diagnostics(WebRtcTransportError::of(WK::Timeout), stats),
            "Workspace WebRTC failure: Timeout, ICE=Failed, DTLS=new\n");
  stats.checks = {{IceCheckState::failed, false, 8, 0, 0},
                  {IceCheckState::in_progress, false, 3, 1, 0},
                  {IceCheckState::succeeded, true, 2, 4, 1}};
  EXPECT_EQ(failure_diagnostics(WebRtcTransportError::refusal(TK::Expired), stats),
            "Workspace WebRTC failure: Contract(Expired), ICE=Failed, DTLS=new\n"
            "Workspace ICE check: state=failed nominated=false sent=8 received=0 responses=0\n"
            "Workspace ICE check: state=in-progress nominated=false sent=3 received=1 responses=0\n"
            "Workspace ICE check: state=succeeded nominated=true sent=2 received=4 responses=1\n");
  EXPECT_EQ(failure_diagnostics(WebRtcTransportError::of(WK::Timeout), std::nullopt), "");
}

// libnice 0.1.21's debug lines, in its own formats, read into the check list of one agent.
void read_all(IceCheckLog& log, std::initializer_list<std::string_view> lines) {
  for (auto line : lines) log.read(line);
}

constexpr std::string_view kRequestTo2 =
    "Agent 0x1000 : STUN-CC REQ [127.0.0.1]:5000 --> [127.0.0.1]:9, socket=12, pair=0x2000 (c-id:1), tie=77, "
    "username='ab:cd' (5), password='pair=0x3000' (11), prio=6e7f1eff, controlled.";
constexpr std::string_view kRequestTo3 =
    "Agent 0x1000 : STUN-CC REQ [::1]:5001 --> [::1]:9, socket=13, pair=0x3000 (c-id:1), tie=77, "
    "username='ab:cd' (5), password='x' (1), prio=6e7f1eff, controlled.";
constexpr std::string_view kRequestTo5 =
    "Agent 0x1000 : STUN-CC REQ [127.0.0.1]:5000 --> [127.0.0.1]:7, socket=12, pair=0x5000 (c-id:1), tie=77, "
    "username='ab:cd' (5), password='x' (1), prio=6e7f1eff, controlling.";

TEST(IceCheckLog, ReadsStatesNominationAndCountsPerPair) {
  using S = IceCheckState;
  IceCheckLog log;
  read_all(log, {
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x2000 state FROZEN (priv_add_new_check_pair)",
      "Agent 0x1000 : new pair 0x2000 : [127.0.0.1]:5000 --> [127.0.0.1]:9",
      "Agent 0x1000 : added a new pair 0x2000 with foundation '1:2' and transport udp:udp to stream 1 component 1",
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x3000 state FROZEN (priv_add_new_check_pair)",
      "Agent 0x1000 : Pair 0x2000 with s/c-id 1/1 (1:2) unfrozen.",
      "Agent 0x1000 : pair 0x2000 state WAITING (priv_conn_check_unfreeze_next)",
      "Agent 0x1000 : pair 0x2000 state IN_PROGRESS (priv_conn_check_initiate)",
      kRequestTo2,
      "Agent 0x1000: conncheck created 108 - 0x7f00",
      "Agent 0x1000 :STUN transaction retransmitted on pair 0x2000 (timer=1/7 100/100ms).",
      "Agent 0x1000 :STUN transaction retransmitted on pair 0x2000 (timer=2/7 200/200ms).",
      "Agent 0x1000 : Retransmissions failed, giving up on pair 0x2000",
      "Agent 0x1000 : pair 0x2000 state FAILED (candidate_check_pair_fail)",
      // The peer's request on pair 3, our check of it, its answer and the nomination.
      "Agent 0x1000 : STUN-CC RESP to '::1:9', socket=13, len=80, cand=0x9100 (c-id:1), use-cand=1, transactionId=ab",
      "Agent 0x1000 : scheduling triggered check with socket=0x9200 and remote cand=0x9100.",
      "Agent 0x1000 : Found a matching pair 0x3000 (1:3) (FROZEN) ...",
      "Agent 0x1000 : pair 0x3000 added for a triggered check.",
      "Agent 0x1000 : pair 0x3000 (1:3) is FROZEN, will be nominated on response receipt.",
      "Agent 0x1000 : pair 0x3000 state IN_PROGRESS (priv_conn_check_initiate)",
      kRequestTo3,
      "Agent 0x1000 : stun_bind_process/conncheck for 0x3000: controlled,res=success,stun#=0.",
      "Agent 0x1000 : pair 0x3000 MATCHED.",
      "Agent 0x1000 : marking pair 0x3000 (1:3) as nominated (regular nomination, controlled, mark_on_response=1).",
      "Agent 0x1000 : pair 0x3000 state SUCCEEDED (priv_process_response_check_for_reflexive)",
      // A pair discovered from that answer takes its nomination.
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x4000 state DISCOVERED (priv_add_peer_reflexive_pair)",
      // A pair made for a request of the peer; our request on it was never sent.
      "Agent 0x1000 : Adding a triggered check to conn.check list (local=0x9300).",
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x5000 state WAITING (priv_add_new_check_pair)",
      kRequestTo5,
      "Agent 0x1000: no credentials found, cancelling conncheck",
      "Agent 0x1000 : restarting check of udp:udp pair 0x5000 with USE-CANDIDATE attrib (regular nomination) for "
      "stream 1 component 1",
      "Agent 0x1000 : Keepalive STUN-CC REQ to '127.0.0.1:9', (c-id:1), username='x' (1), password='pair=0x5000' (11), "
      "priority=1.",
      // A triggered check that made no pair gives the next pair nothing.
      "Agent 0x1000 : Adding a triggered check to conn.check list (local=0x9300).",
      "Agent 0x1000 : do not create a pair that would have a priority 1 lower than selected pair priority 2.",
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x6000 state FROZEN (priv_add_new_check_pair)",
      // A state of a pair never made, and lines of no agent, change nothing.
      "Agent 0x1000 : pair 0x9999 state SUCCEEDED (conn_check_update)",
      "Agent 0x1000 : stun_bind_process/conncheck for 0x9999: controlled,res=success,stun#=0.",
      "conn_check_handle_inbound_stun: Valid STUN packet received.",
      "Agent (nil) : pair 0x6000 state FAILED (x)",
  });
  const std::vector<IceCheckPair> expected = {
      {S::failed, false, 3, 0, 0},    {S::succeeded, true, 1, 1, 1}, {S::succeeded, true, 0, 0, 0},
      {S::waiting, false, 0, 1, 0},   {S::frozen, false, 0, 0, 0},
  };
  EXPECT_EQ(log.pairs(), expected);
}

TEST(IceCheckLog, RemovedPairsGoAndTheListIsBounded) {
  IceCheckLog log;
  read_all(log, {
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x2000 state FROZEN (priv_add_new_check_pair)",
      "Agent 0x1000 : creating a new pair",
      "Agent 0x1000 : pair 0x3000 state FROZEN (priv_add_new_check_pair)",
      "Agent 0x1000 : pair 0x2000 removed.",
  });
  EXPECT_EQ(log.pairs().size(), 1u);
  // The memory of a pair freed without a word may return as a new pair: it starts afresh.
  log.read(kRequestTo3);
  EXPECT_EQ(log.pairs()[0].requests_sent, 1u);
  log.read("Agent 0x1000 : creating a new pair");
  log.read("Agent 0x1000 : pair 0x3000 state WAITING (priv_add_new_check_pair)");
  EXPECT_EQ(log.pairs(), (std::vector<IceCheckPair>{{IceCheckState::waiting, false, 0, 0, 0}}));
  log.read("Agent 0x1000, freeing conncheck_list of stream 0x7000");
  EXPECT_TRUE(log.pairs().empty());

  for (std::size_t i = 0; i < kIceCheckPairLimit + 20; ++i) {
    log.read("Agent 0x1000 : creating a new pair");
    log.read("Agent 0x1000 : pair 0x" + std::to_string(100000 + i) + " state FROZEN (priv_add_new_check_pair)");
  }
  EXPECT_EQ(log.pairs().size(), kIceCheckPairLimit);

  EXPECT_EQ(ice_check_line_agent("Agent 0x55d0c0ffee : pair 0x1 state FROZEN (f)"), std::uintptr_t{0x55d0c0ffee});
  EXPECT_EQ(ice_check_line_agent("Agent (nil) : x"), std::nullopt);
  EXPECT_EQ(ice_check_line_agent("agent 0x10 : x"), std::nullopt);
}

}  // namespace
}  // namespace kestrane::remote

namespace kestrane::remote {
namespace {

ChannelEvent message_of(std::size_t size) { return ChannelEvent{ChannelEventKind::message, std::vector<unsigned char>(size, 'x')}; }

TEST(PeerWatches, TheQueueEndsTheStreamAtItsBoundAndHandsOverWhatItHeld) {
  struct Case {
    std::vector<std::size_t> sizes;  // messages the stack hands over, in order
    std::size_t taken;               // how many of them the queue keeps
    bool overflowed;
  };
  const std::size_t limit = 4 * (1000 + kChannelEventCost);
  const std::vector<Case> cases{
      {{1000, 1000, 1000, 1000}, 4, false},        // exactly at the bound
      {{1000, 1000, 1000, 1000, 1}, 4, true},      // one byte past it
      {{5000}, 0, true},                           // one message larger than the bound
      {{1000, 1000, 1000, 1000, 1, 0, 0}, 4, true},  // nothing after the first refusal
  };
  for (const Case& c : cases) {
    PeerWatches watches(new_connection_trace(), limit);
    for (std::size_t size : c.sizes) watches.on_channel_event(message_of(size));
    EXPECT_EQ(watches.overflowed(), c.overflowed);
    std::size_t taken = 0;
    while (auto event = watches.next_event()) {
      EXPECT_EQ(event->bytes.size(), c.sizes[taken]);
      ++taken;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(watches.queued_bytes(), 0u);
    // Past the bound the stream ends once the queue is read out; within it, it goes on.
    EXPECT_EQ(watches.events_ended(), c.overflowed);
  }
}

TEST(PeerWatches, ReadingMakesRoomAgain) {
  const std::size_t limit = 2 * (1000 + kChannelEventCost);
  PeerWatches watches(new_connection_trace(), limit);
  for (int round = 0; round < 100; ++round) {
    watches.on_channel_event(message_of(1000));
    watches.on_channel_event(message_of(1000));
    ASSERT_TRUE(watches.next_event());
    ASSERT_TRUE(watches.next_event());
  }
  EXPECT_FALSE(watches.overflowed());
  EXPECT_EQ(watches.queued_bytes(), 0u);
}

}  // namespace
}  // namespace kestrane::remote
