// The host and viewer connection tasks in one process, against the fake gateway: a viewer
// finds the host, both ends admit each other's grant and open the channel, the host prints
// its three lines, both renew; and the ways an attempt fails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "async_support.h"
#include "gateway_support.h"
#include "loopback_ice.h"
#include "pair_support.h"
#include "remote/network/host_task.h"
#include "remote/network/renewal.h"
#include "remote/network/viewer_task.h"
#include "own_process.h"
#include "stuck_support.h"
#include "sync/host_server.h"

namespace kestrane::remote {
namespace {

using kestrane::testing::run_async;
using remote::testing::FakeGateway;
using remote::testing::FakeSignIn;
using FK = ConnectionFailure::Kind;

RemoteTimings quick() {
  RemoteTimings t;
  t.connect = std::chrono::milliseconds(3000);
  t.reply = std::chrono::milliseconds(3000);
  t.close = std::chrono::milliseconds(1000);
  t.retry = std::chrono::milliseconds(300);
  t.renewal = std::chrono::milliseconds(1000);
  t.viewer_poll = std::chrono::milliseconds(200);
  t.host_answer = std::chrono::milliseconds(8000);
  return t;
}

struct Statuses {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::string incarnation;
  void add(std::string_view s) {
    std::lock_guard lock(mutex);
    seen.emplace_back(s);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::string last() {
    std::lock_guard lock(mutex);
    return seen.empty() ? "" : seen.back();
  }
};

// A session served by echoing every message back until the channel ends, beside the
// renewal; when either ends, the other is stopped.
Task<void> serve_echo(std::shared_ptr<WorkspaceTransport> transport, std::shared_ptr<const HostBinding> binding,
                      SignalingSettings settings) {
  auto stop = std::make_shared<Signal>();
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(
      asio::make_strand(executor),
      [transport, binding, settings, stop]() -> Task<void> {
        co_await run_session_renewal(transport, binding, settings, stop);
        co_await transport->close_and_wait();
      },
      asio::detached);
  for (;;) {
    auto message = co_await transport->receive();
    if (!message) break;
    if (!(co_await transport->send(message->lane, "echo:" + message->bytes))) break;
  }
  stop->close();
}

struct World {
  FakeGateway gateway{4000};  // grants of 4 s, so the renewal matters
  std::shared_ptr<FakeSignIn> host_sign_in = std::make_shared<FakeSignIn>("token-h");
  std::shared_ptr<HostBinding> host_binding = remote::testing::binding_for(gateway.host, host_sign_in);
  std::shared_ptr<SessionPermits> permits = std::make_shared<SessionPermits>(1);
  std::shared_ptr<SharedLedger> host_ledger = std::make_shared<SharedLedger>();
  std::atomic<int> sessions_started{0};

  ConnectionSettings settings(RemoteTimings t = quick()) {
    return ConnectionSettings{gateway.settings(t), std::vector<std::string>{"127.0.0.1"}};
  }

  HostConnectionInputs host_inputs(RemoteTimings t = quick()) {
    HostConnectionInputs in;
    in.settings = settings(t);
    in.binding = host_binding;
    in.hosted_workspace_ids = {"ws-1"};
    in.permits = permits;
    in.ledger = host_ledger;
    auto signaling = in.settings.signaling;
    auto binding = host_binding;
    in.start_session = [this, signaling, binding](std::shared_ptr<WorkspaceTransport> transport,
                                                  std::unique_ptr<SessionPermit> permit) {
      if (transport->workspace() != "ws-1") return false;
      ++sessions_started;
      std::shared_ptr<SessionPermit> held(std::move(permit));
      asio::co_spawn(
          asio::make_strand(current_executor),
          [transport, binding, signaling, held]() -> Task<void> { co_await serve_echo(transport, binding, signaling); },
          asio::detached);
      return true;
    };
    return in;
  }

