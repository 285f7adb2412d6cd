/*
 * Puts the application into a prepared state for each self-check run and later judges from that
 * state whether the run succeeded. The start functions add a terminal or agents to the App, or set
 * its page flags, and report a failed start through app.status instead of a return value. The
 * checks take the App as const and answer false while something they look for is absent, so they
 * can be asked repeatedly until the scene is complete. The coordination run also needs a step in
 * between, because its prompt has to wait for both agents' threads. The manager run starts no
 * process and installs a snapshot built in memory.
 */
#include "app/smoke_fixtures.h"

#include <algorithm>

#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/entry.h"
#include "app/manager_host.h"
#include "app/terminal_sessions.h"
#include "console/conversation.h"
#include "manager/engine/engine.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "providers/providers.h"

namespace kestrane::app {
namespace {

// node from PATH (the fixtures are Node scripts).
std::string node_program() {
  // The fallback folders apply when PATH is absent from the environment.
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto node = platform::find_executable("node", path);
  // A failed search still yields a path, so this function itself never reports that node was not
  // found.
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
  // The new agent is expected at the end of the list, so with two conversations already open it is
  // selected as index 2.
  app.selected_agent = app.conversations.size() - 1;
  auto* c = as_structured(app.conversations.back().get());
  c->conversation().auto_start = true;
  // The question is stored twice: as a row in the console, and as the pending text below.
  // pending_prompt_row ties the two together, so set them as a pair.
  c->conversation().pending_prompt_row = console::push_queued_prompt(c->conversation().console, "Fixture question");
  c->conversation().pending_prompt = "Fixture question";
}

// Null means either that the position is past the end or that the entry there is not a structured
// conversation; callers treat both as "not ready".
console::AgentConversation* conversation_at(App& app, std::size_t i) {
  if (i >= app.conversations.size()) return nullptr;
  auto* c = as_structured(app.conversations[i].get());
  return c ? &c->conversation() : nullptr;
}

const console::AgentConversation* conversation_at(const App& app, std::size_t i) {
  if (i >= app.conversations.size()) return nullptr;
  const auto* c = as_structured(app.conversations[i].get());
  return c ? &c->conversation() : nullptr;
}

// The conversation's console holds a prompt of the user's.
bool prompted(const console::AgentConversation& c) {
  return std::any_of(c.console.rows.begin(), c.console.rows.end(),
                     [](const console::ConsoleEntry& r) { return r.author == console::Author::User; });
}

// Reads the front entry, not the selected one, so the conversation checks expect the fixture agent
// to be the first in the list.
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
  // The returned optional holds the reason for a refusal, so a value here means failure and an
  // empty one success.
  if (auto refused = add_terminal_desk(app, app.selected_workspace, 0, "Self-check terminal", "/bin/sh",
                                       {fixture_path("app/echo_line.sh")}, false))
    app.status = *refused;
}

bool terminal_smoke_holds(const App& app) {
  // The screen is not read until the shell has exited.
  if (app.terminals.empty() || !app.terminals.front()->exited()) return false;
  // The list is const, its terminals are not: reading the screen takes its lock.
  auto* entry = dynamic_cast<TerminalEntry*>(app.terminals.front().get());
  terminal::TerminalSession* session = entry ? entry->terminal() : nullptr;
  // A search within the whole screen text, so a prompt or other output around the reply does no
  // harm.
  return session && terminal::terminal_screen_contents(*session).find("received:kestrane") != std::string::npos;
}

void start_conversation_smoke(App& app) {
  start_fixture_agent(app, store::ProviderKind::Codex,
                      providers::Command{node_program(), {console::conversation_smoke_fixture(), "approval"}});
}

bool conversation_smoke_holds(const App& app) {
  const auto* c = first_conversation(app);
  // The approval has to be open still at the moment of the check: once the request list is empty
  // again this is false, even with the answer on screen.
  if (!c || !c->codex || c->codex->interactive_requests.empty()) return false;
  return std::any_of(c->console.rows.begin(), c->console.rows.end(), [](const console::ConsoleEntry& r) {
    // The text must match in full: a row that so far holds "Fixture ans" does not count. The
    // author test keeps the user's own rows out.
    return r.author == console::Author::Agent && r.output() == "Fixture answer";
  });
}

void start_acp_conversation_smoke(App& app) {
  // The agent's message log goes nowhere: the self-check reads what the window shows.
  start_fixture_agent(app, store::ProviderKind::OpenCode,
                      providers::Command{node_program(), {fixture_path("acp/fake_acp_agent.js"), "smoke", "/dev/null"}});
}

bool acp_smoke_holds(const App& app) {
  const auto* c = first_conversation(app);
  // As in the Codex check, the permission request must still be pending when the rows are read.
  if (!c || !c->acp || c->acp->pending_permissions.empty()) return false;
  const acp::AcpSession& s = *c->acp;
  const bool answered = std::any_of(c->console.rows.begin(), c->console.rows.end(), [](const console::ConsoleEntry& r) {
    return r.author == console::Author::Agent && r.output() == "Fixture answer";
  });
  // The title alone identifies the tool call; its state is not looked at.
  const bool inspecting = std::any_of(s.tool_calls.begin(), s.tool_calls.end(),
                                      [](const acp::ToolCallEntry& t) { return t.title == "Inspecting fixture"; });
  return answered && inspecting;
}

void start_provider_library_smoke(App& app) {
  // Both flags are set, so the result does not depend on what the settings page showed before.
  app.show_application_settings = true;
  app.show_application_connections = false;
}

bool provider_library_smoke_holds(const App& app) {
  if (!has_argument(app.context.args, "--provider-library-smoke") || !app.show_application_settings) return false;
  const providers::ProviderProfile profile = app_provider_profile(app);
  return providers::plan_provider_install(providers::ProviderCli::KiroCli, profile).has_value() &&
         providers::plan_provider_install(providers::ProviderCli::Cursor, profile).has_value();
}

void start_coordination_smoke(App& app) {
  if (app.settings.workspaces.empty()) return;
  const std::string fixture = console::conversation_smoke_fixture();
  // The order matters: the step and the check below take index 0 as the coordinator and index 1 as
  // the peer. The coordinator's script is told the peer's name as an argument, and the same
  // constant becomes the peer's display name, so the two cannot drift apart.
  const std::pair<const char*, std::vector<std::string>> agents[] = {
      {"Fixture coordinator", {fixture, "coordinator", std::string(kCoordinationPeerName)}},
      {kCoordinationPeerName.data(), {fixture, "peer"}},
  };
  for (const auto& [name, args] : agents) {
    auto started = start_agent_process_with(app, store::ProviderKind::Codex, app.selected_workspace, 0, std::nullopt,
                                            providers::Command{node_program(), args});
    // If the second start fails, the first agent stays in the list. The step and the check both
    // ask for exactly two conversations, so the run then does not pass.
    if (!started) {
      app.status = started.error();
      return;
    }
    console::AgentConversation& c = as_structured(app.conversations.back().get())->conversation();
    c.display_name = name;
    c.coordination = true;
    // No prompt is queued here, unlike in start_fixture_agent; coordination_smoke_step does that
    // later.
    c.auto_start = true;
  }
  app.selected_agent = 0;
}

void coordination_smoke_step(App& app) {
  if (!has_argument(app.context.args, "--coordination-smoke") || app.conversations.size() != 2) return;
  console::AgentConversation* coordinator = conversation_at(app, 0);
  const console::AgentConversation* peer = conversation_at(app, 1);
  // Asking for a user row makes the step act once: after the question is queued below, later
  // frames are meant to find it and return here.
  if (!coordinator || !peer || prompted(*coordinator)) return;
  // The message needs the peer's thread: the coordinator's turn starts only once it exists.
  if (!peer->codex || !peer->codex->thread_id || !coordinator->codex || !coordinator->codex->thread_id) return;
  coordinator->pending_prompt_row = console::push_queued_prompt(coordinator->console, "Fixture question");
  coordinator->pending_prompt = "Fixture question";
}

bool coordination_smoke_holds(const App& app) {
  if (!has_argument(app.context.args, "--coordination-smoke") || app.conversations.size() != 2) return false;
  const console::AgentConversation* coordinator = conversation_at(app, 0);
  const console::AgentConversation* peer = conversation_at(app, 1);
  if (!coordinator || !peer || !coordinator->codex || !peer->codex) return false;
  const codex::CodexSession& first = *coordinator->codex;
  // Having been prompted is not enough. The pending text must be gone, which rules out a question
  // still waiting, and no request may be in flight, which rules out a turn still starting.
  return prompted(*coordinator) && !coordinator->pending_prompt && first.thread_id &&
         !first.request_in_flight && !peer->codex->interactive_requests.empty();
}

void install_manager_smoke(App& app) {
  // The page is switched before the guards, so it opens even when no scene can be built.
  app.workspace_view = 3;
  if (app.selected_workspace >= app.settings.workspaces.size() || !app.manager) return;
  const store::Workspace& w = app.settings.workspaces[app.selected_workspace];
  // Both the second manager role and the task need a room to belong to.
  if (w.group_ids.empty()) return;
  const manager::GroupId room = w.group_ids.front();
  manager::ManagerSnapshot s = manager::fresh_manager_snapshot();
  // Ids and names are parallel lists, and the shorter one sets the limit: three ids with two names
  // give two groups.
  for (std::size_t i = 0; i < w.group_ids.size() && i < w.groups.size(); ++i)
    s.groups.push_back({w.group_ids[i], w.id, w.groups[i]});
  const char* names[] = {"Workspace coordinator", "Build coordinator"};
  for (manager::AgentId id : {1, 2}) {
    manager::AgentRecord agent;
    agent.id = id;
    agent.workspace_id = w.id;
    agent.group_id = room;
    // Agent ids start at 1 and the array at 0, so id 2 takes names[1].
    agent.display_name = names[id - 1];
    agent.provider = store::ProviderKind::Codex;
    agent.generation = 1;
    agent.active = true;
    agent.session_id = "local-layout-fixture";
    s.agents.push_back(std::move(agent));
  }
  auto fail = [&](const std::string& why) { app.status = "Manager smoke fixture: " + why; };
  // The snapshot is moved into the validation and comes back in the result; s must not be used
  // until it is assigned again below.
  auto valid = manager::validated_manager_snapshot(std::move(s));
  if (!valid) return fail(valid.error());
  s = std::move(*valid);
  // Agent 1 gets the whole workspace and agent 2 the first room. These two roles are the two
  // manager records the check counts.
  for (const auto& [agent, scope] :
       {std::pair<manager::AgentId, manager::ManagerScope>{1, manager::WorkspaceScope{w.id}},
        std::pair<manager::AgentId, manager::ManagerScope>{2, manager::GroupScope{w.id, room}}})
    if (auto set = manager::set_manager_role(s, scope, agent, std::nullopt, std::nullopt); !set) return fail(set.error());
  manager::CreateTaskCommand task;
  task.title = "Review the workspace changes";
  task.description = "Fixture only: no provider process or model call.";
  task.acceptance_criteria = "Explicit reviewer acceptance";
  task.group_id = room;
  // The task is created by a manager command, not pushed into the list, so a refusal by the engine
  // ends up in app.status.
  if (auto made = manager::apply_manager_command(s, std::nullopt, task, manager::wall_now_ms()); !made)
    return fail(made.error());
  // The runtime is first touched here, after the last step that can fail, so a failed scene leaves
  // its earlier snapshot in place.
  manager::ManagerRuntime& rt = app.manager->runtime;
  rt.snapshot = std::move(s);
  rt.notice = std::string(kSelfCheckStorage);
  // This comes before dirty is cleared, so the flag ends up false whatever the call does to it.
  manager::note_live_change(rt);
  rt.dirty = false;  // never saved: the run writes nothing
}

bool manager_smoke_holds(const App& app) {
  if (!has_argument(app.context.args, "--manager-smoke") || app.workspace_view != 3 || !app.manager) return false;
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  // These counts mirror the scene built above; another role or task there needs a change here.
  return s.managers.size() == 2 && s.tasks.size() == 1;
}

}  // namespace kestrane::app
