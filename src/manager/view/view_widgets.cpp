/*
 * Draws the small pieces the manager views are built from with Dear ImGui and, while a trace is
 * wanted, records where controls landed and what text was shown. A `ControlScope` points two
 * per-thread slots at the caller's maps, the note functions write through them, and with a null
 * slot they do nothing. `Wrap` decides before each item whether it stays on the current line. The
 * framing helpers run the caller's contents first, because only then is the height known, and
 * afterwards reserve the whole frame as one item. Everything here must run inside an ImGui frame
 * with a current window.
 */
#include "manager/view/view_widgets.h"

#include <algorithm>
#include <vector>

#include "manager/view/manager_panel_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/view_gauge.h"
#include "ui/cards.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/widgets.h"
#include "ui/wrapped_text.h"

namespace kestrane::manager::view {
namespace {

thread_local ControlRects* g_controls = nullptr;
thread_local TraceTexts* g_texts = nullptr;

// A status chip's inset and the gap between its glyph and its text.
constexpr float kChipPadX = 7, kChipGap = 5;


}  // namespace

// The old pointers are saved before the body overwrites them, so scopes nest: the inner one
// records into its own maps and its end brings the outer ones back. That holds only if scopes end
// in reverse order on the same thread, and the maps must outlive the scope.
ControlScope::ControlScope(ControlRects* rects, TraceTexts* texts)
    : previous_rects_(g_controls), previous_texts_(g_texts) {
  g_controls = rects;
  g_texts = texts;
}
ControlScope::~ControlScope() {
  g_controls = previous_rects_;
  g_texts = previous_texts_;
}

// Both views are copied, so the caller's text may be temporary. A key noted twice keeps the later
// text.
void note_text(std::string_view key, std::string_view text) {
  if (g_texts) (*g_texts)[std::string(key)] = std::string(text);
}

bool tracing() { return g_texts != nullptr || g_controls != nullptr; }

// Takes the rectangle of the last ImGui item, so it must directly follow the control it names;
// even a spacer drawn between them would be recorded instead.
void note(std::string_view name) { note(name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())); }

void note(std::string_view name, const ImRect& rect) {
  if (g_controls) ui::note_control_rect(*g_controls, name, rect);
}

void forget(std::string_view name) {
  if (g_controls) ui::note_control_rect(*g_controls, name, std::nullopt);
}

void note_dialog(std::string_view name, const ui::DialogFrame& dialog) {
  if (g_controls) ui::note_dialog_parts(name, dialog, *g_controls);
}

ui::Color colour(std::uint32_t rgb) { return ui::Color::hex(rgb); }

// A size of 0 or less keeps the current font. The optional holds the scoped font until the
// function returns, so it still applies when the text is drawn.
void coloured_label(std::string_view text, std::uint32_t rgb, float size) {
  std::optional<ui::ScopedFont> font;
  if (size > 0) font.emplace(ui::FontFamily::Proportional, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour(rgb)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void wrapped_label(std::string_view text, std::uint32_t rgb) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour(rgb)));
  ImGui::PushTextWrapPos(0.0f);
  ui::wrapped_text(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

bool button(const char* label, bool enabled, std::string_view hover) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given, so without it the
  // reason would never appear. An enabled button shows no hover text.
  if (!enabled && !hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover.data(), hover.data() + hover.size());
    ImGui::EndTooltip();
  }
  return clicked && enabled;
}

bool chip(std::string_view text, std::uint32_t accent, bool selected) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ui::small_chip(text, colour(accent), selected, true).clicked;
  if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, text.data(), text.data() + text.size());
  return clicked;
}

Wrap::Wrap() : left_(ImGui::GetCursorScreenPos().x) {}

// Call it just before drawing an item of this width. With the right edge at 400, the previous item
// ending at 300 and a spacing of 8, a width of 92 stays on the line and 93 starts a new one.
void Wrap::next(float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (!first_) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (window->DC.CursorPosPrevLine.x + spacing + width <= window->WorkRect.Max.x)
      ImGui::SameLine(0.0f, spacing);
    else
      ImGui::SetCursorScreenPos(ImVec2(left_, window->DC.CursorPos.y));
  }
  // The first item is placed where the cursor already is; there is no earlier item of this row to
  // continue from.
  first_ = false;
}