  ViewerConnectionInputs viewer_inputs(std::shared_ptr<FakeSignIn> sign_in, Statuses& statuses,
                                       RemoteTimings t = quick()) {
    ViewerConnectionInputs in;
    in.settings = settings(t);
    in.binding = remote::testing::binding_for(gateway.viewer, sign_in);
    in.workspace_key = "ws-1";
    in.ledger = std::make_shared<SharedLedger>();
    in.set_status = [&statuses](std::string_view s) { statuses.add(s); };
    in.set_host_incarnation = [&statuses](std::string_view s) {
      std::lock_guard lock(statuses.mutex);
      statuses.incarnation = std::string(s);
    };
    return in;
  }

  Executor current_executor;
};

std::vector<std::string> lines_with(const std::string& text, std::string_view what) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) out.push_back(line);
  return out;
}

std::vector<double> request_times(FakeGateway& g, const std::string& device, const std::string& action) {
  std::vector<double> out;
  for (const auto& r : g.requests()) {
    std::istringstream words(r);
    std::string w, t, d, a;
    words >> w >> t >> d >> a;
    if (d == device && a == action) out.push_back(std::stod(t));
  }
  return out;
}

// The host's window shows how many viewers it serves: each take and return of a permit
// wakes it, and a refused take does not.
TEST(ConnectionTasks, ATakenAndAReturnedPermitEachTellTheWindow) {
  int told = 0;
  auto permits = std::make_shared<SessionPermits>(1, [&told] { ++told; });
  auto permit = permits->try_take();
  ASSERT_TRUE(permit);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(permits->try_take());
  EXPECT_EQ(told, 1);
  permit.reset();
  EXPECT_EQ(told, 2);
  EXPECT_EQ(permits->available(), 1);
}

TEST(ConnectionTasks, AViewerReachesTheHostAndBothRenew) {
  World world;
  auto viewer_sign_in = std::make_shared<FakeSignIn>("token-v");
  Statuses statuses;
  std::optional<ConnectionFailure> host_end;
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto in = world.viewer_inputs(viewer_sign_in, statuses);
    bool served = false;
    in.serve = [&](std::shared_ptr<WorkspaceTransport> transport, std::string route, std::string) -> Task<void> {
      statuses.add(route);
      served = true;
      auto stop = std::make_shared<Signal>();
      asio::co_spawn(
          asio::make_strand(world.current_executor),
          [transport, binding = in.binding, settings = in.settings.signaling, stop]() -> Task<void> {
            co_await run_session_renewal(transport, binding, settings, stop);
          },
          asio::detached);
      // Past two renewals of each end (grants of 4 s renewed every second), the channel
      // still carries messages.
      co_await sleep_for(std::chrono::milliseconds(5500));
      auto sent = co_await transport->send(sync::SendLane::Control, "hello");
      EXPECT_TRUE(sent.has_value());
      auto back = co_await transport->receive();
      EXPECT_TRUE(back.has_value());
      if (back) {
        EXPECT_EQ(back->bytes, "echo:hello");
      }
      stop->close();
    };
    std::unique_ptr<SignalingClient> slot;
    co_await run_viewer_connection(in, slot);
    EXPECT_TRUE(served);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(statuses.all(), std::vector<std::string>{"Connected directly"});
  EXPECT_EQ(statuses.incarnation, "inc-1");
  EXPECT_EQ(world.sessions_started.load(), 1);
  // The host's three lines, in order.
  auto host_lines = lines_with(err, "Workspace host connection: ");
  ASSERT_GE(host_lines.size(), 3u) << err;
  EXPECT_EQ(host_lines[0], "Workspace host connection: authenticated offer received");
  EXPECT_EQ(host_lines[1], "Workspace host connection: answer sent; waiting for WebRTC");
  EXPECT_EQ(host_lines[2], "Workspace host connection: data channel connected");
  // Both ends renewed, each more than once; nothing failed.
  EXPECT_GE(request_times(world.gateway, "dev-host", "renew").size(), 2u);
  EXPECT_GE(request_times(world.gateway, "dev-viewer", "renew").size(), 2u);
  EXPECT_TRUE(lines_with(err, "Workspace session renewal: ").empty()) << err;
  // While nobody was waiting, the host asked at most once a second on its one connection.
  auto asks = request_times(world.gateway, "dev-host", "pending_device");
  ASSERT_GE(asks.size(), 3u);
  for (std::size_t i = 1; i < asks.size(); ++i) EXPECT_GE(asks[i] - asks[i - 1], 990.0) << i;
  EXPECT_EQ(err.find("sess-"), std::string::npos);
  EXPECT_EQ(err.find("127.0.0.1"), std::string::npos);
}

// The start of a viewer's document sync as far as a host's refusal goes: its sync probe,
// then the first reply the host sends; the viewer closes the channel after reading it.
Task<std::optional<sync::Reply>> probe_the_host(std::shared_ptr<WorkspaceTransport> transport) {
  std::string probe;
  json::Error error;
  const sync::ClientControl read = sync::control::Read{
      std::string(sync::kDocumentSyncProbe), sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}};
  std::optional<sync::Reply> reply;
  if (sync::write_client_control(read, probe, error) &&
      co_await transport->send(sync::SendLane::Control, std::move(probe))) {
    for (auto message = co_await transport->receive(); message; message = co_await transport->receive()) {
      if (auto r = sync::read_reply_json(message->bytes)) {
        reply = std::move(*r);
        break;
      }
    }
  }
  co_await transport->close_and_wait();
  co_return reply;
}

