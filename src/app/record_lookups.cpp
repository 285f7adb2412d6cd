/*
 * Answers questions about the settings and the live agents by scanning the lists it is given, and
 * returns a position, a pointer into the caller's data or a JSON array; no match gives nullopt,
 * nullptr or an empty array. Records name their workspace in two ways: launch profiles,
 * conversations and terminals hold its position in settings.workspaces, while saved agents and
 * sessions hold its identity, so a function given an identity has to translate before it compares
 * positions. The revision functions tie the two directions together: the row builders publish a
 * digest, and the revision lookups accept a record only while its content still gives that digest.
 */
#include "app/record_lookups.h"

#include <algorithm>

#include "app/agent_cards.h"
#include "json/digest.h"
#include "providers/providers.h"
#include "store/settings_json.h"

namespace kestrane::app {
namespace {

// Records carry workspace positions as plain numbers that may lie past the end of the list, so the
// bounds check turns such a number into null instead of an out-of-range read. The pointer refers
// into `settings` and holds only while its workspace list is unchanged.
const store::Workspace* workspace_at(const store::Settings& settings, std::size_t index) {
  return index < settings.workspaces.size() ? &settings.workspaces[index] : nullptr;
}

// Either index may be out of range. With two groups, room 1 gives the second name and room 2 gives
// none, which the JSON rows show as null and the terminal cards as empty text.
std::optional<std::string> room_name(const store::Settings& settings, std::size_t workspace,
                                     std::size_t room) {
  const store::Workspace* w = workspace_at(settings, workspace);
  if (!w || room >= w->groups.size()) return std::nullopt;
  return w->groups[room];
}

// Bounded by group_ids, the vector it reads, and not by groups, so a difference in length between
// the two cannot lead to a read past the end.
std::optional<store::GroupId> room_id(const store::Settings& settings, std::size_t workspace,
                                      std::size_t room) {
  const store::Workspace* w = workspace_at(settings, workspace);
  if (!w || room >= w->group_ids.size()) return std::nullopt;
  return w->group_ids[room];
}

// Only a missing text becomes null. An empty one stays a JSON string, so a reader can tell an
// empty reply from no reply.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The record knows its workspace by position only, so the workspace now standing there is looked
// up and its id compared; a position past the end matches nothing. The generation belongs to the
// identity: a reference taken at generation 1 no longer matches once the record is at generation
// 2.
bool has_identity(const ConversationRecord& c, const store::Settings& settings,
                  store::AgentId agent, std::uint64_t generation, store::WorkspaceId workspace) {
  const store::Workspace* w = workspace_at(settings, c.workspace);
  return w && w->id == workspace && c.agent_id == agent && c.generation == generation;
}

}  // namespace

// The position is good only for this state of the settings, since removing or reordering
// workspaces shifts it. Identities are what callers should keep for longer.
std::optional<std::size_t> workspace_position(const store::Settings& settings, store::WorkspaceId id) {
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i)
    if (settings.workspaces[i].id == id) return i;
  return std::nullopt;
}

// The distance from begin to the found element is its index. It is never negative, so the cast to
// an unsigned type keeps its value.
std::optional<std::size_t> room_id_position(const store::Workspace& workspace, store::GroupId room) {
  auto it = std::find(workspace.group_ids.begin(), workspace.group_ids.end(), room);
  if (it == workspace.group_ids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - workspace.group_ids.begin());
}

std::optional<std::size_t> room_position(std::span<const std::string> rooms,
                                         std::string_view name) {
  for (std::size_t i = 0; i < rooms.size(); ++i)
    if (rooms[i] == name) return i;
  return std::nullopt;
}

// An empty `names` gives false. NamedAgent has no ended flag, so a conversation that has ended
// still blocks its name if the caller passes it in.
bool agent_name_taken(std::span<const NamedAgent> conversations, std::size_t workspace,
                      std::span<const std::string> names) {
  for (const auto& c : conversations) {
    if (c.workspace != workspace) continue;
    for (const auto& n : names)
      if (c.name == n) return true;
  }
  return false;
}

// The digest is computed from the whole record at each call and not stored, so it cannot lag
// behind an edit.
std::string launch_profile_revision(const store::LaunchProfile& p) {
  return json::revision_digest(p);
}
std::string conversation_profile_revision(const store::ConversationProfile& p) {
  return json::revision_digest(p);
}
std::string provider_session_revision(const store::ProviderSessionRecord& s) {
  return json::revision_digest(s);
}

// The cheap comparisons come first: && stops at the first false, so a digest is computed only for
// profiles with the right workspace and name. If two profiles share a name, one with another
// digest does not end the search.
std::optional<std::size_t> find_launch_profile_at_revision(
    std::span<const store::LaunchProfile> profiles, std::size_t workspace,
    std::string_view name, std::string_view revision) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const auto& p = profiles[i];
    if (p.workspace == workspace && p.name == name && launch_profile_revision(p) == revision)
      return i;
  }
  return std::nullopt;
}

