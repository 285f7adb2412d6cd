// The signalling client against the fake gateway over TLS on loopback: signed envelopes
// the gateway verifies, the request and reply limits, the refusals and their failures,
// the reply deadline, and the two sides of one session exchange.
#include <gtest/gtest.h>

#include "async_support.h"
#include "gateway_support.h"
#include "remote/signaling/client.h"

namespace kestrane::remote {
namespace {

using kestrane::testing::run_async;
using remote::testing::FakeGateway;
using remote::testing::FakeSignIn;
using FK = ConnectionFailure::Kind;

// Short limits keep the failure tests fast. Their sizes matter against the delays the tests
// inject: the 1500 ms reply limit lies above a reply 600 ms late and below one 3000 ms late, and
// the 600 ms close limit lies far below a close 5000 ms late.
RemoteTimings quick() {
  RemoteTimings t;
  t.connect = std::chrono::milliseconds(3000);
  t.send = std::chrono::milliseconds(3000);
  t.reply = std::chrono::milliseconds(1500);
  t.close = std::chrono::milliseconds(600);
  return t;
}

// Keeps the sign-in beside the binding built on it, so that a test can sign the device out while a
// client is using the binding.
struct Side {
  std::shared_ptr<FakeSignIn> sign_in;
  std::shared_ptr<HostBinding> binding;
};
Side viewer_of(FakeGateway& g) {
  Side s{std::make_shared<FakeSignIn>("token-v"), nullptr};
  // The binding gets the same sign-in object, not a second one, so signing out through the Side is
  // seen by its clients.
  s.binding = remote::testing::binding_for(g.viewer, s.sign_in);
  return s;
}
Side host_of(FakeGateway& g) {
  Side s{std::make_shared<FakeSignIn>("token-h"), nullptr};
  s.binding = remote::testing::binding_for(g.host, s.sign_in);
  return s;
}

// Takes the fourth word of a logged line: in one that ends in "dev-viewer lookup 1 200" it is
// "lookup". A line with fewer words gives an empty string, which matches no action.
std::string action_of(const std::string& request_line) {
  std::istringstream words(request_line);
  std::string w, t, device, action;
  words >> w >> t >> device >> action;
  return action;
}

TEST(SignalingClient, SignedRequestsAreVerifiedByTheGateway) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // run_async returns only when the coroutine has ended, so capturing locals by reference is sound
  // and the gateway's log can be read right after it.
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    // The CO_ASSERT macros leave the coroutine with co_return. The plain ASSERT macros use return,
    // which a coroutine does not allow.
    CO_ASSERT_TRUE(client.has_value());
    ExchangeRequest target_request = LookupRequest{"ws-1"};
    auto target = co_await signaling_request(**client, std::move(target_request));
    CO_ASSERT_TRUE(target.has_value());
    // get_if gives null for any other kind of response, so the kind is checked before its fields
    // are read.
    auto* t = std::get_if<TargetResponse>(&*target);
    CO_ASSERT_TRUE(t != nullptr);
    EXPECT_EQ(t->host_device_id, "dev-host");
    EXPECT_EQ(t->host_incarnation, "inc-1");
    // A second request on the same connection carries request id 2 and a fresh nonce.
    ExchangeRequest again_request = LookupRequest{"ws-1"};
    auto again = co_await signaling_request(**client, std::move(again_request));
    EXPECT_TRUE(again.has_value());
  });
  auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The number after the action is the request id, which starts at 1 on a new connection; the
  // status follows it.
  EXPECT_NE(requests[0].find(" dev-viewer lookup 1 200"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find(" dev-viewer lookup 2 200"), std::string::npos) << requests[1];
}

