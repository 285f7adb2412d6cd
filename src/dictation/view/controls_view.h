// The drawn dictation controls: the microphone button every dictation-capable input draws
// in its bottom-right corner (with its tooltip, right-click menu and push-to-talk key),
// and the "Voice dictation" window. They act on the window's DictationUi, which the
// application attaches to the GUI context for the length of each frame.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/controls.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/window_host.h"

namespace kestrane::dictation {

inline constexpr std::string_view kVoiceWindowTitle = "Voice dictation";
// What the window says of the chosen model.
inline constexpr std::string_view kModelInstalled = "Selected model: installed";
inline constexpr std::string_view kModelNotInstalled = "Selected model: not installed";
inline constexpr std::string_view kModelChecking = "Selected model: checking\xE2\x80\xA6";

// The window's DictationUi for the frame being drawn (none between frames).
void attach_dictation_ui(DictationUi* ui);
DictationUi* attached_dictation_ui();

// Before the GUI sees the frame's input: takes a press of the push-to-talk key made with
// exactly the ticked modifiers when a dictation-capable input had the focus, and follows
// the key's state and the window's keyboard focus.
void take_push_to_talk_keys(DictationUi& ui, std::vector<ui::InputEvent>& events);

struct ControlsResult {
    bool active = false;    // the control took the key or a click, wrote, or is busy
    bool send_now = false;  // a finished dictation asks the caller to send the draft
    ImRect button;          // where the button was drawn (screen)
};

// A field with the microphone beside it leaves a margin this wide right of its frame: the
// button (at most 30 wide) stands 3 in from the margin's right edge, clear of the frame.
inline constexpr float kMicMargin = 36.0f;
// That margin right of `frame` (the field's frame), as high as the field `field`: the
// input show_dictation_controls puts the button in (its lower right).
inline ImRect mic_margin_beside(const ImRect& frame, const ImRect& field) {
    return ImRect(ImVec2(frame.Max.x, field.Min.y), ImVec2(frame.Max.x + kMicMargin, field.Max.y));
}

// Draws the button inside input (screen rectangle) and runs one frame of the input's
// dictation; the draft is edited in place. Draws nothing without an attached DictationUi.
ControlsResult show_dictation_controls(std::string& draft, const Target& target, bool enabled, bool focused,
                                       const ImRect& input);

// The "Voice dictation" window, drawn once per frame after the views while it is open.
void show_voice_settings_window(DictationUi& ui);

// What the diagnostic trace writes of a control: its input, rectangle, icon, red dot and
// tooltip (KESTRANE_AGENT_TRACE); one line per change.
using DictationTrace = std::function<void(std::string_view line)>;
void set_dictation_trace(DictationTrace trace);
// Writes "<kind> <name> <rest>" once per change while the trace is on; "control" lines
// carry the last drawn item's rectangle, for window tests to act on.
void trace_dictation(std::string_view kind, std::string_view name, std::string_view rest);
void trace_last_item(std::string_view name);

}  // namespace kestrane::dictation
