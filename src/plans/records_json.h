// The JSON forms of the plans subsystem's records: one record-layer declaration each
// (keys in declared order, presence, unknown keys refused), which drives the text reader,
// the parsed-value reader, both text writers and the value builder. Every record refuses
// unknown and repeated keys and may also be given as an array of its values.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "plans/records.h"

namespace kestrane::json {

template <>
struct Enum<plans::PlanStatus> {
  static constexpr std::array<std::string_view, 2> names{"active", "complete"};
};
template <>
struct Enum<plans::PlanLinkRole> {
  static constexpr std::array<std::string_view, 3> names{"implementation_spec", "deliverable",
                                                         "evidence"};
};
template <>
struct Enum<plans::PlanLinkRequirement> {
  static constexpr std::array<std::string_view, 2> names{"required", "supporting"};
};

template <>
struct Enum<plans::PlanStatusAction> {
  static constexpr std::array<std::string_view, 3> names{"complete", "reopen", "set_owner"};
};

template <>
struct Record<plans::PlanWaiver> {
  using T = plans::PlanWaiver;
  static constexpr std::string_view name = "PlanWaiver";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::task_id>("task_id"), field<&T::role>("role"), field<&T::reason>("reason"),
      field<&T::actor>("actor"), field<&T::recorded_at>("recorded_at")};
};

template <>
struct Record<plans::CompletionInvalidation> {
  using T = plans::CompletionInvalidation;
  static constexpr std::string_view name = "CompletionInvalidation";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::reason>("reason"), field<&T::recorded_at>("recorded_at")};
};

template <>
struct Record<plans::PlanCompletion> {
  using T = plans::PlanCompletion;
  static constexpr std::string_view name = "PlanCompletion";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::actor>("actor"),
      field<&T::completed_at>("completed_at"),
      field<&T::content_revision>("content_revision"),
      field<&T::note>("note"),
      field<&T::waivers>("waivers", defaulted),
      field<&T::invalidated>("invalidated", optional_defaulted)};
};

template <>
struct Record<plans::PlanReopenRecord> {
  using T = plans::PlanReopenRecord;
  static constexpr std::string_view name = "PlanReopenRecord";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::actor>("actor"), field<&T::reopened_at>("reopened_at"),
      field<&T::reason>("reason"), field<&T::prior_content_revision>("prior_content_revision")};
};

template <>
struct Record<plans::PlanMetadata> {
  using T = plans::PlanMetadata;
  static constexpr std::string_view name = "PlanMetadata";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::workspace_id>("workspace_id"),
      field<&T::name>("name"),
      field<&T::status>("status"),
      field<&T::metadata_revision>("metadata_revision"),
      field<&T::completion>("completion", optional_defaulted),
      field<&T::owner_group_id>("owner_group_id", optional_defaulted),
      field<&T::reopen_history>("reopen_history", defaulted),
      field<&T::last_seen_title>("last_seen_title", defaulted),
      field<&T::last_seen_content_revision>("last_seen_content_revision", defaulted),
      field<&T::orphaned>("orphaned", defaulted)};
};

template <>
struct Record<plans::PlanIndex> {
  using T = plans::PlanIndex;
  static constexpr std::string_view name = "PlanIndex";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::version>("version"), field<&T::plans>("plans", defaulted),
                 field<&T::generation>("generation", defaulted)};
};

template <>
struct Record<plans::PlanLink> {
  using T = plans::PlanLink;
  static constexpr std::string_view name = "PlanLink";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::name>("name"),
      field<&T::role>("role"),
      field<&T::requirement>("requirement"),
      field<&T::pinned_content_revision>("pinned_content_revision"),
      field<&T::pinned_metadata_revision>("pinned_metadata_revision"),
      field<&T::linked_at>("linked_at")};
};

template <>
struct Record<plans::PlanFieldReference> {
  using T = plans::PlanFieldReference;
  static constexpr std::string_view name = "PlanFieldReference";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::name>("name"),
      field<&T::revision>("revision"),
      field<&T::source_task_revision>("source_task_revision", defaulted),
      field<&T::total_bytes>("total_bytes", usize),
      field<&T::excerpt>("excerpt")};
};

template <>
struct Record<plans::Plan> {
  using T = plans::Plan;
  static constexpr std::string_view name = "Plan";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{
      field<&T::operation>("operation"),
      field<&T::name>("name", defaulted),
      field<&T::title>("title", defaulted),
      field<&T::content>("content", defaulted),
      field<&T::expected_revision>("expected_revision", defaulted),
      field<&T::offset>("offset", defaulted | usize),
      field<&T::limit>("limit", optional_defaulted | usize)};
};

}  // namespace kestrane::json

namespace kestrane::plans {

// The whole text of "plans-index.json" (object or array form; only white space may
// follow). Shape and types only; validate_plan_index checks the bounds.
json::Result<PlanIndex> read_plan_index_json(std::string_view text);
// The file's text: indented by two spaces, keys in declared order, absent values as
// null, no line break after the closing brace.
std::string write_plan_index_json(const PlanIndex& index);

// The two text forms of the records that tasks and commands carry.
template <class R>
std::string write_plan_record_json(const R& record, json::Style style) {
  std::string out;
  json::Error ignored;  // none of these records holds anything that cannot be written
  json::write_json_to(out, record, style, ignored);
  return out;
}

// Value forms (keys in ascending byte order); these writers cannot fail.
template <class R>
json::Value plan_record_to_json_value(const R& record) {
  auto value = json::to_value(record);
  return value ? std::move(*value) : json::Value();
}
inline json::Value plan_status_to_json_value(PlanStatus s) {
  return json::Value(std::string(json::enum_word(s)));
}
inline json::Value plan_link_role_to_json_value(PlanLinkRole r) {
  return json::Value(std::string(json::enum_word(r)));
}
inline json::Value plan_link_requirement_to_json_value(PlanLinkRequirement r) {
  return json::Value(std::string(json::enum_word(r)));
}

// The plan tool's arguments from the call's parsed value.
inline json::Result<Plan> read_plan_arguments(json::Value value) {
  return json::read_value<Plan>(std::move(value));
}

}  // namespace kestrane::plans
