// The remote view's Connections tab against a real host in the same process: a window
// application hosts its workspace over the in-memory data channel with the test bundle's
// sidecar, and a remote view drawn in real ImGui frames adds a connection, denies an
// agent, pairs with a token and acts on a stale registration. Each button is clicked
// once; every wait is on a condition.
#include <gtest/gtest.h>

#include <cfloat>
#include <thread>

#include "app/connections_host.h"
#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/remote_view_driver.h"
#include "app/manager_host.h"
#include "connections/bundle_support.h"
#include "connections/host.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::HostedApp;
using testing::TransportViewer;
using testing::slurp;
namespace cx = connections;

constexpr store::AgentId kScout = 91;
constexpr std::string_view kPlanted = "planted-token-5150";

// The host: the test bundle's sidecar and the connection store in a folder of the test.
struct ConnectionsHostedApp {
  kestrane::testing::TempDir root{"kestrane-remote-connections"};
  cx::testing::TestBundle bundle;
  std::filesystem::path store_path = root / "config" / "application-connections-v1.json";
  HostedApp t{{}, [this](AppContext& c) {
                const auto path = store_path;
                const auto location = bundle.location();
                c.connections = [path, location](std::vector<store::WorkspaceId> workspaces) {
                  cx::HostOptions o;
                  o.workspaces = std::move(workspaces);
                  o.store_path = path;
                  o.location = location;
                  o.env = [](std::string_view name) -> std::optional<std::string> {
                    if (name == "PATH") return std::string("/usr/bin:/bin");
                    return std::nullopt;
                  };
                  return o;
                };
              }};
  App& app() { return *t.h.app; }
  store::WorkspaceId ws() { return app().settings.workspaces[0].id; }
  cx::ApplicationHost& host() { return *app().application_host->host; }
};

// The view of the hosted workspace, tall enough for the whole connections panel.
struct ConnectionsView : testing::RemoteViewDriver {
  explicit ConnectionsView(HostedApp& t) : RemoteViewDriver(t, ImVec2(1200, 1400)) {}
  const json::Value* connections_document() const {
    return remote::snapshot_document(snapshot, sync::doc::Connections{});
  }
};

// Every file under `folder` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, std::string_view needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && slurp(it->path()).find(needle) != std::string::npos) out.push_back(it->path().string());
  return out;
}

struct RemoteConnections : ::testing::Test {
  ConnectionsHostedApp h;
  std::unique_ptr<ConnectionsView> v;

  void SetUp() override {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(h.app().application_host);
    h.app().conversations.push_back(testing::idle_conversation("Scout", kScout, 0, 0));
    ASSERT_TRUE(h.t.h.frames_until(
        [&] { return manager::find_workspace_agent(manager_runtime(h.app()).snapshot, h.ws(), kScout); }));
    v = std::make_unique<ConnectionsView>(h.t);
    v->state.current_tab = static_cast<std::uint8_t>(remote::RemoteTab::Connections);
    ASSERT_TRUE(v->until([&] { return v->controls.contains("connections.add.submit"); }));
  }
  void TearDown() override {
    v.reset();
    stderr_text = ::testing::internal::GetCapturedStderr();
  }
  std::string stderr_text;