// A viewer that floods a host and then stops reading leaves the host's teardown of its
// peer stuck for the process, with a pipeline and its threads. Below the limit of such
// teardowns the host serves as before. At the limit a stuck teardown never ends, so the
// host refuses every new viewer for the rest of its run: it says so in its trace, tells the
// window, connects the viewer only to answer its sync probe with why, and goes on waiting
// for offers, so no "Retrying…" line is written for the refusal. Its stuck teardowns go
// with its own process.
TEST(ConnectionTasks, AHostAtTheLimitOfStuckTeardownsTellsANewViewerWhyItIsRefused) {
  in_own_process([] {
    World world;
    std::vector<SilentViewer> silent(kStuckTeardownLimit);
    Statuses first, second;
    std::optional<ConnectionFailure> host_end;
    std::atomic<int> refusing{0};
    std::optional<sync::Reply> told;
    std::uint64_t host_trace = 0;
    ::testing::internal::CaptureStderr();
    run_async(
        [&]() -> Task<void> {
          world.current_executor = context_executor(co_await asio::this_coro::executor);
          auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
          for (std::size_t i = 0; i + 1 < kStuckTeardownLimit; ++i)
            CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent[i]));
          auto host_in = world.host_inputs();
          host_in.refusing = [&refusing] { ++refusing; };
          asio::co_spawn(
              asio::make_strand(world.current_executor),
              [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
              asio::detached);
          // One short of the limit: served.
          auto one = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), first);
          one.serve = [&](std::shared_ptr<WorkspaceTransport>, std::string route, std::string) -> Task<void> {
            first.add(route);
            co_return;
          };
          std::unique_ptr<SignalingClient> slot_one;
          co_await run_viewer_connection(one, slot_one);
          CO_ASSERT_TRUE(world.sessions_started.load() == 1);
          EXPECT_EQ(refusing.load(), 0);
          // At the limit: refused, and told why.
          CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent[kStuckTeardownLimit - 1]));
          EXPECT_EQ(stuck_webrtc_teardowns(), kStuckTeardownLimit);
          auto two = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), second);
          two.serve = [&](std::shared_ptr<WorkspaceTransport> transport, std::string route, std::string) -> Task<void> {
            second.add(route);
            told = co_await probe_the_host(transport);
          };
          std::unique_ptr<SignalingClient> slot_two;
          co_await run_viewer_connection(two, slot_two);
          CO_ASSERT_TRUE(*host_slot != nullptr);
          host_trace = (*host_slot)->trace()->id;
          // The host goes on waiting for the next offer.
          co_await sleep_for(std::chrono::milliseconds(500));
        },
        std::chrono::seconds(280));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.all(), std::vector<std::string>{"Connected directly"});
    EXPECT_EQ(world.sessions_started.load(), 1);
    EXPECT_FALSE(host_end.has_value()) << debug_form(*host_end);
    EXPECT_EQ(refusing.load(), 1);
    ASSERT_TRUE(told.has_value());
    const auto* refused = std::get_if<sync::reply::DocumentRefused>(&*told);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->id, sync::kDocumentSyncProbe);
    // The text viewers of every build know: one that does not know it takes the host for one
    // without document sync and shows no reason.
    EXPECT_EQ(refused->detail,
              "The host is refusing new viewers because its earlier remote sessions could not be released. Restarting "
              "Kestrane on the host ends this.");
    const auto refusals = lines_with(err, fmt::format(" peer={} ", host_trace));
    EXPECT_NE(std::find_if(refusals.begin(), refusals.end(),
                           [](const std::string& line) {
                             return line.find(fmt::format("session_refused teardowns=")) != std::string::npos &&
                                    line.ends_with(fmt::format(" stuck_teardowns={} limit={}", kStuckTeardownLimit,
                                                               kStuckTeardownLimit));
                           }),
              refusals.end())
        << err;
    EXPECT_TRUE(lines_with(err, "Retrying").empty()) << err;
  });
}

