// The small drawing pieces the manager views share: the status chip, the accent panel the
// task detail sits in, the snapshot gauge strip, the agent picker, the step-state row,
// combo boxes over plain lists, and the map of control rectangles that window tests and
// the diagnostic trace read.
//
// UI thread only, inside a frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imgui.h"
#include "imgui_internal.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "ui/control_trace.h"
#include "ui/dialog_frame.h"
#include "ui/theme.h"

namespace kestrane::manager::view {

// Where named controls were drawn: (x, y, width, height) on the screen.
using ControlRects = ui::ControlRects;

// What the views showed under stable keys ("tasks-empty", "task-card-12"), for the
// window's diagnostic trace and the window tests that read it.
using TraceTexts = std::map<std::string, std::string>;

// Makes `rects` and `texts` the maps the views write into while it lives (none: nothing
// is recorded).
class ControlScope {
 public:
  ControlScope(ControlRects* rects, TraceTexts* texts);
  ~ControlScope();
  ControlScope(const ControlScope&) = delete;
  ControlScope& operator=(const ControlScope&) = delete;

 private:
  ControlRects* previous_rects_;
  TraceTexts* previous_texts_;
};
// Records the last item under `name`.
void note(std::string_view name);
void note(std::string_view name, const ImRect& rect);
// Takes `name` out of the recorded rectangles (a part no longer drawn).
void forget(std::string_view name);
// Records where the parts of `dialog` are, under `name` (ui::note_dialog_parts).
void note_dialog(std::string_view name, const ui::DialogFrame& dialog);
void note_text(std::string_view key, std::string_view text);
bool tracing();

ui::Color colour(std::uint32_t rgb);

// A label in a colour, at a size of the proportional face (0: the current font).
void coloured_label(std::string_view text, std::uint32_t rgb, float size = 0);
// A text in a colour wrapped at the window's edge, a path or file name kept whole where it
// fits a line (ui::wrapped_text).
void wrapped_label(std::string_view text, std::uint32_t rgb = 0xF4F4F5);
// A button that reacts only when enabled; while disabled, hovering shows `hover`.
bool button(const char* label, bool enabled = true, std::string_view hover = {});

// A small framed chip: the glyph and the text in the colour over the colour mixed 22% into
// #28282C.
void status_chip(std::string_view glyph, std::string_view text, std::uint32_t rgb);
// The width status_chip takes (a row places it before it is drawn).
float status_chip_width(std::string_view glyph, std::string_view text);

// The tinted panel behind the task detail: contents laid out to the width left, inset 16
// and 12, and the background painted behind them once their size is known, across what
// they hold should it be wider. Returns the background's rectangle.
ImRect accent_panel(std::uint32_t accent, const std::function<void()>& contents);

// "snapshot" bar with the gauge's text, and "headroom low" when little room is left.
void snapshot_gauge_strip(const SnapshotGauge& gauge);

// A small_chip whose text is also logged for text captures; true when clicked.
bool chip(std::string_view text, std::uint32_t accent, bool selected);

// Lays items out left to right, wrapping before one that would not fit.
class Wrap {
 public:
  Wrap();
  void next(float width);
  void next_button(std::string_view label);
  void next_text(std::string_view text);
  // Places a text drawn wrapped (wrapped_label): beside what came before when it fits
  // there, else from the start of the next line, across which it wraps.
  void next_wrapped(std::string_view text);

 private:
  float left_;
  bool first_ = true;
};

// A combo box labelled with `label` (which also identifies it) over the workspace's
// active agents, of `room` when given; choosing one writes its id into `field`.
void show_agent_picker(const char* label, AgentId& field, std::span<const AgentRecord> agents,
                       std::optional<GroupId> room);
void show_step_state(TaskStepState state);

// A frame without fill or border with 6 points above and below, and its heading.
void section(std::string_view heading, std::uint32_t rgb, const std::function<void()>& contents);

// A group with a 6-point inner margin and the theme's border around it.
void framed_group(const std::function<void()>& contents);

}  // namespace kestrane::manager::view
