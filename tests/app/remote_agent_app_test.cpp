// The remote agent view against a host window application in the same process: the view,
// drawn in its own GUI context as a viewer's window is, renames a host agent and moves it
// to another room from its card and resumes a session from "Conversation history";
// the host's frames carry each out under a receipt the view shows. The startup chip of a
// kept agent changes the host's workspaces.json; the set-up panel of a real Codex agent
// without a thread creates one with the model chosen in it.
// Without the host's administration the view says so and sends nothing. One click per
// action; every wait is on a condition.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "acp/support.h"
#include "app/conversations.h"
#include "app/host_agent_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/remote_view_driver.h"
#include "app/window_run.h"
#include "campus/campus.h"
#include "codex/support.h"
#include "console/conversation.h"
#include "imgui.h"
#include "json/record.h"
#include "manager/formats/snapshot.h"
#include "manager/runtime/runtime.h"
#include "remote/window/agent_sections.h"
#include "remote/window/terminals_page.h"
#include "remote/window/window.h"
#include "store/settings_file.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"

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

  // Set by a test before SetUp's host starts: what its settings hold besides the defaults,
  // its project folder (empty: a temporary one) and what else its context takes once the
  // settings are arranged.
  virtual void arrange(store::Settings&) {}
  virtual std::filesystem::path project() { return {}; }
  virtual void context(AppContext&, const store::Settings&) {}

  void SetUp() override {
    t = std::make_unique<HostedApp>(project(), [this](AppContext& c) {
      auto* file = dynamic_cast<testing::MemorySettingsFile*>(c.settings_file.get());
      if (!file || !file->load_result) return;
      // The seated agents' ids lie below the identity counter, as those of launched agents do.
      auto& settings = file->load_result->settings;
      settings.next_identity = std::max<std::uint64_t>(settings.next_identity, kKeeper + 1);
      arrange(settings);
      context(c, settings);
    });
    ASSERT_TRUE(t->h.settle_discovery());
    v = std::make_unique<testing::RemoteViewDriver>(*t);
    // The viewer's window keeps its own keyboard focus across the host's frames.
    view_context = v->use_own_context();
  }
  void TearDown() override {
    v.reset();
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
  // The receipt of the command the view submitted last after `before` commands, once
  // settled.
  std::optional<sync::reply::CommandReceipt> settle(std::size_t before) {
    if (v->submitted.size() != before + 1) {
      ADD_FAILURE() << "sent " << v->submitted.size() - before << " commands";
      return std::nullopt;
    }
    const std::string id = v->submitted.back();
    if (!v->until([&] { return v->receipt_done(id); })) {
      ADD_FAILURE() << "no receipt for " << id;
      return std::nullopt;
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
  const auto renamed = settle(before);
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
  const auto moved = settle(before);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->outcome, manager::CommandState::Completed) << moved->detail;
  EXPECT_EQ(agent(kBuilder)->room(), 1u);
  // A copy under the file's lock: the settings writer's thread may be saving again.
  const store::Settings saved = [&] {
    std::lock_guard lock(t->file->saved_mutex);
    return t->file->saved.back();
  }();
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
  const auto stale = settle(before);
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
  const auto resumed = settle(before);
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

// The host keeps its settings in workspaces.json on disk, with one kept agent of the
// workspace that is not started at start-up.
struct KeptAgentOnDisk : RemoteAgentView {
  std::filesystem::path settings_path = logs / "config" / "workspaces.json";

  void arrange(store::Settings& settings) override {
    store::ConversationProfile kept;
    kept.agent_id = kKeeper;
    kept.name = "Keeper";
    kept.workspace = 0;
    kept.workspace_id = settings.workspaces[0].id;
    kept.group = 0;
    kept.group_id = settings.workspaces[0].group_ids[0];
    kept.provider = store::ProviderKind::OpenCode;
    kept.thread_id = "ses_kept";
    kept.runtime.restore = true;
    kept.runtime.startup_disabled = true;
    settings.conversations.push_back(kept);
  }
  void context(AppContext& c, const store::Settings& settings) override {
    std::filesystem::create_directories(settings_path.parent_path());
    ASSERT_TRUE(store::save_settings_file(settings_path, settings));
    c.settings_file = std::make_shared<StoreSettingsFile>(settings_path, settings.workspaces[0].directory);
  }
  // The kept agent's startup flag as workspaces.json holds it.
  std::optional<bool> startup_disabled_on_disk() {
    auto loaded = store::load_settings_file(settings_path, workspace().directory);
    if (!loaded) return std::nullopt;
    for (const store::ConversationProfile& p : loaded->settings.conversations)
      if (p.agent_id == kKeeper) return p.runtime.startup_disabled;
    return std::nullopt;
  }
  std::size_t receipts_of(auto is) {
    std::size_t n = 0;
    for (const manager::Receipt& r : manager_runtime(app()).snapshot.remote_commands) n += is(r.command.action) ? 1 : 0;
    return n;
  }
};

// One click on the chip turns the kept agent's startup on, the next one off: each is one
// AgentStartup, which the host saves to its file, and the chip shows the host's flag once
// the host's workspace document carries it.
TEST_F(KeptAgentOnDisk, TheStartupChipOfAKeptAgentChangesTheHostsSavedRecord) {
  const auto line = [](bool disabled) {
    return std::string("saved agent Keeper") + (disabled ? " \xC2\xB7 startup off" : " \xC2\xB7 startup on");
  };
  ASSERT_EQ(startup_disabled_on_disk(), std::optional(true));
  // The kept agent ran before: the host's manager keeps its record once it has closed.
  seat("Keeper", kKeeper, 0);
  std::erase_if(app().conversations, [](const auto& c) { return c->agent_id() == kKeeper; });
  ASSERT_TRUE(t->h.frames_until([&] {
    const manager::AgentRecord* r = manager::find_workspace_agent(manager_runtime(app()).snapshot, workspace().id, kKeeper);
    return r && !r->active;
  }));
  v->state.side_tab = remote::RemoteTab::History;
  ASSERT_TRUE(v->until([&] { return v->controls.contains("remote-kept-agents"); })) << ::testing::PrintToString(v->lines);
  v->click("remote-kept-agents");
  ASSERT_TRUE(v->until([&] { return v->shows(line(true)); })) << ::testing::PrintToString(v->lines);

  struct Case {
    bool enabled;  // what the click asks for
    std::size_t startups;  // AgentStartup receipts the host holds after it
  };
  for (const Case& k : {Case{true, 1}, Case{false, 2}}) {
    SCOPED_TRACE(k.enabled ? "on" : "off");
    const std::size_t before = v->submitted.size();
    v->click("startup:Keeper");
    const auto receipt = settle(before);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->outcome, manager::CommandState::Completed) << receipt->detail;
    EXPECT_EQ(receipt->detail, host_text::kStartupSaved);
    EXPECT_EQ(receipts_of([](const actions::Action& a) { return std::holds_alternative<actions::AgentStartup>(a); }),
              k.startups);
    ASSERT_TRUE(v->until([&] { return startup_disabled_on_disk() == std::optional(!k.enabled); }))
        << "workspaces.json still has the kept agent's startup " << (k.enabled ? "off" : "on");
    ASSERT_TRUE(v->until([&] { return v->shows(line(!k.enabled)); })) << ::testing::PrintToString(v->lines);
    // The agent stays kept and is not started by the change.
    EXPECT_EQ(agent(kKeeper), nullptr);
  }
  // The chip sends nothing by itself.
  const std::size_t before = v->submitted.size();
  for (int i = 0; i < 4; ++i) v->draw();
  EXPECT_EQ(v->submitted.size(), before);
}

// A host Codex agent, run by the real Codex CLI against the loopback fake of the model API,
// whose conversation waits for its set-up: it has no thread yet.
struct RemoteCodexSetUp : RemoteAgentView {
  static constexpr store::AgentId kCodex = 31;
  // Codex works only outside the system's temporary folder.
  std::filesystem::path base = std::filesystem::path(KESTRANE_BINARY_DIR) / "remote-codex-setup" /
                               (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                                std::to_string(getpid()));
  std::filesystem::path requests = base / "requests.jsonl";
  std::unique_ptr<kestrane::testing::NodeFake> api;

  std::filesystem::path project() override {
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "project");
    return base / "project";
  }
  void TearDown() override {
    RemoteAgentView::TearDown();
    api.reset();
    std::filesystem::remove_all(base);
  }
  console::AgentConversation* start_codex() {
    const std::filesystem::path home = base / "codex-home", user_home = base / "codex-user-home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(user_home);
    std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(api->port());
    codex::CodexSessionOptions options;
    options.provider_environment = [home, user_home](const codex::EnvPairs& pairs)
        -> std::expected<codex::EnvPairs, std::string> {
      codex::EnvPairs out = pairs;
      out.emplace_back("CODEX_HOME", home.string());
      out.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
      out.emplace_back("HOME", user_home.string());
      return out;
    };
    auto c = console::start_codex_conversation("Codex 7", {0, 0},
                                               codex::LaunchCommand{codex::testing::real_codex_path(), {}},
                                               t->directory.string(), {}, options);
    c.agent_id = kCodex;
    c.auto_start = false;  // no thread until a set-up asks for one
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
    return &as_structured(app().conversations.back().get())->conversation();
  }
  // The models the fake was asked for by the requests that carry `text` in a user message.
  std::vector<std::string> models_asked_with(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(testing::slurp(requests));
    for (std::string line; std::getline(in, line);) {
      auto request = json::read_json_value(line);
      if (!request || !request->is_object()) continue;
      const auto users = request->find("user_messages");
      if (users == request->end() || users->dump().find(text) == std::string::npos) continue;
      const auto model = request->find("model");
      out.push_back(model != request->end() && model->is_string() ? model->get<std::string>() : "(none)");
    }
    return out;
  }
};

