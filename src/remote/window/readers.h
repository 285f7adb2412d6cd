// Readers of the documents a host sends its viewers. None fails: a wrong type reads as
// absent, an entry missing a required member is skipped and the rest of its array is
// still read. They borrow the document and copy out only what they return.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspector/agent_summary.h"
#include "json/content.h"

namespace kestrane::remote {

// One campus card. `color` is read as four unmultiplied channels 0-255 and stored
// premultiplied, once, here (alpha 0 gives transparent black). Required: color, role,
// state, id, name, status, bubble; `quota_hit` is true only for the JSON true, `summary`
// falls back to the empty summary, `model_provider` to "Model/provider unavailable".
std::optional<inspector::CampusAgentEntry> read_campus_agent(const json::Value& entry);

// The cards of a workspace document's "campus": one list per room, in room order; a room
// that is not an array is an empty room; no "campus" array gives no rooms.
std::vector<std::vector<inspector::CampusAgentEntry>> read_campus_array(const json::Value& workspace);

// The providers a viewer can start agents with, in the campus wheel's order.
enum class ProviderChoice : std::uint8_t { Codex, Claude, Kiro, Cursor, OpenCode };
inline constexpr std::size_t kProviderChoiceCount = 5;

struct ProviderOffer {
  ProviderChoice choice = ProviderChoice::Codex;
  bool startable = false;
  bool operator==(const ProviderOffer&) const = default;
};

// The choice a host's provider name gives: the five short spellings and the display names
// the host writes ("Claude Code", "Kiro CLI"); none for any other text.
std::optional<ProviderChoice> provider_choice(std::string_view name);

// The "providers" of a workspace document: startable only when "available" is the JSON
// true and the host allows administration.
std::vector<ProviderOffer> read_provider_offers(const json::Value& workspace, bool administration);

// The workspace document's "administration": none when missing or not a boolean.
std::optional<bool> read_administration(const json::Value* workspace);

// The workspace document's "revision", empty when absent.
std::string read_workspace_revision(const json::Value& workspace);

// An unsigned integer, also when written as a non-negative signed one; none otherwise.
std::optional<std::uint64_t> as_unsigned(const json::Value& v);

// A kept agent the host can restore: the profile's agent and the profile's revision.
struct KeptAgent {
  std::uint64_t agent = 0;
  std::string revision;
  bool operator==(const KeptAgent&) const = default;
};
// The "kept_agents" of a workspace document: entries without a numeric
// "profile"."agent_id" or a text "revision" are skipped.
std::vector<KeptAgent> read_kept_agents(const json::Value& workspace);

// One of the host's provider accounts, as the default-account chooser lists it.
struct HostAccount {
  std::uint64_t id = 0;
  std::string name;  // "Account" when the host gives none
  bool operator==(const HostAccount&) const = default;
};
// The "accounts" of a workspace document: entries without a numeric "id" are skipped.
std::vector<HostAccount> read_host_accounts(const json::Value& workspace);

// Whether the host accepts agent placement: only the JSON true of "agent_placement".
bool read_agent_placement(const json::Value& workspace);

// The member `key` of `object`; none when `object` is no object or has no such member.
const json::Value* member(const json::Value& object, std::string_view key);
// The same of an object that may be absent.
const json::Value* member(const json::Value* object, std::string_view key);
// Required fields of a member: an unsigned integer, a string; none for other types.
std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key);
const std::string* string_member(const json::Value& object, std::string_view key);
// A text value, or `fallback` for any other type (or an absent value).
std::string string_or(const json::Value& value, std::string_view fallback);
std::string string_or(const json::Value* value, std::string_view fallback);

}  // namespace kestrane::remote
