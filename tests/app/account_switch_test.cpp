// Moving an agent to another account of its provider in the window application, against
// our scripted Codex app-server and ACP agent located as the providers' CLIs, with the
// settings document on disk: every refusal leaves workspaces.json byte for byte as it was
// and the old provider process running; a failing save puts the settings back; a switch
// saves the new account first, stops the old child and starts the conversation again on
// the new account with the original session; the automatic switch tries each eligible
// account once and then pauses the agent.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "acp/support.h"
#include "app/account_switch.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/room_occupants.h"
#include "app/team_cards.h"
#include "app/window_run.h"
#include "codex/support.h"
#include "providers/provider_process.h"
#include "store/settings_file.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;
namespace text = switch_text;

// The thread the scripted app-server's "uuid" scenario opens.
constexpr std::string_view kThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The settings document on disk, whose saves can be made to fail.
class DiskSettingsFile final : public SettingsFile {
 public:
  DiskSettingsFile(std::filesystem::path where, std::string folder) : file_(where, folder), where_(where) {}
  std::expected<Loaded, std::string> load() override { return file_.load(); }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    ++saves;
    if (fail) return std::unexpected(std::string("Could not save workspace: disk full"));
    return file_.save(settings);
  }
  std::expected<std::filesystem::path, std::string> path() const override { return where_; }
  bool fail = false;
  int saves = 0;

 private:
  StoreSettingsFile file_;
  std::filesystem::path where_;
};

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The pid a fixture wrote first into its log.
int logged_pid(const std::filesystem::path& log) {
  for (const auto& line : acp::testing::read_log(log))
    if (line.is_object() && line.contains("pid")) return line["pid"].get<int>();
  return -1;
}

struct AccountSwitch : ::testing::Test {
  TempDir root{"kestrane-switch"};
  std::unique_ptr<Harness> h;
  std::shared_ptr<DiskSettingsFile> file;
  std::filesystem::path settings_path;
  int logs = 0;

  void SetUp() override {
    std::filesystem::create_directories(root / "project");
    std::filesystem::create_directories(root / "config");
    settings_path = root / "config" / "workspaces.json";
    auto settings = store::default_settings((root / "project").string());
    settings.accounts = {account(1, "Personal", ProviderKind::Codex), account(2, "Work", ProviderKind::Codex),
                         account(3, "Kiro one", ProviderKind::Kiro), account(4, "Billing", ProviderKind::Codex, true),
                         account(5, "Kiro two", ProviderKind::Kiro),
                         account(6, "OpenCode two", ProviderKind::OpenCode)};
    ASSERT_TRUE(store::save_settings_file(settings_path, settings));
    file = std::make_shared<DiskSettingsFile>(settings_path, (root / "project").string());
    h = std::make_unique<Harness>();
    h->app.reset();
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    // Traced, so the tests find where the switch window's controls are drawn.
    context.env = layout_trace_env;
    const providers::ProviderProfile profile = profile_under(root.path(), root / "home");
    context.provider_profile = [profile] { return profile; };
    h->app = build_app(std::move(context));
    ASSERT_TRUE(frames_until([&] { return !app().provider_discovery->pending(); }));
    ASSERT_TRUE(app().saving_enabled);
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
  }
  void TearDown() override {
    if (h) h->app.reset();
  }

  static store::ProviderAccount account(store::AccountId id, std::string name, ProviderKind provider,
                                        bool api_key = false) {
    store::ProviderAccount a;
    a.id = id;
    a.name = std::move(name);
    a.provider = provider;
    a.api_key = api_key;
    return a;
  }

  App& app() { return *h->app; }
  StructuredAgent& agent(std::size_t i = 0) { return *as_structured(app().conversations.at(i).get()); }
  console::AgentConversation& conversation(std::size_t i = 0) { return agent(i).conversation(); }

  bool frames_until(const std::function<bool()>& done) { return h->frames_until(done); }

  std::filesystem::path next_log() { return root / ("provider-" + std::to_string(++logs) + ".log"); }

