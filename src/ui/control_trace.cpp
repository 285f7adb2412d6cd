#include "ui/control_trace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "ui/context_serial.h"

namespace kestrane::ui {
namespace {

// UI thread only; null while the trace is off. The passes are kept of g_rects alone.
thread_local DisabledControls* g_controls = nullptr;
thread_local ControlRects* g_rects = nullptr;
thread_local ControlPasses* g_passes = nullptr;

// The reason lines drawn in the frame under way, the newest last: a few regions at most
// draw one, so the oldest give way when more come.
struct Reason {
  const ImGuiWindow* window = nullptr;
  std::string text;
};
constexpr std::size_t kReasons = 8;
thread_local std::array<Reason, kReasons> g_reasons;
thread_local std::size_t g_reasons_noted = 0;  // in g_reasons_frame
// The frame they were drawn in: its context (context_serial) and its number.
struct ReasonsFrame {
  std::uint64_t context = 0;
  int number = -1;
  bool operator==(const ReasonsFrame&) const = default;
};
thread_local ReasonsFrame g_reasons_frame;

ReasonsFrame this_frame() { return {context_serial(*GImGui), GImGui->FrameCount}; }

std::size_t reasons_this_frame() {
  if (g_reasons_frame != this_frame()) return 0;
  return g_reasons_noted < kReasons ? g_reasons_noted : kReasons;
}

// The newest reason drawn in this frame in the current window or one holding it.
std::string_view reason_here() {
  const ImGuiWindow* here = GImGui->CurrentWindow;
  for (std::size_t i = 0, n = reasons_this_frame(); i < n; ++i) {
    const Reason& reason = g_reasons[(g_reasons_noted - 1 - i) % kReasons];
    for (const ImGuiWindow* w = here; w; w = w->ParentWindow)
      if (w == reason.window) return reason.text;
  }
  return {};
}

// The control noted over the text field that has the keyboard, and the frame it was
// noted in.
thread_local std::string g_field;
thread_local ReasonsFrame g_field_frame;

// The text field that has the keyboard marked hidden, and the frame it was marked in.
thread_local ImGuiID g_hidden = 0;
thread_local ReasonsFrame g_hidden_frame;

// Whether the item drawn last, noted at `rect`, is the text field being edited.
bool over_focused_field(const ImRect& rect) {
  const ImGuiContext& g = *GImGui;
  const ImGuiLastItemData& last = g.LastItemData;
  return g.ActiveId != 0 && last.ID == g.ActiveId && g.InputTextState.ID == g.ActiveId &&
         last.Rect.Min.x == rect.Min.x && last.Rect.Min.y == rect.Min.y && last.Rect.Max.x == rect.Max.x &&
         last.Rect.Max.y == rect.Max.y;
}

// `name` as a key of ControlRects, whose lookups take a whole std::string: in memory kept
// from one call to the next, so that a name noted before costs no allocation.
const std::string& rects_key(std::string_view name) {
  thread_local std::string key;
  key.assign(name);
  return key;
}

}  // namespace

void note_control_place(ControlRects& rects, std::string_view name, const ImRect& rect) {
  const std::string& key = rects_key(name);
  const std::array<float, 4> at = {rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()};
  if (const auto it = rects.find(key); it != rects.end())
    it->second = at;
  else
    rects.emplace(key, at);
  if (g_passes && &rects == g_rects) {
    if (const auto it = g_passes->noted.find(name); it != g_passes->noted.end())
      it->second = g_passes->pass;
    else
      g_passes->noted.emplace(key, g_passes->pass);
  }
}

void note_control_rect(ControlRects& rects, std::string_view name, const ImRect& rect) {
  note_control_place(rects, name, rect);
  note_control_state(name, rect);
}

void note_control_rect(ControlRects& rects, std::string_view name, const std::optional<ImRect>& rect) {
  if (rect) {
    note_control_rect(rects, name, *rect);
    return;
  }
  if (const auto it = rects.find(rects_key(name)); it != rects.end()) rects.erase(it);
  if (g_controls)
    if (const auto it = g_controls->find(name); it != g_controls->end()) g_controls->erase(it);
  if (g_passes && &rects == g_rects)
    if (const auto it = g_passes->noted.find(name); it != g_passes->noted.end()) g_passes->noted.erase(it);
}

DisabledControlsScope::DisabledControlsScope(DisabledControls* controls, ControlRects* rects, ControlPasses* passes)
    : previous_(g_controls), previous_rects_(g_rects), previous_passes_(g_passes) {
  g_controls = controls;
  g_rects = rects;
  g_passes = passes;
}
DisabledControlsScope::~DisabledControlsScope() {
  g_controls = previous_;
  g_rects = previous_rects_;
  g_passes = previous_passes_;
}

void forget_undrawn_controls(ControlRects& rects, DisabledControls& disabled, ControlPasses& passes) {
  const auto forget_state = [&](const std::string& name) {
    if (const auto state = disabled.find(name); state != disabled.end()) disabled.erase(state);
  };
  // Both maps in their names' order, side by side. A rectangle written other than by the
  // notes here was marked in no pass: it goes too, so that no writer is left out of them.
  auto rect = rects.begin();
  auto noted = passes.noted.begin();
  while (rect != rects.end() || noted != passes.noted.end()) {
    if (noted == passes.noted.end() || (rect != rects.end() && rect->first < noted->first)) {
      forget_state(rect->first);
      rect = rects.erase(rect);
    } else if (rect == rects.end() || noted->first < rect->first) {
      // Taken out of the rectangles since (cleared by a test).
      noted = noted->second == passes.pass ? std::next(noted) : passes.noted.erase(noted);
    } else if (noted->second == passes.pass) {
      ++rect;
      ++noted;
    } else {
      forget_state(rect->first);
      rect = rects.erase(rect);
      noted = passes.noted.erase(noted);
    }
  }
  ++passes.pass;
}

bool drawn_disabled(const ImRect& rect) {
  const ImGuiContext* g = GImGui;
  if (!g) return false;
  if (g->CurrentItemFlags & ImGuiItemFlags_Disabled) return true;
  const ImGuiLastItemData& last = g->LastItemData;
  return (last.InFlags & ImGuiItemFlags_Disabled) && last.Rect.Min.x == rect.Min.x && last.Rect.Min.y == rect.Min.y &&
         last.Rect.Max.x == rect.Max.x && last.Rect.Max.y == rect.Max.y;
}

void note_control_state(std::string_view name, const ImRect& rect) {
  if (!g_controls || !GImGui) return;
  note_field(name, rect);
  const auto it = g_controls->find(name);
  if (!drawn_disabled(rect)) {
    if (it != g_controls->end()) g_controls->erase(it);
    return;
  }
  const std::string_view reason = reason_here();
  if (it == g_controls->end()) g_controls->emplace(std::string(name), std::string(reason));
  else if (it->second != reason) it->second.assign(reason);
}

void move_control_state(std::string_view from, std::string_view to) {
  if (GImGui && g_field_frame == this_frame() && g_field == from) g_field.assign(to);
  if (!g_controls) return;
  const auto source = g_controls->find(from);
  const auto target = g_controls->find(to);
  if (source == g_controls->end()) {
    if (target != g_controls->end()) g_controls->erase(target);
    return;
  }
  if (target == g_controls->end()) g_controls->emplace(std::string(to), std::move(source->second));
  else target->second = std::move(source->second);
  g_controls->erase(source);
}

void note_field(std::string_view name, const ImRect& rect) {
  if (!GImGui) return;
  if (const ReasonsFrame now = this_frame(); g_field_frame != now && over_focused_field(rect)) {
    g_field_frame = now;
    g_field.assign(name);
  }
}

void note_hidden_field() {
  const ImGuiContext* g = GImGui;
  if (!g || g->ActiveId == 0 || g->LastItemData.ID != g->ActiveId) return;
  g_hidden = g->ActiveId;
  g_hidden_frame = this_frame();
}

bool focused_field_hidden() {
  const ImGuiContext* g = GImGui;
  return g && g->ActiveId != 0 && g_hidden == g->ActiveId && g_hidden_frame == this_frame();
}

std::string_view focused_field_name() {
  if (!GImGui || g_field_frame != this_frame()) return {};
  return g_field;
}

void note_disabled_reason(std::string_view text) {
  if (!g_controls || !GImGui) return;
  if (const ReasonsFrame now = this_frame(); g_reasons_frame != now) {
    g_reasons_frame = now;
    g_reasons_noted = 0;
  }
  Reason& slot = g_reasons[g_reasons_noted++ % kReasons];
  slot.window = GImGui->CurrentWindow;
  slot.text.assign(text);
}

}  // namespace kestrane::ui
