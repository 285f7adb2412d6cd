/*
 * Reads the provider's model list and thread settings from JSON, and answers questions about the
 * session's model and reasoning effort from the parsed entries. The parsers skip malformed
 * elements one by one, so a bad entry does not cost its neighbours. The model lookup is the shared
 * step: listing efforts, changing the model, checking an effort and describing the state all go
 * through it. An empty selected_effort means the provider's default applies, which is why empty
 * effort names are dropped while parsing.
 */
#include "codex/models.h"

#include "text/case.h"
#include "text/white_space.h"

namespace kestrane::codex {

namespace {

// The returned pointer refers into the object passed in, so it is valid only while that object
// lives unchanged. Null stands for a non-object, a missing member and a wrong type alike.
const nlohmann::json* string_member_of(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

std::string join(const std::vector<CodexEffortOption>& efforts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < efforts.size(); ++i) {
        if (i) out += sep;
        out += efforts[i].reasoning_effort;
    }
    return out;
}

}  // namespace

// Both strings are required here, while parse_codex_model_entry needs only the model. An entry
// without a displayName therefore yields a model entry but no name pair.
std::optional<std::pair<std::string, std::string>> parse_model_display_name(const nlohmann::json& entry) {
    auto model = string_member_of(entry, "model");
    auto name = string_member_of(entry, "displayName");
    if (!model || !name) return std::nullopt;
    return std::pair{model->get<std::string>(), name->get<std::string>()};
}

std::optional<CodexEffortOption> parse_reasoning_effort_option(const nlohmann::json& element) {
    auto effort = string_member_of(element, "reasoningEffort");
    // An empty effort name is refused because it could not be told apart from an unset
    // selected_effort. A missing description is accepted and becomes empty.
    if (!effort || effort->get_ref<const std::string&>().empty()) return std::nullopt;
    auto description = string_member_of(element, "description");
    return CodexEffortOption{effort->get<std::string>(),
                             description ? description->get<std::string>() : std::string()};
}

std::optional<CodexModelEntry> parse_codex_model_entry(const nlohmann::json& entry) {
    auto model = string_member_of(entry, "model");
    if (!model) return std::nullopt;
    CodexModelEntry out;
    out.model = model->get<std::string>();
    if (auto it = entry.find("isDefault"); it != entry.end() && it->is_boolean()) out.is_default = it->get<bool>();
    if (auto effort = string_member_of(entry, "defaultReasoningEffort");
        effort && !effort->get_ref<const std::string&>().empty())
        out.default_reasoning_effort = effort->get<std::string>();
    // Unusable elements are skipped and the order of the rest is kept, which is the order later
    // shown to the user. A missing or mistyped list leaves the efforts empty, the same as an empty
    // list.
    if (auto it = entry.find("supportedReasoningEfforts"); it != entry.end() && it->is_array()) {
        for (const auto& element : *it)
            if (auto option = parse_reasoning_effort_option(element)) out.supported_reasoning_efforts.push_back(*option);
    }
    return out;
}

std::vector<CodexModelEntry> collect_codex_model_entries(const nlohmann::json& result) {
    std::vector<CodexModelEntry> out;
    if (!result.is_object()) return out;
    auto data = result.find("data");
    if (data == result.end() || !data->is_array()) return out;
    for (const auto& entry : *data)
        if (auto parsed = parse_codex_model_entry(entry)) out.push_back(std::move(*parsed));
    return out;
}

// Takes the array itself, unlike collect_codex_model_entries, which takes the result object and
// looks up its "data" member.
std::vector<std::pair<std::string, std::string>> collect_model_display_names(const nlohmann::json& data) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!data.is_array()) return out;
    for (const auto& entry : data)
        if (auto pair = parse_model_display_name(entry)) out.push_back(std::move(*pair));
    return out;
}

