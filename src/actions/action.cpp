/*
 * Names, writes and reads workspace actions by handing them to the record layer, and holds the
 * guard for edits of a terminal's activity text. Both writers differ only in style, and both name
 * lookups index a table by the variant's position.
 */
#include "actions/action.h"

#include "text/utf8.h"

namespace kestrane::actions {
namespace {

// Must follow the order of the Action variant, since action_name indexes it by position. A missing
// entry still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, kActionCount> kNames{
    "AgentSpecialties", "AgentPlacement",    "Collaboration",      "AccountPolicy",    "AgentStartup",
    "SavedAgent",       "ForgetTerminalProfile", "ProviderSession", "DeleteWorkspace",  "AgentPresentation",
    "ArchiveCompleted", "RecoverFieldPlan",  "LinkExistingPlan",   "TaskField",        "PauseWorkspace",
    "TemplateFromAgent", "RegisterConnection", "SwitchAccount",    "EnableQueuedWork", "RetireAgent",
    "WorkspaceSettings", "StartTerminal",    "Delivery",           "CancelLaunch",     "ResumeHistory",
    "StartAgent",       "Connection",        "Room",               "Plan",             "ProviderSetting",
    "Terminal",         "Message",           "Manager",            "Role",             "RoleRunning",
    "AgentControl",     "Approval"};

bool write_action(const Action& action, std::string& out, json::Style style, json::Error& error) {
  return json::write_json_to(out, action, style, error);
}

}  // namespace

std::string_view action_tag(const Action& action) { return json::Tagged<Action>::names[action.index()]; }
std::string_view action_name(const Action& action) { return kNames[action.index()]; }

bool write_action_compact(const Action& action, std::string& out, json::Error& error) {
  return write_action(action, out, json::Style::compact, error);
}
bool write_action_pretty(const Action& action, std::string& out, json::Error& error) {
  return write_action(action, out, json::Style::indented, error);
}

json::Result<Action> read_action_json(std::string_view text) { return json::read_json<Action>(text); }

json::Result<Action> read_action_content(json::Content&& content) {
  json::ContentContext ctx;
  // Marks the content as already held, the case in which a tag may be the variant's index.
  ctx.buffered = true;
  Action out;
  if (!json::Codec<Action>::read(std::move(content), out, ctx, json::FieldOptions{})) {
    // The error is collected in the context, so a failed read returns that and drops the partly
    // filled action.
    return std::unexpected(std::move(ctx.error));
  }
  return out;
}

std::optional<std::string_view> remote_edit_conflict_text(std::string& current, std::string_view expected,
                                                          std::string_view value) {
  if (current != expected) return "Terminal activity changed; reload before editing";
  // Counts characters, not bytes: 120 two-byte characters pass although they take 240 bytes.
  if (text::utf8_chars(value) > kMaxActivityCharacters) return "Terminal activity is limited to 120 characters";
  current = std::string(value);
  return std::nullopt;
}

}  // namespace kestrane::actions
