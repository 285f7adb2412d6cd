// The remote network as a window drives it, frame after frame: two networks in one
// process against the fake gateway, one serving a workspace and one viewing it; and the
// viewer table's rules (at most 16, directory order, eviction, restarts).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "gateway_support.h"
#include "loopback_ice.h"
#include "manager/formats/snapshot.h"
#include "platform/process_end.h"
#include "remote/async/runtime.h"
#include "remote/network/document_sync.h"
#include "remote/network/remote_network.h"
#include "remote/async/runtime.h"
#include "remote/signaling/client.h"
#include "remote/webrtc/stack.h"
#include "own_process.h"
#include "stuck_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::remote {
namespace {

using remote::testing::FakeGateway;
using remote::testing::FakeSignIn;

RemoteTimings quick() {
  RemoteTimings t;
  t.connect = std::chrono::milliseconds(3000);
  t.reply = std::chrono::milliseconds(3000);
  t.close = std::chrono::milliseconds(1000);
  t.retry = std::chrono::milliseconds(300);
  t.renewal = std::chrono::milliseconds(1000);
  t.viewer_poll = std::chrono::milliseconds(200);
  t.host_answer = std::chrono::milliseconds(8000);
  t.binding_request = std::chrono::milliseconds(100);
  return t;
}

// Discovery's registration as the runtimes see it: each subscription answers once with a
// binding the test makes.
class OneBinding final : public BindingReceiver {
public:
  explicit OneBinding(HostBinding binding) : binding_(std::move(binding)) {}
  std::variant<Nothing, Gone, HostBinding> try_take() override {
    if (taken_) return Nothing{};
    taken_ = true;
    return std::move(binding_);
  }

private:
  HostBinding binding_;
  bool taken_ = false;
};

struct Side {
  std::shared_ptr<HostBinding> binding;
  DiscoveryView view;
  std::unique_ptr<RemoteNetwork> network;
  manager::ManagerSnapshot snapshot = manager::fresh_manager_snapshot();
  std::uint64_t revision = 1;

