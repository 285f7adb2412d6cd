/*
 * Turns the live state of one agent into the JSON documents that viewers read. project_host_agent
 * finds the agent by workspace and id, and passes its conversation to the builder for the
 * requested document. The provider document is the largest: it joins common fields with a state
 * object made for a Codex or an ACP session, and ends with a revision, a digest over the values a
 * settings command depends on. host_provider_revision obtains that digest by building the whole
 * document again, so it cannot drift from what a viewer is sent. Failures travel up as error text,
 * and no partial document is returned.
 */
#include <cmath>
#include <string>
#include <utility>

#include "acp/launch.h"
#include "acp/requests.h"
#include "acp/settings.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/host_agent_documents.h"
#include "app/host_projection.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "codex/models.h"
#include "codex/turns.h"
#include "console/records.h"
#include "json/digest.h"
#include "store/settings_json.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

// Answers a conversation document whose agent is not found; the other three kinds of agent
// document use kNotInWorkspace.
constexpr std::string_view kNotActive = "Conversation is not active on this host";
constexpr std::string_view kNotInWorkspace = "Agent not in workspace";
constexpr std::string_view kCannotProject = "Cannot project conversation";

// Each pair becomes an array of two, which keeps the order of the list: (a, b), (c, d) is written
// as [["a","b"],["c","d"]].
json::Value pairs_value(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Value out = json::Value::array();
  for (const auto& [first, second] : pairs) out.push_back(json::Value::array({first, second}));
  return out;
}

// An absent value is written as null, so the key is present in either case. Presence is what
// counts: an optional holding 0 is written as 0.
json::Value optional_value(const auto& value) { return value ? json::Value(*value) : json::Value(nullptr); }

// A fraction the agent reported, when it is a finite number.
json::Value finite_or_null(const std::optional<double>& value) {
  // JSON has no form for NaN or infinity, so these are sent as null, like a missing value.
  return value && std::isfinite(*value) ? json::Value(*value) : json::Value(nullptr);
}

json::Value codex_state(const console::AgentConversation& c, const codex::CodexSession& s) {
  json::Value state = json::Value::object();
  state["has_thread"] = s.thread_id.has_value();
  state["effort_summary"] = codex::describe_codex_model(s);
  state["context_used"] = optional_value(s.last_turn_total_tokens);
  state["context_size"] = optional_value(s.model_context_window);
  state["ready"] = s.ready;
  // A turn counts as busy from the sent request on, before the session has a turn id, and stays so
  // while the id is set.
  state["busy"] = s.request_in_flight || s.turn_id.has_value();
  state["error"] = s.last_error;
  state["models"] = pairs_value(s.model_names);
  state["selected_model"] = s.model;
  // The selected effort wins over the reported one. With nothing selected and "high" reported the
  // document says "high"; with both empty it says null.
  if (!s.selected_effort.empty()) state["effort"] = s.selected_effort;
  else state["effort"] = s.reported_effort && !s.reported_effort->empty() ? json::Value(*s.reported_effort) : nullptr;
  state["history_trimmed"] = c.console.trimmed;
  // The same function feeds the revision, so the efforts a viewer can choose from are the ones its
  // revision vouches for.
  state["efforts"] = pairs_value(codex_basis_efforts(s));
  state["uncertain"] = s.lost_turn_notice;
  state["rate_limits"] = s.rate_limits;
  return state;
}

// The two conversions that can fail run first, so an error returns before any state is put
// together.
sync::Result<json::Value> acp_state(const acp::AcpSession& s) {
  auto settings = acp::settings_view_json(acp::build_settings_view(s));
  if (!settings) return std::unexpected(settings.error().text());
  auto options = project_config_options(s.config_options);
  if (!options) return std::unexpected(options.error().text());
  json::Value state = json::Value::object();
  state["config_options"] = std::move(*options);
  // Has to be copied out before the next line moves the settings away. provider_document reads it
  // from this place for the revision.
  state["pending_settings"] = (*settings)["pending_settings"];
  state["settings"] = std::move(*settings);
  state["has_session"] = s.session_id.has_value();
  json::Value items = json::Value::array();
  for (const auto& call : s.tool_calls) items.push_back(json::Value::array({call.id, call.title}));
  state["active_items"] = std::move(items);
  json::Value lines = json::Value::array();
  for (const auto& line : s.activity_lines) lines.push_back(line);
  state["recent_activity"] = std::move(lines);
  // Ready and busy come from different sources, the session's state and its own flag, so a viewer
  // should not take one as the opposite of the other.
  state["ready"] = s.state() == acp::AcpSessionState::Idle;
  state["busy"] = s.busy;
  state["error"] = s.last_error;
  state["models"] = pairs_value(s.models);
  state["model"] = s.current_model;
  state["modes"] = pairs_value(s.modes);
  state["mode"] = s.current_mode;
  state["setting_error"] = s.setting_error;
  state["uncertain"] = s.lost_turn_notice;
  state["context_used"] = optional_value(s.used_tokens);
  state["context_size"] = optional_value(s.context_size);
  state["context_percent"] = finite_or_null(s.context_percent);
  state["reported_credits"] = finite_or_null(s.metered_credits);
  state["history_trimmed"] = s.messages_trimmed;
  return state;
}