TEST(SignalingClient, ARequestOverItsLimitIsRefusedBeforeAnythingIsSent) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // The length of the request's JSON around an empty workspace id. Adding n plain letters, which
  // need no escaping, makes the body exactly this much plus n.
  const std::size_t overhead = std::string(R"({"action":"lookup","workspace_id":""})").size();
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(client.has_value());
    // The body comes to 49153 bytes, one over the limit.
    ExchangeRequest too_big_request = LookupRequest{std::string(49153 - overhead, 'w')};
    auto too_big = co_await signaling_request(**client, std::move(too_big_request));
    CO_ASSERT_TRUE(!too_big.has_value());
    // The client itself reports this, although the name of the failure speaks of a response.
    EXPECT_EQ(too_big.error(), ConnectionFailure::of(FK::InvalidResponse));
    // The second half uses a new client, so its result does not depend on the state the refusal
    // left behind.
    auto fresh = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(fresh.has_value());
    // Exactly at the limit it is signed and sent (the gateway knows no such workspace).
    ExchangeRequest at_limit_request = LookupRequest{std::string(49152 - overhead, 'w')};
    auto at_limit = co_await signaling_request(**fresh, std::move(at_limit_request));
    CO_ASSERT_TRUE(!at_limit.has_value());
    // This failure is the gateway's answer, which shows that the request got past the client's own
    // size check.
    EXPECT_EQ(at_limit.error(), ConnectionFailure::of(FK::WorkspaceGone));
  });
  auto requests = gateway.requests();
  // One logged request for two attempts: the larger one never reached the gateway.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(action_of(requests[0]), "lookup");
}

TEST(SignalingClient, RefusalsBecomeTheirFailures) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // One row: the fault the gateway is told to make, the request that meets it and the failure the
  // client must report.
  struct Case {
    std::string injection;
    ExchangeRequest request;
    ConnectionFailure expected;
  };
  // The meaning of a status depends on the action: 404 is a lost workspace for lookup and a lost
  // session for poll and close, but a plain refusal for renew and pending_device. For 403 and 429
  // the error code decides, so "missing_scope" and "capacity" have failures of their own and other
  // codes keep just the number. The last rows break the reply itself; the one 3000 ms late passes
  // the 1500 ms limit.
  const std::vector<Case> cases = {
      {"inject lookup status 404 not_found", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::WorkspaceGone)},
      {"inject poll status 404 not_found", PollRequest{"sess-x"}, ConnectionFailure::of(FK::SessionGone)},
      {"inject renew status 404 not_found", RenewRequest{"sess-x"}, ConnectionFailure::refused(404)},
      {"inject pending_device status 404 not_found", PendingDeviceRequest{}, ConnectionFailure::refused(404)},
      {"inject close status 404 not_found", CloseRequest{"sess-x"}, ConnectionFailure::of(FK::SessionGone)},
      {"inject lookup status 403 missing_scope", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::MissingScope)},
      {"inject lookup status 403 revoked", LookupRequest{"ws-1"}, ConnectionFailure::refused(403)},
      {"inject lookup status 429 capacity", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::Capacity)},
      {"inject lookup status 429 slow_down", LookupRequest{"ws-1"}, ConnectionFailure::refused(429)},
      {"inject lookup status 409 conflict", LookupRequest{"ws-1"}, ConnectionFailure::refused(409)},
      {"inject lookup status 500 oops", LookupRequest{"ws-1"}, ConnectionFailure::refused(500)},
      {"inject lookup wrong_id", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::Unauthorized)},
      {"inject lookup binary", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::InvalidResponse)},
      {"inject lookup oversize", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::SocketClosed)},
      {"inject lookup close", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::SocketClosed)},
      {"inject lookup late 3000", LookupRequest{"ws-1"}, ConnectionFailure::of(FK::ReplyTimeout)},
  };
  for (const auto& c : cases) {
    // Given before the request is made, so that the fault is in place when the request arrives.
    gateway.command(c.injection);
    run_async([&]() -> Task<void> {
      // Each row gets its own connection, because several of the faults end the one they hit.
      auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
      CO_ASSERT_TRUE(client.has_value());
      // The table is const, so the request is copied from it.
      auto reply = co_await signaling_request(**client, c.request);
      CO_ASSERT_TRUE(!reply.has_value());
      // The injected command in the message tells which row of the table failed.
      EXPECT_EQ(debug_form(reply.error()), debug_form(c.expected)) << c.injection;
    });
  }
}