// A teardown counts towards the limit from when it begins, not only once it has been stuck
// for 5 s: a viewer that comes while the last of the limit's teardowns has only begun is
// refused (before any peer is made, while those teardowns may still end; told why, once
// they are all stuck). Its stuck teardowns go with its own process.
TEST(ConnectionTasks, ATeardownCountsTowardsTheLimitFromWhenItBegins) {
  in_own_process([] {
    World world;
    std::vector<SilentViewer> silent(kStuckTeardownLimit);
    Statuses statuses;
    std::optional<ConnectionFailure> host_end;
    std::atomic<int> refusing{0};
    std::uint64_t host_trace = 0;
    ::testing::internal::CaptureStderr();
    run_async(
        [&]() -> Task<void> {
          world.current_executor = context_executor(co_await asio::this_coro::executor);
          for (std::size_t i = 0; i + 1 < kStuckTeardownLimit; ++i)
            CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent[i]));
          auto timings = quick();
          timings.host_idle_poll = std::chrono::milliseconds(100);
          auto host_in = world.host_inputs(timings);
          host_in.refusing = [&refusing] { ++refusing; };
          auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
          asio::co_spawn(
              asio::make_strand(world.current_executor),
              [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
              asio::detached);
          CO_ASSERT_TRUE(co_await kestrane::testing::co_eventually([&] { return *host_slot != nullptr; }));
          host_trace = (*host_slot)->trace()->id;
          CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent[kStuckTeardownLimit - 1], true));
          auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), statuses, timings);
          auto slot = std::make_shared<std::unique_ptr<SignalingClient>>();
          asio::co_spawn(
              asio::make_strand(world.current_executor),
              [&, slot]() -> Task<void> { co_await run_viewer_connection(in, *slot); }, asio::detached);
          CO_ASSERT_TRUE(co_await kestrane::testing::co_eventually(
              [&] { return host_end.has_value() || refusing.load() > 0 || world.sessions_started.load() > 0; },
              std::chrono::seconds(60)));
          host_slot->reset();
        },
        std::chrono::seconds(280));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(world.sessions_started.load(), 0);
    const auto refusals = lines_with(err, fmt::format(" peer={} ", host_trace));
    EXPECT_NE(std::find_if(refusals.begin(), refusals.end(),
                           [](const std::string& line) {
                             return line.find(fmt::format("session_refused teardowns={} stuck_teardowns=",
                                                          kStuckTeardownLimit)) != std::string::npos;
                           }),
              refusals.end())
        << err;
  });
}