ThreadSettings read_codex_thread_settings(const nlohmann::json& result) {
    auto read = [&](const char* key) -> std::optional<std::string> {
        std::string text;
        // A top-level string wins even when it is blank: "  " trims to nothing and gives no value,
        // without a look at the nested thread. The thread is consulted only when the top-level
        // member is missing or not a string.
        if (auto top = string_member_of(result, key)) {
            text = top->get<std::string>();
        } else if (result.is_object() && result.contains("thread")) {
            if (auto nested = string_member_of(result["thread"], key)) {
              text = nested->get<std::string>();
            }
        }
        auto trimmed = text::trim_ascii(text);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    return ThreadSettings{read("model"), read("reasoningEffort")};
}

std::optional<CodexModelEntry> current_codex_model_entry(const CodexSession& session) {
    auto wanted = text::trim_ascii(session.model);
    for (const auto& entry : session.model_entries) {
        // A blank session model selects the first entry marked as default; otherwise names are
        // compared without regard to ASCII case. A model that is set but matches no entry gives no
        // result and does not fall back to the default entry.
        if (wanted.empty() ? entry.is_default : text::equals_ignore_ascii_case(entry.model, wanted)) return entry;
    }
    return std::nullopt;
}

// An empty result covers both a model without an entry and an entry without efforts; callers
// cannot tell the two apart.
std::vector<CodexEffortOption> codex_model_efforts(const CodexSession& session) {
    auto entry = current_codex_model_entry(session);
    return entry ? entry->supported_reasoning_efforts : std::vector<CodexEffortOption>{};
}

std::expected<void, std::string> set_codex_model(CodexSession& session, const std::string& model) {
    bool advertised = false;
    // This comparison is exact, so "Model-A" is refused when only "model-a" is listed, although
    // the entry lookup above ignores case. On refusal the session is left untouched.
    for (const auto& [name, display] : session.model_names) advertised = advertised || name == model;
    if (!advertised) return std::unexpected("Model is not advertised by this provider");
    // Must be set before the loop below, because codex_model_efforts looks up the entry through
    // session.model and would otherwise return the previous model's efforts.
    session.model = model;
    for (const auto& option : codex_model_efforts(session))
        if (option.reasoning_effort == session.selected_effort) return {};
    // Reached when the new model does not list the chosen effort, or when none was chosen. With
    // "high" selected and a new model offering only "low" and "medium", the choice returns to the
    // provider default and the reported effort is dropped with it.
    session.selected_effort.clear();
    session.reported_effort.reset();
    return {};
}

// Pure check that changes nothing. Success returns the advertised spelling, not the typed one: "
// HIGH " against an advertised "high" yields "high". That lets later code compare efforts with
// plain equality.
std::expected<std::string, std::string> check_codex_reasoning_effort(
    const std::vector<CodexEffortOption>& advertised, std::string_view requested) {
    if (advertised.empty())
        return std::unexpected("Codex has not advertised reasoning efforts for this model. The setting is unchanged.");
    auto trimmed = text::trim_ascii(requested);
    if (trimmed.empty())
        return std::unexpected("Name a level: " + join(advertised, ", ") + ". The setting is unchanged.");
    for (const auto& option : advertised)
        if (text::equals_ignore_ascii_case(option.reasoning_effort, trimmed)) return option.reasoning_effort;
    return std::unexpected(std::string(trimmed) + " is not an advertised reasoning effort. Codex offers " +
                           join(advertised, ", ") + ". The setting is unchanged.");
}

std::expected<std::string, std::string> set_codex_reasoning_effort(CodexSession& session,
                                                                    std::string_view requested) {
    auto effort = check_codex_reasoning_effort(codex_model_efforts(session), requested);
    // Stored only on success, so after an error the earlier choice stands, as the error texts
    // promise.
    if (effort) session.selected_effort = *effort;
    return effort;
}

std::string describe_codex_model(const CodexSession& session) {
    auto entry = current_codex_model_entry(session);
    std::string model;
    // The entry's own spelling is preferred over what the session holds. The last wording applies
    // when no model is set and no entry is marked as default.
    if (entry) model = entry->model;
    else if (!text::trim_ascii(session.model).empty()) model = session.model;
    else model = "the provider default model";

    std::string effort;
    if (session.selected_effort.empty()) {
        effort = entry && entry->default_reasoning_effort
                     ? "provider default (" + *entry->default_reasoning_effort + ")"
                     : "provider default";
    } else if (session.reported_effort && *session.reported_effort == session.selected_effort) {
        effort = session.selected_effort + " (reported by this session)";
    } else {
        effort = session.selected_effort;
    }

    if (entry && !entry->supported_reasoning_efforts.empty()) {
        std::string out = "Reasoning effort: " + effort + ". " + model + " advertises:";
        for (const auto& option : entry->supported_reasoning_efforts) {
            out += "\n" + option.reasoning_effort;
            if (!option.description.empty()) out += " \u2014 " + option.description;
        }
        return out;
    }
    return "Reasoning effort: " + effort + ". " + model +
           " has advertised no effort choices, so /effort <level> cannot be applied.";
}

std::optional<EffortCommand> parse_effort_command(std::string_view text) {
    const std::vector<std::string_view> words = text::split_white_space(text);
    // The whole first word has to match, case included, so "/effortless" is not taken as this
    // command.
    if (words.empty() || words[0] != "/effort") return std::nullopt;
    if (words.size() == 1) return EffortCommand{};
    if (words.size() == 2) return EffortCommand{std::string(words[1])};
    // Extra words give an empty level instead of using the first one. For "/effort very high" the
    // level is "", which check_codex_reasoning_effort answers with the list of levels when the
    // model advertises some.
    return EffortCommand{std::string()};
}

}  // namespace kestrane::codex
