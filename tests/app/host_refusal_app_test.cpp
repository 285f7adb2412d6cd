// A hosting window application in a process whose earlier sessions' teardowns are stuck
// (viewers that flooded the host and stopped reading, bare webrtcbins of the test's own):
// what its window says of its viewers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/app_fixture.h"
#include "app/remote_host.h"
#include "remote/network/remote_network.h"
#include "remote/own_process.h"
#include "remote/stuck_support.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

// A sign-in that stays current; the host runtime below never asks it for a token.
class CurrentSignIn final : public remote::SignInHandle {
public:
  bool signed_in() const override { return true; }
  std::string subject() const override { return "user-7"; }
  std::expected<platform::SecretBytes, remote::ConnectionFailure> with_access_token(std::uint64_t,
                                                                                  const TokenUse&) const override {
    return std::unexpected(remote::ConnectionFailure::of(remote::ConnectionFailure::Kind::Unauthorized));
  }
};

// This computer's registration, once.
class OneBinding final : public remote::BindingReceiver {
public:
  std::variant<Nothing, Gone, remote::HostBinding> try_take() override {
    if (std::exchange(taken_, true)) return Nothing{};
    remote::HostBinding binding;
    binding.device_id = "dev-host";
    binding.host_incarnation = "inc-1";
    binding.sign_in = std::make_shared<CurrentSignIn>();
    return binding;
  }

private:
  bool taken_ = false;
};

std::string traced(const testing::Harness& h, const std::string& key) {
  std::string last;
  const std::string prefix = "agent-trace text " + key + " ";
  for (const auto& line : h.lines->err)
    if (line.starts_with(prefix)) last = line.substr(prefix.size());
  return last;
}

// A window with the remote network on and its agent trace read by `traced`.
void with_remote_trace(AppContext& c) {
  c.remote_network = [] { return remote::RemoteNetworkOptions{}; };
  c.env = testing::layout_trace_env;
}

// Starts the host runtime, as discovery's registration would start it.
bool start_host(App& app) {
  remote::DiscoveryView view;
  view.phase = remote::DiscoveryView::Phase::live;
  view.subscribe = [] { return std::make_unique<OneBinding>(); };
  const manager::ManagerSnapshot snapshot = manager::fresh_manager_snapshot();
  return kestrane::testing::step_until([&] { app.remote_network->run(view, 1, snapshot); },
                                       [&] { return app.remote_network->host_running(); });
}


// A text as the trace writes it (these need no escapes).
std::string as_traced(std::string_view text) { return "\"" + std::string(text) + "\""; }

// While stuck teardowns last, a host of this process refuses every new viewer: its window
// says so below the lists of viewers, and the trace of its viewers says it too. While it
// hosts nothing, nothing is said. Its stuck teardowns never end, so it runs in a process of
// its own, which they go with.
TEST(HostRefusalApp, AHostWhoseTeardownsAreStuckSaysBelowItsViewersThatItRefusesThem) {
  remote::in_own_process([] {
    std::vector<remote::SilentViewer> silent(remote::kStuckTeardownLimit);
    bool stuck = true;
    kestrane::testing::run_async(
        [&]() -> remote::Task<void> {
          for (auto& s : silent) stuck = stuck && co_await remote::leave_stuck_teardown(s);
        },
        250s);
    ASSERT_TRUE(stuck);

    testing::Harness h({"kestrane"}, nullptr, with_remote_trace);
    App& app = *h.app;
    ASSERT_TRUE(app.remote_network);
    h.frame();
    EXPECT_EQ(traced(h, "host-refusal"), "");

    // The host runtime starts (as discovery's registration would start it).
    ASSERT_TRUE(start_host(app));
    h.frame();
    EXPECT_EQ(traced(h, "host-refusal"), as_traced(kHostRefusesViewers));
    EXPECT_EQ(traced(h, "remote-viewers"), as_traced("host sessions=0 | " + std::string(kHostRefusesViewers)));
  });
}

// A stuck teardown here never ends, so its records come from the stack's seam: begun and
// ended through the calls a pipeline's release makes. Once they end, the host takes viewers
// again: the end itself wakes the window, and its next frame no longer says that it refuses
// them. The test counts from the stuck teardowns its process already holds.
TEST(HostRefusalApp, TheRefusalGoesFromTheWindowWhenTheStuckTeardownsEndAndTheWindowIsWokenForIt) {
  const std::size_t before = remote::stuck_webrtc_teardowns();
  ASSERT_LT(before, remote::kStuckTeardownLimit) << "stuck teardowns never end: no refusal could lift";
  testing::Harness h({"kestrane"}, nullptr, with_remote_trace);
  App& app = *h.app;
  ASSERT_TRUE(app.remote_network);
  ASSERT_TRUE(start_host(app));
  h.frame();
  ASSERT_NE(traced(h, "host-refusal"), as_traced(kHostRefusesViewers)) << "refusing with " << before << " stuck";

  std::vector<std::uint64_t> records;
  for (std::size_t i = before; i < remote::kStuckTeardownLimit; ++i)
    records.push_back(remote::begin_release_record_for_tests());
  ASSERT_TRUE(kestrane::testing::eventually(
      [] { return remote::stuck_webrtc_teardowns() >= remote::kStuckTeardownLimit; }, 5ms,
      remote::kTeardownStuckAfter + 60s));
  h.frame();
  ASSERT_EQ(traced(h, "host-refusal"), as_traced(kHostRefusesViewers));

  // The wakes that come from the records' ends (this thread) once the host takes viewers:
  // none of the host's own threads' wakes counts.
  auto woken_taking = std::make_shared<std::atomic<int>>(0);
  app.remote_network->install_repaint_hook([woken_taking, ender = std::this_thread::get_id()] {
    if (std::this_thread::get_id() == ender && remote::stuck_webrtc_teardowns() < remote::kStuckTeardownLimit)
      ++*woken_taking;
  });
  for (const auto record : records) EXPECT_TRUE(remote::end_release_record_for_tests(record));
  EXPECT_EQ(remote::stuck_webrtc_teardowns(), before);
  EXPECT_GT(woken_taking->load(), 0);
  h.frame();
  EXPECT_EQ(traced(h, "host-refusal"), as_traced(""));
  EXPECT_EQ(traced(h, "remote-viewers"), as_traced("host sessions=0"));
}

}  // namespace
}  // namespace kestrane::app