TEST(ConnectionTasks, AWithheldAnswerTimesOutAndClosesTheSession) {
  World world;
  world.gateway.command("inject poll withhold");
  auto timings = quick();
  timings.host_answer = std::chrono::milliseconds(1500);
  Statuses statuses;
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { (void)co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), statuses, timings);
    std::unique_ptr<SignalingClient> slot;
    co_await run_viewer_connection(in, slot);
  });
  EXPECT_EQ(statuses.last(), "The host did not answer the connection request. Retrying…");
  EXPECT_EQ(request_times(world.gateway, "dev-viewer", "close").size(), 1u);
}

TEST(ConnectionTasks, AnOfferToAnEarlierRunOfTheHostIsClosedSoItsViewerTriesAgainAtOnce) {
  World world;
  Statuses statuses;
  std::optional<ConnectionFailure> host_failure;
  std::optional<std::string> closed_session;
  auto viewer_ended = std::make_shared<std::atomic<bool>>(false);
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    // The viewer offers to the host's incarnation of the directory, and waits for an answer.
    auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), statuses);
    auto viewer_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&in, viewer_slot, viewer_ended]() -> Task<void> {
          co_await run_viewer_connection(in, *viewer_slot);
          *viewer_ended = true;
        },
        asio::detached);
    CO_ASSERT_TRUE(co_await kestrane::testing::co_eventually(
        [&] { return !request_times(world.gateway, "dev-viewer", "poll").empty(); }));
    // Meanwhile the host started again: its new run finds the offer made to the old one.
    world.gateway.command("incarnation ws-1 inc-2");
    world.host_binding->host_incarnation = "inc-2";
    auto host_in = world.host_inputs();
    std::unique_ptr<SignalingClient> host_slot;
    host_failure = co_await run_host_connection(host_in, host_slot);
    CO_ASSERT_TRUE(host_slot != nullptr);
    closed_session = host_slot->current_session;
    // As the network task does after a failed run: the session is closed, and the viewer's
    // wait ends with it, well before its answer wait of 8 s.
    co_await close_signaling_session(*host_slot);
    CO_ASSERT_TRUE(co_await kestrane::testing::co_eventually([&] { return viewer_ended->load(); }, std::chrono::seconds(6)));
  });
  ASSERT_TRUE(host_failure.has_value());
  EXPECT_EQ(host_failure->kind, FK::Unauthorized);
  EXPECT_TRUE(closed_session.has_value());
  EXPECT_EQ(statuses.last(), "The connection request expired or was closed by the other device. Retrying…");
}

TEST(ConnectionTasks, AGrantForAnotherAccountIsRefusedByTheHost) {
  World world;
  Statuses statuses;
  std::optional<ConnectionFailure> host_end;
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto timings = quick();
    timings.host_answer = std::chrono::milliseconds(3000);
    // The viewer's token belongs to another account: its grants name "user-8".
    auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-x", "user-8"), statuses, timings);
    std::unique_ptr<SignalingClient> slot;
    co_await run_viewer_connection(in, slot);
    EXPECT_TRUE(co_await kestrane::testing::co_eventually([&] { return host_end.has_value(); }));
  });
  ASSERT_TRUE(host_end.has_value());
  EXPECT_EQ(*host_end, ConnectionFailure::of(FK::Unauthorized));
  EXPECT_EQ(world.sessions_started.load(), 0);
}