  // Our fake app-server (or ACP agent) located as the CLI; returns its log.
  std::filesystem::path locate(ProviderCli cli, const std::string& scenario) {
    const auto log = next_log();
    for (auto& [entry, command] : app().provider_installations)
      if (entry == cli)
        command = cli == ProviderCli::Codex
                      ? providers::Command{codex::testing::node_path(),
                                           {codex::testing::fixture("fake_app_server.js"), scenario, log.string()}}
                      : providers::Command{acp::testing::node_path(), {acp::testing::fixture(), scenario, log.string()}};
    return log;
  }

  // A Codex agent on account `account` whose thread is open, with a saved rollout.
  std::filesystem::path start_codex(std::optional<store::AccountId> account) {
    const auto log = locate(ProviderCli::Codex, "uuid");
    auto started = start_agent_process(app(), ProviderKind::Codex, 0, 0, account);
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(frames_until([&] {
      auto& c = conversation();
      return c.codex && c.codex->thread_id && !c.codex->request_in_flight;
    })) << console::conversation_error_text(conversation()).value_or("");
    // The fake names no real file; the rollout Codex would have written stands beside it.
    const auto rollout = root / "rollouts" / ("rollout-2026-01-01T00-00-00-" + std::string(kThread) + ".jsonl");
    std::filesystem::create_directories(rollout.parent_path());
    std::ofstream(rollout) << R"({"type":"session_meta","payload":{"id":")" << kThread << "\"}}\n"
                           << R"({"type":"response_item","payload":{"text":"first turn"}})" << "\n";
    conversation().codex->rollout_path = rollout.string();
    // The agent is saved, then nothing waits: a few frames more may hand the manager's
    // record of the agent to its writer, so the last frame is one that finds it saved.
    EXPECT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
    for (int i = 0; i < 3; ++i) h->frame();
    EXPECT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
    return log;
  }
};

