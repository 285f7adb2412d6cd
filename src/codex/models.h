// The models a Codex app-server advertises and the reasoning efforts each supports: the
// catalogue readers, the session's choice of model and effort kept within what is
// advertised, refusals that name the valid choices, and the "/effort" composer command.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/session.h"

namespace kestrane::codex {

std::optional<std::pair<std::string, std::string>> parse_model_display_name(const nlohmann::json& entry);
std::optional<CodexEffortOption> parse_reasoning_effort_option(const nlohmann::json& element);
std::optional<CodexModelEntry> parse_codex_model_entry(const nlohmann::json& entry);
// The accepted entries of a model/list result's "data", in order.
std::vector<CodexModelEntry> collect_codex_model_entries(const nlohmann::json& result);
std::vector<std::pair<std::string, std::string>> collect_model_display_names(const nlohmann::json& data);

struct ThreadSettings {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    bool operator==(const ThreadSettings&) const = default;
};
// The model and effort a thread/start or thread/resume result reports.
ThreadSettings read_codex_thread_settings(const nlohmann::json& result);

std::optional<CodexModelEntry> current_codex_model_entry(const CodexSession& session);
std::vector<CodexEffortOption> codex_model_efforts(const CodexSession& session);

// Error: "Model is not advertised by this provider".
std::expected<void, std::string> set_codex_model(CodexSession& session, const std::string& model);
// The advertised effort matching requested (trimmed, ASCII case ignored), or a refusal
// that ends in "The setting is unchanged." and lists the advertised efforts.
std::expected<std::string, std::string> check_codex_reasoning_effort(
    const std::vector<CodexEffortOption>& advertised, std::string_view requested);
std::expected<std::string, std::string> set_codex_reasoning_effort(CodexSession& session,
                                                                    std::string_view requested);
std::string describe_codex_model(const CodexSession& session);

// "/effort" and its level: nothing when the text is not an effort command; otherwise
// the level (absent for "/effort" alone, empty for more than one word).
struct EffortCommand {
    std::optional<std::string> level;
    bool operator==(const EffortCommand&) const = default;
};
std::optional<EffortCommand> parse_effort_command(std::string_view text);

}  // namespace kestrane::codex