TEST(ConnectionTasks, ASecondViewerBeyondThePermitsIsClosedAndServingGoesOn) {
  World world;  // one permit
  Statuses first, second;
  std::optional<ConnectionFailure> host_end;
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto keep = std::make_shared<Signal>();
    auto one = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), first);
    one.serve = [&, keep](std::shared_ptr<WorkspaceTransport> transport, std::string route, std::string) -> Task<void> {
      first.add(route);
      auto stop = std::make_shared<Signal>();
      asio::co_spawn(
          asio::make_strand(world.current_executor),
          [transport, binding = one.binding, settings = one.settings.signaling, stop]() -> Task<void> {
            co_await run_session_renewal(transport, binding, settings, stop);
          },
          asio::detached);
      auto mark = seen(*keep);
      co_await wait_signal(mark, std::chrono::steady_clock::now() + std::chrono::seconds(60));
      auto sent = co_await transport->send(sync::SendLane::Control, "still here");
      EXPECT_TRUE(sent.has_value());
      auto back = co_await transport->receive();
      EXPECT_TRUE(back.has_value() && back->bytes == "echo:still here");
      stop->close();
    };
    auto two = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), second);
    bool second_ended = false;
    two.serve = [&](std::shared_ptr<WorkspaceTransport> transport, std::string route, std::string) -> Task<void> {
      second.add(route);
      auto gone = co_await transport->receive();  // the host closes it at once
      second_ended = !gone.has_value();
    };
    std::unique_ptr<SignalingClient> slot_one, slot_two;
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&]() -> Task<void> { co_await run_viewer_connection(one, slot_one); },
        asio::detached);
    EXPECT_TRUE(co_await kestrane::testing::co_eventually([&] { return world.sessions_started.load() == 1; }));
    co_await run_viewer_connection(two, slot_two);
    EXPECT_TRUE(second_ended);
    keep->close();
    EXPECT_TRUE(co_await kestrane::testing::co_eventually([&] { return first.all().size() == 1; }));
    co_await sleep_for(std::chrono::milliseconds(500));
  });
  EXPECT_EQ(world.sessions_started.load(), 1);
  EXPECT_FALSE(host_end.has_value()) << debug_form(*host_end);
}

// A viewer served by the renewal alone: the serve ends when the session does.
Task<void> serve_until_the_session_ends(World& world, ViewerConnectionInputs& in, std::shared_ptr<WorkspaceTransport> t,
                                        Instant& ended) {
  auto stop = std::make_shared<Signal>();
  asio::co_spawn(
      asio::make_strand(world.current_executor),
      [t, binding = in.binding, settings = in.settings.signaling, stop]() -> Task<void> {
        co_await run_session_renewal(t, binding, settings, stop);
      },
      asio::detached);
  auto gone = co_await t->receive();
  EXPECT_FALSE(gone.has_value());
  ended = std::chrono::steady_clock::now();
  stop->close();
}

// The host's renewal shares the document server's expiry and lets go of its own share alone
// when it ends, however it ends: the server goes on reading the expiry after the renewal.
// (Made inside the co_await that runs the renewal, the callback holding the expiry was
// destroyed twice by GCC 12, and the expiry freed under the server.)
TEST(ConnectionTasks, TheHostsRenewalLetsGoOfOnlyItsOwnShareOfTheSessionExpiry) {
  for (const bool stopped_first : {true, false}) {
    SCOPED_TRACE(stopped_first ? "stopped before it started" : "stopped while it waited");
    auto expiry = std::make_shared<sync::SessionExpiry>(7);
    auto stop = std::make_shared<Signal>();
    if (stopped_first) stop->close();
    std::optional<long> shares_after;
    run_async([&]() -> Task<void> {
      auto executor = co_await asio::this_coro::executor;
      if (!stopped_first) {
        asio::co_spawn(
            asio::make_strand(context_executor(executor)),
            [stop]() -> Task<void> {
              co_await sleep_for(std::chrono::milliseconds(20));
              stop->close();
            },
            asio::detached);
      }
      std::shared_ptr<WorkspaceTransport> transport;  // never reached: the stop comes first
      std::shared_ptr<const HostBinding> binding;
      SignalingSettings settings;
      co_await run_host_session_renewal(transport, binding, settings, stop, expiry);
      shares_after = expiry.use_count();
    });
    ASSERT_TRUE(shares_after.has_value());
    EXPECT_EQ(*shares_after, 1);
    EXPECT_EQ(expiry.use_count(), 1);
    EXPECT_EQ(expiry->get(), 7u);
  }
}

