/*
 * Turns agent summaries and campus entries into JSON text and reads summaries back, through the
 * templates of the json layer. The two Record specialisations are the field tables those templates
 * work from, so they must stand ahead of the functions that use them. A failed read hands back the
 * error's text; a failed write gives an empty string.
 */
#include "inspector/agent_summary.h"

#include "json/record.h"

namespace kestrane::json {

// With array_form on, the order of these fields also gives an array's places their meaning: the
// third value is the effort, the fourth the room. A field put in between would shift those after
// it for data already held as arrays.
template <>
struct Record<inspector::AgentSummary> {
  using T = inspector::AgentSummary;
  static constexpr std::string_view name = "AgentSummary";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr bool array_form = true;
  static constexpr auto fields = Fields{
      field<&T::model>("model", defaulted),
      field<&T::provider>("provider", defaulted),
      field<&T::effort>("effort", defaulted),
      field<&T::room>("room", defaulted),
      field<&T::tasks>("tasks", defaulted),
      field<&T::additional_tasks>("additional_tasks", defaulted),
      field<&T::allow_edits>("allow_edits", optional_defaulted),
      field<&T::context_used>("context_used", optional_defaulted),
      field<&T::context_size>("context_size", optional_defaulted),
      field<&T::context_percent>("context_percent", optional_defaulted),
      field<&T::limits>("limits", defaulted),
      field<&T::credits>("credits", optional_defaulted)};
};

// The first eight fields carry no marker for being absent, unlike the four after them. The summary
// nests through the table above.
template <>
struct Record<inspector::CampusAgentEntry> {
  using T = inspector::CampusAgentEntry;
  static constexpr std::string_view name = "CampusAgentEntry";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr bool array_form = false;
  static constexpr auto fields = Fields{
      field<&T::role>("role"),
      field<&T::state>("state"),
      field<&T::color>("color"),
      field<&T::quota_hit>("quota_hit"),
      field<&T::id>("id"),
      field<&T::name>("name"),
      field<&T::status>("status"),
      field<&T::bubble>("bubble"),
      field<&T::model_provider>("model_provider", defaulted),
      field<&T::summary>("summary", defaulted),
      field<&T::agent>("agent", optional),
      field<&T::terminal>("terminal", optional)};
};

}  // namespace kestrane::json

namespace kestrane::inspector {

std::string write_agent_summary(const AgentSummary& summary) {
  auto text = json::write_json(summary);
  // An empty text can only mean a failed write, as even an object without members has its braces.
  return text ? std::move(*text) : std::string();
}

std::expected<AgentSummary, std::string> read_agent_summary(std::string_view text) {
  auto read = json::read_json<AgentSummary>(text);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::expected<AgentSummary, std::string> read_agent_summary_value(const json::Value& value) {
  auto read = json::read_value<AgentSummary>(value);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::string write_campus_agent_entry(const CampusAgentEntry& entry) {
  auto text = json::write_json(entry);
  return text ? std::move(*text) : std::string();
}

}  // namespace kestrane::inspector