// Every refusal of the table: the text, workspaces.json unchanged byte for byte, the old
// child still running and the conversation still the same.
TEST_F(AccountSwitch, RefusalsChangeNothing) {
  const auto log = start_codex(1);
  const int pid = logged_pid(log);
  ASSERT_TRUE(alive(pid));
  const std::string bytes = slurp(settings_path);
  const store::Settings settings = app().settings;
  const console::AgentConversation* const before = &conversation();

  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
    std::size_t index;
    store::AccountId target;
    std::string text;
  };
  auto& c = conversation();
  const std::string rollout = *c.codex->rollout_path;
  std::vector<store::AccountId> attempted31;
  for (store::AccountId id = 100; id < 131; ++id) attempted31.push_back(id);
  const std::vector<Case> cases = {
      {"saving disabled", [&] { app().saving_enabled = false; }, [&] { app().saving_enabled = true; }, 0, 2,
       std::string(text::kWaitForSaving)},
      {"manager change unsaved", [&] { app().manager->runtime.dirty = true; },
       [&] { app().manager->runtime.dirty = false; }, 0, 2, std::string(text::kWaitForSaving)},
      {"no such agent", [] {}, [] {}, 1, 2, std::string(text::kAgentGone)},
      {"effort waiting", [&] { c.reasoning_effort = "high", c.effort_acknowledged = false; },
       [&] { c.reasoning_effort.clear(), c.effort_acknowledged = true; }, 0, 2, std::string(text::kBusy)},
      {"prompt waiting", [&] { c.pending_prompt = "go on"; }, [&] { c.pending_prompt.reset(); }, 0, 2,
       std::string(text::kBusy)},
      {"approval waiting", [&] { c.codex->interactive_requests.emplace_back(); },
       [&] { c.codex->interactive_requests.clear(); }, 0, 2, std::string(text::kBusy)},
      {"request in flight", [&] { c.codex->request_in_flight = true; }, [&] { c.codex->request_in_flight = false; },
       0, 2, std::string(text::kBusy)},
      {"delivery in flight",
       [&] {
         manager::Delivery d;
         d.id = 77;
         d.target_agent_id = c.agent_id;
         d.state = manager::DeliveryState::Accepted;
         app().manager->runtime.snapshot.deliveries.push_back(d);
       },
       [&] { app().manager->runtime.snapshot.deliveries.clear(); }, 0, 2, std::string(text::kDeliveryPending)},
      {"another provider's account", [] {}, [] {}, 0, 3, std::string(text::kSameProvider)},
      {"no such account", [] {}, [] {}, 0, 99, std::string(text::kSameProvider)},
      {"the same account", [] {}, [] {}, 0, 1, std::string(text::kSameAccount)},
      {"no rollout reported",
       [&] {
         c.codex->rollout_path.reset();
         c.switch_settings.rollout_path.reset();
       },
       [&] { c.codex->rollout_path = rollout; }, 0, 2, std::string(text::kCodexNoRollout)},
      {"relative rollout", [&] { c.codex->rollout_path = "rollouts/r.jsonl"; },
       [&] { c.codex->rollout_path = rollout; }, 0, 2, std::string(text::kCodexRolloutMissing)},
      {"rollout is a folder", [&] { c.codex->rollout_path = (root / "rollouts").string(); },
       [&] { c.codex->rollout_path = rollout; }, 0, 2, std::string(text::kCodexRolloutMissing)},
      {"no session", [&] { c.codex->thread_id.reset(); }, [&] { c.codex->thread_id = std::string(kThread); }, 0, 2,
       std::string(text::kCodexNoSession)},
      {"provider not located",
       [&] {
         for (auto& [cli, command] : app().provider_installations)
           if (cli == ProviderCli::Codex) command.reset();
       },
       [&] { locate(ProviderCli::Codex, "uuid"); }, 0, 2, std::string(text::kLocateProvider)},
      {"33 attempted accounts", [&] { c.switch_settings.attempted = attempted31; },
       [&] { c.switch_settings.attempted.clear(); }, 0, 2, std::string(text::kAttemptLimit)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int saves = file->saves;
    k.arrange();
    EXPECT_EQ(switch_agent_account(app(), k.index, k.target), std::optional<std::string>(k.text));
    k.undo();
    EXPECT_EQ(file->saves, saves);
    EXPECT_EQ(slurp(settings_path), bytes);
    EXPECT_EQ(app().settings, settings);
    ASSERT_EQ(app().conversations.size(), 1u);
    EXPECT_EQ(&conversation(), before);
    EXPECT_TRUE(alive(pid));
  }
}

// A failing save puts the settings back and leaves the old session running.
TEST_F(AccountSwitch, AFailingSaveRestoresTheSettings) {
  const auto log = start_codex(1);
  const int pid = logged_pid(log);
  const std::string bytes = slurp(settings_path);
  const store::Settings settings = app().settings;
  file->fail = true;
  EXPECT_EQ(switch_agent_account(app(), 0, 2), std::optional<std::string>("Could not save workspace: disk full"));
  EXPECT_EQ(app().settings, settings);
  EXPECT_EQ(slurp(settings_path), bytes);
  EXPECT_EQ(conversation().account_id, std::optional<store::AccountId>(1));
  EXPECT_TRUE(conversation().switch_settings.attempted.empty());
  EXPECT_TRUE(alive(pid));
}

// 31 attempted accounts of which the old one is one: the switch takes the 32nd place.
TEST_F(AccountSwitch, TheAttemptListHoldsThirtyTwo) {
  start_codex(1);
  std::vector<store::AccountId> attempted = {1};
  for (store::AccountId id = 100; id < 130; ++id) attempted.push_back(id);
  conversation().switch_settings.attempted = attempted;
  ASSERT_EQ(switch_agent_account(app(), 0, 2), std::nullopt);
  EXPECT_EQ(conversation().switch_settings.attempted.size(), 32u);
  EXPECT_EQ(conversation().switch_settings.attempted.back(), 2u);
}