// Conversations hold their workspace as an index, so it is checked against the list and turned
// into an id before comparing. A match on the agent id in another workspace does not end the
// search. Stopped agents are not filtered out.
StructuredAgent* find_in(App& app, store::WorkspaceId workspace, store::AgentId agent) {
  for (const auto& c : app.conversations) {
    StructuredAgent* s = as_structured(c.get());
    if (!s || s->agent_id() != agent) continue;
    const std::size_t index = s->workspace();
    if (index < app.settings.workspaces.size() && app.settings.workspaces[index].id == workspace) return s;
  }
  return nullptr;
}

// Indexes the workspace list without a check, so the agent has to come from find_in, which has
// tested that index. The room index is not tested there and is checked here: one out of range
// leaves the group empty.
ProviderFacts provider_facts(const App& app, const StructuredAgent& agent, store::WorkspaceId workspace) {
  ProviderFacts facts;
  const store::Workspace& w = app.settings.workspaces[agent.workspace()];
  if (agent.room() < w.group_ids.size()) facts.group = w.group_ids[agent.room()];
  if (app.manager)
    for (const manager::ManagerRecord& m : app.manager->runtime.snapshot.managers)
      if (m.agent_id == agent.agent_id() && std::holds_alternative<manager::WorkspaceScope>(m.scope) &&
          manager::scope_workspace(m.scope) == workspace)
        facts.workspace_manager = true;
  return facts;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> codex_basis_efforts(const codex::CodexSession& session) {
  const std::string_view wanted = text::trim_white_space(session.model);
  for (const codex::CodexModelEntry& entry : session.model_entries) {
    // With no model selected, the entry marked as default is taken; otherwise the name must match
    // exactly. A selection of " m1 " finds the entry "m1", since only the selection is trimmed,
    // and one of blanks alone counts as none.
    if (wanted.empty() ? !entry.is_default : entry.model != wanted) continue;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& option : entry.supported_reasoning_efforts) out.emplace_back(option.reasoning_effort, option.description);
    return out;
  }
  return {};
}

// The values are matched to the fields by position, so the order must follow the struct. The
// effort is the selected one, not the reported one, so a report from the session does not by
// itself make a viewer's revision stale.
ConversationRevisionBasis codex_revision_basis(const console::AgentConversation& c, const codex::CodexSession& s) {
  return {c.generation, s.thread_id, s.model, s.selected_effort, codex_basis_efforts(s),
          c.allow_edits, c.coordination, c.saved_session_id.has_value()};
}

// The digest is taken over this array, so its order and its nulls are part of the revision: moving
// or adding a value changes the revision of every Codex conversation.
json::Value write_revision_basis(const ConversationRevisionBasis& b) {
  json::Value out = json::Value::array();
  out.push_back(b.generation);
  out.push_back(optional_value(b.thread_id));
  out.push_back(b.selected_model);
  out.push_back(b.effort);
  out.push_back(pairs_value(b.efforts));
  out.push_back(b.allow_edits);
  out.push_back(b.coordination);
  out.push_back(b.has_resume);
  return out;
}

sync::Result<json::Value> conversation_document(const console::AgentConversation& c) {
  auto value = json::to_value(console::build_console_document(c.console));
  // The cause of the failure is replaced by a fixed text, unlike in provider_document, which
  // passes the error's own text on.
  if (!value) return std::unexpected(std::string(kCannotProject));
  return std::move(*value);
}

// A conversation with neither kind of session gives an empty text, not an error.
json::Value diagnostics_document(const console::AgentConversation& c) {
  std::string tail;
  if (c.codex) tail = codex::codex_stderr_tail(*c.codex);
  else if (c.acp) tail = acp::acp_stderr_tail(*c.acp);
  return json::Value{{"diagnostics", std::move(tail)}};
}

// Codex requests carry a method and raw details, ACP ones a title and a list of options, so a
// reader has to tell the two shapes apart. The binding is computed from the session and the
// request id. Without a session, or with nothing pending, the array is empty.
json::Value project_pending_requests(const console::AgentConversation& c) {
  json::Value out = json::Value::array();
  if (c.codex) {
    for (const codex::InteractiveRequest& r : c.codex->interactive_requests)
      out.push_back({{"request", r.id.dump()},
                     {"binding", codex::codex_request_binding(*c.codex, r.id)},
                     {"method", r.method},
                     {"details", r.params}});
  } else if (c.acp) {
    for (const acp::PendingPermission& p : c.acp->pending_permissions) {
      json::Value options = json::Value::array();
      for (const acp::PermissionOption& o : p.options)
        options.push_back({{"id", o.option_id}, {"name", o.name}, {"kind", o.kind}});
      out.push_back({{"request", p.request_id.dump()},
                     {"binding", acp::acp_permission_binding(*c.acp, p.request_id)},
                     {"title", p.title},
                     {"options", std::move(options)}});
    }
  }
  return out;
}