TEST(SignalingClient, PingsDoNotMoveTheReplyDeadline) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // The gateway keeps the connection busy with pings and gives no reply, so there is traffic for
  // the whole wait but nothing that answers the request.
  gateway.command("inject lookup ping 200 4000");
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(client.has_value());
    // Started after the connection is open, so the time for the TLS handshake does not count.
    const auto started = std::chrono::steady_clock::now();
    ExchangeRequest reply_request = LookupRequest{"ws-1"};
    auto reply = co_await signaling_request(**client, std::move(reply_request));
    const auto took = std::chrono::steady_clock::now() - started;
    CO_ASSERT_TRUE(!reply.has_value());
    EXPECT_EQ(reply.error(), ConnectionFailure::of(FK::ReplyTimeout));
    // The limit is 1500 ms; the 100 ms below it allow for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    // A deadline that moved on with each ping would fire only after the pings stop. The limit lies
    // well above 1500 ms for slow machines, yet low enough to catch that.
    EXPECT_LT(took, std::chrono::milliseconds(3900));
  });
}

TEST(SignalingClient, NothingIsSentWithoutTheServiceTimeOrTheSignIn) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  run_async([&]() -> Task<void> {
    // A copy of the binding, so the original stays intact for the parts below.
    auto no_anchor = std::make_shared<HostBinding>(*viewer.binding);
    // Connecting still works without the service time. It is the request that needs it, and so the
    // request fails.
    no_anchor->server_clock = [] { return std::optional<ServerTime>(); };
    auto client = co_await connect_signaling(gateway.settings(quick()), no_anchor);
    CO_ASSERT_TRUE(client.has_value());
    ExchangeRequest reply_request = LookupRequest{"ws-1"};
    auto reply = co_await signaling_request(**client, std::move(reply_request));
    CO_ASSERT_TRUE(!reply.has_value());
    EXPECT_EQ(reply.error(), ConnectionFailure::of(FK::ServerTimingUnavailable));

    // A key pair that is not the binding's public key signs nothing.
    auto wrong_key = std::make_shared<HostBinding>(*viewer.binding);
    // One extra byte is enough to make the public key differ from the key pair. Here too the
    // connection opens and the request is refused.
    wrong_key->public_key.push_back(0);  // 33 bytes
    auto second = co_await connect_signaling(gateway.settings(quick()), wrong_key);
    CO_ASSERT_TRUE(second.has_value());
    ExchangeRequest refused_request = LookupRequest{"ws-1"};
    auto refused = co_await signaling_request(**second, std::move(refused_request));
    CO_ASSERT_TRUE(!refused.has_value());
    EXPECT_EQ(refused.error(), ConnectionFailure::of(FK::Unauthorized));
  });
  // Both clients did connect, so an empty log means that the requests were stopped on this side.
  EXPECT_TRUE(gateway.requests().empty());
  // Signed out: not even a connection.
  viewer.sign_in->sign_out();
  // The two connections made above are already counted, so the test compares with this number
  // rather than with zero.
  const std::size_t before = gateway.connections();
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(!client.has_value());
    EXPECT_EQ(client.error(), ConnectionFailure::of(FK::Unauthorized));
  });
  EXPECT_EQ(gateway.connections(), before);
}

TEST(SignalingClient, ASignOutWhileTheReplyIsOnItsWayRefusesTheReply) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // 600 ms is well inside the 1500 ms reply limit, so the failure below cannot be a timeout.
  gateway.command("inject lookup late 600");
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(client.has_value());
    // wait_line blocks, so it needs a thread of its own while the coroutine awaits the reply.
    // Waiting for the logged request places the sign-out after the request has arrived and before
    // its delayed reply.
    std::thread later([&] {
      gateway.wait_line([](const std::string& l) { return l.starts_with("REQUEST "); });
      viewer.sign_in->sign_out();
    });
    ExchangeRequest reply_request = LookupRequest{"ws-1"};
    auto reply = co_await signaling_request(**client, std::move(reply_request));
    // Must come before the assertions: one that fails leaves the coroutine, and destroying a
    // std::thread that was not joined ends the process.
    later.join();
    CO_ASSERT_TRUE(!reply.has_value());
    // The sign-in is checked again when the reply comes, so a reply to a device that has since
    // signed out is not handed on.
    EXPECT_EQ(reply.error(), ConnectionFailure::of(FK::Unauthorized));
  });
}

