// What a provider printed on its error stream, on demand: the diagnostics chip of the
// inspector's status strip (its mark tells at a glance whether the provider reported an
// error, printed something or stayed silent) and the panel that shows the tail and copies
// it to the clipboard. The panel's open flag lives on the conversation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrane::inspector {

enum class DiagnosticsState : std::uint8_t { ErrorReported = 0, OutputAvailable = 1, NothingYet = 2 };

// The session's error wins; then a tail that is not blank.
DiagnosticsState diagnostics_state(std::string_view session_error, std::string_view tail);
// "error reported", "output available", "nothing received yet".
std::string_view diagnostics_word(DiagnosticsState state);
// "Private provider diagnostics · {word}".
std::string diagnostics_title(DiagnosticsState state);
// "No provider stderr received." for a blank tail, else the tail unchanged.
std::string diagnostics_tail_text(std::string_view tail);

// "▣ diag" (open) or "▢ diag" with the state's mark; returns whether it was clicked.
bool provider_diagnostics_chip(DiagnosticsState state, bool open);
// The width that chip takes.
float provider_diagnostics_chip_width(bool open);

// The panel in its frame (1-px #202024 border, #060607 fill): the title, the tail in a scroll area at most 120 high, and
// "Copy diagnostics" (copies the tail exactly as given). `note` is told the title
// ("diagnostics-title"), the tail's area ("diagnostics-tail") and the button
// ("diagnostics-copy").
void show_diagnostics_panel(DiagnosticsState state, const std::string& tail, const char* scroll_id,
                            const std::function<void(std::string_view)>& note = {});

}  // namespace kestrane::inspector
