// The JSON form of the settings document and of every record in it: one
// record-layer declaration per record and enumeration (keys in declared order,
// presence of each key, unknown keys skipped or refused), which drives the
// text reader, the parsed-value reader, both text writers and the value
// builder. Nothing here is hand-written per record.
//
// Every record of the settings document skips unknown keys, so a key from a
// newer release disappears at the next save; the collaboration graph's
// records refuse them. ProviderKind is written capitalised here ("Codex");
// manager records use the lower-case spelling: their fields name
// `json::spelled<store::ProviderKindIds>`.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "store/graph.h"
#include "store/settings.h"

namespace kestrane::store {
// The lower-case spelling of ProviderKind ("codex"), for manager records.
struct ProviderKindIds {
  using type = ProviderKind;
  static constexpr std::array<std::string_view, 4> names{"codex", "kiro", "cursor", "opencode"};
};
}  // namespace kestrane::store

namespace kestrane::json {

// --- enumerations ------------------------------------------------------------

template <>
struct Enum<store::ProviderKind> {
  static constexpr std::array<std::string_view, 4> names{"Codex", "Kiro", "Cursor", "OpenCode"};
};
template <>
struct Enum<store::TaskState> {
  static constexpr std::array<std::string_view, 3> names{"Todo", "Queued", "Done"};
};
template <>
struct Enum<store::RemoteBindingState> {
  static constexpr std::array<std::string_view, 5> names{
      "registration_pending", "published", "unpublished", "conflict", "recovery_required"};
};
template <>
struct Enum<store::RemoteBindingIssue> {
  static constexpr std::array<std::string_view, 5> names{
      "ambiguous_response", "conflicting_registration", "conflicting_completion",
      "duplicate_remote_workspace", "local_identity_mismatch"};
};
template <>
struct Enum<store::Specialty> {
  static constexpr std::array<std::string_view, 8> names{
      "orchestrator", "planner", "builder", "writer", "reviewer", "explorer", "watcher", "advisor"};
};
template <>
struct Enum<store::LinkKind> {
  static constexpr std::array<std::string_view, 2> names{"collaborate", "handoff"};
};
template <>
struct Enum<store::RuleTrigger> {
  static constexpr std::array<std::string_view, 5> names{
      "custom", "work_ready", "approved", "changes_requested", "blocked"};
};

// --- collaboration graph (unknown keys refused) -------------------------------

template <>
struct Record<store::Link> {
  using T = store::Link;
  static constexpr std::string_view name = "Link";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::from>("from"),
      field<&T::to>("to"),
      field<&T::label>("label"),
      field<&T::kind>("kind", defaulted),
      field<&T::from_role>("from_role", optional_defaulted),
      field<&T::to_role>("to_role", optional_defaulted)};
};

template <>
struct Record<store::LinkRule> {
  using T = store::LinkRule;
  static constexpr std::string_view name = "LinkRule";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::link>("link"),
      field<&T::text>("text"),
      field<&T::trigger>("trigger"),
      // May be missing in the object form only; the array form needs the element.
      field<&T::max_attempts>("max_attempts", optional)};
};

template <>
struct Record<store::Placement> {
  using T = store::Placement;
  static constexpr std::string_view name = "Placement";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::group>("group"), field<&T::x>("x"), field<&T::y>("y")};
};

template <>
struct Record<store::Graph> {
  using T = store::Graph;
  static constexpr std::string_view name = "Graph";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::specialties>("specialties", defaulted | agent_keys),
      field<&T::links>("links", defaulted),
      field<&T::rules>("rules", defaulted),
      field<&T::positions>("positions", defaulted | agent_keys)};
};

// --- workspace-store records (unknown keys skipped) ---------------------------

template <>
struct Record<store::Workspace> {
  using T = store::Workspace;
  static constexpr std::string_view name = "Workspace";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::collaboration>("collaboration", defaulted),
      field<&T::id>("id", defaulted),
      field<&T::room_frames>("room_frames", defaulted | usize),
      field<&T::name>("name"),
      field<&T::directory>("directory"),
      field<&T::groups>("groups"),
      field<&T::group_ids>("group_ids", defaulted),
      field<&T::seats>("seats", defaulted | usize)};
};

template <>
struct Record<store::ProviderAccount> {
  using T = store::ProviderAccount;
  static constexpr std::string_view name = "ProviderAccount";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      // A key text pasted here by mistake must never be quoted in an error.
      field<&T::api_key>("api_key", defaulted | secret),
      field<&T::id>("id"),
      field<&T::name>("name"),
      field<&T::provider>("provider")};
};