// A runtime that stops retires its attempt's client while the attempt may still call it
// (from a peer's close, say): an exchange asked for while the retirement's close waits for
// its reply is refused at once and never reaches the websocket.
TEST(SignalingClient, AnExchangeDuringTheRetirementsCloseIsRefusedAndLeavesTheSocketAlone) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // Holds the close open for 1500 ms, which is the time the test has to make its second request.
  gateway.command("inject close late 1500");
  auto timings = quick();
  // With the usual 600 ms the client would give up before the reply, and the retirement would end
  // too early for the test.
  timings.close = std::chrono::milliseconds(20000);  // the close waits out the late reply
  // The counter is not tied to one client, so the test compares it before and after instead of
  // expecting zero.
  const auto misuses = signaling_misuses();
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(timings), viewer.binding);
    CO_ASSERT_TRUE(client.has_value());
    (*client)->current_session = "sess-x";
    // Shared with the detached coroutine, which signals its end through it. Nothing else reports
    // that end.
    auto retired = std::make_shared<Signal>();
    // The client is captured by reference, so the test must not finish before the retirement does;
    // the wait on the signal further down sees to that.
    auto retire = [&client, retired]() -> Task<void> {
      co_await retire_signaling(**client);
      retired->close();
    };
    // Runs beside the test on the same executor, so the close can wait for its reply while the
    // test goes on to make its request.
    asio::co_spawn(co_await asio::this_coro::executor, std::move(retire), asio::detached);
    // Once the gateway has logged the close, the client has sent it and is waiting for the late
    // reply. Asking earlier could miss the moment under test.
    const bool closing = co_await kestrane::testing::co_eventually(
        [&] { return gateway.count([](const std::string& l) { return action_of(l) == "close"; }) == 1; });
    CO_ASSERT_TRUE(closing);
    ExchangeRequest late_request = LookupRequest{"ws-1"};
    auto late = co_await signaling_request(**client, std::move(late_request));
    CO_ASSERT_TRUE(!late.has_value());
    EXPECT_EQ(late.error(), ConnectionFailure::of(FK::SocketClosed));
    const bool ended = co_await kestrane::testing::co_eventually([&] { return retired->closed(); });
    EXPECT_TRUE(ended);
  });
  // An unchanged count together with no logged lookup shows that the refusal came before any use
  // of the websocket.
  EXPECT_EQ(signaling_misuses(), misuses);
  EXPECT_EQ(gateway.count([](const std::string& l) { return action_of(l) == "lookup"; }), 0u);
}