// The model chosen in the viewer's set-up panel of the agent goes with the one
// ProviderSession the panel sends: the thread the host creates uses it, and so does the
// turn Codex then asks the model API for.
TEST_F(RemoteCodexSetUp, TheModelChosenInTheViewersSetUpIsTheModelOfTheNewThread) {
  ASSERT_TRUE(std::filesystem::exists(codex::testing::real_codex_path())) << "run scripts/install-deps";
  api = std::make_unique<kestrane::testing::NodeFake>(codex::testing::fixture("fake_model_api.js"),
                                                      std::vector<std::string>{requests.string()});
  ASSERT_NE(api->port(), 0);
  console::AgentConversation* c = start_codex();
  ASSERT_TRUE(t->h.frames_until(
      [&] {
        return c->stopped || (c->codex && c->codex->state() == codex::CodexSessionState::Ready &&
                              !c->codex->model_names.empty() &&
                              manager::find_workspace_agent(manager_runtime(app()).snapshot, workspace().id, kCodex));
      },
      90s))
      << c->error;
  ASSERT_FALSE(c->stopped) << console::conversation_error_text(*c).value_or("");
  ASSERT_FALSE(c->codex->thread_id);
  // A model of the app-server's list other than the one its configuration names.
  const std::string configured = "fake-model";
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < c->codex->model_names.size() && !index; ++i)
    if (c->codex->model_names[i].first != configured) index = i;
  ASSERT_TRUE(index) << "the app-server advertised no other model";
  const std::string chosen = c->codex->model_names[*index].first;

  open_agent(kCodex, "setup-create");
  // The set-up lies below the card, in the part of the panel above the console that
  // scrolls on its own.
  ASSERT_TRUE(v->scroll_into_sight("setup-model", "remote-agent-sections"));
  const std::size_t before = v->submitted.size();
  v->click("setup-model");
  v->click("setup-model-" + std::to_string(*index));
  EXPECT_EQ(v->submitted.size(), before) << "choosing a model sent a command";
  ASSERT_TRUE(v->scroll_into_sight("setup-create", "remote-agent-sections"));
  v->click("setup-create");
  const auto created = settle(before);
  ASSERT_TRUE(created);
  // Queued: the thread's start goes on after the command.
  EXPECT_EQ(created->outcome, manager::CommandState::Queued) << created->detail;
  EXPECT_EQ(created->detail, "Host applied the provider session action; observe readiness before sending work");

  std::vector<const actions::ProviderSession*> sessions;
  for (const manager::Receipt& r : manager_runtime(app()).snapshot.remote_commands)
    if (const auto* s = std::get_if<actions::ProviderSession>(&r.command.action)) sessions.push_back(s);
  ASSERT_EQ(sessions.size(), 1u);
  const auto* create = std::get_if<actions::session::Create>(&sessions[0]->action);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->model, chosen);

  // Codex answers thread/start with the thread's model.
  ASSERT_TRUE(v->until([&] { return c->stopped || (c->codex->thread_id && !c->codex->request_in_flight); }))
      << console::conversation_error_text(*c).value_or("");
  ASSERT_FALSE(c->stopped) << console::conversation_error_text(*c).value_or("");
  EXPECT_EQ(c->codex->model, chosen);
  // The panel of a thread that exists sends nothing more.
  for (int i = 0; i < 4; ++i) v->draw();
  EXPECT_EQ(v->submitted.size(), before + 1);

  // The thread's first turn reaches the model API with that model.
  const std::string prompt = "hello from the viewer's set-up";
  console::accept_composer_text(*c, prompt);
  ASSERT_TRUE(v->until([&] { return c->console.last_turn_outcome.has_value() || c->stopped; }))
      << console::conversation_error_text(*c).value_or("");
  const auto asked = models_asked_with(prompt);
  ASSERT_FALSE(asked.empty()) << testing::slurp(requests);
  for (const std::string& model : asked) EXPECT_EQ(model, chosen);
}

}  // namespace
}  // namespace kestrane::app