  Side(std::shared_ptr<HostBinding> b, RemoteNetworkOptions options) : binding(std::move(b)) {
    view.phase = DiscoveryView::Phase::live;
    // Copied at each subscription, so that a test may change the served list in between.
    view.subscribe = [this] { return std::make_unique<OneBinding>(HostBinding(*binding)); };
    network = std::make_unique<RemoteNetwork>(std::move(options));
  }
  void frame() { network->run(view, revision, snapshot); }
};

RemoteNetworkOptions options_for(const std::string& gateway, std::optional<std::filesystem::path> ca) {
  RemoteNetworkOptions o;
  o.gateway_address = gateway;
  o.extra_ca_file = std::move(ca);
  o.ice_local_addresses = std::vector<std::string>{"127.0.0.1"};
  o.timings = quick();
  return o;
}

TEST(RemoteNetwork, AViewerOfAnotherComputerFollowsItsRoomsAndCommandsCarryTheHostDeadline) {
  FakeGateway gateway;
  auto host_sign_in = std::make_shared<FakeSignIn>("token-h");
  auto viewer_sign_in = std::make_shared<FakeSignIn>("token-v");
  Side host(remote::testing::binding_for(gateway.host, host_sign_in), options_for(gateway.address(), gateway.ca()));
  auto viewer_binding = remote::testing::binding_for(gateway.viewer, viewer_sign_in);
  viewer_binding->served_workspaces.clear();
  Side viewer(viewer_binding, options_for(gateway.address(), gateway.ca()));
  viewer.view.other_workspaces = {{"ws-1", "Backend work", true}};
  host.snapshot.groups.push_back(manager::GroupRecord{3, 1, "Backend"});

  auto both = [&] {
    host.frame();
    viewer.frame();
  };
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return host.network->host_running(); }));
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return viewer.network->viewer_count() == 1; }));
  // Each status the viewer writes asks the window for a frame.
  auto repaints = std::make_shared<std::atomic<int>>(0);
  viewer.network->install_repaint_hook([repaints] { ++*repaints; });
  viewer.network->open_viewer("ws-1", "Backend work");
  std::vector<std::string> statuses;
  auto status_is = [&](std::string_view wanted) {
    const auto now = viewer.network->snapshot_active().status;
    if (statuses.empty() || statuses.back() != now) statuses.push_back(now);
    return now == wanted;
  };
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return status_is("Connected directly"); }))
      << viewer.network->snapshot_active().status;
  EXPECT_EQ(statuses.front(), "Connecting…");
  EXPECT_GT(repaints->load(), 0);
  // The viewer holds one of the host's sessions.
  EXPECT_TRUE(kestrane::testing::step_until(both, [&] { return host.network->host_sessions() == 1; }));
  EXPECT_EQ(viewer.network->host_sessions(), 0);

  auto room_name = [&]() -> std::string {
    const auto records = viewer.network->snapshot_active().records;
    auto it = records->find("room:3");
    if (it == records->end()) return "";
    return std::get<sync::record::Room>(it->second).name;
  };
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return room_name() == "Backend"; }));
  EXPECT_EQ(viewer.network->snapshot_active().host_incarnation, "inc-1");

  // A room renamed on the host arrives.
  host.snapshot.groups.edit()[0].display_name = "Backend services";
  ++host.revision;
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return room_name() == "Backend services"; }));

  // A command's id starts with the host's clock plus the time since it was read plus a
  // minute, and a "-".
  ASSERT_TRUE(kestrane::testing::step_until(
      both, [&] { return viewer.network->snapshot_active().host_clock.received_at.has_value(); }));
  const auto before = viewer.network->snapshot_active().host_clock;
  auto id = viewer.network->submit_command(actions::PauseWorkspace{});
  const auto after = viewer.network->snapshot_active().host_clock;
  ASSERT_TRUE(id.has_value()) << id.error();
  const auto dash = id->find('-');
  ASSERT_NE(dash, std::string::npos);
  const std::uint64_t deadline = std::stoull(id->substr(0, dash));
  EXPECT_GE(deadline, std::min(before.now_ms, after.now_ms) + 60000);
  EXPECT_LE(deadline, std::max(before.now_ms, after.now_ms) + 60000 + 5000);
  EXPECT_EQ(id->size(), dash + 1 + 32);

  // Signing out on the viewer stops its runtimes and clears the view.
  viewer.view.phase = DiscoveryView::Phase::signed_out;
  viewer.frame();
  EXPECT_EQ(viewer.network->viewer_count(), 0u);
  EXPECT_FALSE(viewer.network->host_running());
  EXPECT_EQ(viewer.network->snapshot_active().workspace_key, "");
  // Its session on the host ends with it and frees its place.
  EXPECT_TRUE(kestrane::testing::step_until([&] { host.frame(); }, [&] { return host.network->host_sessions() == 0; }));
}

// Host administration answers a viewer's request in the window's frame: the request asks
// for one, through the same hook as the viewers' changes.
TEST(RemoteNetwork, AViewersRequestToTheHostAsksTheWindowForAFrame) {
  RemoteNetwork network(options_for("wss://127.0.0.1:9/v1/workspace-ws", std::nullopt));
  ASSERT_EQ(network.host_requests()->try_send(sync::HostRequest{}), platform::SendResult::Sent);  // no hook yet
  auto frames = std::make_shared<std::atomic<int>>(0);
  network.install_repaint_hook([frames] { ++*frames; });
  ASSERT_EQ(network.host_requests()->try_send(sync::HostRequest{}), platform::SendResult::Sent);
  EXPECT_EQ(frames->load(), 1);
  ASSERT_TRUE(network.host_requests()->try_recv());
  EXPECT_EQ(frames->load(), 1);
}

