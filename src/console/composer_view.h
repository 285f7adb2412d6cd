// The composer widget at the foot of a console: the Assistant status line, the framed
// multi-line field, the hint line, and the hand-over of the draft when the user sends.
// Its keys are taken from the frame's input earlier (take_composer_frame_keys), before
// Dear ImGui sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/composer.h"
#include "console/console.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::console {

// Run in the frame's consume step: takes the composer's Enter, Up and Down for this
// console when its field had focus in the previous frame.
void take_composer_frame_keys(ConversationConsole& console, std::vector<ui::InputEvent>& events);

// Where the composer drew its message box (the field with its frame) and, beside it, the
// microphone button (screen rectangles).
struct ComposerPlaces {
    ImRect frame;
    std::optional<ImRect> mic;
};

// Draws the composer; returns the draft when the user asked to send and the rules allow.
// Sets repaint_soon while a turn runs in the Assistant layout (the seconds advance).
// `unavailable`, when not empty, is why sending is off in place of the provider's reason.
// `places`, when given, is told where the message box and the microphone went.
std::optional<std::string> show_console_composer(ConversationConsole& console, bool ready, bool queued,
                                                 bool* repaint_soon = nullptr, std::string_view unavailable = {},
                                                 ComposerPlaces* places = nullptr);

}  // namespace kestrane::console
