#include "acp/settings.h"
#include "providers/json_member.h"
#include "text/case.h"

#include <algorithm>

namespace kestrane::acp {

namespace {

const json& at_pointer(const json& value, const char* pointer) {
    if (!value.is_object()) return kNull;
    try {
        json::json_pointer ptr(pointer);
        if (!value.contains(ptr)) return kNull;
        return value.at(ptr);
    } catch (const json::exception&) {
        return kNull;
    }
}

using providers::json_member;

std::optional<std::string> string_member(const json& object, std::string_view name) {
    const json& v = json_member(object, name);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::vector<NamedId> read_pairs(const json& array, const char* primary, const char* fallback) {
    std::vector<NamedId> out;
    for (const auto& element : array) {
        const json* id = &json_member(element, primary);
        if (fallback && element.is_object() && !element.contains(primary)) id = &json_member(element, fallback);
        if (!id->is_string()) continue;
        std::string name = string_member(element, "name").value_or(id->get<std::string>());
        out.emplace_back(id->get<std::string>(), std::move(name));
    }
    return out;
}

const std::string& session_of(const AcpRequestKind& kind) {
    static const std::string none;
    if (const auto* r = std::get_if<SetModeRequest>(&kind)) return r->session_id;
    if (const auto* r = std::get_if<SetModelRequest>(&kind)) return r->session_id;
    if (const auto* r = std::get_if<SetConfigOptionRequest>(&kind)) return r->session_id;
    return none;
}

// The pending key and the requested value of a setting request.
std::pair<std::string, std::string> key_of(const AcpRequestKind& kind) {
    if (const auto* r = std::get_if<SetModeRequest>(&kind)) return {"mode", r->mode_id};
    if (const auto* r = std::get_if<SetModelRequest>(&kind)) return {"model", r->model_id};
    if (const auto* r = std::get_if<SetConfigOptionRequest>(&kind)) return {"config:" + r->option_id, r->value};
    return {};
}

bool is_current(const AcpSession& session, const AcpRequestKind& kind) {
    return session.session_id && *session.session_id == session_of(kind);
}

void drop_if_still_requested(AcpSession& session, const std::string& key, const std::string& value) {
    auto it = session.pending_settings.find(key);
    if (it != session.pending_settings.end() && it->second == value) session.pending_settings.erase(it);
}

template <class Request>
std::expected<void, std::string> send_setting(AcpSession& session, const char* key, const char* method, json params,
                                              Request request, const std::string& value) {
    if (auto sent = send_acp_request(session, method, std::move(params), std::move(request)); !sent) return sent;
    session.pending_settings[key] = value;
    session.setting_error.clear();
    return {};
}

}  // namespace

std::optional<ConfigOption> read_config_option(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json& type = json_member(value, "type");
    if (!type.is_string() || type != "select") return std::nullopt;
    auto id = string_member(value, "id");
    auto name = string_member(value, "name");
    auto current = string_member(value, "currentValue");
    const json& options = json_member(value, "options");
    if (!id || !name || !current || !options.is_array()) return std::nullopt;
    ConfigOption option{*id, *name, string_member(value, "category").value_or("other"), *current, {}};
    for (const auto& choice : options) {
        auto v = string_member(choice, "value");
        auto n = string_member(choice, "name");
        if (!v || !n) continue;
        option.choices.push_back(ConfigChoice{*v, *n, string_member(choice, "description").value_or("")});
    }
    return option;
}

std::vector<ConfigOption> read_config_options(const json& value) {
    std::vector<ConfigOption> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        if (out.size() >= kMaxConfigOptions) break;
        if (auto option = read_config_option(element)) out.push_back(std::move(*option));
    }
    return out;
}

void apply_acp_session_settings(AcpSession& session, const json& result) {
    if (const json& mode = at_pointer(result, "/modes/currentModeId"); mode.is_string()) session.current_mode = mode;
    if (const json& modes = at_pointer(result, "/modes/availableModes"); modes.is_array())
        session.modes = read_pairs(modes, "id", nullptr);
    if (const json& model = at_pointer(result, "/models/currentModelId"); model.is_string())
        session.current_model = model;
    if (const json& models = at_pointer(result, "/models/availableModels"); models.is_array())
        session.models = read_pairs(models, "modelId", "id");
    if (result.is_object() && result.contains("configOptions"))
        session.config_options = read_config_options(result["configOptions"]);
}

std::expected<void, std::string> set_acp_mode(AcpSession& session, const std::string& mode_id) {
    if (!session.session_id) return std::unexpected(std::string("No active session"));
    if (session.busy) return std::unexpected(std::string("Wait for the active turn to finish before changing mode"));
    if (std::none_of(session.modes.begin(), session.modes.end(), [&](const NamedId& m) { return m.first == mode_id; }))
        return std::unexpected(std::string("Mode is not advertised by this provider"));
    if (session.pending_settings.contains("mode"))
        return std::unexpected(std::string("A mode change is already awaiting provider acknowledgement"));
    return send_setting(session, "mode", "session/set_mode", {{"modeId", mode_id}, {"sessionId", *session.session_id}},
                        SetModeRequest{*session.session_id, mode_id}, mode_id);
}

std::expected<void, std::string> set_acp_model(AcpSession& session, const std::string& model_id) {
    if (!session.session_id) return std::unexpected(std::string("No active session"));
    if (session.busy) return std::unexpected(std::string("Wait for the active turn to finish before changing model"));
    if (std::none_of(session.models.begin(), session.models.end(),
                     [&](const NamedId& m) { return m.first == model_id; }))
        return std::unexpected(std::string("Model is not advertised by this provider"));
    if (session.pending_settings.contains("model"))
        return std::unexpected(std::string("A model change is already awaiting provider acknowledgement"));
    return send_setting(session, "model", "session/set_model",
                        {{"modelId", model_id}, {"sessionId", *session.session_id}},
                        SetModelRequest{*session.session_id, model_id}, model_id);
}

std::expected<void, std::string> set_acp_config_option(AcpSession& session, const std::string& option_id,
                                                       const std::string& value) {
    if (!session.session_id) return std::unexpected(std::string("No active session"));
    if (session.busy)
        return std::unexpected(std::string("Wait for the active turn to finish before changing provider settings"));
    auto option = std::find_if(session.config_options.begin(), session.config_options.end(),
                               [&](const ConfigOption& o) { return o.id == option_id; });
    if (option == session.config_options.end() ||
        std::none_of(option->choices.begin(), option->choices.end(),
                     [&](const ConfigChoice& c) { return c.value == value; }))
        return std::unexpected(std::string("Configuration value is not advertised by this provider"));
    const std::string key = "config:" + option_id;
    if (session.pending_settings.contains(key))
        return std::unexpected(std::string("This setting is already awaiting provider acknowledgement"));
    if (auto sent = send_acp_request(
            session, "session/set_config_option",
            {{"configId", option_id}, {"sessionId", *session.session_id}, {"value", value}},
            SetConfigOptionRequest{*session.session_id, option_id, value});
        !sent)
        return sent;
    session.pending_settings[key] = value;
    session.setting_error.clear();
    return {};
}

void settle_setting_result(AcpSession& session, const AcpRequestKind& kind, const json& result) {
    const auto [key, value] = key_of(kind);
    if (!is_current(session, kind)) {
        drop_if_still_requested(session, key, value);
        return;
    }
    apply_acp_session_settings(session, result);
    if (const auto* r = std::get_if<SetModeRequest>(&kind)) {
        if (at_pointer(result, "/modes/currentModeId").is_null()) session.current_mode = r->mode_id;
    } else if (const auto* r = std::get_if<SetModelRequest>(&kind)) {
        if (at_pointer(result, "/models/currentModelId").is_null()) session.current_model = r->model_id;
    } else if (const auto* r = std::get_if<SetConfigOptionRequest>(&kind)) {
        if (!result.is_object() || !result.contains("configOptions"))
            for (auto& option : session.config_options)
                if (option.id == r->option_id) {
                    option.current = r->value;
                    break;
                }
    }
    session.pending_settings.erase(key);
    session.setting_error.clear();
}

void settle_setting_error(AcpSession& session, const AcpRequestKind& kind, const std::string& message) {
    const auto [key, value] = key_of(kind);
    if (!is_current(session, kind)) {
        drop_if_still_requested(session, key, value);
        return;
    }
    session.pending_settings.erase(key);
    session.setting_error = message;
}

SettingsView build_settings_view(const AcpSession& session) {
    SettingsView view{session.busy,          session.config_options, session.models, session.modes,
                      session.current_model, session.current_mode,   {},             session.setting_error};
    for (const auto& [key, value] : session.pending_settings) view.pending_settings.emplace(key, value.value_or(""));
    return view;
}

kestrane::json::Result<json> settings_view_json(const SettingsView& view) { return kestrane::json::to_value(view); }

const ConfigOption* model_config_option(const std::vector<ConfigOption>& options) {
    for (const auto& option : options)
        if (text::equals_ignore_ascii_case(option.category, "model")) return &option;
    return nullptr;
}

bool is_effort_option(const ConfigOption& option) {
    static constexpr std::string_view kNames[] = {"effort",          "reasoning",     "reasoning_effort",
                                                  "reasoningEffort", "thought_level", "thinking_level"};
    for (std::string_view name : kNames)
        if (text::equals_ignore_ascii_case(option.category, name)) return true;
    for (std::string_view name : kNames)
        if (text::equals_ignore_ascii_case(option.id, name)) return true;
    return false;
}

std::vector<const ConfigOption*> effort_options_offering(const std::vector<ConfigOption>& options,
                                                         std::string_view effort) {
    std::vector<const ConfigOption*> out;
    for (const auto& option : options) {
        if (!is_effort_option(option)) continue;
        if (std::any_of(option.choices.begin(), option.choices.end(),
                        [&](const ConfigChoice& c) { return c.value == effort; }))
            out.push_back(&option);
    }
    return out;
}

}  // namespace kestrane::acp