// A Codex switch: saved first, the old child gone, the conversation restarted on the new
// account, resuming the original thread from the rollout imported into the new account's
// session store, and paused until the user goes on.
TEST_F(AccountSwitch, ACodexAgentResumesItsThreadOnTheNewAccount) {
  const auto old_log = start_codex(1);
  const int old_pid = logged_pid(old_log);
  const store::AgentId id = conversation().agent_id;
  const std::uint64_t generation = conversation().generation;
  const std::size_t rows = conversation().console.rows.size();
  const std::string rollout = *conversation().codex->rollout_path;
  const auto new_log = locate(ProviderCli::Codex, "uuid");
  const int saves = file->saves;

  // As in the window: the new process's output wakes the window, so a quiet session needs no clock.
  struct Wakeup {
    Wakeup() { providers::set_provider_frame_wakeup([] {}); }
    ~Wakeup() { providers::set_provider_frame_wakeup(nullptr); }
  } wakeup;
  ASSERT_EQ(switch_agent_account(app(), 0, 2), std::nullopt);
  EXPECT_EQ(file->saves, saves + 1);
  auto stored = store::load_settings_file(settings_path, (root / "project").string());
  ASSERT_TRUE(stored) << stored.error();
  const auto& profile = stored->settings.conversations.at(0);
  EXPECT_EQ(profile.runtime.account_id, std::optional<store::AccountId>(2));
  EXPECT_EQ(profile.thread_id, kThread);
  EXPECT_TRUE(profile.runtime.restore);
  EXPECT_EQ(profile.runtime.account_switch.rollout_path, std::optional<std::string>(rollout));
  EXPECT_EQ(profile.runtime.account_switch.attempted, (std::vector<store::AccountId>{1, 2}));
  EXPECT_EQ(profile.runtime.account_switch.previous_session, std::optional<std::string>(kThread));
  EXPECT_TRUE(frames_until([&] { return !alive(old_pid); }));

  auto& c = conversation();
  EXPECT_EQ(c.agent_id, id);
  EXPECT_EQ(c.generation, generation + 1);
  EXPECT_EQ(c.account_id, std::optional<store::AccountId>(2));
  EXPECT_TRUE(c.restore_idle);
  EXPECT_EQ(c.saved_session_id, std::optional<std::string>(kThread));
  ASSERT_EQ(c.console.rows.size(), rows + 1);
  EXPECT_EQ(c.console.rows.back().name, text::kConsoleAuthor);
  EXPECT_EQ(c.console.rows.back().output(), text::kResumeRow);

  ASSERT_TRUE(frames_until([&] { return conversation().codex && conversation().codex->thread_id; }))
      << console::conversation_error_text(conversation()).value_or("");
  // Once its requests are answered the resumed session is quiet and the window may sleep. An
  // import still running keeps the clock: its thread wakes nothing, and the frame that takes
  // its result sends the resume.
  ASSERT_TRUE(frames_until([&] { return !agent().needs_clock(); }));
  conversation().rollout_import =
      console::RolloutImportJob{std::string(kThread), platform::Channel<console::RolloutImportResult>::create(1),
                                std::make_shared<std::atomic<bool>>(false)};
  EXPECT_TRUE(agent().needs_clock());
  conversation().rollout_import.reset();
  nlohmann::json resume;
  for (const auto& line : acp::testing::read_log(new_log))
    if (line.is_object() && line.value("method", "") == "thread/resume") resume = line;
  ASSERT_TRUE(resume.is_object());
  EXPECT_EQ(resume["params"]["threadId"], kThread);
  const std::string imported = resume["params"]["path"].get<std::string>();
  const auto store = root / "local" / "accounts";
  EXPECT_TRUE(imported.starts_with(store.string())) << imported;
  EXPECT_NE(imported.find("/sessions/kestrane/rollout-2026-01-01T00-00-00-" + std::string(kThread) + ".jsonl"),
            std::string::npos)
      << imported;
  EXPECT_EQ(slurp(imported), slurp(rollout));
  EXPECT_TRUE(conversation().error.empty()) << conversation().error;
}