// What this process writes to its standard error while it lives: fd 2 goes to a file.
class StderrCapture {
public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    file_ = std::tmpfile();
    if (file_) ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { restore(); }
  // Everything written so far, with fd 2 back where it was.
  std::string finish() {
    restore();
    if (!file_) return "";
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// The host's program stops and starts again: the viewer keeps the last synchronized view
// under "Reconnecting… Last synchronized view" and then connects again, and nothing either
// side wrote to standard error names an IPv4 address, a session id or a token.
TEST(RemoteNetwork, ARestartedHostBringsTheLastSynchronizedViewThenTheViewerReconnects) {
  FakeGateway gateway;
  auto host_sign_in = std::make_shared<FakeSignIn>("token-h");
  auto viewer_sign_in = std::make_shared<FakeSignIn>("token-v");
  StderrCapture captured;
  auto host_binding = remote::testing::binding_for(gateway.host, host_sign_in);
  auto host = std::make_unique<Side>(host_binding, options_for(gateway.address(), gateway.ca()));
  auto viewer_binding = remote::testing::binding_for(gateway.viewer, viewer_sign_in);
  viewer_binding->served_workspaces.clear();
  Side viewer(viewer_binding, options_for(gateway.address(), gateway.ca()));
  viewer.view.other_workspaces = {{"ws-1", "Backend work", true}};
  host->snapshot.groups.push_back(manager::GroupRecord{3, 1, "Backend"});
  auto both = [&] {
    if (host) host->frame();
    viewer.frame();
  };
  auto status = [&] { return viewer.network->snapshot_active().status; };
  auto has_room = [&] { return viewer.network->snapshot_active().records->count("room:3") == 1; };
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return viewer.network->viewer_count() == 1; }));
  viewer.network->open_viewer("ws-1", "Backend work");
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return status() == "Connected directly" && has_room(); }))
      << status();

  host.reset();
  ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return status() == "Reconnecting… Last synchronized view"; }))
      << status();
  EXPECT_TRUE(has_room());

  // A program started again registers a new incarnation, which the directory then names.
  auto restarted = std::make_shared<HostBinding>(*host_binding);
  restarted->host_incarnation = "inc-2";
  gateway.command("incarnation ws-1 inc-2");
  host = std::make_unique<Side>(restarted, options_for(gateway.address(), gateway.ca()));
  host->snapshot.groups.push_back(manager::GroupRecord{3, 1, "Backend again"});
  auto room_name = [&]() -> std::string {
    const auto records = viewer.network->snapshot_active().records;
    auto it = records->find("room:3");
    return it == records->end() ? "" : std::get<sync::record::Room>(it->second).name;
  };
  ASSERT_TRUE(kestrane::testing::step_until(
      both, [&] { return status() == "Connected directly" && room_name() == "Backend again"; }, std::chrono::milliseconds(5),
      std::chrono::seconds(60)))
      << status() << " / " << room_name();
  EXPECT_EQ(viewer.network->snapshot_active().host_incarnation, "inc-2");
  host.reset();
  viewer.network->stop();

  const std::string written = captured.finish();
  // The connection's trace went there, its addresses as fingerprints.
  EXPECT_NE(written.find(" udp_bound endpoint="), std::string::npos);
  static const std::regex ipv4(R"((^|[^0-9.])(\d{1,3}\.){3}\d{1,3}($|[^0-9.]))");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(written, found, ipv4)) << found.str();
  for (const std::string secret : {"token-h", "token-v", "sess-"}) {
    EXPECT_EQ(written.find(secret), std::string::npos) << secret;
  }
}

