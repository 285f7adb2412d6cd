// The remote agent view against a host window application in the same process: the view,
// drawn in its own GUI context as a viewer's window is, renames a host agent and moves it
// to another room from its card and resumes a session from "Conversation history";
// the host's frames carry each out under a receipt the view shows.
// Without the host's administration the view says so and sends nothing. One click per
// action; every wait is on a condition.
#include <gtest/gtest.h>

#include <algorithm>

#include "acp/support.h"
#include "app/conversations.h"
#include "app/host_agent_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/remote_view_driver.h"
#include "campus/campus.h"
#include "console/conversation.h"
#include "imgui.h"
#include "manager/formats/snapshot.h"
#include "manager/runtime/runtime.h"
#include "remote/window/agent_sections.h"
#include "remote/window/terminals_page.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::HostedApp;

constexpr store::AgentId kBuilder = 11, kKeeper = 21;

struct RemoteAgentView : ::testing::Test {
  std::unique_ptr<HostedApp> t;
  std::unique_ptr<testing::RemoteViewDriver> v;
  ImGuiContext* view_context = nullptr;
  kestrane::testing::TempDir logs{"kestrane-remote-agent"};

  // Set by a test before SetUp's host starts: what its settings hold besides the defaults.
  virtual void arrange(store::Settings&) {}

  void SetUp() override {
    t = std::make_unique<HostedApp>(std::filesystem::path{}, [this](AppContext& c) {
      auto* file = dynamic_cast<testing::MemorySettingsFile*>(c.settings_file.get());
      if (!file || !file->load_result) return;
      // The seated agents' ids lie below the identity counter, as those of launched agents do.
      auto& settings = file->load_result->settings;
      settings.next_identity = std::max<std::uint64_t>(settings.next_identity, kKeeper + 1);
      arrange(settings);
    });
    ASSERT_TRUE(t->h.settle_discovery());
    v = std::make_unique<testing::RemoteViewDriver>(*t);
    // The viewer's window keeps its own keyboard focus across the host's frames.
    ImGuiContext* host_context = ImGui::GetCurrentContext();
    view_context = ImGui::CreateContext(ImGui::GetIO().Fonts);
    view_context->IO.IniFilename = nullptr;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) view_context->IO.KeyMap[k] = k;
    ImGui::SetCurrentContext(host_context);
    v->context = view_context;
  }
  void TearDown() override {
    v.reset();
    if (view_context) {
      ImGuiContext* host_context = ImGui::GetCurrentContext();
      ImGui::DestroyContext(view_context);
      ImGui::SetCurrentContext(host_context);
    }
    t.reset();
  }

  App& app() { return *t->h.app; }
  const store::Workspace& workspace() { return app().settings.workspaces[0]; }
  StructuredAgent* agent(store::AgentId id) {
    for (auto& c : app().conversations)
      if (c->agent_id() == id) return as_structured(c.get());
    return nullptr;
  }
  // An agent at a desk of the hosted workspace (no provider), once the manager records it.
  void seat(std::string name, store::AgentId id, std::size_t room) {
    auto c = testing::idle_conversation(std::move(name), id, 0, room);
    c->conversation().generation = 1;
    app().conversations.push_back(std::move(c));
    ASSERT_TRUE(t->h.frames_until([&] {
      return manager::find_workspace_agent(manager_runtime(app()).snapshot, workspace().id, id) != nullptr;
    }));
  }
  void press(int key) {
    view_context->IO.KeysDown[key] = true;
    v->draw();
    view_context->IO.KeysDown[key] = false;
    v->draw();
  }
  void type(const std::string& text) {
    view_context->IO.AddInputCharactersUTF8(text.c_str());
    v->draw();
  }
  // Opens the agent in the History panel and waits for its card.
  void open_agent(store::AgentId id, const std::string& control = "identity-name") {
    v->state.side_tab = remote::RemoteTab::History;
    v->state.history.selected_agent = id;
    v->state.side_refreshed_at.reset();
    ASSERT_TRUE(v->until([&] { return v->controls.contains(control); })) << ::testing::PrintToString(v->lines);
  }
  // The id of the command the view submitted last after `before` commands, once settled.
  const sync::reply::CommandReceipt* settle(std::size_t before) {
    if (v->submitted.size() != before + 1) {
      ADD_FAILURE() << "sent " << v->submitted.size() - before << " commands";
      return nullptr;
    }
    const std::string id = v->submitted.back();
    if (!v->until([&] { return v->receipt_done(id); })) {
      ADD_FAILURE() << "no receipt for " << id;
      return nullptr;
    }
    if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&v->snapshot.command_replies.at(id)))
      ADD_FAILURE() << "refused before the host: " << refused->detail;
    return v->settled(id);
  }
  // Renames the agent in its card: a click in the name field, the text typed at its end,
  // Enter.
  void rename_in_card(const std::string& more) {
    v->click("identity-name");
    press(ImGuiKey_End);
    type(more);
    press(ImGuiKey_Enter);
  }
};