// A Codex whose provider needs an OpenAI account and reports none can only retry its turns;
// its cards and status word say the account is not signed in instead of "Ready" or "Working".
// The fake of the other tests has a model provider with a key of its own and reads as before.
TEST_F(AccountSwitch, ACodexAgentWithoutAnAccountReadsAsNotSignedInOnItsCards) {
  setenv("FAKE_REQUIRES_OPENAI_AUTH", "1", 1);
  start_codex(std::nullopt);
  unsetenv("FAKE_REQUIRES_OPENAI_AUTH");
  ASSERT_TRUE(frames_until([&] { return conversation().codex->account_read; }));
  EXPECT_EQ(agent().status_word(), console::kAccountNotSignedIn);
  EXPECT_EQ(team_status_word(conversation()), "Needs input");
  const auto rooms = collect_room_cards(app(), 0, 0, 1);
  ASSERT_FALSE(rooms.empty());
  const auto card = std::ranges::find(rooms[0], agent().name(), &AgentCard::name);
  ASSERT_NE(card, rooms[0].end());
  EXPECT_EQ(card->status, "Needs attention");
  EXPECT_EQ(card->bubble, console::kAccountNotSignedIn);

  // Signed in later (a key entered): the card follows.
  conversation().codex->account = nlohmann::json{{"type", "apiKey"}};
  EXPECT_EQ(agent().status_word(), "Ready");
  EXPECT_EQ(team_status_word(conversation()), "Ready");
}

// The switch window opened from the inspector's account chooser and a desk: its picker
// lists the other accounts of the provider, "Switch and resume" switches and closes it,
// a refusal stays in the status line with the window open.
TEST_F(AccountSwitch, TheWindowSwitchesAndReportsRefusals) {
  start_codex(1);
  open_account_switch_dialog(app(), 0, 1);
  h->frame();
  EXPECT_TRUE(app().account_switch_dialog_agent);
  // Preset on the current account: the switch refuses and the window stays.
  conversation().codex->interactive_requests.clear();
  EXPECT_EQ(switch_agent_account(app(), 0, 1), std::optional<std::string>(text::kSameAccount));
}

// The window's automatic options are saved as they are ticked, so a restart keeps them; a
// tick whose save fails is taken back and the status line says why.
TEST_F(AccountSwitch, TheWindowsAutomaticOptionsAreSavedAsTheyAreTicked) {
  start_codex(1);
  open_account_switch_dialog(app(), 0, std::nullopt);
  h->frame();
  h->frame();
  auto click = [&](const std::string& control) {
    ASSERT_TRUE(app().control_rects.contains(control)) << control;
    const auto r = app().control_rects[control];
    const float x = r[0] + r[2] / 2, y = r[1] + r[3] / 2;
    h->frame({ui::MouseButtonEvent{0, true, x, y}});
    h->frame({ui::MouseButtonEvent{0, false, x, y}});
  };
  auto saved_options = [&] {
    auto stored = store::load_settings_file(settings_path, (root / "project").string());
    EXPECT_TRUE(stored) << stored.error();
    return stored ? stored->settings.conversations.at(0).runtime.account_switch : store::AccountSwitch{};
  };
  ASSERT_NO_FATAL_FAILURE(click("switch-automatic"));
  ASSERT_NO_FATAL_FAILURE(click("switch-eligible-2"));
  EXPECT_TRUE(conversation().switch_settings.automatic);
  EXPECT_TRUE(saved_options().automatic);
  EXPECT_EQ(saved_options().eligible, (std::vector<store::AccountId>{2}));

  file->fail = true;
  ASSERT_NO_FATAL_FAILURE(click("switch-allow-paid"));
  EXPECT_FALSE(conversation().switch_settings.allow_paid) << "the tick is taken back";
  EXPECT_EQ(app().status, "Could not save workspace: disk full");
  EXPECT_FALSE(saved_options().allow_paid);
  EXPECT_TRUE(conversation().switch_settings.automatic) << "what was saved stays";
  EXPECT_EQ(app().settings.conversations.at(0).runtime.account_switch, saved_options());
}