// Runtimes stopped at random points of their connection attempts (a sign-out, a host
// restart, both at once): the attempt's signalling connection is only ever used by one
// exchange at a time, and never after its session was closed.
TEST(RemoteNetwork, RuntimesStoppedAtRandomPointsOfAnAttemptNeverShareTheirSignallingConnection) {
  FakeGateway gateway;
  auto host_sign_in = std::make_shared<FakeSignIn>("token-h");
  auto viewer_sign_in = std::make_shared<FakeSignIn>("token-v");
  Side host(remote::testing::binding_for(gateway.host, host_sign_in), options_for(gateway.address(), gateway.ca()));
  auto viewer_binding = remote::testing::binding_for(gateway.viewer, viewer_sign_in);
  viewer_binding->served_workspaces.clear();
  Side viewer(viewer_binding, options_for(gateway.address(), gateway.ca()));
  viewer.view.other_workspaces = {{"ws-1", "Backend work", true}};
  auto both = [&] {
    host.frame();
    viewer.frame();
  };
  int repetitions = 100;
  if (const char* n = std::getenv("KESTRANE_STRESS_REPETITIONS")) repetitions = std::max(1, std::atoi(n));
  const auto seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_ms(0, 700);
  std::uniform_int_distribution<int> which(0, 2);
  for (int i = 0; i < repetitions; ++i) {
    // Slow replies now and then, so that many stops find an exchange in flight.
    if (i % 2 == 0) {
      gateway.command("inject poll late 300");
      gateway.command("inject pending_device late 300");
    }
    ASSERT_TRUE(kestrane::testing::step_until(both, [&] {
      return host.network->host_running() && viewer.network->viewer_count() == 1;
    })) << "repetition " << i;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms(random));
    while (std::chrono::steady_clock::now() < until) {
      both();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    switch (which(random)) {
      case 0: viewer.network->stop(); break;
      case 1: host.network->stop(); break;
      default:
        host.network->stop();
        viewer.network->stop();
    }
  }
  host.network->stop();
  viewer.network->stop();
  EXPECT_TRUE(wait_for_runtimes(std::chrono::seconds(60)));
  EXPECT_EQ(signaling_misuses(), 0u) << "seed " << seed;
}

// The first frame that hosts starts the WebRTC stack and returns: GStreamer's start (a
// plugin scan on a fresh machine) runs on the WebRTC thread, and the frame learns later
// that the stack is ready. The machine is made fresh (a registry of its own, not yet
// written) and its plugin scanner held until the test lets it go; a start made inside the
// frame would still be held when the frame returned, and find the stack ready after; the
// set-up counts as work under way until then. It runs in a process of its own, where
// nothing has started GStreamer before it.
TEST(RemoteNetwork, TheFirstHostingFrameReturnsWhileTheWebRtcStackStarts) {
  in_own_process([] {
    const std::filesystem::path scanner_program = std::filesystem::path(GST_PLUGIN_SCANNER_DIR) / "gst-plugin-scanner";
    ASSERT_TRUE(std::filesystem::exists(scanner_program));
    kestrane::testing::TempDir dir("kestrane-fresh-gst");
    const auto release = dir / "release";
    const auto released = dir / "released";
    const auto started = dir / "started";
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    const auto scanner = dir / "scanner";
    {
      std::ofstream out(scanner);
      // The first start is held until the test opens the pipe, and at most 20 s, so a held
      // frame fails the test rather than hanging it; then the real scanner takes over the
      // same pipes (and any later start of it, after a plugin that crashed it, goes at once).
      out << "#!/bin/sh\nif [ ! -e '" << released.string() << "' ]; then\n  : > '" << started.string()
          << "'\n  timeout 20 cat '" << release.string() << "' > /dev/null\nfi\nexec '" << scanner_program.string()
          << "' \"$@\"\n";
    }
    std::filesystem::permissions(scanner, std::filesystem::perms::owner_all);
    ::setenv("GST_REGISTRY", (dir / "registry.bin").c_str(), 1);
    ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);

    Side local(remote::testing::binding_for(remote::testing::make_device("dev-host", 1),
                                            std::make_shared<FakeSignIn>("token-h")),
               options_for("wss://127.0.0.1:9/v1/workspace-ws", std::nullopt));
    ASSERT_TRUE(kestrane::testing::step_until([&] { local.frame(); }, [&] { return local.network->host_running(); }));
    ASSERT_TRUE(kestrane::testing::eventually([&] { return std::filesystem::exists(started); },
                                              std::chrono::milliseconds(5), std::chrono::seconds(60)));
    EXPECT_FALSE(webrtc_stack_ready());
    local.frame();
    EXPECT_FALSE(webrtc_stack_ready());
    // Until it is ready the set-up counts as work under way: a process ending now would
    // end without the exit handlers that would free libcrypto beside the certificate.
    EXPECT_EQ(platform::exit_holds(), 1u) << "the stack's set-up runs uncounted";
    std::ofstream(released.string()).close();
    // Once the scanner reads the pipe (it says it started a moment before), opening it lets go.
    EXPECT_TRUE(kestrane::testing::eventually([&] {
      const int fd = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }));
    EXPECT_TRUE(kestrane::testing::step_until([&] { local.frame(); }, [] { return webrtc_stack_ready(); },
                                              std::chrono::milliseconds(5), std::chrono::seconds(60)));
    EXPECT_EQ(platform::exit_holds(), 0u) << "a ready stack still counts its set-up";
  });
}