TEST_F(RemoteAgentView, ARenameAndARoomChangeFromTheCardAreTheHostsAndAStaleRenameIsRefused) {
  seat("Builder", kBuilder, 0);
  open_agent(kBuilder);
  // The card names the host computer and the host's own rooms.
  v->draw();

  std::size_t before = v->submitted.size();
  rename_in_card(" Two");
  const auto* renamed = settle(before);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->outcome, manager::CommandState::Completed) << renamed->detail;
  EXPECT_EQ(agent(kBuilder)->name(), "Builder Two");
  ASSERT_FALSE(t->file->saved.empty());
  ASSERT_TRUE(v->until([&] { return v->shows("Completed: " + renamed->detail); }));
  // The card's draft follows the host's name.
  ASSERT_TRUE(v->until([&] {
    return v->state.agent_sections.presentations[kBuilder] == (remote::PresentationDraft{"Builder Two", "Builder Two"});
  }));

  // The room chosen in the card: one move, which the host makes and saves.
  before = v->submitted.size();
  v->click("identity-room");
  v->click("identity-room-1");
  const auto* moved = settle(before);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->outcome, manager::CommandState::Completed) << moved->detail;
  EXPECT_EQ(agent(kBuilder)->room(), 1u);
  const auto& saved = t->file->saved.back();
  const auto profile = std::find_if(saved.conversations.begin(), saved.conversations.end(),
                                    [](const store::ConversationProfile& p) { return p.agent_id == kBuilder; });
  if (profile != saved.conversations.end()) {
    EXPECT_EQ(profile->name, "Builder Two");
    EXPECT_EQ(profile->group_id, workspace().group_ids[1]);
  }
  ASSERT_TRUE(v->until([&] { return v->shows("Completed: " + moved->detail); }));
  // The next frames choose from the host's room again: nothing more is sent.
  before = v->submitted.size();
  for (int i = 0; i < 4; ++i) v->draw();
  EXPECT_EQ(v->submitted.size(), before);

  // Renamed on the host while the view still shows the name before: the view's rename is
  // refused as stale, and its draft then follows the host's name.
  ASSERT_TRUE(v->until([&] { return v->snapshot.documents.contains(sync::encode_document_key(sync::doc::Provider{kBuilder})); }));
  v->hold = true;
  ASSERT_EQ(execute_host_command(app(), workspace().id,
                                 actions::AgentPresentation{kBuilder, 1, "Builder Two", "Mason",
                                                            workspace().group_ids[1], workspace().group_ids[1]}),
            (DispatchResult{DispatchKind::Applied, std::string(host_text::kPresentationSaved)}));
  before = v->submitted.size();
  rename_in_card(" Three");
  v->hold = false;
  const auto* stale = settle(before);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->outcome, manager::CommandState::Refused);
  EXPECT_EQ(stale->detail, host_text::kPresentationStale);
  EXPECT_EQ(agent(kBuilder)->name(), "Mason");
  ASSERT_TRUE(v->until([&] {
    return v->state.agent_sections.presentations[kBuilder] == (remote::PresentationDraft{"Mason", "Mason"});
  }));
}