TEST(SignalingClient, TheGatewayAddressAndCertificateAreChecked) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // Cuts the port out of the address: it starts after the fixed prefix and ends before "/v1". This
  // relies on the gateway's address having that form.
  const std::string port = gateway.address().substr(std::string("wss://127.0.0.1:").size(),
                                                    gateway.address().find("/v1") - std::string("wss://127.0.0.1:").size());
  struct Case {
    std::string address;
    std::optional<std::filesystem::path> ca;
    ConnectionFailure expected;
  };
  // The first five rows are refused for the text of the address alone. The last two have a valid
  // address and fail on the certificate.
  const std::vector<Case> cases = {
      {gateway.address() + "/", gateway.ca(), ConnectionFailure::of(FK::InvalidResponse)},
      {gateway.address() + "?x=1", gateway.ca(), ConnectionFailure::of(FK::InvalidResponse)},
      {"https://127.0.0.1:" + port + "/v1/workspace-ws", gateway.ca(), ConnectionFailure::of(FK::InvalidResponse)},
      {"wss://me@127.0.0.1:" + port + "/v1/workspace-ws", gateway.ca(), ConnectionFailure::of(FK::InvalidResponse)},
      {"", gateway.ca(), ConnectionFailure::of(FK::InvalidResponse)},
      // Untrusted: the throw-away certificate is no system root.
      {gateway.address(), std::nullopt, ConnectionFailure::of(FK::GatewayUnavailable)},
      // Trusted, but it names 127.0.0.1, not "localhost".
      {"wss://localhost:" + port + "/v1/workspace-ws", gateway.ca(), ConnectionFailure::of(FK::GatewayUnavailable)},
  };
  for (const auto& c : cases) {
    // Read anew for each row, since a certificate row may add a connection that the next row must
    // not be blamed for.
    const std::size_t before = gateway.connections();
    run_async([&]() -> Task<void> {
      auto settings = gateway.settings(quick());
      settings.gateway_address = c.address;
      // An empty optional adds no certificate authority, which leaves the system's own roots to
      // judge the gateway.
      settings.extra_ca_file = c.ca;
      auto client = co_await connect_signaling(settings, viewer.binding);
      CO_ASSERT_TRUE(!client.has_value());
      EXPECT_EQ(client.error(), c.expected) << c.address;
    });
    // A bad address must be refused before any connection is opened. The certificate rows are left
    // out because they have to reach the gateway to fail.
    if (c.expected.kind == FK::InvalidResponse) {
      EXPECT_EQ(gateway.connections(), before) << c.address;
    }
  }
  EXPECT_EQ(connection_failure_text(ConnectionFailure::of(FK::GatewayUnavailable)),
            "The signaling connection could not be opened. Retrying…");
  // Holds for the certificate rows as well: no request goes out on a connection whose certificate
  // was refused.
  EXPECT_TRUE(gateway.requests().empty());
}

