#include "app/smoke_fixtures.h"

#include <algorithm>

#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/entry.h"
#include "app/terminal_sessions.h"
#include "console/conversation.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "providers/providers.h"

namespace kestrane::app {
namespace {

// node from PATH (the fixtures are Node scripts).
std::string node_program() {
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto node = platform::find_executable("node", path);
  return node ? node->string() : std::string("/usr/bin/node");
}

// A fixture agent started in the first room with one prompt queued.
void start_fixture_agent(App& app, store::ProviderKind kind, const providers::Command& command) {
  if (app.settings.workspaces.empty()) return;
  auto started = start_agent_process_with(app, kind, app.selected_workspace, 0, std::nullopt, command);
  if (!started) {
    app.status = started.error();
    return;
  }
  app.selected_agent = app.conversations.size() - 1;
  auto* c = as_structured(app.conversations.back().get());
  c->conversation().auto_start = true;
  c->conversation().pending_prompt_row = console::push_queued_prompt(c->conversation().console, "Fixture question");
  c->conversation().pending_prompt = "Fixture question";
}

const console::AgentConversation* first_conversation(const App& app) {
  if (app.conversations.empty()) return nullptr;
  const auto* c = as_structured(app.conversations.front().get());
  return c ? &c->conversation() : nullptr;
}

}  // namespace

std::string fixture_path(std::string_view relative) {
  return std::string(KESTRANE_APP_FIXTURES) + "/" + std::string(relative);
}

void start_terminal_smoke(App& app) {
  if (auto refused = add_terminal_desk(app, app.selected_workspace, 0, "Self-check terminal", "/bin/sh",
                                       {fixture_path("app/echo_line.sh")}, false))
    app.status = *refused;
}

bool terminal_smoke_holds(const App& app) {
  if (app.terminals.empty() || !app.terminals.front()->exited()) return false;
  // The list is const, its terminals are not: reading the screen takes its lock.
  auto* entry = dynamic_cast<TerminalEntry*>(app.terminals.front().get());
  terminal::TerminalSession* session = entry ? entry->terminal() : nullptr;
  return session && terminal::terminal_screen_contents(*session).find("received:kestrane") != std::string::npos;
}

void start_conversation_smoke(App& app) {
  start_fixture_agent(app, store::ProviderKind::Codex,
                      providers::Command{node_program(), {console::conversation_smoke_fixture(), "approval"}});
}

bool conversation_smoke_holds(const App& app) {
  const auto* c = first_conversation(app);
  if (!c || !c->codex || c->codex->interactive_requests.empty()) return false;
  return std::any_of(c->console.rows.begin(), c->console.rows.end(), [](const console::ConsoleEntry& r) {
    return r.author == console::Author::Agent && r.output == "Fixture answer";
  });
}

void start_acp_conversation_smoke(App& app) {
  // The agent's message log goes nowhere: the self-check reads what the window shows.
  start_fixture_agent(app, store::ProviderKind::OpenCode,
                      providers::Command{node_program(), {fixture_path("acp/fake_acp_agent.js"), "smoke", "/dev/null"}});
}

bool acp_smoke_holds(const App& app) {
  const auto* c = first_conversation(app);
  if (!c || !c->acp || c->acp->pending_permissions.empty()) return false;
  const acp::AcpSession& s = *c->acp;
  const bool answered = std::any_of(c->console.rows.begin(), c->console.rows.end(), [](const console::ConsoleEntry& r) {
    return r.author == console::Author::Agent && r.output == "Fixture answer";
  });
  const bool inspecting = std::any_of(s.tool_calls.begin(), s.tool_calls.end(),
                                      [](const acp::ToolCallEntry& t) { return t.title == "Inspecting fixture"; });
  return answered && inspecting;
}

void start_provider_library_smoke(App& app) {
  app.show_application_settings = true;
  app.show_application_connections = false;
}

bool provider_library_smoke_holds(const App& app) {
  if (!has_argument(app.context.args, "--provider-library-smoke") || !app.show_application_settings) return false;
  const providers::ProviderProfile profile = app_provider_profile(app);
  return providers::plan_provider_install(providers::ProviderCli::KiroCli, profile).has_value() &&
         providers::plan_provider_install(providers::ProviderCli::Cursor, profile).has_value();
}

}  // namespace kestrane::app
