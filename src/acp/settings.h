// The settings an ACP agent advertises per session (modes, models and configuration
// options), reading them out of its replies, and the three setters that check a change
// against what was advertised, send it and keep it pending until the agent answers, so
// that at most one unacknowledged change per setting is ever in flight. SettingsView is
// the copy of these fields that views and remote projections read.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acp/session.h"

namespace kestrane::acp {

// Takes modes, models and "configOptions" from a reply's result; a part that is missing
// or of the wrong kind leaves its field (a "configOptions" that is not an array empties
// the options).
void apply_acp_session_settings(AcpSession& session, const json& result);

// One "select" option with string id, name and currentValue and an "options" array, or
// none. The category defaults to "other".
std::optional<ConfigOption> read_config_option(const json& value);
// The first 16 readable options of an array; empty for anything else.
std::vector<ConfigOption> read_config_options(const json& value);

std::expected<void, std::string> set_acp_mode(AcpSession& session, const std::string& mode_id);
std::expected<void, std::string> set_acp_model(AcpSession& session, const std::string& model_id);
std::expected<void, std::string> set_acp_config_option(AcpSession& session, const std::string& option_id,
                                                       const std::string& value);

// The acknowledgement of a setting request (the dispatcher settles it): a success for
// the current session takes the reply's settings and, where the reply does not itself
// report it, records the requested value as current; an error puts the message into
// setting_error. An answer of an earlier session only drops a pending entry that still
// holds the requested value.
void settle_setting_result(AcpSession& session, const AcpRequestKind& kind, const json& result);
void settle_setting_error(AcpSession& session, const AcpRequestKind& kind, const std::string& message);

struct SettingsView {
    bool busy = false;
    std::vector<ConfigOption> config_options;
    std::vector<NamedId> models;
    std::vector<NamedId> modes;
    std::string current_model;
    std::string current_mode;
    std::map<std::string, std::optional<std::string>> pending_settings;
    std::string setting_error;
    bool operator==(const SettingsView&) const = default;
};

SettingsView build_settings_view(const AcpSession& session);

// The JSON layout a host projects: {"busy", "config_options", "models", "modes",
// "current_model", "current_mode", "pending_settings", "setting_error"}; models and modes
// as [id, name] pairs.
json settings_view_json(const SettingsView& view);

// The model option: the first option whose category is "model" (ASCII case folded).
const ConfigOption* model_config_option(const std::vector<ConfigOption>& options);
// The reasoning-effort option of the pickers: category, else id, is one of "effort",
// "reasoning", "reasoning_effort", "reasoningEffort", "thought_level", "thinking_level"
// (ASCII case folded, whole string).
bool is_effort_option(const ConfigOption& option);

}  // namespace kestrane::acp