template <>
struct Record<store::LaunchProfile> {
  using T = store::LaunchProfile;
  static constexpr std::string_view name = "LaunchProfile";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::name>("name"),
      field<&T::workspace>("workspace", usize),
      field<&T::group>("group", usize),
      field<&T::executable>("executable"),
      field<&T::args>("args")};
};

template <>
struct Record<store::AccountSwitch> {
  using T = store::AccountSwitch;
  static constexpr std::string_view name = "AccountSwitch";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::rollout_path>("rollout_path", optional_defaulted),
      field<&T::automatic>("automatic"),
      field<&T::allow_paid>("allow_paid"),
      field<&T::eligible>("eligible"),
      field<&T::attempted>("attempted"),
      field<&T::previous_session>("previous_session", optional),
      field<&T::handoff>("handoff"),
      field<&T::new_session_pending>("new_session_pending")};
};

template <>
struct Record<store::ConversationRuntime> {
  using T = store::ConversationRuntime;
  static constexpr std::string_view name = "ConversationRuntime";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::startup_disabled>("startup_disabled", defaulted),
      field<&T::reasoning_effort>("reasoning_effort", defaulted),
      field<&T::account_switch>("switch", defaulted),
      field<&T::restore>("restore"),
      field<&T::model>("model"),
      field<&T::account_id>("account_id", optional)};
};

template <>
struct Record<store::ConversationProfile> {
  using T = store::ConversationProfile;
  static constexpr std::string_view name = "ConversationProfile";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::runtime>("runtime", defaulted),
      field<&T::agent_id>("agent_id", defaulted),
      field<&T::workspace_id>("workspace_id", defaulted),
      field<&T::group_id>("group_id", defaulted),
      field<&T::provider>("provider", defaulted),
      field<&T::name>("name"),
      field<&T::workspace>("workspace"),
      field<&T::group>("group"),
      field<&T::thread_id>("thread_id"),
      field<&T::allow_edits>("allow_edits"),
      field<&T::coordination>("coordination")};
};

template <>
struct Record<store::ProviderSessionRecord> {
  using T = store::ProviderSessionRecord;
  static constexpr std::string_view name = "ProviderSessionRecord";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::provider>("provider"),
      field<&T::account_id>("account_id", optional),
      field<&T::session_id>("session_id"),
      field<&T::label>("label"),
      field<&T::workspace_id>("workspace_id"),
      field<&T::model>("model"),
      field<&T::reasoning_effort>("reasoning_effort"),
      field<&T::rollout_path>("rollout_path", optional)};
};

template <>
struct Record<store::Task> {
  using T = store::Task;
  static constexpr std::string_view name = "Task";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::id>("id"),
      field<&T::workspace>("workspace"),
      field<&T::title>("title"),
      field<&T::description>("description"),
      field<&T::state>("state"),
      field<&T::assignee>("assignee", optional),
      field<&T::assignee_id>("assignee_id", optional_defaulted)};
};

template <>
struct Record<store::RemoteWorkspaceBinding> {
  using T = store::RemoteWorkspaceBinding;
  static constexpr std::string_view name = "RemoteWorkspaceBinding";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::local_workspace_id>("local_workspace_id"),
      field<&T::operation_id>("operation_id"),
      field<&T::installation_id>("installation_id"),
      field<&T::host_device_id>("host_device_id"),
      field<&T::product_principal_ref>("product_principal_ref"),
      field<&T::remote_workspace_id>("remote_workspace_id", optional_defaulted),
      field<&T::registration_revision>("registration_revision", optional_defaulted),
      field<&T::local_revision>("local_revision", defaulted),  // 1 when missing
      field<&T::state>("state"),
      field<&T::issue>("issue", optional_defaulted)};
};

template <>
struct Record<store::Settings> {
  using T = store::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&T::remote_administration>("remote_administration", defaulted),
      field<&T::campus_reduced_motion>("campus_reduced_motion", defaulted),
      field<&T::campus_provider_colors>("campus_provider_colors", defaulted),
      field<&T::accounts>("accounts", defaulted),
      field<&T::restore_agents>("restore_agents", defaulted),
      field<&T::version>("version"),
      field<&T::next_identity>("next_identity", defaulted),  // 1 when missing
      field<&T::workspaces>("workspaces"),
      field<&T::remote_workspace_bindings>("remote_workspace_bindings", defaulted),
      field<&T::profiles>("profiles", defaulted),
      field<&T::conversations>("conversations", defaulted),
      field<&T::session_history>("session_history", defaulted),
      field<&T::tasks>("tasks", defaulted)};
};

}  // namespace kestrane::json