// A window closing while a peer's teardown is stuck (a viewer flooded its host and stopped
// reading) does not wait for it: the network says how many teardowns had not ended and how
// many of them are stuck, and the process ends at once, without the static destructors its
// pipeline's threads would meet.
TEST(RemoteNetworkDeathTest, AClosingWindowCountsTheStuckTeardownsAndEndsWithoutThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SilentViewer silent;
        bool stuck = false;
        kestrane::testing::run_async([&]() -> Task<void> { stuck = co_await leave_stuck_teardown(silent); },
                                     std::chrono::seconds(200));
        if (!stuck) std::_Exit(2);
        platform::set_process_ending(true);
        { RemoteNetwork network(options_for("wss://127.0.0.1:9/v1/workspace-ws", std::nullopt)); }
        platform::end_process_if_work_under_way(0);
        std::_Exit(3);  // the process would have gone on into its static destructors
      },
      ::testing::ExitedWithCode(0),
      "Workspace WebRTC failure: peer connection teardowns not ended: 1 \\(1 stuck\\); not waited for");
}

// When a viewer's device asked the gateway where its workspace's host is: once per attempt.
std::vector<double> lookups(FakeGateway& gateway) {
  std::vector<double> out;
  for (const auto& r : gateway.requests()) {
    std::istringstream words(r);
    std::string w, t, device, action;
    words >> w >> t >> device >> action;
    if (device == "dev-viewer" && action == "lookup") out.push_back(std::stod(t));
  }
  return out;
}

// Earlier sessions' teardowns stuck (viewers that flooded the host and stopped reading):
// they never end, so the host refuses every new viewer until the program is restarted. Its
// window is told, and what it asks says so; the viewer shows the host's reason and asks
// again after a pause that doubles up to its limit, not after the usual retry; the host
// writes no "Retrying…" line for it. Its stuck teardowns go with its own process.
TEST(RemoteNetwork, AHostThatRefusesEveryViewerForTheRestOfItsRunSaysWhyAndItsViewerBacksOff) {
  in_own_process([] {
    std::vector<SilentViewer> silent(kStuckTeardownLimit);
    bool stuck = true;
    kestrane::testing::run_async(
        [&]() -> Task<void> {
          for (auto& s : silent) stuck = stuck && co_await leave_stuck_teardown(s);
        },
        std::chrono::seconds(250));
    ASSERT_TRUE(stuck);
    ASSERT_EQ(stuck_webrtc_teardowns(), kStuckTeardownLimit);

    FakeGateway gateway;
    StderrCapture captured;
    auto options = options_for(gateway.address(), gateway.ca());
    options.timings.refused_retry = std::chrono::milliseconds(2500);
    options.timings.refused_retry_limit = std::chrono::milliseconds(5000);
    Side host(remote::testing::binding_for(gateway.host, std::make_shared<FakeSignIn>("token-h")), options);
    auto viewer_binding = remote::testing::binding_for(gateway.viewer, std::make_shared<FakeSignIn>("token-v"));
    viewer_binding->served_workspaces.clear();
    Side viewer(viewer_binding, options);
    viewer.view.other_workspaces = {{"ws-1", "Backend work", true}};
    auto host_repaints = std::make_shared<std::atomic<int>>(0);
    host.network->install_repaint_hook([host_repaints] { ++*host_repaints; });
    auto both = [&] {
      host.frame();
      viewer.frame();
    };
    auto status = [&] { return viewer.network->snapshot_active().status; };
    ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return host.network->host_running(); }));
    EXPECT_TRUE(host.network->host_refuses_viewers());
    ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return viewer.network->viewer_count() == 1; }));
    viewer.network->open_viewer("ws-1", "Backend work");
    ASSERT_TRUE(kestrane::testing::step_until(both, [&] { return status() == kHostRefusesViewersShown; })) << status();
    EXPECT_GE(host_repaints->load(), 1);

    // Three more attempts: after 2.5 s, then 5 s, then 5 s again (an attempt and the usual
    // retry take about 1.5 s); the reason stays shown.
    const std::size_t first = lookups(gateway).size();
    bool shown = true;
    ASSERT_TRUE(kestrane::testing::step_until(
        both,
        [&] {
          shown = shown && status() == kHostRefusesViewersShown;
          return lookups(gateway).size() >= first + 3;
        },
        std::chrono::milliseconds(5), std::chrono::seconds(60)));
    EXPECT_TRUE(shown) << status();
    const auto asked = lookups(gateway);
    ASSERT_GE(asked.size(), first + 3);
    const double pauses[] = {2500.0, 5000.0, 5000.0};
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_GE(asked[first + i] - asked[first + i - 1], pauses[i]) << i;
    EXPECT_TRUE(host.network->host_refuses_viewers());
    const std::string err = captured.finish();
    EXPECT_EQ(err.find("Retrying"), std::string::npos) << err;
  });
}