// The automatic step: [A, B] eligible, on A: a usage-limit turn moves the agent to B in
// that frame; at B's limit nothing untried remains: the "Account limit" row comes once and
// the agent is paused.
TEST_F(AccountSwitch, AutomaticSwitchesTryEachEligibleAccountOnce) {
  start_codex(1);
  auto& c = conversation();
  c.switch_settings.automatic = true;
  c.switch_settings.eligible = {1, 2};
  locate(ProviderCli::Codex, "uuid");
  c.codex->usage_limit_reached = true;
  // The step runs in the first frame in which the manager's state is settled.
  ASSERT_TRUE(frames_until([&] { return conversation().account_id == std::optional<store::AccountId>(2); }))
      << app().status;
  EXPECT_EQ(conversation().switch_settings.attempted, (std::vector<store::AccountId>{1, 2}));

  ASSERT_TRUE(frames_until([&] { return conversation().codex && conversation().codex->thread_id; }))
      << console::conversation_error_text(conversation()).value_or("");
  conversation().restore_idle = false;
  conversation().codex->usage_limit_reached = true;
  ASSERT_TRUE(frames_until([&] { return conversation().restore_idle; }));
  for (int i = 0; i < 5; ++i) h->frame();
  std::size_t limit_rows = 0;
  for (const auto& row : conversation().console.rows)
    if (row.name == text::kLimitAuthor) {
      ++limit_rows;
      EXPECT_EQ(row.output(), text::kNoAccountLeft);
    }
  EXPECT_EQ(limit_rows, 1u);
  EXPECT_TRUE(conversation().restore_idle);
  EXPECT_EQ(conversation().account_id, std::optional<store::AccountId>(2));
}

// An approval waiting at the limit: the switch refuses, the agent pauses and the status
// line says why.
TEST_F(AccountSwitch, AnAutomaticSwitchThatIsRefusedPausesTheAgent) {
  start_codex(1);
  auto& c = conversation();
  c.switch_settings.automatic = true;
  c.switch_settings.eligible = {2};
  c.codex->usage_limit_reached = true;
  c.codex->interactive_requests.emplace_back();
  ASSERT_TRUE(frames_until([&] { return !app().status.empty(); }));
  EXPECT_EQ(app().status, std::string(text::kAutomaticPaused) + std::string(text::kBusy));
  EXPECT_TRUE(conversation().restore_idle);
  EXPECT_EQ(conversation().account_id, std::optional<store::AccountId>(1));
}

// ACP: an OpenCode session that never had a prompt starts empty on the new account; a
// prompted one is loaded with session/load, or refused when the agent cannot load.
TEST_F(AccountSwitch, AnUnpromptedAcpSessionStartsFreshOnTheNewAccount) {
  locate(ProviderCli::OpenCode, "basic");
  auto started = start_agent_process(app(), ProviderKind::OpenCode, 0, 0, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(frames_until([&] { return agent().status_word() == "Ready"; }));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
  const auto new_log = locate(ProviderCli::OpenCode, "basic");
  ASSERT_EQ(switch_agent_account(app(), 0, 6), std::nullopt);
  auto& c = conversation();
  EXPECT_FALSE(c.restore_idle);
  EXPECT_FALSE(c.saved_session_id);
  EXPECT_EQ(c.console.rows.back().output(), text::kFreshRow);
  EXPECT_FALSE(c.switch_settings.previous_session);
  EXPECT_FALSE(c.switch_settings.rollout_path);
  auto stored = store::load_settings_file(settings_path, (root / "project").string());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->settings.conversations.at(0).thread_id, "");
  ASSERT_TRUE(frames_until([&] { return agent().status_word() == "Ready"; }));
  const auto lines = acp::testing::read_log(new_log);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.is_object() && l.value("method", "") == "session/load";
  }));
}