void Wrap::next_button(std::string_view label) { next(ui::button_width(label)); }

void Wrap::next_text(std::string_view text) {
  next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
}

// The one-line width is capped at the full line from the left edge, as the text can wrap within
// it.
void Wrap::next_wrapped(std::string_view text) {
  const float line = ImGui::GetCurrentWindow()->WorkRect.Max.x - left_;
  next(std::min(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x, line));
}

// Must agree with the positions `status_chip` draws at. A glyph 10 wide and a text 40 wide give 14
// + 10 + 5 + 40 = 69; without a glyph the gap goes too, leaving 54.
float status_chip_width(std::string_view glyph, std::string_view text) {
  return kChipPadX * 2 + ImGui::CalcTextSize(glyph.data(), glyph.data() + glyph.size()).x +
         (glyph.empty() ? 0 : kChipGap) + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void status_chip(std::string_view glyph, std::string_view text, std::uint32_t rgb) {
  constexpr float kPadX = kChipPadX, kPadY = 3, kGap = kChipGap, kRadius = 3;
  const ImVec2 glyph_size = ImGui::CalcTextSize(glyph.data(), glyph.data() + glyph.size());
  const ImVec2 text_size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const float height = std::max(glyph_size.y, text_size.y) + 2 * kPadY;
  const float width = status_chip_width(glyph, text);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImRect rect(min, ImVec2(min.x + width, min.y + height));
  ImGui::ItemSize(rect);
  // The space is already claimed above, so a chip scrolled out of view skips only its painting and
  // the layout does not shift.
  if (!ImGui::ItemAdd(rect, 0)) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ui::Color c = colour(rgb);
  dl->AddRectFilled(rect.Min, rect.Max, ui::to_imgui(ui::lerp_color(ui::Color::hex(0x28282C), c, 0.22f)), kRadius);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(c));
  float x = min.x + kPadX;
  if (!glyph.empty()) {
    ImGui::RenderText(ImVec2(x, min.y + kPadY), glyph.data(), glyph.data() + glyph.size(), false);
    x += glyph_size.x + kGap;
  }
  ImGui::RenderText(ImVec2(x, min.y + kPadY), text.data(), text.data() + text.size(), false);
  ImGui::PopStyleColor();
}

// Channel 1 takes the contents and channel 0 the background, which is painted later but merged
// underneath. Returns the panel's final rectangle on screen.
ImRect accent_panel(std::uint32_t accent_rgb, const std::function<void()>& contents) {
  constexpr float kPadX = 16, kPadY = 12;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The minimum of 33 leaves the contents 1 unit between the two insets of 16, however narrow the
  // region is.
  const float given = std::max(ImGui::GetContentRegionAvail().x, 2 * kPadX + 1);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kPadX, origin.y + kPadY));
  ImGui::BeginGroup();
  {
    ui::ScopedContentMaxX narrow(origin.x + given - kPadX);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
    contents();
    ImGui::PopStyleVar();
  }
  ImGui::EndGroup();
  // What cannot be narrower than the width given (a row of controls) stays on the panel.
  const float width = std::max(given, ImGui::GetItemRectMax().x + kPadX - origin.x);
  // Both item reads refer to the group just ended, so they must come before the `Dummy` below
  // becomes the last item.
  const float bottom = ImGui::GetItemRectMax().y + kPadY;
  const ImRect rect(origin, ImVec2(origin.x + width, bottom));
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, rect.GetHeight()));

  splitter.SetCurrentChannel(dl, 0);
  const ui::Color accent = colour(accent_rgb);
  const ui::Color base = ui::Color::hex(0x111113), deep = ui::Color::hex(0x060607);
  ui::paint_gradient_rect(dl, rect.Min, rect.Max, ui::lerp_color(base, accent, 0.035f),
                          ui::lerp_color(base, accent, 0.015f), deep, deep);
  const ImU32 scan = ui::to_imgui(ui::scale_color(accent, 0.035f));
  for (float y = rect.Min.y + 2; y < rect.Max.y; y += 3) dl->AddRectFilled(ImVec2(rect.Min.x, y), ImVec2(rect.Max.x, y + 1), scan);
  // The three strips overlap from the top edge, so the order matters: each shorter, stronger one
  // covers part of the one before.
  dl->AddRectFilled(rect.Min, ImVec2(rect.Max.x, rect.Min.y + 6), ui::to_imgui(ui::scale_color(accent, 0.10f)));
  dl->AddRectFilled(rect.Min, ImVec2(rect.Max.x, rect.Min.y + 3), ui::to_imgui(ui::scale_color(accent, 0.18f)));
  dl->AddRectFilled(rect.Min, ImVec2(rect.Max.x, rect.Min.y + 1.4f), ui::to_imgui(accent));
  dl->AddRect(rect.Min, rect.Max, ui::to_imgui(ui::scale_color(accent, 0.45f)), 2);
  splitter.Merge(dl);
  return rect;
}