// A computer's registration as discovery's worker answers it: nothing yet, then "not
// registered" (Gone) or a binding, as the test decides.
class ScriptedRegistration final : public BindingReceiver {
public:
  using Answer = std::variant<Nothing, Gone, HostBinding>;
  explicit ScriptedRegistration(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  std::variant<Nothing, Gone, HostBinding> try_take() override { return std::exchange(*answer_, Nothing{}); }

private:
  std::shared_ptr<Answer> answer_;
};

TEST(RemoteNetwork, ABindingIsAskedForAgainOnTheFrameADiscoveryPassWasAppliedNotOnlyAfterThePause) {
  RemoteNetworkOptions options = options_for("wss://127.0.0.1:9/v1/workspace-ws", std::nullopt);
  // Longer than the test: only a pass brings a new request.
  options.timings.binding_request = std::chrono::hours(1);
  RemoteNetwork network(options);
  int asked = 0;
  std::shared_ptr<ScriptedRegistration::Answer> answer;
  DiscoveryView view;
  view.phase = DiscoveryView::Phase::live;
  view.subscribe = [&]() -> std::unique_ptr<BindingReceiver> {
    ++asked;
    answer = std::make_shared<ScriptedRegistration::Answer>(BindingReceiver::Nothing{});
    return std::make_unique<ScriptedRegistration>(answer);
  };
  const manager::ManagerSnapshot snapshot = manager::fresh_manager_snapshot();
  auto frame = [&] { network.run(view, 1, snapshot); };

  // Signed in but not registered yet: the answer is none, and no frame asks again.
  frame();
  ASSERT_EQ(asked, 1);
  *answer = BindingReceiver::Gone{};
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(asked, 1);
  // The pass that registered this computer woke the window: that frame asks.
  view.passes = 1;
  frame();
  EXPECT_EQ(asked, 2);
  // A pass applied while an answer is on its way: the answer may be stale, so the frame
  // that takes it asks again, and then no more until the next pass.
  view.passes = 2;
  frame();
  EXPECT_EQ(asked, 2) << "one request at a time";
  *answer = BindingReceiver::Gone{};
  frame();
  EXPECT_EQ(asked, 3);
  *answer = BindingReceiver::Gone{};
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(network.host_running());
}

TEST(RemoteNetwork, SixteenViewersInDirectoryOrderAndAnOpenEvictsTheFirstNotActive) {
  // Nothing listens at this address: the runtimes only retry, which is all this needs.
  Side local(remote::testing::binding_for(remote::testing::make_device("dev-host", 1),
                                          std::make_shared<FakeSignIn>("token-h")),
             options_for("wss://127.0.0.1:9/v1/workspace-ws", std::nullopt));
  for (int i = 0; i < 20; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "ws-%02d", i);
    local.view.other_workspaces.push_back({key, "Workspace", i != 3});
  }
  ASSERT_TRUE(kestrane::testing::step_until([&] { local.frame(); }, [&] { return local.network->host_running(); }));
  local.frame();
  std::vector<std::string> expected;
  for (const auto& w : local.view.other_workspaces)
    if (w.online && expected.size() < kMaxViewers) expected.push_back(w.key);
  EXPECT_EQ(local.network->viewer_keys(), expected);
  for (const auto& snapshot : local.network->viewer_snapshots()) EXPECT_EQ(snapshot.status, "Connecting…");

