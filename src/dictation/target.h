// The input that dictated text is meant for: four texts (workspace, entity, input kind,
// generation) compared member by member, and the constructors the views use so that the
// same input gets an equal target frame after frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane::dictation {

inline constexpr std::string_view kAgentPromptInput = "agent-prompt";
inline constexpr std::string_view kTerminalLineInput = "terminal-line";

struct Target {
    std::string workspace;
    std::string entity;
    std::string input;       // "agent-prompt", "terminal-line", or a dialog's own kind
    std::string generation;  // distinguishes successive lives of the same input

    bool operator==(const Target&) const = default;
};

// An input whose kind begins with "terminal": stricter cleaning and a smaller draft.
bool is_terminal_target(const Target& target);

// A local agent's composer (workspace id, agent id, "agent-prompt", composer generation) or
// a local terminal's line (workspace id, terminal id, "terminal-line", terminal id).
Target local_dictation_target(std::uint64_t workspace, std::uint64_t entity, std::string_view input,
                              std::uint64_t generation);
// A dialog's text field; the queued manager message dialog passes generation 0 when its
// recipient has none.
Target dialog_dictation_target(std::string_view workspace, std::uint64_t entity, std::string_view input,
                               std::uint64_t generation);
// The composer of an agent in a remote workspace.
Target remote_prompt_dictation_target(std::string workspace, std::uint64_t agent, std::string_view input,
                                      std::string generation);
// The line input of a terminal on a remote host ("remote:" and the host key).
Target remote_line_dictation_target(std::string workspace, std::uint64_t terminal, std::string_view input,
                                    std::string generation);

}  // namespace kestrane::dictation
