#include "app/conversations.h"

#include <algorithm>

#include "app/desk_controls.h"
#include "console/composer_view.h"
#include "console/console_view.h"
#include "console/saved.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "store/operations.h"

namespace kestrane::app {

namespace {

constexpr std::size_t kMaxActiveProcesses = 32;

std::size_t active_processes(const App& app) {
  std::size_t n = app.terminal_launches;
  for (const auto& t : app.terminals)
    if (!t->exited()) ++n;
  for (const auto& c : app.conversations)
    if (!c->ended()) ++n;
  return n;
}

}  // namespace

bool CodexConversation::awaiting_approval() const {
  return conversation_activity_state(conversation_) == console::ActivityState::NeedsApproval;
}

std::string CodexConversation::status_word() const {
  return std::string(console::activity_word(conversation_activity_state(conversation_)));
}

CodexConversation* as_codex(Conversation* c) { return dynamic_cast<CodexConversation*>(c); }
const CodexConversation* as_codex(const Conversation* c) { return dynamic_cast<const CodexConversation*>(c); }

std::optional<std::string> start_codex_agent(App& app, std::size_t workspace, std::size_t room,
                                             const codex::LaunchCommand& command,
                                             const codex::EnvPairs& environment) {
  if (app.install_state != App::kNoInstallation) return "Wait for installation to finish.";
  if (active_processes(app) >= kMaxActiveProcesses)
    return "Stop an agent before starting another (32 active maximum).";
  if (workspace >= app.settings.workspaces.size()) return "Workspace does not exist";
  store::Settings before = app.settings;
  const std::uint64_t identity = store::next_identity(app.settings);
  if (app.saving_enabled && !app.smoke_started && app.context.settings_file) {
    if (auto saved = app.context.settings_file->save(app.settings); !saved) {
      app.settings = std::move(before);
      return "Could not persist agent identity before launch: " + saved.error();
    }
  }
  auto conversation = console::start_codex_conversation(
      "Codex " + std::to_string(identity), {workspace, room}, command,
      app.settings.workspaces[workspace].directory, environment);
  conversation.agent_id = identity;
  app.conversations.push_back(std::make_unique<CodexConversation>(std::move(conversation), workspace));
  app.selected_agent = app.conversations.size() - 1;
  app.selected_terminal.reset();
  app.terminal_keyboard_captured = false;
  return std::nullopt;
}

void consume_conversation_keys(App& app, ui::FrameInput& frame) {
  if (!app.selected_agent || *app.selected_agent >= app.conversations.size()) return;
  if (auto* c = as_codex(app.conversations[*app.selected_agent].get()))
    console::take_composer_frame_keys(c->conversation().console, frame.events);
}

void poll_conversations(App& app) {
  for (auto& c : app.conversations)
    if (auto* codex = as_codex(c.get())) console::poll_conversation(codex->conversation());
}

void reconcile_conversations(App& app) {
  if (!app.saving_enabled || app.smoke_started) return;
  bool changed = false;
  for (auto& c : app.conversations) {
    auto* codex = as_codex(c.get());
    if (!codex) continue;
    bool saved = false;
    changed = console::reconcile_saved_sessions(codex->conversation(), app.settings, saved) || changed;
  }
  if (changed) app.save_settings_reporting();
}

void draw_conversation_console(App& app, std::size_t index, float height) {
  if (index >= app.conversations.size()) return;
  auto* c = as_codex(app.conversations[index].get());
  if (!c) return;
  auto& conversation = c->conversation();
  ImGui::TextUnformatted((conversation.display_name + " \xC2\xB7 " + conversation_status_text(conversation)).c_str());
  console::show_console_toolbar(conversation.console);
  const float composer_height = 110.0f;
  console::show_console_transcript(conversation.console, std::max(height - composer_height - 60.0f, 48.0f));
  const bool ready = console::conversation_ready_for_prompt(conversation);
  if (auto text = console::show_console_composer(conversation.console, ready,
                                                 console::conversation_turn_running(conversation)))
    console::accept_composer_text(conversation, *text);
}

void draw_conversation_window(App& app) {
  if (!app.selected_agent || *app.selected_agent >= app.conversations.size()) return;
  if (!as_codex(app.conversations[*app.selected_agent].get())) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float width = std::min(560.0f, display.x * 0.45f);
  ImGui::SetNextWindowPos(ImVec2(display.x - width - 12, 64), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(width, std::max(display.y - 120, 200.0f)), ImGuiCond_Appearing);
  bool open = true;
  if (ImGui::Begin("Agent console###chat-inspector", &open, ImGuiWindowFlags_NoCollapse)) {
    show_saved_handoff_section(as_codex(app.conversations[*app.selected_agent].get())->conversation());
    draw_conversation_console(app, *app.selected_agent, ImGui::GetContentRegionAvail().y);
  }
  ImGui::End();
  if (!open) app.selected_agent.reset();
}

void launch_requested_agent(App& app, const std::optional<codex::LaunchCommand>& located) {
  if (!app.launcher_requested) return;
  app.launcher_requested = false;
  if (!located) {
    app.show_application_settings = true;
    app.status = "Install or locate Codex first.";
    return;
  }
  if (auto failed = start_codex_agent(app, app.selected_workspace, app.selected_room, *located)) {
    app.status = *failed;
  }
}

std::optional<codex::LaunchCommand> located_codex(const App& app) {
  for (const auto& [cli, command] : app.provider_installations)
    if (cli == providers::ProviderCli::Codex) return command;
  return std::nullopt;
}

void start_conversation_smoke(App& app) {
  if (app.settings.workspaces.empty()) return;
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto node = platform::find_executable("node", path);
  // The fixture beside the program's sources; the run is a check of the build tree.
  std::string fixture = console::conversation_smoke_fixture();
  codex::LaunchCommand command{node ? node->string() : "/usr/bin/node", {fixture, "approval"}};
  if (auto failed = start_codex_agent(app, 0, 0, command)) {
    app.status = *failed;
    return;
  }
  auto* c = as_codex(app.conversations.back().get());
  c->conversation().auto_start = true;
  c->conversation().pending_prompt_row = console::push_queued_prompt(c->conversation().console, "Fixture question");
  c->conversation().pending_prompt = "Fixture question";
}

bool conversation_smoke_holds(const App& app) {
  if (app.conversations.empty()) return false;
  const auto* c = as_codex(app.conversations.front().get());
  if (!c) return false;
  const auto& conversation = c->conversation();
  if (!conversation.codex || conversation.codex->interactive_requests.empty()) return false;
  return std::any_of(conversation.console.rows.begin(), conversation.console.rows.end(), [](const console::ConsoleEntry& r) {
    return r.author == console::Author::Agent && r.output == "Fixture answer";
  });
}

}  // namespace kestrane::app