TEST(ConnectionTasks, PassingTroubleIsRetriedUntilTheGrantRunsOut) {
  World world;
  for (int i = 0; i < 40; ++i) world.gateway.command("inject renew status 500 oops");
  Statuses statuses;
  Instant connected{}, ended{};
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { (void)co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), statuses);
    in.serve = [&](std::shared_ptr<WorkspaceTransport> t, std::string, std::string) -> Task<void> {
      connected = std::chrono::steady_clock::now();
      co_await serve_until_the_session_ends(world, in, t, ended);
    };
    std::unique_ptr<SignalingClient> slot;
    co_await run_viewer_connection(in, slot);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The session lasted its first grant (4 s less the negotiation) and no longer.
  EXPECT_LT(ended - connected, std::chrono::milliseconds(4500));
  EXPECT_GE(request_times(world.gateway, "dev-viewer", "renew").size(), 3u);
  auto lines = lines_with(err, "Workspace session renewal: ");
  EXPECT_GE(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l, "Workspace session renewal: Refused(500)");
}

TEST(ConnectionTasks, ARenewedGrantForAnotherFingerprintEndsTheRenewal) {
  World world;
  world.gateway.command("inject renew fingerprint AA:BB");
  Statuses statuses;
  Instant ended{};
  ::testing::internal::CaptureStderr();
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { (void)co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto in = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), statuses);
    in.serve = [&](std::shared_ptr<WorkspaceTransport> t, std::string, std::string) -> Task<void> {
      co_await serve_until_the_session_ends(world, in, t, ended);
    };
    std::unique_ptr<SignalingClient> slot;
    co_await run_viewer_connection(in, slot);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  auto lines = lines_with(err, "Workspace session renewal: ");
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0], "Workspace session renewal: Native(InvalidDescription)");
  // Whichever end got the foreign grant asked no more.
  const auto host = request_times(world.gateway, "dev-host", "renew");
  const auto viewer = request_times(world.gateway, "dev-viewer", "renew");
  EXPECT_TRUE(host.size() == 1 || viewer.size() == 1) << host.size() << " " << viewer.size();
}

TEST(ConnectionTasks, AReplayedGrantIsRefusedByTheHostsLedger) {
  World world;
  world.permits = std::make_shared<SessionPermits>(4);
  std::optional<ConnectionFailure> host_end;
  Statuses first, second;
  run_async([&]() -> Task<void> {
    world.current_executor = context_executor(co_await asio::this_coro::executor);
    auto host_in = world.host_inputs();
    auto host_slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    asio::co_spawn(
        asio::make_strand(world.current_executor),
        [&, host_slot]() -> Task<void> { host_end = co_await run_host_connection(host_in, *host_slot); },
        asio::detached);
    auto one = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), first);
    one.serve = [&](std::shared_ptr<WorkspaceTransport>, std::string route, std::string) -> Task<void> {
      first.add(route);
      co_return;
    };
    std::unique_ptr<SignalingClient> slot_one, slot_two;
    co_await run_viewer_connection(one, slot_one);
    // The next offer's grant carries the nonce the host admitted before.
    world.gateway.command("inject pending_device replay_nonce");
    auto timings = quick();
    timings.host_answer = std::chrono::milliseconds(3000);
    auto two = world.viewer_inputs(std::make_shared<FakeSignIn>("token-v"), second, timings);
    co_await run_viewer_connection(two, slot_two);
    EXPECT_TRUE(co_await kestrane::testing::co_eventually([&] { return host_end.has_value(); }));
  });
  EXPECT_EQ(first.all(), std::vector<std::string>{"Connected directly"});
  ASSERT_TRUE(host_end.has_value());
  EXPECT_EQ(debug_form(*host_end), "Native(Contract(Replay))");
}

}  // namespace
}  // namespace kestrane::remote