TEST_F(RemoteAgentView, AResumedSessionsAgentIsSelectedOnceItIsActiveOnTheHost) {
  // The scripted ACP agent answers as OpenCode; the host's history holds one of its sessions.
  const auto log = logs / "resumed.log";
  const providers::Command scripted{acp::testing::node_path(), {acp::testing::fixture(), "basic", log.string()}};
  bool located = false;
  for (auto& [entry, command] : app().provider_installations)
    if (entry == providers::ProviderCli::OpenCode) {
      command = scripted;
      located = true;
    }
  if (!located) app().provider_installations.emplace_back(providers::ProviderCli::OpenCode, scripted);
  store::ProviderSessionRecord session;
  session.provider = store::ProviderKind::OpenCode;
  session.session_id = "ses_earlier";
  session.label = "Earlier chat";
  session.workspace_id = workspace().id;
  app().settings.session_history.push_back(session);

  v->state.side_tab = remote::RemoteTab::History;
  ASSERT_TRUE(v->until([&] { return v->controls.contains("history-section"); }))
      << ::testing::PrintToString(v->lines);
  v->click("history-section");
  const std::size_t before = v->submitted.size();
  v->click("Earlier chat");
  const auto* resumed = settle(before);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->outcome, manager::CommandState::Queued) << resumed->detail;  // the start goes on
  // Selected once the host's manager records its agent active with that session.
  ASSERT_TRUE(v->until([&] { return v->state.history.selected_agent.has_value(); }));
  const manager::AgentRecord* record =
      manager::find_workspace_agent(manager_runtime(app()).snapshot, workspace().id, *v->state.history.selected_agent);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->active);
  EXPECT_EQ(record->session_id, std::optional<std::string>("ses_earlier"));
  EXPECT_FALSE(v->state.awaited_session);
  ASSERT_TRUE(v->until([&] { return v->shows("Earlier chat \xC2\xB7 OpenCode \xC2\xB7 idle") || v->controls.contains("identity-name"); }));
}

// With the host's administration off: the composer gives the host's reason, the card no
// edits, "Add agent" opens no wheel, and nothing is sent; the view's heading names the
// host's workspace and computer as the side panel's row does; the Terminals room picker
// names the room.
TEST_F(RemoteAgentView, WithoutAdministrationTheViewSaysSoAndSendsNothing) {
  seat("Builder", kBuilder, 0);
  app().settings.remote_administration = false;
  v->state.side_tab = remote::RemoteTab::History;
  v->state.history.selected_agent = kBuilder;
  ASSERT_TRUE(v->until([&] { return v->shows("composer (disabled)"); })) << ::testing::PrintToString(v->lines);
  EXPECT_FALSE(v->controls.contains("identity-name"));
  EXPECT_FALSE(v->controls.contains("identity-room"));
  EXPECT_TRUE(v->shows(remote::window_text::kAdministrationDisabled));
  EXPECT_TRUE(v->shows("composer-hint:" + std::string(remote::window_text::kAdministrationDisabled)));

  // "Add agent" in the first room: no wheel, nothing sent.
  v->state.side_tab.reset();
  for (int i = 0; i < 3; ++i) v->draw();
  const int salt = remote::remote_campus_salt(v->snapshot.workspace_key);
  // The canvas keeps its facts in the view's own GUI context.
  ImGuiContext* host_context = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(view_context);
  const auto facts = campus::last_campus_frame(salt);
  ImGui::SetCurrentContext(host_context);
  ASSERT_TRUE(facts);
  ASSERT_FALSE(facts->add_agent_buttons.empty());
  const ImRect add = facts->add_agent_buttons[0];
  v->draw(add.GetCenter().x, add.GetCenter().y);
  v->draw(add.GetCenter().x, add.GetCenter().y, true);
  v->draw(add.GetCenter().x, add.GetCenter().y, false);
  v->draw();
  ImGui::SetCurrentContext(view_context);
  EXPECT_FALSE(campus::campus_wheel_room(salt));
  ImGui::SetCurrentContext(host_context);
  EXPECT_TRUE(v->submitted.empty());
}

}  // namespace
}  // namespace kestrane::app
