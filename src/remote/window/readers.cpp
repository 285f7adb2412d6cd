/*
 * Turns a host's parsed JSON into the typed values the remote window draws from. Lookups go
 * through `member`, which answers absence with a null pointer, so the typed helpers and document
 * readers built on it test a pointer instead of handling a failure. The array readers walk a list
 * in document order and append what can be read. Pointers from the lookups point into the document
 * and end with it, while the document readers return copies. Nothing is kept between calls.
 */
#include "remote/window/readers.h"

#include "json/record.h"
#include "store/agent_words.h"

namespace kestrane::remote {

std::optional<std::uint64_t> as_unsigned(const json::Value& v) {
  // The unsigned test comes first because a value above the int64 maximum, such as 2^63, would
  // turn negative in the signed read below and be lost. A fraction such as 3.5 is neither kind and
  // gives none.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A member holding JSON null is still found, so the result is null only for a missing key or a
// non-object; the callers' type tests sort out the rest.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json::Value* member(const json::Value* object, std::string_view key) {
  return object ? member(*object, key) : nullptr;
}

namespace {

// Four channels 0-255, premultiplied with the rounding of an unmultiplied colour's
// conversion: alpha 0 is transparent black, alpha 255 keeps the channels.
std::optional<std::array<std::uint8_t, 4>> read_color(const json::Value* value) {
  if (!value || !value->is_array() || value->size() != 4) return std::nullopt;
  std::array<std::uint32_t, 4> c{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json::Value& v = (*value)[i];
    const auto channel = as_unsigned(v);
    // The bound also makes the later narrowing to eight bits lossless. One bad channel drops the
    // whole colour, and with it the card.
    if (!channel || *channel > 255) return std::nullopt;
    c[i] = static_cast<std::uint32_t>(*channel);
  }
  const std::uint32_t a = c[3];
  if (a == 0) return std::array<std::uint8_t, 4>{0, 0, 0, 0};
  std::array<std::uint8_t, 4> out{};
  // Adding 127 before the division rounds to the nearest value instead of down: channel 200 at
  // alpha 127 is 25400, which plain division gives as 99, while 25527 / 255 gives 100. The largest
  // case, 255 * 255 + 127, yields 255, so the result fits a byte.
  for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>((c[i] * a + 127) / 255);
  out[3] = static_cast<std::uint8_t>(a);
  return out;
}

template <class T>
std::optional<T> read_word(const json::Value* value) {
  if (!value) return std::nullopt;
  auto read = json::read_value<T>(*value);
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v) return std::nullopt;
  return as_unsigned(*v);
}

// Points at the text inside the document rather than copying it. An empty text is present, not
// missing, so it satisfies a caller that requires the member.
const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

std::string string_or(const json::Value& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::string string_or(const json::Value* value, std::string_view fallback) {
  return value ? string_or(*value, fallback) : std::string(fallback);
}

std::optional<inspector::CampusAgentEntry> read_campus_agent(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  inspector::CampusAgentEntry e;
  const auto color = read_color(member(entry, "color"));
  if (!color) return std::nullopt;
  e.color = *color;
  const auto role = read_word<store::AgentRole>(member(entry, "role"));
  if (!role) return std::nullopt;
  e.role = *role;
  const auto state = read_word<store::AgentStatus>(member(entry, "state"));
  if (!state) return std::nullopt;
  e.state = *state;
  const json::Value* quota = member(entry, "quota_hit");
  e.quota_hit = quota && quota->is_boolean() && quota->get<bool>();
  const auto id = unsigned_member(entry, "id");
  const std::string* name = string_member(entry, "name");
  if (!id || !name) return std::nullopt;
  e.id = *id;
  e.name = *name;
  // A summary that cannot be read keeps the entry's default and does not cost the card.
  if (const json::Value* summary = member(entry, "summary")) {
    if (auto read = inspector::read_agent_summary_value(*summary)) e.summary = std::move(*read);
  }
  const std::string* model_provider = string_member(entry, "model_provider");
  e.model_provider = model_provider ? *model_provider : std::string(inspector::kModelProviderUnavailable);
  const std::string* status = string_member(entry, "status");
  const std::string* bubble = string_member(entry, "bubble");
  if (!status || !bubble) return std::nullopt;
  e.status = *status;
  e.bubble = *bubble;
  e.agent = unsigned_member(entry, "agent");
  e.terminal = unsigned_member(entry, "terminal");
  return e;
}

std::vector<std::vector<inspector::CampusAgentEntry>> read_campus_array(const json::Value& workspace) {
  std::vector<std::vector<inspector::CampusAgentEntry>> rooms;
  const json::Value* campus = member(workspace, "campus");
  if (!campus || !campus->is_array()) return rooms;
  // Sized up front so that a room's index equals its position in the document even when a room is
  // unusable: `[[a], 5, [b]]` gives three lists with the middle one empty. Within a room, skipped
  // cards leave no gap.
  rooms.resize(campus->size());
  for (std::size_t r = 0; r < campus->size(); ++r) {
    const json::Value& room = (*campus)[r];
    if (!room.is_array()) continue;
    for (const json::Value& entry : room)
      if (auto card = read_campus_agent(entry)) rooms[r].push_back(std::move(*card));
  }
  return rooms;
}

std::optional<ProviderChoice> provider_choice(std::string_view name) {
  // The host writes its installation list's display names; the short spellings are
  // accepted too, so that every provider the host can start finds its choice.
  struct Name {
    std::string_view text;
    ProviderChoice choice;
  };
  // The array length must equal the number of entries. A spare element would be value-initialised
  // to an empty text with the first choice, and an empty provider name would then match it.
  static constexpr std::array<Name, 7> kNames{{{"Codex", ProviderChoice::Codex},
                                               {"Claude", ProviderChoice::Claude},
                                               {"Claude Code", ProviderChoice::Claude},
                                               {"Kiro", ProviderChoice::Kiro},
                                               {"Kiro CLI", ProviderChoice::Kiro},
                                               {"Cursor", ProviderChoice::Cursor},
                                               {"OpenCode", ProviderChoice::OpenCode}}};
  for (const Name& n : kNames)
    if (n.text == name) return n.choice;
  return std::nullopt;
}

// Unknown names are left out, while a known provider that cannot start stays in the list. Two
// spellings of one provider, such as "Claude" and "Claude Code", give two offers of the same
// choice.
std::vector<ProviderOffer> read_provider_offers(const json::Value& workspace, bool administration) {
  std::vector<ProviderOffer> out;
  const json::Value* providers = member(workspace, "providers");
  if (!providers || !providers->is_array()) return out;
  for (const json::Value& entry : *providers) {
    const std::string* name = string_member(entry, "name");
    const auto choice = name ? provider_choice(*name) : std::nullopt;
    if (!choice) continue;
    const json::Value* available = member(entry, "available");
    out.push_back({*choice, administration && available && available->is_boolean() && available->get<bool>()});
  }
  return out;
}

std::optional<bool> read_administration(const json::Value* workspace) {
  if (!workspace) return std::nullopt;
  const json::Value* v = member(*workspace, "administration");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string read_workspace_revision(const json::Value& workspace) {
  const std::string* revision = string_member(workspace, "revision");
  return revision ? *revision : std::string();
}

// The revision is read from the entry itself, beside the profile, and the agent id from inside the
// profile. An entry that is no object fails both lookups and is skipped.
std::vector<KeptAgent> read_kept_agents(const json::Value& workspace) {
  std::vector<KeptAgent> out;
  const json::Value* kept = member(workspace, "kept_agents");
  if (!kept || !kept->is_array()) return out;
  for (const json::Value& entry : *kept) {
    const json::Value* profile = member(entry, "profile");
    const auto agent = profile ? unsigned_member(*profile, "agent_id") : std::nullopt;
    const std::string* revision = string_member(entry, "revision");
    if (agent && revision) out.push_back({*agent, *revision});
  }
  return out;
}

std::vector<HostAccount> read_host_accounts(const json::Value& workspace) {
  std::vector<HostAccount> out;
  const json::Value* accounts = member(workspace, "accounts");
  if (!accounts || !accounts->is_array()) return out;
  for (const json::Value& entry : *accounts) {
    const auto id = unsigned_member(entry, "id");
    if (!id) continue;
    const std::string* name = string_member(entry, "name");
    out.push_back({*id, name ? *name : std::string("Account")});
  }
  return out;
}

bool read_agent_placement(const json::Value& workspace) {
  const json::Value* placement = member(workspace, "agent_placement");
  return placement && placement->is_boolean() && placement->get<bool>();
}

}  // namespace kestrane::remote
