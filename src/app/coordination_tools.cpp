/*
 * Answers a tool call from one conversation by checking the arguments, acting on the app's shared
 * state and returning a JSON value or an error text. The entry point at the end vets the calling
 * conversation first, and the handlers above it index and dereference that conversation without
 * testing again. Inspect only reads, message hands text to one running peer, and launch passes a
 * long row of refusals before it adds conversations. Work is started here, not awaited, so the
 * replies of message and launch say that completion has not been observed.
 */
#include "app/coordination_tools.h"

#include <utility>
#include <vector>

#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/plans_host.h"
#include "app/record_lookups.h"
#include "app/room_occupants.h"
#include "app/tool_dispatch.h"
#include "codex/turns.h"
#include "console/console.h"
#include "store/operations.h"
#include "store/text.h"
#include "tools/arguments.h"

namespace kestrane::app {
namespace {

using json::Value;
using manager::ToolReply;

// The text is copied into an owned string, so the view passed in need not outlive the call.
ToolReply fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Counted in bytes, so text with multibyte characters reaches the limit with fewer characters.
// 16384 bytes still pass, 16385 are refused.
constexpr std::size_t kMaxMessageBytes = 16384;

ToolReply inspect(App& app, std::size_t conversation, const Value& arguments) {
  // Only an empty object passes; a null value is refused like any other non-object.
  if (!arguments.is_object() || !arguments.empty()) return fail("Inspect takes no arguments");
  const std::size_t workspace = app.conversations[conversation]->workspace();
  if (workspace >= app.settings.workspaces.size()) return fail("Workspace unavailable");
  const store::Workspace& w = app.settings.workspaces[workspace];
  // Made as an array from the start, so a workspace without groups answers with an empty list and
  // not with null.
  Value groups = Value::array();
  for (const auto& g : w.groups) groups.push_back(g);
  return Value{{"workspace", w.name},
               {"groups", std::move(groups)},
               {"agents", coordination_agent_rows(conversation_records(app), app.settings, workspace)},
               {"plans", describe_workspace_plans(app, workspace)}};
}

// Finds the recipient by name among the conversations of the caller's workspace and hands the text
// to its Codex session.
ToolReply message(App& app, std::size_t conversation, const Value& arguments) {
  auto read = tools::read_message_arguments(arguments);
  if (!read) return fail(read.error().text());
  if (store::is_blank(read->text) || read->text.size() > kMaxMessageBytes)
    return fail("Message must be nonempty and at most 16 KiB");
  const Conversation& caller = *app.conversations[conversation];
  std::optional<std::size_t> recipient;
  // A candidate must be structured, in the caller's workspace, of the requested name, opted in and
  // not stopped. The first match wins if several share a name.
  for (std::size_t i = 0; i < app.conversations.size(); ++i) {
    const Conversation& c = *app.conversations[i];
    const auto* structured = as_structured(&c);
    if (!structured || c.workspace() != caller.workspace() || c.name() != read->agent ||
        !structured->conversation().coordination || c.stopped())
      continue;
    recipient = i;
    break;
  }
  if (!recipient) return fail("Opted-in recipient not found in this workspace");
  // The caller is not skipped in the search, so an agent that names itself gets this answer
  // instead of "not found".
  if (*recipient == conversation) return fail("An agent cannot message itself");
  if (is_managed_conversation(app, *recipient)) return fail("Use the manager queue for managed recipients");
  // No null test is needed here, because the search accepts structured conversations only.
  console::AgentConversation& target = as_structured(app.conversations[*recipient].get())->conversation();
  if (!target.codex) return fail("Recipient is still starting");
  if (auto delivered = codex::deliver_codex_message(*target.codex, caller.name(), read->text); !delivered)
    return fail(delivered.error());
  // Set only after delivery has succeeded, so a failed message leaves the recipient's status line
  // as it was.
  console::set_agent_status_line(target, "Peer request from " + caller.name());
  return Value{{"status", "queued"}, {"recipient", target.display_name}, {"completion", "not yet observed"}};
}

// Every word but these three gives Codex, the empty one included, so this cannot serve as a check
// of the provider.
store::ProviderKind provider_kind_of(std::string_view word) {
  if (word == "kiro") return store::ProviderKind::Kiro;
  if (word == "cursor") return store::ProviderKind::Cursor;
  if (word == "opencode") return store::ProviderKind::OpenCode;
  return store::ProviderKind::Codex;
}

// Checks everything first, then reserves desks, draws identities, saves, and only then creates the
// workers. A refusal therefore comes before the first conversation is added.
ToolReply launch(App& app, std::size_t conversation, const Value& arguments) {
  if (app.install_state != App::kNoInstallation) return fail("Provider installation is in progress");
  auto read = tools::read_launch_arguments(arguments);
  if (!read) return fail(read.error().text());
  if (auto refusal = tools::validate_launch_arguments(*read)) return fail(*refusal);
  if (read->room_manager) return fail("Only workspace managers can create room managers");
  if (!read->reasoning_effort.empty()) return fail("Effort-configured launches require the manager launch path");
  // The whole batch must fit: with 30 active, a request for 2 passes and one for 3 is refused.
  if (active_processes(app) + read->count > kMaxActiveProcesses)
    return fail("Requested launch exceeds the 32 active-agent limit");
  const std::size_t workspace = app.conversations[conversation]->workspace();
  if (workspace >= app.settings.workspaces.size()) return fail("Room does not exist in this workspace");
  auto room = room_position(app.settings.workspaces[workspace].groups, read->group);
  if (!room) return fail("Room does not exist in this workspace");
  const store::ProviderKind kind = provider_kind_of(read->provider);
  const providers::ProviderCli cli = provider_cli(kind);
  std::optional<providers::Command> command;
  for (const auto& entry : app.provider_installations)
    if (entry.first == cli) {
      command = clone_located_command(entry);
      break;
    }
  if (!command) return fail("Requested provider not installed");
  std::vector<std::string> names;
  // A single worker keeps the plain name. A count of 3 with the name "Worker" gives "Worker 1",
  // "Worker 2" and "Worker 3".
  if (read->count == 1) names.push_back(read->name);
  else
    for (std::uint64_t i = 1; i <= read->count; ++i) names.push_back(read->name + " " + std::to_string(i));
  std::vector<NamedAgent> named;
  for (const auto& c : app.conversations) named.push_back(NamedAgent{c->name(), c->workspace()});
  if (agent_name_taken(named, workspace, names)) return fail("An agent with that name already exists");
  const console::AgentConversation& caller = as_structured(app.conversations[conversation].get())->conversation();
  // Decision: only a Codex launch is checked against the caller's Codex model list.
  if (kind == store::ProviderKind::Codex && !read->model.empty() &&
      !(caller.codex && model_in_catalogue(read->model, caller.codex->model_entries)))
    return fail("Model is not in the provider catalogue; inspect the model picker or use an empty default");
  // The caller's account is passed on only if the settings list it for the launched provider. A
  // Codex caller with a Codex account that launches Kiro leaves this empty.
  std::optional<store::AccountId> account;
  if (caller.account_id)
    for (const auto& a : app.settings.accounts)
      if (a.id == *caller.account_id && a.provider == kind) account = a.id;
  const std::string caller_name = caller.display_name;
  const bool allow_edits = caller.allow_edits;
  auto environment = resolve_launch_account(app, account, cli, *command);
  if (!environment) return fail(environment.error());
  // Decision: the desks are added once nothing else can refuse.
  if (auto refused = add_room_slots(app, workspace, *room, names.size())) return fail(*refused);
  store::Settings before = app.settings;
  std::vector<store::AgentId> identities;
  // One identity for each name, in the same order, drawn before the save so that the saved
  // document reflects them.
  for (std::size_t i = 0; i < names.size(); ++i) identities.push_back(store::next_identity(app.settings));
  // Decision: saved only while saving is enabled, as every launch.
  if (app.saving_enabled && !app.smoke_started && app.context.settings_file)
    if (auto saved = app.context.settings_file->save(app.settings); !saved) {
      app.settings = std::move(before);
      return fail(saved.error());
    }
  Value launched = Value::array();
  // No step from here on returns an error, so the batch is not cut short by a refusal.
  for (std::size_t i = 0; i < names.size(); ++i) {
    console::AgentConversation c =
        begin_agent_conversation(app, kind, names[i], workspace, *room, *command, *environment);
    c.agent_id = identities[i];
    c.account_id = account;
    // This makes the worker a possible recipient of message in its turn. Its edit permission is
    // the caller's own.
    c.coordination = true;
    c.allow_edits = allow_edits;
    c.model = read->model;
    // Shown in the worker's console as a queued prompt, like one typed into its composer.
    const std::string prompt = "Task delegated by " + caller_name + " (agent-provided task):\n" + read->task;
    c.pending_prompt_row = console::push_queued_prompt(c.console, prompt);
    c.pending_prompt = prompt;
    console::set_agent_status_line(c, read->task);
    app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), workspace));
    launched.push_back(names[i]);
  }
  return Value{{"status", "starting"}, {"agents", std::move(launched)}, {"completion", "not yet observed"}};
}

}  // namespace

manager::ToolReply run_coordination_tool(App& app, std::size_t conversation, const manager::ToolCall& call) {
  // The range test must come first, as the second test indexes the vector.
  if (conversation >= app.conversations.size() || !as_structured(app.conversations[conversation].get()))
    return fail(kCoordinationNotEnabled);
  if (call.tool == "kestrane_plan") {
    auto answer = run_plan_tool(app, conversation, call.arguments);
    if (!answer) return fail(answer.error());
    return std::move(*answer);
  }
  if (call.tool == "kestrane_launch") return launch(app, conversation, call.arguments);
  if (call.tool == "kestrane_inspect") return inspect(app, conversation, call.arguments);
  if (call.tool == "kestrane_message") return message(app, conversation, call.arguments);
  return fail("Unknown Kestrane tool");
}

}  // namespace kestrane::app
