// Where the controls the window's trace reports were drawn, and whether each is drawn
// disabled, read from the toolkit's own disabled scope (ImGui::BeginDisabled) where the
// control is noted, so that no caller has to say it; and the line drawn above a disabled
// region to say why. A window test reads them before it clicks: a greyed control is not
// clicked as though it were live.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui {

// Where traced controls were drawn, by name: x, y, width and height on the screen.
using ControlRects = std::map<std::string, std::array<float, 4>>;

// The controls drawn disabled when last noted, each with the line that said why ("" when
// none was drawn above it). A control drawn enabled has no entry.
using DisabledControls = std::map<std::string, std::string, std::less<>>;

// The names noted into the window's ControlRects, each with the trace's pass it was last
// noted in: a name noted in no frame since the last pass was not drawn in this one.
struct ControlPasses {
  std::map<std::string, std::uint64_t, std::less<>> noted;
  std::uint64_t pass = 0;
};

// Records `rect` under `name` in `rects`, and whether it is drawn disabled
// (note_control_state). A name noted before costs no allocation. UI thread only.
void note_control_rect(ControlRects& rects, std::string_view name, const ImRect& rect);
// The same for a part not always drawn (a scroll bar, a dialog's part, a tab left out of
// its strip): with no place, `name` is taken out of `rects`, which would otherwise keep
// where it was drawn last, and (while a scope is open) with its disabled state.
void note_control_rect(ControlRects& rects, std::string_view name, const std::optional<ImRect>& rect);
// The rectangle alone, for a control whose disabled state was noted where it was drawn.
void note_control_place(ControlRects& rects, std::string_view name, const ImRect& rect);

// While one is open on this thread (only while the window's trace is on), noted controls
// and reasons are recorded into `controls`, and each name noted into `rects` is marked
// with the pass under way in `passes` (forget_undrawn_controls); with none open the notes
// cost nothing.
class DisabledControlsScope {
 public:
  explicit DisabledControlsScope(DisabledControls* controls, ControlRects* rects = nullptr,
                                 ControlPasses* passes = nullptr);
  ~DisabledControlsScope();
  DisabledControlsScope(const DisabledControlsScope&) = delete;
  DisabledControlsScope& operator=(const DisabledControlsScope&) = delete;

 private:
  DisabledControls* previous_;
  ControlRects* previous_rects_;
  ControlPasses* previous_passes_;
};

// The trace's pass, once everything of the frame is drawn: every name of `rects` noted in
// no frame since the last pass (or written there other than by the notes above) leaves
// `rects` and `disabled`, and the next pass begins.
void forget_undrawn_controls(ControlRects& rects, DisabledControls& disabled, ControlPasses& passes);

// Whether a control at `rect` is drawn disabled now: inside a disabled scope, or, when
// `rect` is the last item's, submitted inside one (a scope just ended around it).
bool drawn_disabled(const ImRect& rect);

// Records whether the control `name`, noted at `rect`, is drawn disabled, with the reason
// line of its window (or a window holding it) drawn before it in this frame.
void note_control_state(std::string_view name, const ImRect& rect);

// Moves the state noted under `from` to `to` (a control traced under another name than
// the one it was noted under), the name of the field that has the keyboard too.
void move_control_state(std::string_view from, std::string_view to);

// Names the text field that has the keyboard `name` for the frame under way, when it is
// the item drawn last and drawn at `rect`; the first name given in a frame stays.
// note_control_state gives every control noted its name.
void note_field(std::string_view name, const ImRect& rect);
// The name given in this frame to the text field that has the keyboard; empty when none
// was. The trace names the field by it.
std::string_view focused_field_name();
// Marks the item drawn last, when it is the text field that has the keyboard, as one whose
// text the screen hides (a key's, a token's: ImGuiInputTextFlags_Password, which the
// toolkit keeps nowhere to be read): the trace shows "*" for each of its characters, never
// the text. Whoever draws such a field calls this after it, in every frame.
void note_hidden_field();
// Whether the text field that has the keyboard was marked hidden in this frame.
bool focused_field_hidden();

// Notes the line that says why the controls drawn after it, in the current window and the
// windows inside it, are disabled in this frame. Whoever draws that line calls this.
void note_disabled_reason(std::string_view text);

}  // namespace kestrane::ui
