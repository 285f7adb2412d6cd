// Composer rules, headless: Enter sends and Shift+Enter starts a new line; Enter waits
// while an input method is composing; Up and Down on the first and last line walk the
// prompts sent before; a prompt may not exceed 64 KiB; a blank prompt is never handed
// over; when the host cannot take a prompt the text stays. The keys are taken from the
// frame's input before any widget sees it (the view's text field draws afterwards).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "ui/window_host.h"

namespace kestrane::console {

inline constexpr std::size_t kPromptByteLimit = 65'536;
inline constexpr std::string_view kOverLimitHint = "Instruction exceeds 64 KiB; shorten it before sending.";
inline constexpr std::string_view kNotReadyHint =
    "Sending is unavailable until the provider session is ready. Text is kept.";
inline constexpr std::string_view kQueuedHint = "Enter queues \xC2\xB7 Shift+Enter newline";
inline constexpr std::string_view kSendHint = "Enter sends \xC2\xB7 Shift+Enter newline";
inline constexpr std::string_view kNotSentLabel = "not sent \xC2\xB7 draft retained";

// What the keys step knows of the text field: focus as the previous frame left it, the
// dictation busy flag and the stored cursor (a character index when the selection is a
// plain cursor, none otherwise or when no state is stored).
struct ComposerFocus {
    bool focused = false;
    bool busy = false;
    std::optional<std::size_t> cursor;
};

// Takes the composer's keys out of events (steps before the field is drawn): input
// method state, Enter, and Up/Down history browsing. Sets console.send_requested when
// Enter was taken.
void take_composer_keys(ConversationConsole& console, std::vector<ui::InputEvent>& events,
                        const ComposerFocus& focus);

struct ComposerHint {
    std::string_view text;
    bool alarm = false;
};
// `unavailable`, when not empty, replaces the not-ready hint.
ComposerHint composer_hint(const ConversationConsole& console, bool ready, bool queued,
                           std::string_view unavailable = {});

// The text handed to the host this frame, or nothing. Consumes send_requested.
std::optional<std::string> composer_result(ConversationConsole& console, bool ready, bool busy,
                                           bool dictation_send_now = false);

// Ends a send the host accepted: clears the draft if it still equals text and adds text to
// the history.
void remember_sent_prompt(ConversationConsole& console, const std::string& text);

// Clears the draft only while it still equals text (typing in the meantime is kept).
void clear_accepted_draft(ConversationConsole& console, const std::string& text);

// "Working · 12s", the activity in place of Working, or the last summary; none without either.
struct ComposerStatus {
    std::string text;
    bool running = false;
};
std::optional<ComposerStatus> composer_status_line(const ConversationConsole& console);

}  // namespace kestrane::console