// The result is a position in the whole span, not a count within the workspace. These profiles
// carry the workspace identity themselves, so no settings are needed to translate it.
std::optional<std::size_t> digest_matching_profile(
    std::span<const store::ConversationProfile> profiles, store::WorkspaceId workspace,
    store::AgentId agent, std::string_view revision) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const auto& p = profiles[i];
    if (p.workspace_id == workspace && p.agent_id == agent &&
        conversation_profile_revision(p) == revision)
      return i;
  }
  return std::nullopt;
}

json::Value launch_profile_rows(const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < settings.workspaces.size(); ++i)
    if (settings.workspaces[i].id == workspace) index = i;
  // An unknown identity gives an empty array and not null, so a reader can go through the result
  // either way.
  if (!index) return rows;
  for (const auto& p : settings.profiles) {
    if (p.workspace != *index) continue;
    json::Value row = json::Value::object();
    row["profile"] = store::launch_profile_to_json_value(p);
    // Taken from the record and not from the row just built, so it equals what
    // find_launch_profile_at_revision computes when a reader sends it back.
    row["revision"] = launch_profile_revision(p);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Compares identities directly and does not consult settings.workspaces. Saved agents that bear
// the identity are therefore listed even if no workspace in the list has it, unlike launch
// profiles.
json::Value conversation_profile_rows(const store::Settings& settings,
                                      store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  for (const auto& p : settings.conversations) {
    if (p.workspace_id != workspace) continue;
    json::Value row = json::Value::object();
    row["profile"] = store::conversation_profile_to_json_value(p);
    row["revision"] = conversation_profile_revision(p);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value provider_session_rows(const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  for (const auto& s : settings.session_history) {
    if (s.workspace_id != workspace) continue;
    json::Value row = json::Value::object();
    // The digest doubles as the row's key, so a change to the session's saved content gives the
    // row another key.
    row["key"] = provider_session_revision(s);
    row["session"] = store::provider_session_to_json_value(s);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Live agents --------------------------------------------------------------------------

bool model_in_catalogue(std::string_view model, std::span<const codex::CodexModelEntry> catalogue) {
  return std::any_of(catalogue.begin(), catalogue.end(),
                     [&](const codex::CodexModelEntry& e) { return e.model == model; });
}

std::optional<providers::Command> clone_located_command(
    const providers::InstallationList::value_type& entry) {
  return entry.second;
}

// Ended conversations are passed over, so a reused name leads to the running agent: with an ended
// "A" at 0 and a live, addressable "A" at 2, the result is 2.
std::optional<std::size_t> live_agent_position(std::span<const ConversationRecord> conversations,
                                               std::size_t workspace, std::string_view name) {
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const auto& c = conversations[i];
    if (c.workspace == workspace && c.name == name && c.coordination && !c.ended) return i;
  }
  return std::nullopt;
}

// Ended conversations stay in the rows with "stopped" set, although live_agent_position skips
// them. A name listed here can therefore still fail to resolve when a tool addresses it.
json::Value coordination_agent_rows(std::span<const ConversationRecord> conversations,
                                    const store::Settings& settings, std::size_t workspace) {
  json::Value rows = json::Value::array();
  for (const auto& c : conversations) {
    if (c.workspace != workspace || !c.coordination) continue;
    json::Value row = json::Value::object();
    row["name"] = c.name;
    row["group"] = text_or_null(room_name(settings, c.workspace, c.room));
    row["stopped"] = c.ended;
    row["busy"] = c.busy;
    row["latestReply"] = text_or_null(c.latest_reply);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Cuts the prefix off the key and looks for that option id with that value among its choices:
// "config:effort" leaves "effort" after the 7 bytes of the prefix. A UTF-8 continuation byte has
// the top bits 10, so a first id byte of 0xA9 is refused, because 0xA9 & 0xC0 is 0x80.
bool config_option_accepts(std::span<const ConfigOption> options, std::string_view key,
                           std::string_view value) {
  constexpr std::string_view kPrefix = "config:";
  if (!key.starts_with(kPrefix)) return false;
  // The option id starts on a character boundary, never inside a multi-byte character.
  if (key.size() > kPrefix.size() &&
      (static_cast<unsigned char>(key[kPrefix.size()]) & 0xC0) == 0x80)
    return false;
  // The prefix was checked above, so the key is at least that long and substr cannot throw. A bare
  // "config:" leaves an empty id, which matches only an option whose id is empty too.
  const std::string_view id = key.substr(kPrefix.size());
  for (const auto& option : options) {
    // A matching option that lacks the value does not end the search, so a later option with the
    // same id can still accept it.
    if (option.id != id) continue;
    for (const auto& choice : option.choices)
      if (choice.value == value) return true;
  }
  return false;
}

std::optional<std::size_t> find_conversation_slot(std::span<const ConversationRecord> conversations,
                                                  const store::Settings& settings,
                                                  store::AgentId agent, std::uint64_t generation,
                                                  store::WorkspaceId workspace) {
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (has_identity(conversations[i], settings, agent, generation, workspace)) return i;
  return std::nullopt;
}

// The pointer refers to an element of the caller's storage. It must not be kept past the moment
// those records are rebuilt or freed.
const ConversationRecord* find_conversation_by_identity(std::span<const ConversationRecord> conversations,
                                                        const store::Settings& settings, store::AgentId agent,
                                                        std::uint64_t generation, store::WorkspaceId workspace) {
  const auto slot = find_conversation_slot(conversations, settings, agent, generation, workspace);
  return slot ? &conversations[*slot] : nullptr;
}

// The ended flag is tested inside the scan and not on the result of find_conversation_slot.
// Otherwise an ended record standing ahead of a live one with the same identity would hide it.
std::optional<std::size_t> find_live_conversation(std::span<const ConversationRecord> conversations,
                                                  const store::Settings& settings,
                                                  store::AgentId agent, std::uint64_t generation,
                                                  store::WorkspaceId workspace) {
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (!conversations[i].ended &&
        has_identity(conversations[i], settings, agent, generation, workspace))
      return i;
  return std::nullopt;
}

// Terminal and profile are linked by name alone, so renaming either one breaks the link. The
// terminal's own workspace is not compared; `workspace` only selects the profiles.
std::optional<std::size_t> find_terminal_launch_profile(
    std::span<const store::LaunchProfile> profiles, std::span<const TerminalRecord> terminals,
    std::size_t workspace, std::size_t terminal) {
  if (terminal >= terminals.size()) return std::nullopt;
  for (std::size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].workspace == workspace && profiles[i].name == terminals[terminal].name)
      return i;
  return std::nullopt;
}

// Translates the identity to a position once, then compares positions. Conversations that the
// agents' tools may not address are listed too, which coordination_agent_rows leaves out.
json::Value host_conversation_rows(std::span<const ConversationRecord> conversations,
                                   const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  const auto index = workspace_position(settings, workspace);
  if (!index) return rows;
  for (const auto& c : conversations) {
    if (c.workspace != *index) continue;
    json::Value row = json::Value::object();
    // Agent id and generation, together with the workspace identity the reader asked for, are the
    // three parts find_conversation_slot and find_live_conversation need to find this record
    // again.
    row["id"] = c.agent_id;
    row["generation"] = c.generation;
    row["name"] = c.name;
    row["activity"] = text_or_null(c.activity);
    row["stopped"] = c.ended;
    row["approvals"] = static_cast<std::uint64_t>(c.approvals);
    rows.push_back(std::move(row));
  }
  return rows;
}

json::Value host_terminal_rows(std::span<const TerminalRecord> terminals,
                               const store::Settings& settings, store::WorkspaceId workspace) {
  json::Value rows = json::Value::array();
  const auto index = workspace_position(settings, workspace);
  if (!index) return rows;
  for (const auto& t : terminals) {
    if (t.workspace != *index) continue;
    json::Value row = json::Value::object();
    row["id"] = t.id;
    row["name"] = t.name;
    // The room goes out as an identity, so a reader can tell apart two rooms that bear the same
    // name.
    const auto room = room_id(settings, t.workspace, t.room);
    row["room"] = room ? json::Value(*room) : json::Value(nullptr);
    row["exited"] = text_or_null(t.exit_text);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TerminalOccupantCard> terminal_occupant_cards(std::span<const TerminalRecord> terminals,
                                                          const store::Settings& settings,
                                                          std::size_t workspace, std::size_t room) {
  std::vector<TerminalOccupantCard> cards;
  // Built once before the loop, since the lookup below needs it for each card.
  const ui::ProviderColorMap colors(settings.campus_provider_colors.begin(),
                                    settings.campus_provider_colors.end());
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const auto& t = terminals[i];
    if (t.workspace != workspace || t.room != room) continue;
    TerminalOccupantCard card;
    card.provider_label =
        t.provider ? std::string(providers::display_name(*t.provider)) : std::string("Terminal");
    // The colour is looked up by the label, so the label must be set first. Terminals without a
    // provider share the entry for "Terminal".
    card.color = ui::provider_color(colors, card.provider_label);
    card.name = t.name;
    card.room = room_name(settings, workspace, room).value_or("");
    // The presence of an exit text is the only sign that the process ended, so even an empty text
    // counts as exited.
    const bool running = !t.exit_text;
    card.state = running ? "Running" : "Exited";
    card.activity_line = running ? "Terminal running · activity unavailable" : "Exited";
    // Counts all terminals and not the cards made so far, so it still leads to the right record:
    // if only terminals 1 and 4 stand in the room, their cards carry 1 and 4.
    card.index = i;
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<InspectorAgentEntry> inspector_agent_entries(
    std::span<const ConversationRecord> conversations, const store::Settings& settings,
    std::size_t workspace) {
  std::vector<InspectorAgentEntry> entries;
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    const auto& c = conversations[i];
    if (c.workspace != workspace) continue;
    // The values fill the struct by position, so their order must follow its fields. The occupant
    // number comes from the place in the whole span, counting conversations of other workspaces:
    // with an offset of 64, the one at index 3 gets 67.
    entries.push_back({c.name, room_name(settings, c.workspace, c.room), c.agent_id,
                       static_cast<std::uint64_t>(i) + kFirstConversationOccupant, room_id(settings, c.workspace, c.room)});
  }
  return entries;
}

}  // namespace kestrane::app