  // The viewer adds "crm" through the form; the host stores it.
  void add_crm(std::string rerari_key) {
    cx::PanelState& form = v->state.connections.panel;
    form.connection_id_input = "crm";
    form.display_name_input = "CRM";
    form.rerari_key_input = std::move(rerari_key);
    form.capabilities_input = "read";
    form.allow_all_input = true;
    const auto id = v->click("connections.add.submit");
    ASSERT_TRUE(id);
    ASSERT_TRUE(v->until([&] { return v->settled(*id).has_value(); }));
    // Stored and registered; its persistence goes on, so the receipt stays queued.
    EXPECT_EQ(v->settled(*id)->outcome, manager::CommandState::Queued);
    EXPECT_EQ(v->settled(*id)->detail, host_text::kConnectionRegistered);
    ASSERT_TRUE(h.t.h.frames_until([&] { return slurp(h.store_path).find("\"crm\"") != std::string::npos; }));
    ASSERT_TRUE(v->until([&] { return v->controls.contains("connections.card.crm.deny"); }));
  }
  std::size_t host_outcomes_with(std::string_view text) {
    std::size_t n = 0;
    for (const auto& o : h.host().workspace_outcomes(h.ws()))
      if (cx::status_event_of(o).message.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(RemoteConnections, AViewersAddIsStoredAndItsDenyAppliesOnceUnderAReceipt) {
  add_crm("fake:crm");
  EXPECT_TRUE(v->shows("CRM"));
  EXPECT_TRUE(v->shows("disconnected"));
  EXPECT_TRUE(v->shows("Default caller access: eligible · requested capabilities: read"));
  EXPECT_TRUE(v->shows("disabled"));  // "Explicitly regrant": nobody is denied yet

  const std::string revision = (*v->connections_document())["revisions"]["crm"].get<std::string>();
  const std::size_t outcomes_before = h.host().workspace_outcomes(h.ws()).size();
  const auto deny = v->click("connections.card.crm.deny");
  ASSERT_TRUE(deny);
  ASSERT_TRUE(v->until([&] { return v->settled(*deny).has_value(); }));
  EXPECT_EQ(v->settled(*deny)->outcome, manager::CommandState::Completed) << v->settled(*deny)->detail;
  EXPECT_TRUE(v->shows("Completed: " + v->settled(*deny)->detail));
  auto stored = cx::read_connection_store(h.store_path, {h.ws()});
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].denied_agents, (std::set<store::AgentId>{kScout}));
  // The host's next document shows it: Scout may be granted again explicitly.
  ASSERT_TRUE(v->until([&] {
    const json::Value* doc = v->connections_document();
    return doc && (*doc)["revisions"]["crm"] != revision;
  }));
  v->draw();
  EXPECT_TRUE(v->shows("enabled"));  // "Explicitly regrant"
  ASSERT_TRUE(h.t.h.frames_until([&] { return !h.host().busy(); }));
  const std::size_t outcomes_after = h.host().workspace_outcomes(h.ws()).size();
  EXPECT_EQ(outcomes_after, outcomes_before + 1);

  // The same command again is answered from its receipt, not carried out a second time.
  manager::RemoteCommand again =
      v->viewer.command("again", actions::Connection{"crm", revision, actions::connection::Deny{kScout}});
  again.id = *deny;
  const auto answer = v->viewer.send(again);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, manager::CommandState::Completed);
  EXPECT_EQ(answer->detail, v->settled(*deny)->detail);
  ASSERT_TRUE(h.t.h.frames_until([&] { return !h.host().busy(); }));
  EXPECT_EQ(h.host().workspace_outcomes(h.ws()).size(), outcomes_after);
}

TEST_F(RemoteConnections, AForgetWhoseDisconnectWasUncertainIsReportedUncertain) {
  add_crm("fake:crm");
  // Never connected: the disconnect before removal reaches no sidecar, so the host's
  // forget outcome is uncertain, and so is the viewer's receipt.
  EXPECT_FALSE(v->click("connections.card.crm.forget"));  // only asks to confirm
  ASSERT_TRUE(v->until([&] { return v->controls.contains("connections.card.crm.confirm-forget"); }));
  const auto forget = v->click("connections.card.crm.confirm-forget");
  ASSERT_TRUE(forget);
  ASSERT_TRUE(v->until([&] {
    return v->settled(*forget).has_value() && v->settled(*forget)->outcome != manager::CommandState::Queued;
  }));
  EXPECT_EQ(v->settled(*forget)->outcome, manager::CommandState::Uncertain) << v->settled(*forget)->detail;
  EXPECT_TRUE(v->settled(*forget)->detail.starts_with(
      "Host application owner operation ran, but its outcome is uncertain: "))
      << v->settled(*forget)->detail;
  // The connection is gone all the same, from the host and from its file.
  ASSERT_TRUE(h.t.h.frames_until([&] { return !h.host().busy(); }));
  EXPECT_TRUE(cx::read_connection_store(h.store_path, {h.ws()}).entries.empty());
}