void snapshot_gauge_strip(const SnapshotGauge& gauge) {
  const GaugePresentation shown = gauge_presentation(gauge);
  ui::bordered_section([&](ui::WrapLayout&) {
    ImGui::Dummy(ImVec2(0, 0));
    const float top = ImGui::GetCursorPosY();
    ui::labeled_progress_bar("snapshot", shown.fraction, shown.text);
    // For a limit of 8388608 bytes the label appears from 6291457 bytes, one above three quarters.
    // It stays away while an update is pending or the size is unknown.
    if (shown.headroom_low) coloured_label("headroom low", view_colour::kYellow);
    // Keeps the strip at a minimum height: if the cursor moved down 14, a filler of 4 is added.
    if (ImGui::GetCursorPosY() - top < 18) ImGui::Dummy(ImVec2(0, 18 - (ImGui::GetCursorPosY() - top)));
  });
}

// Writes `field` only when a different agent is picked; a closed list or a click on the current
// choice leaves it alone.
void show_agent_picker(const char* label, AgentId& field, std::span<const AgentRecord> agents,
                       std::optional<GroupId> room) {
  const std::string closed = agent_picker_text(agents, field);
  if (!ui::begin_picker(label, closed.c_str())) return;
  for (const AgentRecord* agent : agent_choices(agents, room)) {
    // The id keeps entries with the same display name apart for ImGui. The mask keeps the low 31
    // bits, so the cast never gives a negative number.
    ImGui::PushID(static_cast<int>(agent->id & 0x7fffffff));
    const bool selected = agent->id == field;
    if (ImGui::Selectable(agent->display_name.c_str(), selected) && !selected) field = agent->id;
    note("agent-choice-" + std::to_string(agent->id));
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void show_step_state(TaskStepState state) {
  const StepStatePresentation& shown = step_state_presentation(state);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImRect rect(min, ImVec2(min.x + 12, min.y + 12));
  ImGui::Dummy(ImVec2(12, 12));
  // The cast relies on the numbers in `glyph_kind` following the order of `ui::StateGlyph`; change
  // them together.
  ui::paint_state_glyph(ImGui::GetWindowDrawList(), rect, static_cast<ui::StateGlyph>(shown.glyph_kind),
                        colour(shown.colour));
  ImGui::SameLine();
  coloured_label(shown.text, view_colour::kNearWhite, 10);
}

// The last item afterwards is the trailing spacer, not the section, so `note(name)` right after it
// would record the spacer.
void section(std::string_view heading, std::uint32_t rgb, const std::function<void()>& contents) {
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::BeginGroup();
  ui::labeled_row(heading, colour(rgb));
  contents();
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 6));
}

// Only an outline is drawn, so it can follow the contents without the split channels
// `accent_panel` needs. A region 200 wide leaves the contents 188.
void framed_group(const std::function<void()>& contents) {
  constexpr float kPad = 6;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(min.x + kPad, min.y + kPad));
  ImGui::BeginGroup();
  {
    ui::ScopedContentMaxX narrow(min.x + width - kPad);
    contents();
  }
  ImGui::EndGroup();
  const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + kPad);
  ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
  // Going back to the corner and reserving the full size makes the frame with its padding the last
  // item, and the next one starts below it.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
}

}  // namespace kestrane::manager::view
