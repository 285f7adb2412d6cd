/*
 * Converts the settings document and its single records between C++ values and JSON by
 * instantiating the templates of settings_json.h and the record layer for concrete types. The
 * record declarations in that header decide keys, order and defaults, so a layout change belongs
 * there and the functions here follow it. Text goes straight from a record through
 * write_record_json, while the value forms build a json::Value first. The functions share no state
 * and may be called in any order.
 */
#include "store/settings_json.h"

namespace kestrane::store {

// Checks the layout only; parse_settings applies the load-time repair afterwards. Just "version"
// and "workspaces" are required at the top level, so {"version":1,"workspaces":[]} reads with
// next_identity 1 and empty lists.
json::Result<Settings> settings_from_json_text(std::string_view text) {
  return json::read_json<Settings>(text);
}

// Parses the text a second time as a plain value, because in a Settings record a missing history
// and an empty one look the same. {"session_history":[]} gives true, so an emptied history does
// not bring the legacy import back.
bool settings_text_has_session_history(std::string_view text) {
  auto value = json::read_json_value(text);
  return value && value->is_object() && value->contains("session_history");
}

// save_settings_file measures this text against its size limit, so the indentation counts towards
// it.
std::string settings_to_json_text(const Settings& settings) {
  return write_record_json(settings, json::Style::indented);
}

std::string settings_to_compact_json_text(const Settings& settings) {
  return write_record_json(settings, json::Style::compact);
}

// An empty array is accepted and gives no arguments, while ["-v", 3] is refused as a whole because
// of the number.
std::expected<std::vector<std::string>, std::string> read_launch_arguments(std::string_view text) {
  auto arguments = json::read_json<std::vector<std::string>>(text);
  // The prefix is a string_view, so it is made a std::string before the error text can be
  // appended.
  if (!arguments) return std::unexpected(std::string(kArgumentsRefused) + arguments.error().text());
  return std::move(*arguments);
}

// The writers and readers of single records, compiled here once rather than in every
// source that includes the header.
json::Value workspace_to_json_value(const Workspace& r) { return record_to_json_value(r); }
std::string write_workspace_json(const Workspace& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_workspace_json_pretty(const Workspace& r) {
  return write_record_json(r, json::Style::indented);
}
json::Value launch_profile_to_json_value(const LaunchProfile& r) {
  return record_to_json_value(r);
}
std::string write_launch_profile_json(const LaunchProfile& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_launch_profile_json_pretty(const LaunchProfile& r) {
  return write_record_json(r, json::Style::indented);
}
json::Value conversation_profile_to_json_value(const ConversationProfile& r) {
  return record_to_json_value(r);
}
std::string write_conversation_profile_json(const ConversationProfile& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_conversation_profile_json_pretty(const ConversationProfile& r) {
  return write_record_json(r, json::Style::indented);
}
json::Value conversation_runtime_to_json_value(const ConversationRuntime& r) {
  return record_to_json_value(r);
}
std::string write_conversation_runtime_json(const ConversationRuntime& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_conversation_runtime_json_pretty(const ConversationRuntime& r) {
  return write_record_json(r, json::Style::indented);
}
// Shows how the two forms differ in key order: the value lists "allow_paid" first, the text
// writers below start with "rollout_path".
json::Value account_switch_to_json_value(const AccountSwitch& r) {
  return record_to_json_value(r);
}
std::string write_account_switch_json(const AccountSwitch& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_account_switch_json_pretty(const AccountSwitch& r) {
  return write_record_json(r, json::Style::indented);
}
json::Value provider_session_to_json_value(const ProviderSessionRecord& r) {
  return record_to_json_value(r);
}
std::string write_provider_session_json(const ProviderSessionRecord& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_provider_session_json_pretty(const ProviderSessionRecord& r) {
  return write_record_json(r, json::Style::indented);
}
json::Value provider_account_to_json_value(const ProviderAccount& r) {
  return record_to_json_value(r);
}
std::string write_task_json_pretty(const Task& r) {
  return write_record_json(r, json::Style::indented);
}
std::string write_remote_workspace_binding_json_pretty(const RemoteWorkspaceBinding& r) {
  return write_record_json(r, json::Style::indented);
}
std::string write_graph_json_compact(const Graph& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_graph_json_pretty(const Graph& r) {
  return write_record_json(r, json::Style::indented);
}
std::string write_link_json_compact(const Link& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_link_json_pretty(const Link& r) {
  return write_record_json(r, json::Style::indented);
}
std::string write_link_rule_json_compact(const LinkRule& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_link_rule_json_pretty(const LinkRule& r) {
  return write_record_json(r, json::Style::indented);
}
std::string write_placement_json_compact(const Placement& r) {
  return write_record_json(r, json::Style::compact);
}
std::string write_placement_json_pretty(const Placement& r) {
  return write_record_json(r, json::Style::indented);
}
// Takes the word from the Enum table, giving "Codex" and not the "codex" of provider_kind_id.
json::Value provider_kind_to_profile_json_value(ProviderKind k) {
  return json::Value(std::string(json::enum_word(k)));
}
// The result is JSON text with its quotes, so Conflict gives ten characters where
// remote_binding_state_name gives eight.
std::string write_remote_binding_state_json(RemoteBindingState s) {
  return write_record_json(s, json::Style::compact);
}
std::string write_remote_binding_issue_json(RemoteBindingIssue i) {
  return write_record_json(i, json::Style::compact);
}
// Takes the value by copy or move and consumes it. Unknown keys of the workspace itself are
// skipped, but one inside its "collaboration" graph makes the read fail.
json::Result<Workspace> read_workspace_from_json_value(json::Value v) {
  return json::read_value<Workspace>(std::move(v));
}
json::Result<Graph> read_graph_from_json_value(json::Value v) {
  return json::read_value<Graph>(std::move(v));
}
// "from", "to" and "label" must be present; a missing "kind" keeps the default of Link.
json::Result<Link> read_link_from_json_value(json::Value v) {
  return json::read_value<Link>(std::move(v));
}
json::Result<LinkRule> read_link_rule_from_json_value(json::Value v) {
  return json::read_value<LinkRule>(std::move(v));
}

}  // namespace kestrane::store