sync::Result<json::Value> provider_document(const console::AgentConversation& c, const ProviderFacts& facts) {
  json::Value doc = json::Value::object();
  doc["name"] = c.display_name;
  doc["provider"] = c.provider;
  doc["environment"] = c.environment;
  doc["has_resume"] = c.saved_session_id.has_value();
  doc["generation"] = c.generation;
  doc["stopped"] = c.stopped;
  doc["allow_edits"] = c.allow_edits;
  doc["account_id"] = optional_value(c.account_id);
  doc["group"] = optional_value(facts.group);
  doc["workspace_manager"] = facts.workspace_manager;
  doc["model"] = c.model;
  doc["effort"] = c.reasoning_effort;
  doc["activity"] = optional_value(c.activity);
  doc["startup_error"] = optional_value(console::conversation_error_text(c));
  doc["restore_idle"] = c.restore_idle;
  auto switch_value = json::to_value(c.switch_settings);
  if (!switch_value) return std::unexpected(switch_value.error().text());
  // A copy, because the same value is moved into the revision at the end.
  doc["switch"] = *switch_value;
  doc["retired"] = c.retired;
  doc["coordination"] = c.coordination;

  // The settings tuple: what a settings command from a viewer must have seen.
  json::Value tuple = nullptr;
  // With neither kind of session the tuple stays null and the document has no state; the revision
  // then depends on the switch settings and the kept flag alone.
  if (c.codex) {
    doc["state"] = codex_state(c, *c.codex);
    tuple = write_revision_basis(codex_revision_basis(c, *c.codex));
  } else if (c.acp) {
    auto state = acp_state(*c.acp);
    if (!state) return std::unexpected(state.error());
    // Reads two members out of the state, so it must come before the state is moved into the
    // document. The pending settings and options count here, so a setting that changes in either
    // of them makes earlier revisions stale.
    tuple = json::Value::array({c.generation, optional_value(c.acp->session_id), c.acp->current_model,
                                c.acp->current_mode, (*state)["pending_settings"], (*state)["config_options"]});
    doc["state"] = std::move(*state);
  }
  // Covers only what a settings command relies on. A new display name, token count or activity
  // leaves the revision as it was, while a changed model, switch policy or kept flag gives a new
  // one.
  doc["revision"] = json::revision_digest(json::Value::array({std::move(tuple), std::move(*switch_value), c.kept}));
  return doc;
}

StructuredAgent* find_host_agent(App& app, store::WorkspaceId workspace, store::AgentId agent) {
  return find_in(app, workspace, agent);
}

// Goes through the full projection and so shares its refusals. A document without a textual
// revision gives an empty string instead of an error.
sync::Result<std::string> host_provider_revision(App& app, store::WorkspaceId workspace, store::AgentId agent) {
  auto doc = project_host_agent(app, workspace, sync::doc::Provider{agent});
  if (!doc) return std::unexpected(doc.error());
  const auto it = doc->find("revision");
  if (it == doc->end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

// The document's type selects the builder at compile time. Documents that are not about one agent
// are refused with an error, so a caller may pass any document here.
Projection project_host_agent(App& app, store::WorkspaceId workspace, const sync::Document& document) {
  return std::visit(
      [&](const auto& d) -> Projection {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, sync::doc::Conversation> || std::is_same_v<D, sync::doc::Diagnostics> ||
                      std::is_same_v<D, sync::doc::Approvals> || std::is_same_v<D, sync::doc::Provider>) {
          // Looked up afresh for each projection, and the builders receive a reference only after
          // the null check.
          StructuredAgent* agent = find_in(app, workspace, d.agent);
          if constexpr (std::is_same_v<D, sync::doc::Conversation>) {
            if (!agent) return std::unexpected(std::string(kNotActive));
            return conversation_document(agent->conversation());
          } else {
            if (!agent) return std::unexpected(std::string(kNotInWorkspace));
            if constexpr (std::is_same_v<D, sync::doc::Diagnostics>) return diagnostics_document(agent->conversation());
            else if constexpr (std::is_same_v<D, sync::doc::Approvals>) return project_pending_requests(agent->conversation());
            else return provider_document(agent->conversation(), provider_facts(app, *agent, workspace));
          }
        } else {
          return std::unexpected(std::string("Document is not about one agent"));
        }
      },
      document);
}

}  // namespace kestrane::app