namespace kestrane::store {

// --- the settings document ----------------------------------------------------

// Reads the whole document text (object or array form; only whitespace may
// follow). The error's text() carries its line and column.
json::Result<Settings> settings_from_json_text(std::string_view text);

// Whether the document's top-level object has a "session_history" key; a
// document without it predates the history and gets the legacy import. False
// for text that is not a JSON object.
bool settings_text_has_session_history(std::string_view text);

// The document as saved: indented by two spaces, every key in declared order,
// no line break after the final brace.
std::string settings_to_json_text(const Settings& settings);
std::string settings_to_compact_json_text(const Settings& settings);

// --- launch forms ----------------------------------------------------------------

inline constexpr std::string_view kArgumentsRefused = "Arguments must be a JSON array of strings: ";

// The arguments a launch form holds, typed as a JSON array of strings; the refusal is
// kArgumentsRefused followed by what is wrong with the text.
std::expected<std::vector<std::string>, std::string> read_launch_arguments(std::string_view text);

// --- single records -------------------------------------------------------------
// None of these records holds a variant that cannot be written, so their
// writers cannot fail. A JSON value keeps its object keys in ascending byte
// order; the text forms keep the declared order.

template <class R>
std::string write_record_json(const R& record, json::Style style) {
  std::string out;
  json::Error ignored;
  json::write_json_to(out, record, style, ignored);
  return out;
}
// The bytes a record (or a list of them) takes in the saved document at nesting `depth`
// (the document's own members are at 1, the entries of its lists at 2): its indented text
// with every line after the first indented 2 × depth spaces further. What a change adds
// to the file is the difference of two such counts, without writing the whole document.
template <class R>
std::size_t indented_bytes_at(const R& record, std::size_t depth) {
  const std::string text = write_record_json(record, json::Style::indented);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return text.size() + 2 * depth * lines;
}
template <class R>
json::Value record_to_json_value(const R& record) {
  auto value = json::to_value(record);
  return value ? std::move(*value) : json::Value();
}

json::Value workspace_to_json_value(const Workspace& r);
std::string write_workspace_json(const Workspace& r);
std::string write_workspace_json_pretty(const Workspace& r);
json::Value launch_profile_to_json_value(const LaunchProfile& r);
std::string write_launch_profile_json(const LaunchProfile& r);
std::string write_launch_profile_json_pretty(const LaunchProfile& r);
json::Value conversation_profile_to_json_value(const ConversationProfile& r);
std::string write_conversation_profile_json(const ConversationProfile& r);
std::string write_conversation_profile_json_pretty(const ConversationProfile& r);
json::Value conversation_runtime_to_json_value(const ConversationRuntime& r);
std::string write_conversation_runtime_json(const ConversationRuntime& r);
std::string write_conversation_runtime_json_pretty(const ConversationRuntime& r);
json::Value account_switch_to_json_value(const AccountSwitch& r);
std::string write_account_switch_json(const AccountSwitch& r);
std::string write_account_switch_json_pretty(const AccountSwitch& r);
json::Value provider_session_to_json_value(const ProviderSessionRecord& r);
std::string write_provider_session_json(const ProviderSessionRecord& r);
std::string write_provider_session_json_pretty(const ProviderSessionRecord& r);
json::Value provider_account_to_json_value(const ProviderAccount& r);
std::string write_task_json_pretty(const Task& r);
std::string write_remote_workspace_binding_json_pretty(const RemoteWorkspaceBinding& r);
std::string write_graph_json_compact(const Graph& r);
std::string write_graph_json_pretty(const Graph& r);
std::string write_link_json_compact(const Link& r);
std::string write_link_json_pretty(const Link& r);
std::string write_link_rule_json_compact(const LinkRule& r);
std::string write_link_rule_json_pretty(const LinkRule& r);
std::string write_placement_json_compact(const Placement& r);
std::string write_placement_json_pretty(const Placement& r);

// Enumerations as JSON: the capitalised provider as a string value, binding
// state and issue as JSON string text.
json::Value provider_kind_to_profile_json_value(ProviderKind k);
std::string write_remote_binding_state_json(RemoteBindingState s);
std::string write_remote_binding_issue_json(RemoteBindingIssue i);

// Records of a hosted workspace read from a parsed value (a remote viewer's
// copy): the same layouts, errors without positions.
json::Result<Workspace> read_workspace_from_json_value(json::Value v);
json::Result<Graph> read_graph_from_json_value(json::Value v);
json::Result<Link> read_link_from_json_value(json::Value v);
json::Result<LinkRule> read_link_rule_from_json_value(json::Value v);

}  // namespace kestrane::store
