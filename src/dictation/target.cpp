/*
 * Builds the four-text key of a dictation input. Numeric ids and generations become decimal text,
 * so equal numbers give equal targets; workspace 3, agent 12, "agent-prompt" and generation 5
 * become "3", "12", "agent-prompt", "5".
 */
#include "dictation/target.h"

namespace kestrane::dictation {

// A case-sensitive prefix test: "terminal-line" matches, "agent-prompt" and an empty kind do not.
bool is_terminal_target(const Target& target) { return target.input.starts_with("terminal"); }

Target local_dictation_target(std::uint64_t workspace, std::uint64_t entity, std::string_view input,
                              std::uint64_t generation) {
    return Target{std::to_string(workspace), std::to_string(entity), std::string(input),
                  std::to_string(generation)};
}

// Generation 0 becomes the text "0", not an empty one.
Target dialog_dictation_target(std::string_view workspace, std::uint64_t entity, std::string_view input,
                               std::uint64_t generation) {
    return Target{std::string(workspace), std::to_string(entity), std::string(input),
                  std::to_string(generation)};
}

// The remote generation is already text and is kept as given, so it is compared character by
// character, not as a number.
Target remote_prompt_dictation_target(std::string workspace, std::uint64_t agent, std::string_view input,
                                      std::string generation) {
    return Target{std::move(workspace), std::to_string(agent), std::string(input), std::move(generation)};
}

Target remote_line_dictation_target(std::string workspace, std::uint64_t terminal, std::string_view input,
                                    std::string generation) {
    return Target{std::move(workspace), std::to_string(terminal), std::string(input), std::move(generation)};
}

}  // namespace kestrane::dictation
