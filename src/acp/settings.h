// The settings an ACP agent advertises per session (modes, models and configuration
// options), reading them out of its replies, and the three setters that check a change
// against what was advertised, send it and keep it pending until the agent answers, so
// that at most one unacknowledged change per setting is ever in flight. SettingsView is
// the copy of these fields that views and remote projections read; it and its option
// records are declared with the record layer below, which drives their readers (object
// and array forms, every key required) and their writer.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acp/session.h"
#include "json/record.h"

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
    // The requested value per setting; a Kiro effort asked for without a level is "",
    // since every value of the record is a text.
    std::map<std::string, std::string> pending_settings;
    std::string setting_error;
    bool operator==(const SettingsView&) const = default;
};

SettingsView build_settings_view(const AcpSession& session);

// The JSON layout a host projects: {"busy", "config_options", "models", "modes",
// "current_model", "current_mode", "pending_settings", "setting_error"}; models and modes
// as [id, name] pairs. Fails only on a text that is not UTF-8.
kestrane::json::Result<json> settings_view_json(const SettingsView& view);

// The model option: the first option whose category is "model" (ASCII case folded).
const ConfigOption* model_config_option(const std::vector<ConfigOption>& options);
// Whether the option sets the reasoning effort: its category or its id is one of
// "effort", "reasoning", "reasoning_effort", "reasoningEffort", "thought_level",
// "thinking_level" (ASCII case folded, whole string). The one rule for the pickers, the
// conversation's effort choice and the window's selection rules.
bool is_effort_option(const ConfigOption& option);
// The effort options, in the agent's order, that offer `effort` as a choice (byte for byte).
std::vector<const ConfigOption*> effort_options_offering(const std::vector<ConfigOption>& options,
                                                         std::string_view effort);

}  // namespace kestrane::acp

template <>
struct kestrane::json::Record<kestrane::acp::ConfigChoice> {
    using R = kestrane::acp::ConfigChoice;
    static constexpr std::string_view name = "ConfigChoice";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields =
        Fields{field<&R::value>("value"), field<&R::name>("name"), field<&R::description>("description")};
};

template <>
struct kestrane::json::Record<kestrane::acp::ConfigOption> {
    using R = kestrane::acp::ConfigOption;
    static constexpr std::string_view name = "ConfigOption";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{field<&R::id>("id"), field<&R::name>("name"),
                                              field<&R::category>("category"), field<&R::current>("current"),
                                              field<&R::choices>("choices")};
};

template <>
struct kestrane::json::Record<kestrane::acp::SettingsView> {
    using R = kestrane::acp::SettingsView;
    static constexpr std::string_view name = "SettingsView";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields =
        Fields{field<&R::busy>("busy"),
                   field<&R::config_options>("config_options"),
                   field<&R::models>("models"),
                   field<&R::modes>("modes"),
                   field<&R::current_model>("current_model"),
                   field<&R::current_mode>("current_mode"),
                   field<&R::pending_settings>("pending_settings"),
                   field<&R::setting_error>("setting_error")};
};
