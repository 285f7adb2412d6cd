// The provider session commands of the host command executor: session set-up, provider
// settings, interrupt and stop, answers to the provider's pending requests, and a worker
// template taken from a running agent. None of them has a settings gate: what they change
// lives in the conversation and the provider process (the template in the manager state,
// behind its save gate). A request handed to the provider client is reported as sent;
// whether the provider honoured it shows later in the conversation. No value of a command
// reaches a command line or an environment: each goes through the session's own setters,
// which send it inside a protocol message.
#include <string>
#include <utility>
#include <variant>

#include "acp/launch.h"
#include "acp/requests.h"
#include "acp/settings.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/host_agent_documents.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/room_occupants.h"
#include "codex/answers.h"
#include "codex/dispatch.h"
#include "codex/turns.h"
#include "json/record.h"
#include "manager/runtime/gated.h"

namespace kestrane::app {
namespace {

// The longest answers text a viewer may send for a provider's questions.
constexpr std::size_t kMaxAnswersBytes = 65'536;

// The conversation with the host's identity of the agent in the admitted workspace: any
// (a stopped one too) or only one that has not stopped.
console::AgentConversation* incarnation(App& app, store::WorkspaceId admitted, store::AgentId agent,
                                        std::uint64_t generation, bool live) {
  const std::vector<ConversationRecord> records = conversation_records(app);
  const auto slot = live ? find_live_conversation(records, app.settings, agent, generation, admitted)
                         : find_conversation_slot(records, app.settings, agent, generation, admitted);
  if (!slot) return nullptr;
  StructuredAgent* structured = as_structured(app.conversations[*slot].get());
  return structured ? &structured->conversation() : nullptr;
}


console::SessionSetupAction setup_choice(const actions::ProviderSessionAction& action) {
  return std::visit(
      [](const auto& a) -> console::SessionSetupAction {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::session::AcpCreate>) return console::AcpCreate{};
        else if constexpr (std::is_same_v<A, actions::session::AcpRetry>) return console::AcpRetry{};
        else if constexpr (std::is_same_v<A, actions::session::RetryResume>) return console::RetryResume{};
        else if constexpr (std::is_same_v<A, actions::session::Create>)
          return console::CreateSession{a.model, a.allow_edits, a.coordination};
        else return console::DisableCoordination{};
      },
      action);
}

DispatchResult provider_session(App& app, store::WorkspaceId admitted, const actions::ProviderSession& a) {
  if (auto stale = check_provider_revision(app, admitted, a.agent, a.expected_revision,
                                  "Provider session changed; refresh before acting"))
    return *stale;
  console::AgentConversation* c = incarnation(app, admitted, a.agent, a.generation, false);
  if (!c) return refused("Agent incarnation changed");
  const console::SessionSetupOutcome outcome = console::run_session_setup(*c, setup_choice(a.action));
  if (const auto* r = std::get_if<console::SetupRejected>(&outcome)) return refused(r->text);
  // A set-up that failed to send may already have changed the conversation's choices.
  if (const auto* f = std::get_if<console::SetupFailed>(&outcome)) return uncertain(f->text);
  return applied("Host applied the provider session action; observe readiness before sending work");
}

constexpr std::string_view kNotAdvertised = "Provider setting is not advertised or is awaiting acknowledgement";

bool lists(const std::vector<acp::NamedId>& entries, std::string_view id) {
  for (const auto& [entry, name] : entries)
    if (entry == id) return true;
  return false;
}

DispatchResult acp_setting(acp::AcpSession& s, const std::string& setting, const std::string& value) {
  if (!s.session_id || s.busy) return refused("Provider session is unavailable or busy");
  // One unacknowledged change per setting: a second would race the first's answer.
  if (s.pending_settings.contains(setting)) return refused(kNotAdvertised);
  std::expected<void, std::string> sent;
  if (setting == "mode") {
    if (!lists(s.modes, value)) return refused(kNotAdvertised);
    sent = acp::set_acp_mode(s, value);
  } else if (setting == "model") {
    if (!lists(s.models, value)) return refused(kNotAdvertised);
    sent = acp::set_acp_model(s, value);
  } else if (setting.starts_with("config:")) {
    if (!config_option_accepts(s.config_options, setting, value)) return refused(kNotAdvertised);
    sent = acp::set_acp_config_option(s, setting.substr(7), value);
  } else {
    return refused(kNotAdvertised);
  }
  if (!sent) return uncertain(sent.error());
  return applied("Provider setting request sent; inspect pending settings and acknowledgement for its outcome");
}

DispatchResult provider_setting(App& app, store::WorkspaceId admitted, const actions::ProviderSetting& a) {
  if (auto stale = check_provider_revision(app, admitted, a.agent, a.expected_revision,
                                  "Provider configuration changed; refresh before changing it"))
    return *stale;
  console::AgentConversation* c = incarnation(app, admitted, a.agent, a.generation, true);
  if (!c) return refused("Provider incarnation changed");
  if (c->codex) {
    // Both setters keep the choice within what the app-server advertised: a model of its
    // list, an effort of that model's.
    if (a.setting == "model") {
      if (auto set = console::set_conversation_model(*c, a.value); !set) return refused(set.error());
      return applied("Model selected for the next turn; conversation retained");
    }
    if (a.setting == "effort") {
      if (auto set = console::set_conversation_effort(*c, a.value); !set) return refused(set.error());
      return applied("Host session reasoning effort set to " + c->reasoning_effort);
    }
    return refused("Setting is not supported by this active provider session");
  }
  if (c->acp) return acp_setting(*c->acp, a.setting, a.value);
  return refused("Provider is not ready");
}

DispatchResult agent_control(App& app, store::WorkspaceId admitted, const actions::AgentControl& a) {
  console::AgentConversation* c = incarnation(app, admitted, a.agent, a.generation, true);
  if (!c) return refused("Agent incarnation is no longer active");
  if (!c->codex && !c->acp) return refused("Provider is not ready");
  if (a.interrupt) {
    auto sent = c->codex ? codex::interrupt_codex_turn(*c->codex) : acp::cancel_acp_turn(*c->acp);
    if (!sent) return uncertain(sent.error());
    return applied("Provider interrupt request sent; completion is observed separately");
  }
  if (c->codex) codex::stop_codex_session(*c->codex);
  else acp::stop_acp_session(*c->acp);
  c->stopped = true;
  return applied("Host stopped this provider session; prior external effects are not undone");
}

constexpr std::string_view kDecisionSent = "Decision sent for the still-pending provider request";

DispatchResult codex_answer(codex::CodexSession& s, const actions::Approval& a) {
  const codex::InteractiveRequest* found = nullptr;
  for (const codex::InteractiveRequest& r : s.interactive_requests)
    if (r.id.dump() == a.request && codex::codex_request_binding(s, r.id) == a.binding) {
      found = &r;
      break;
    }
  if (!found) return refused("Approval is no longer pending for this turn");
  const json::Value id = found->id;
  if (found->method == "item/tool/requestUserInput") {
    // The answers are outside input: read by our own reader, within a bound.
    if (a.choice.size() > kMaxAnswersBytes) return refused("Invalid answers");
    auto answers = json::read_json_value(a.choice);
    if (!answers) return refused("Invalid answers");
    if (auto checked = codex::check_codex_question_answers(found->params, *answers); !checked)
      return refused(checked.error());
    if (auto sent = codex::answer_codex_user_input(s, id, std::move(*answers)); !sent) return uncertain(sent.error());
    return applied(kDecisionSent);
  }
  if (a.choice != "accept" && a.choice != "decline") return refused("Unsupported approval choice");
  if (auto sent = codex::answer_codex_approval(s, id, a.choice == "accept"); !sent) return uncertain(sent.error());
  return applied(kDecisionSent);
}

DispatchResult acp_answer(acp::AcpSession& s, const actions::Approval& a) {
  const acp::PendingPermission* found = nullptr;
  for (const acp::PendingPermission& p : s.pending_permissions)
    if (p.request_id.dump() == a.request && acp::acp_permission_binding(s, p.request_id) == a.binding) {
      found = &p;
      break;
    }
  if (!found) return refused("Permission is no longer pending for this turn");
  bool offered = false;
  for (const acp::PermissionOption& o : found->options) offered = offered || o.option_id == a.choice;
  if (!offered) return refused("Permission option is not advertised");
  const json::Value id = found->request_id;
  if (auto sent = acp::answer_acp_permission(s, id, a.choice); !sent) return uncertain(sent.error());
  return applied(kDecisionSent);
}

DispatchResult approval(App& app, store::WorkspaceId admitted, const actions::Approval& a) {
  console::AgentConversation* c = incarnation(app, admitted, a.agent, a.generation, true);
  if (!c) return refused("Agent incarnation changed");
  if (c->codex) return codex_answer(*c->codex, a);
  if (c->acp) return acp_answer(*c->acp, a);
  return refused("Provider is not ready");
}

// The running agent's model: the ACP session's current one, else the one chosen for its
// Codex session.
std::string template_model(const console::AgentConversation& c) {
  if (c.acp) return c.acp->current_model;
  return c.applied_model.empty() ? c.model : c.applied_model;
}

DispatchResult template_from_agent(App& app, store::WorkspaceId admitted, const actions::TemplateFromAgent& a) {
  if (!app.manager) return refused(host_text::kNoDispatcher);
  manager::ManagerRuntime& runtime = app.manager->runtime;
  // Only the manager state changes: settings saving is not needed.
  if (!manager::accepts_changes(runtime)) return refused("Host manager storage is busy");
  if (auto stale = check_provider_revision(app, admitted, a.agent, a.expected_revision,
                                  "Provider configuration changed; refresh before saving its template"))
    return *stale;
  console::AgentConversation* c = incarnation(app, admitted, a.agent, a.generation, true);
  if (!c) return refused("Agent incarnation changed");
  const manager::AgentRecord* record = manager::find_workspace_agent(runtime.snapshot, admitted, a.agent);
  if (!record) return refused("Agent not registered");
  const store::Workspace& workspace = app.settings.workspaces[c->group.first];
  if (c->group.second >= workspace.group_ids.size()) return refused(host_text::kRoomGone);
  manager::WorkerTemplateRequest request;
  request.workspace_id = admitted;
  request.group_id = workspace.group_ids[c->group.second];
  request.name = a.name;
  request.provider = record->provider;
  request.model = template_model(*c);
  request.allow_edits = c->allow_edits;
  auto created = manager::create_worker_template_gated(runtime, request);
  if (!created) return refused(created.error());
  return applied("Host worker template " + std::to_string(*created) + " created from the selected agent");
}

}  // namespace

bool is_provider_command(const actions::Action& action) {
  return std::holds_alternative<actions::ProviderSession>(action) ||
         std::holds_alternative<actions::ProviderSetting>(action) ||
         std::holds_alternative<actions::AgentControl>(action) || std::holds_alternative<actions::Approval>(action) ||
         std::holds_alternative<actions::TemplateFromAgent>(action);
}

DispatchResult execute_provider_command(App& app, store::WorkspaceId admitted, const actions::Action& action) {
  if (const auto* a = std::get_if<actions::ProviderSession>(&action)) return provider_session(app, admitted, *a);
  if (const auto* a = std::get_if<actions::ProviderSetting>(&action)) return provider_setting(app, admitted, *a);
  if (const auto* a = std::get_if<actions::AgentControl>(&action)) return agent_control(app, admitted, *a);
  if (const auto* a = std::get_if<actions::Approval>(&action)) return approval(app, admitted, *a);
  if (const auto* a = std::get_if<actions::TemplateFromAgent>(&action)) return template_from_agent(app, admitted, *a);
  return refused(host_text::kNoDispatcher);
}

}  // namespace kestrane::app