TEST(SignalingClient, AViewerAndAHostMeetThroughTheGateway) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  auto host = host_of(gateway);
  // The two descriptions differ in the first bytes of their fingerprints, AA:BB here and 11:22 in
  // the answer, so a grant shows whose description it was made from.
  const std::string offer_sdp =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:sha-256 "
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n";
  const std::string answer_sdp =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:sha-256 "
      "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00\r\n";
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    auto v = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    auto h = co_await connect_signaling(gateway.settings(quick()), host.binding);
    CO_ASSERT_TRUE(v.has_value() && h.has_value());
    // Asked before any offer exists, so the host is told to wait. The same request further down,
    // after the offer, brings the offer itself.
    ExchangeRequest nothing_request = PendingDeviceRequest{};
    auto nothing = co_await signaling_request(**h, std::move(nothing_request));
    CO_ASSERT_TRUE(nothing.has_value() && std::holds_alternative<WaitingResponse>(*nothing));
    ExchangeRequest waiting_request = OfferRequest{"ws-1", "inc-1", offer_sdp};
    auto waiting = co_await signaling_request(**v, std::move(waiting_request));
    CO_ASSERT_TRUE(waiting.has_value());
    auto* w = std::get_if<WaitingResponse>(&*waiting);
    // The reply to an offer must carry the session id, which the viewer needs for its polls.
    CO_ASSERT_TRUE(w != nullptr && w->session_id.has_value());
    ExchangeRequest polled_request = PollRequest{*w->session_id};
    auto polled = co_await signaling_request(**v, std::move(polled_request));
    // The host has not answered yet, so the first poll can only say to wait.
    CO_ASSERT_TRUE(polled.has_value() && std::holds_alternative<WaitingResponse>(*polled));
    ExchangeRequest offer_request = PendingDeviceRequest{};
    auto offer = co_await signaling_request(**h, std::move(offer_request));
    CO_ASSERT_TRUE(offer.has_value());
    auto* o = std::get_if<OfferResponse>(&*offer);
    CO_ASSERT_TRUE(o != nullptr);
    EXPECT_EQ(o->sdp, offer_sdp);
    // Both sides must speak of the same session: the viewer learned the id from its offer, the
    // host from the grant.
    EXPECT_EQ(o->grant.session_id, *w->session_id);
    EXPECT_EQ(o->grant.source_device, "dev-viewer");
    EXPECT_EQ(o->grant.destination_device, "dev-host");
    // The host's grant carries the viewer's fingerprint, taken from the offer. The viewer's grant
    // below carries the host's.
    EXPECT_EQ(o->grant.peer_fingerprint.substr(0, 5), "AA:BB");
    (*h)->current_session = o->grant.session_id;
    ExchangeRequest delivered_request = AnswerRequest{o->grant.session_id, answer_sdp};
    auto delivered = co_await signaling_request(**h, std::move(delivered_request));
    EXPECT_TRUE(delivered.has_value());
    ExchangeRequest answer_request = PollRequest{*w->session_id};
    auto answer = co_await signaling_request(**v, std::move(answer_request));
    CO_ASSERT_TRUE(answer.has_value());
    auto* a = std::get_if<AnswerResponse>(&*answer);
    CO_ASSERT_TRUE(a != nullptr);
    EXPECT_EQ(a->sdp, answer_sdp);
    EXPECT_EQ(a->grant.peer_fingerprint.substr(0, 5), "11:22");
    // Closing sends close once; a client without a session sends nothing.
    co_await close_signaling_session(**h);
    EXPECT_FALSE((*h)->current_session.has_value());
    // The first call cleared the current session, so this one has nothing to close. The list of
    // actions below holds a single "close".
    co_await close_signaling_session(**h);
    // The viewer still has the id it was given, but the host's close ended the session for both
    // sides.
    ExchangeRequest gone_request = PollRequest{*w->session_id};
    auto gone = co_await signaling_request(**v, std::move(gone_request));
    CO_ASSERT_TRUE(!gone.has_value());
    EXPECT_EQ(gone.error(), ConnectionFailure::of(FK::SessionGone));
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> actions;
  for (const auto& r : gateway.requests()) actions.push_back(action_of(r));
  // Each request is awaited before the next one starts, also across the two clients, so the order
  // in the log is fixed.
  EXPECT_EQ(actions, (std::vector<std::string>{"pending_device", "offer", "poll", "pending_device", "answer", "poll",
                                               "close", "poll"}));
  // A waiting reply to an offer is traced with its session; one to poll or pending is not.
  EXPECT_NE(err.find("gateway operation=offer elapsed_ms="), std::string::npos);
  // The trace names the session by its fingerprint, so its lines can be matched up without the id
  // itself being written.
  EXPECT_NE(err.find(" outcome=ok session=" + trace_fingerprint("sess-1")), std::string::npos);
  std::size_t poll_lines = 0;
  // Searches on from one character past the last match, so each line is counted once and the loop
  // ends when nothing more is found.
  for (auto at = err.find("gateway operation=poll "); at != std::string::npos;
       at = err.find("gateway operation=poll ", at + 1))
    ++poll_lines;
  EXPECT_EQ(poll_lines, 2u);  // the answer and the final SessionGone, not the waiting one
  EXPECT_NE(err.find("gateway operation=poll elapsed_ms="), std::string::npos);
  EXPECT_NE(err.find("error=SessionGone"), std::string::npos);
  EXPECT_EQ(err.find("sess-1"), std::string::npos) << "a raw session id reached standard error";
  // Both sign-ins use tokens that begin this way, so one search covers the viewer and the host.
  EXPECT_EQ(err.find("token-"), std::string::npos);
}

TEST(SignalingClient, ACloseThatTakesTooLongIsGivenUp) {
  FakeGateway gateway;
  auto viewer = viewer_of(gateway);
  // The reply comes after 5000 ms, far past the 600 ms the client allows for a close.
  gateway.command("inject close late 5000");
  run_async([&]() -> Task<void> {
    auto client = co_await connect_signaling(gateway.settings(quick()), viewer.binding);
    CO_ASSERT_TRUE(client.has_value());
    (*client)->current_session = "sess-9";
    const auto started = std::chrono::steady_clock::now();
    co_await close_signaling_session(**client);
    // Between the two times: giving up after 600 ms passes even on a slow machine, while waiting
    // for the reply would take 5000 ms and fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
  });
  // The client gives up on the reply, not on the sending: the gateway must still have received the
  // close. The blanks around the word keep it from matching part of a longer one.
  EXPECT_TRUE(gateway.wait_line([](const std::string& l) { return l.find(" close ") != std::string::npos; }));
}

}  // namespace
}  // namespace kestrane::remote