TEST_F(AccountSwitch, APromptedAcpSessionIsLoadedOrRefused) {
  locate(ProviderCli::OpenCode, "basic");
  auto started = start_agent_process(app(), ProviderKind::OpenCode, 0, 0, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(frames_until([&] { return agent().status_word() == "Ready"; }));
  console::accept_composer_text(conversation(), "hello");
  ASSERT_TRUE(frames_until([&] {
    return !conversation().acp->recent_messages.empty() && !console::conversation_turn_running(conversation());
  }));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
  const std::string session = *conversation().acp->session_id;

  conversation().acp->load_session_supported = false;
  EXPECT_EQ(switch_agent_account(app(), 0, 6), std::optional<std::string>(text::kNoLoadSupport));
  conversation().acp->load_session_supported = true;

  const auto new_log = locate(ProviderCli::OpenCode, "basic");
  ASSERT_EQ(switch_agent_account(app(), 0, 6), std::nullopt);
  EXPECT_TRUE(conversation().restore_idle);
  EXPECT_EQ(conversation().saved_session_id, std::optional<std::string>(session));
  EXPECT_EQ(conversation().console.rows.back().output(), text::kLoadRow);
  ASSERT_TRUE(frames_until([&] { return conversation().acp && conversation().acp->session_loaded; }))
      << console::conversation_error_text(conversation()).value_or("");
  const auto lines = acp::testing::read_log(new_log);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.is_object() && l.value("method", "") == "session/load" && l["params"].value("sessionId", "") == session;
  }));
}

// A Kiro switch loads the original session with the old account's session file, which the
// session-file confinement admits as a Kiro home of this profile; without the file the
// switch refuses.
TEST_F(AccountSwitch, AKiroSwitchLoadsTheOldAccountsSessionFile) {
  locate(ProviderCli::KiroCli, "kiro-uuid");
  auto started = start_agent_process(app(), ProviderKind::Kiro, 0, 0, 3);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(frames_until([&] { return agent().status_word() == "Ready"; }))
      << console::conversation_error_text(conversation()).value_or("");
  console::accept_composer_text(conversation(), "hello");
  ASSERT_TRUE(frames_until([&] {
    return !conversation().acp->recent_messages.empty() && !console::conversation_turn_running(conversation());
  }));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(app().manager->runtime); }));
  const std::string session = "0199b2c3-d4e5-7f60-8a9b-1c2d3e4f5a6b";
  ASSERT_EQ(conversation().acp->session_id, std::optional<std::string>(session));
  const auto file = root / "local" / "accounts" / "kiro-3" / "sessions" / "cli" / (session + ".json");
  EXPECT_EQ(switch_agent_account(app(), 0, 5), std::optional<std::string>(text::kKiroFileMissing));
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{}";

  const auto new_log = locate(ProviderCli::KiroCli, "kiro-uuid");
  ASSERT_EQ(switch_agent_account(app(), 0, 5), std::nullopt);
  EXPECT_EQ(conversation().switch_settings.rollout_path, std::optional<std::string>(file.string()));
  EXPECT_EQ(conversation().console.rows.back().output(), text::kLoadRow);
  ASSERT_TRUE(frames_until([&] { return conversation().acp && conversation().acp->session_loaded; }))
      << console::conversation_error_text(conversation()).value_or("");
  EXPECT_EQ(conversation().acp->kiro_home,
            std::optional<std::string>((root / "local" / "accounts" / "kiro-5").string()));
  nlohmann::json load;
  for (const auto& line : acp::testing::read_log(new_log))
    if (line.is_object() && line.value("method", "") == "session/load") load = line;
  ASSERT_TRUE(load.is_object());
  EXPECT_EQ(load["params"]["sessionId"], session);
  EXPECT_EQ(load["params"]["_meta"]["_kiro.dev/session_file"], file.string());
}

}  // namespace
}  // namespace kestrane::app::testing