TEST_F(RemoteConnections, AStaleRegistrationIsRefusedByTheHostAndNothingChanges) {
  add_crm("fake:crm");
  // The view keeps its document while the host's owner denies Scout on the host itself.
  v->hold = true;
  ASSERT_TRUE(apply_owner_access_action(h.app(), h.ws(), cx::DenyAction{"crm", kScout}));
  ASSERT_TRUE(h.t.h.frames_until([&] { return !h.host().busy(); }));
  const std::string after_owner = slurp(h.store_path);
  const auto reconnect = v->click("connections.card.crm.disconnect");
  ASSERT_TRUE(reconnect);
  v->hold = false;
  ASSERT_TRUE(v->until([&] { return v->settled(*reconnect).has_value(); }));
  EXPECT_EQ(v->settled(*reconnect)->outcome, manager::CommandState::Refused);
  EXPECT_TRUE(v->shows("Refused: Connection registration changed; refresh before acting"));
  EXPECT_EQ(slurp(h.store_path), after_owner);
}

TEST_F(RemoteConnections, FortyHostOutcomesShowTheLastSixteen) {
  add_crm("fake:crm");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(apply_owner_access_action(h.app(), h.ws(), cx::DisconnectAction{"crm"}));
    ASSERT_TRUE(h.t.h.frames_until([&] { return !h.host().busy(); }));
  }
  const auto events = h.host().workspace_outcomes(h.ws());
  ASSERT_GE(events.size(), 40u);
  const auto expected = cx::outcome_lines([&] {
    std::vector<cx::StatusEvent> all;
    for (const auto& o : events) all.push_back(cx::status_event_of(o));
    return all;
  }(), h.ws());
  ASSERT_EQ(expected.size(), 16u);
  ASSERT_TRUE(v->until([&] {
    const json::Value* doc = v->connections_document();
    return doc && (*doc)["events"].size() == events.size();
  }));
  std::vector<std::string> outcome_texts;
  for (const auto& line : v->lines)
    for (const auto& e : expected)
      if (line == e.text) outcome_texts.push_back(line);
  EXPECT_GE(outcome_texts.size(), 16u);
  EXPECT_TRUE(v->shows(expected.front().text));
  EXPECT_TRUE(v->shows(expected.back().text));
}

TEST_F(RemoteConnections, APlantedPairingTokenIsInNoOutcomeFileTraceOrErrorOutput) {
  // The test module refuses the token and echoes it in its message and its error output.
  add_crm("fault:echo-token");
  ASSERT_TRUE(v->click("connections.card.crm.pair-section") == std::nullopt);
  ASSERT_TRUE(v->controls.contains("connections.card.crm.pair"));
  const cx::PanelKey key{h.ws(), "crm"};
  v->state.connections.panel.pairing_inputs[key] = {"https://host.example/pair", std::string(kPlanted), ""};
  const auto pair = v->click("connections.card.crm.pair");
  ASSERT_TRUE(pair);
  EXPECT_TRUE(v->state.connections.panel.pairing_inputs[key].token.empty());
  ASSERT_TRUE(v->until([&] { return v->settled(*pair).has_value(); }));
  EXPECT_NE(v->settled(*pair)->outcome, manager::CommandState::Completed);
  ASSERT_TRUE(v->until([&] { return v->shows("failed") && !h.host().busy(); }));
  ASSERT_TRUE(v->until([&] { return !v->lines.empty(); }));

  for (const auto& line : v->lines) EXPECT_EQ(line.find(kPlanted), std::string::npos) << line;
  for (const auto& [id, reply] : v->snapshot.command_replies)
    if (const auto* r = std::get_if<sync::reply::CommandReceipt>(&reply)) {
      EXPECT_EQ(r->detail.find(kPlanted), std::string::npos) << r->detail;
    }
  for (const auto& [key, doc] : v->snapshot.documents)
    EXPECT_EQ(cx::compact_value(*doc).find(kPlanted), std::string::npos) << key;
  for (const auto& line : h.t.h.lines->out) EXPECT_EQ(line.find(kPlanted), std::string::npos) << line;
  for (const auto& line : h.t.h.lines->err) EXPECT_EQ(line.find(kPlanted), std::string::npos) << line;
  for (const auto& folder : {h.root.path(), h.t.folder.path(), h.t.file->folder->path(), h.bundle.root()})
    EXPECT_EQ(files_holding(folder, kPlanted), std::vector<std::string>{}) << folder;
  v.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(err.find(kPlanted), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrane::app