  local.network->open_viewer("ws-00", "Workspace");
  EXPECT_EQ(local.network->snapshot_active().workspace_key, "ws-00");
  // A 17th: the first key that is not the active view gives way.
  local.network->open_viewer("ws-19", "Workspace");
  auto keys = local.network->viewer_keys();
  EXPECT_EQ(keys.size(), kMaxViewers);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ws-00"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ws-01"), 0);
  EXPECT_EQ(local.network->snapshot_active().workspace_key, "ws-19");

  // A new served list restarts the host alone: the viewers and the view stay.
  const auto teardowns = local.network->teardown_counter();
  local.binding->served_workspaces.push_back({2, "ws-2"});
  ASSERT_TRUE(kestrane::testing::step_until([&] { local.frame(); }, [&] {
    return local.network->host_serves_workspace(
        HostRequestContext{local.binding.get(), "inc-1", 2, "ws-2"});
  }));
  EXPECT_EQ(local.network->viewer_keys(), keys);
  EXPECT_EQ(local.network->teardown_counter(), teardowns);
  EXPECT_EQ(local.network->snapshot_active().workspace_key, "ws-19");

  // Another incarnation is another host: everything starts over.
  local.binding->host_incarnation = "inc-2";
  ASSERT_TRUE(kestrane::testing::step_until([&] { local.frame(); }, [&] {
    return local.network->teardown_counter() > teardowns;
  }));
  EXPECT_EQ(local.network->snapshot_active().workspace_key, "");
  EXPECT_TRUE(local.network->host_running());
}

// A sign-in whose token calls hang once asked to (a refresh, a sign-out call that never
// answers), until released.
class HangingSignIn final : public SignInHandle {
public:
  explicit HangingSignIn(std::string token) : token_(std::move(token)) {}
  bool signed_in() const override { return true; }
  std::string subject() const override { return "user-7"; }
  std::expected<platform::SecretBytes, ConnectionFailure> with_access_token(std::uint64_t,
                                                                             const TokenUse& use) const override {
    ++calls;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !hang_; });
    return use(token_);
  }
  void hang(bool on) {
    {
      std::lock_guard lock(mutex_);
      hang_ = on;
    }
    changed_.notify_all();
  }
  mutable std::atomic<int> calls{0};

private:
  std::string token_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool hang_ = false;
};

// Closing the window with a host runtime whose signalling calls hang: the network is
// dropped within a second or so (it waited 5 s for the runtime, then 5 s for the stack),
// and the runtime ends by itself once its call returns.
TEST(RemoteNetwork, AClosingWindowDoesNotWaitForARuntimeWhoseCallsHang) {
  FakeGateway gateway;
  auto sign_in = std::make_shared<HangingSignIn>("token-h");
  auto binding = remote::testing::binding_for(gateway.host, std::make_shared<FakeSignIn>("token-h"));
  binding->sign_in = sign_in;
  auto side = std::make_unique<Side>(binding, options_for(gateway.address(), gateway.ca()));
  ASSERT_TRUE(kestrane::testing::step_until([&] { side->frame(); }, [&] { return side->network->host_running(); }));
  // The host has asked the gateway at least once: its calls now hang.
  ASSERT_TRUE(kestrane::testing::step_until([&] { side->frame(); }, [&] { return sign_in->calls > 0; }));
  sign_in->hang(true);
  const int asked = sign_in->calls;
  ASSERT_TRUE(kestrane::testing::step_until([&] { side->frame(); }, [&] { return sign_in->calls > asked; }));
  platform::set_process_ending(true);
  const auto started = std::chrono::steady_clock::now();
  side.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  platform::set_process_ending(false);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_GT(running_runtimes(), 0u) << "the runtime was still held by its call, and not waited for";
  sign_in->hang(false);
  EXPECT_TRUE(wait_for_runtimes(kestrane::testing::kPatience));
}

}  // namespace
}  // namespace kestrane::remote
