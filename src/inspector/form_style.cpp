/*
 * Styles the inspector's forms and draws their small controls in the current Dear ImGui window.
 * ScopedFormStyle pushes a font, spacing and colours, and its destructor pops as many as it
 * counted, so whatever is drawn in its lifetime shares one look. The badge takes its word and its
 * colour from the same state and shares the spinner painter with the stand-alone spinner. The
 * account row works on a local copy of the selection and writes through the entry's `chosen`
 * pointer only when a different account was picked.
 */
#include "inspector/form_style.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/animation.h"
#include "ui/repaint.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {

using ui::Color;
namespace fc = form_colours;



// Draws an open arc as points - 1 straight segments, both ends included, so `points` must be at
// least 2: a single point would divide by zero. Angles are radians, and since y grows downwards on
// screen a rising angle turns clockwise.
void stroke_arc(ImDrawList* dl, ImVec2 c, float r, float a0, float a1, int points, ImU32 colour,
                float thickness) {
  dl->PathClear();
  for (int i = 0; i < points; ++i) {
    const float a = a0 + (a1 - a0) * float(i) / float(points - 1);
    dl->PathLineTo(ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a)));
  }
  dl->PathStroke(colour, 0, thickness);
}

void paint_spinner(ImDrawList* dl, ImVec2 c, bool visible) {
  const bool animate = ui::animations_enabled();
  const float a = spinner_start_angle(ImGui::GetTime(), animate);
  dl->AddCircle(c, 4.5f, ui::to_imgui(Color::hex_alpha(0x1F2B35, 56)), 24, 1.5f);
  stroke_arc(dl, c, 4.5f, a, a + 1.4f * std::numbers::pi_v<float>, 17, ui::to_imgui(Color::hex(0x8DC2EF)), 1.6f);
  // A new frame is asked for only while the spinner turns and is on screen; a still or hidden one
  // has nothing new to show.
  if (animate && visible) ui::request_repaint_within(33);
}

}  // namespace

float form_interactive_height(float window_width) { return window_width < 700.0f ? 42.0f : 36.0f; }

ScopedFormStyle::ScopedFormStyle() {
  // The font goes first because the padding below is computed from GetFontSize(), which reports
  // the font in force. At a size of 13, a window 1200 wide gives (36 - 13) / 2 = 11.5 of vertical
  // padding and one 600 wide gives (42 - 13) / 2 = 14.5.
  ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, kFormTextSize));
  // Measured on the application window (the screen the forms are shown on).
  const float min_height = form_interactive_height(ImGui::GetIO().DisplaySize.x);
  // Frames are as tall as the text plus twice the vertical padding; the padding grows so
  // that every field and button reaches the interactive height.
  const float pad_y = std::max(7.0f, (min_height - ImGui::GetFontSize()) * 0.5f);
  // Each push through these helpers is counted, so a variable or colour added here needs no change
  // in the destructor; one pushed directly would stay on the stack after the scope.
  auto var = [&](ImGuiStyleVar id, auto value) {
    ImGui::PushStyleVar(id, value);
    ++vars_;
  };
  var(ImGuiStyleVar_ItemSpacing, ImVec2(10, 6));
  var(ImGuiStyleVar_FramePadding, ImVec2(10, pad_y));
  var(ImGuiStyleVar_FrameRounding, 7.0f);
  var(ImGuiStyleVar_FrameBorderSize, 1.0f);
  var(ImGuiStyleVar_PopupRounding, 9.0f);
  var(ImGuiStyleVar_PopupBorderSize, 1.0f);
  auto colour = [&](ImGuiCol id, Color c) {
    ImGui::PushStyleColor(id, ui::to_imvec4(c));
    ++colours_;
  };
  colour(ImGuiCol_Text, fc::kText);
  colour(ImGuiCol_TextDisabled, fc::kMutedText);
  colour(ImGuiCol_Border, fc::kBorder);
  colour(ImGuiCol_FrameBg, fc::kFill);
  colour(ImGuiCol_FrameBgHovered, fc::kHoveredFill);
  colour(ImGuiCol_FrameBgActive, fc::kActiveFill);
  colour(ImGuiCol_Button, fc::kFill);
  colour(ImGuiCol_ButtonHovered, fc::kHoveredFill);
  colour(ImGuiCol_ButtonActive, fc::kActiveFill);
  colour(ImGuiCol_Header, fc::kSelection);
  colour(ImGuiCol_HeaderHovered, fc::kHoveredFill);
  colour(ImGuiCol_HeaderActive, fc::kActiveFill);
  colour(ImGuiCol_TextSelectedBg, fc::kSelection);
  colour(ImGuiCol_PopupBg, fc::kWindow);
  colour(ImGuiCol_CheckMark, fc::kActiveBorder);
}

ScopedFormStyle::~ScopedFormStyle() {
  ImGui::PopStyleColor(colours_);
  ImGui::PopStyleVar(vars_);
  ImGui::PopFont();
}

ui::Response pill_toggle_button(std::string_view text, bool enabled, bool selected) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 12.0f);
  const std::string label(text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
  int colours = 0;
  if (selected) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(Color::hex(0x912A36)));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(Color::hex(0xE15C69)));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kWhite));
    colours = 3;
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(fc::kText));
    colours = 1;
  }
  ImGui::BeginDisabled(!enabled);
  const ImVec2 label_size = ImGui::CalcTextSize(label.c_str());
  const ImVec2 size(std::max(76.0f, label_size.x + 20.0f), std::max(28.0f, label_size.y + 8.0f));
  const bool pressed = ImGui::Button(label.c_str(), size);
  ImGui::EndDisabled();
  ImGui::PopStyleColor(colours);
  ImGui::PopStyleVar();
  // Popping styles submits no item, so the last item is still the button and its rectangle, id and
  // hover can be read here. Hover is reported for a disabled pill too, which lets the caller show
  // a tooltip on it.
  ui::Response r;
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.id = ImGui::GetItemID();
  r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  r.clicked = pressed && enabled;
  return r;
}

std::string_view badge_word(SessionBadgeState state) {
  switch (state) {
    case SessionBadgeState::Running: return "running";
    case SessionBadgeState::Idle: return "idle";
    case SessionBadgeState::Stopped: return "stopped";
    case SessionBadgeState::Error: return "error";
    case SessionBadgeState::Connecting: return "connecting";
  }
  return "idle";
}

Color badge_colour(SessionBadgeState state) {
  switch (state) {
    case SessionBadgeState::Running:
    case SessionBadgeState::Connecting: return Color::hex(0x8DC2EF);
    case SessionBadgeState::Idle: return Color::hex(0x8DD2B2);
    case SessionBadgeState::Stopped: return fc::kMutedText;
    case SessionBadgeState::Error: return Color::hex(0xF7999B);
  }
  return fc::kMutedText;
}

// The arc turns 2.8 radians a second, about 2.2 seconds a round. The angle is not wrapped to one
// turn, since sine and cosine repeat.
float spinner_start_angle(double seconds, bool animations_on) {
  return animations_on ? static_cast<float>(2.8 * seconds) : 0.0f;
}

void spinner() {
  const ui::Response area = ui::allocate(ImVec2(14, 14), 0, ui::Sense::Hover);
  paint_spinner(ImGui::GetWindowDrawList(), area.rect.GetCenter(), ImGui::IsItemVisible());
}

// Glyph and word are centred separately on the row: with a frame height of 28, the 14-high glyph
// starts 7 below `top`. Together they take 14 + 6 plus the word's width, which is the 20 that
// status_row adds when it reserves room for the badge.
void status_badge(SessionBadgeState state) {
  const float row_height = std::max(ImGui::GetFrameHeight(), 14.0f);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row_height - 14.0f) * 0.5f));
  const ui::Response area = ui::allocate(ImVec2(14, 14), 0, ui::Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c = area.rect.GetCenter();
  const ImU32 k = ui::to_imgui(badge_colour(state));
  switch (state) {
    case SessionBadgeState::Running:
    case SessionBadgeState::Connecting: paint_spinner(dl, c, ImGui::IsItemVisible()); break;
    case SessionBadgeState::Idle: dl->AddCircleFilled(c, 3.0f, k, 16); break;
    case SessionBadgeState::Stopped:
      // The ring stays open for 1.3 radians centred on straight up (-π/2): it starts 0.65 past the
      // top and ends 0.65 short of it, and the line drawn next stands in that gap.
      stroke_arc(dl, c, 4.5f, 0.65f - std::numbers::pi_v<float> / 2.0f, 0.65f - std::numbers::pi_v<float> / 2.0f + 2.0f * std::numbers::pi_v<float> - 1.3f, 19, k,
                 1.4f);
      dl->AddLine(ImVec2(c.x, c.y - 5.0f), ImVec2(c.x, c.y - 0.5f), k, 1.5f);
      break;
    case SessionBadgeState::Error:
      dl->AddCircle(c, 5.0f, k, 20, 1.3f);
      dl->AddLine(ImVec2(c.x, c.y - 2.5f), ImVec2(c.x, c.y + 0.8f), k, 1.5f);
      dl->AddCircleFilled(ImVec2(c.x, c.y + 3.0f), 0.8f, k, 8);
      break;
  }
  ImGui::SameLine(0.0f, 6.0f);
  const std::string word(badge_word(state));
  const ImVec2 word_size = ui::text_size(ui::FontFamily::Proportional, 12.0f, word);
  // SameLine supplies the x after the glyph, but its y belongs to the glyph's line, so the word's
  // height is worked out anew from `top`.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top.y + (row_height - word_size.y) * 0.5f));
  const ui::Response text = ui::allocate(word_size, 0, ui::Sense::Hover);
  ui::draw_text(dl, ui::FontFamily::Proportional, 12.0f, text.rect.Min, k, word);
}

std::string usage_row_text(const UsageLimitEntry& entry) {
  std::string text;
  write_usage_row_text(text, entry);
  return text;
}

// `text` is assigned to, so a string kept between frames can reuse its memory. It must not be the
// entry's own label, which the first assignment would overwrite before it is read.
void write_usage_row_text(std::string& text, const UsageLimitEntry& entry) {
  if (entry.limit_hit) {
    text.assign("Limit hit · ");
    text += entry.login_label;
  } else {
    text.assign(entry.login_label);
  }
}

// With 3 selected, picking 3 gives none and picking 5 gives 5; with nothing selected, picking 5
// gives 5. An empty `after` gives none, whatever was selected before.
std::optional<std::uint64_t> reported_account_choice(std::optional<std::uint64_t> before,
                                                     std::optional<std::uint64_t> after) {
  if (!after || after == before) return std::nullopt;
  return after;
}

void usage_limit_row(UsageLimitEntry& entry, float width) {
  // Written over the last frame's text. UI thread only.
  static std::string text;
  write_usage_row_text(text, entry);
  std::optional<std::uint64_t> choice = entry.selected;
  ImGui::PushID("inspector-account");
  ImGui::SetNextItemWidth(std::max(width, 1.0f));
  bool open = false;
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 11.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(fc::kText));
    // In a narrow card the login is shortened with "…", and the hover says it whole.
    open = ui::begin_picker("##account", text);
    ImGui::PopStyleColor();
  }
  // Once open, the last item is the popup's, not the combo's.
  if (entry.note_control && !open) entry.note_control("inspector-account");
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  if (open) {
    {
      // The popup's style ends before the popup does: Dear ImGui checks its stacks there.
      ScopedFormStyle style;
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 260.0f);
      // The login is listed only while no account is selected, as the marked entry, and picking it
      // reports nothing.
      if (!entry.selected && ImGui::Selectable(entry.login_label.c_str(), true)) choice.reset();
      for (const auto& [id, name] : entry.accounts) {
        ImGui::PushID(static_cast<int>(id));
        if (ImGui::Selectable(name.c_str(), entry.selected == id)) choice = id;
        if (entry.note_control) entry.note_control("inspector-account-" + std::to_string(id));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", name.c_str());
        ImGui::PopID();
      }
      ImGui::PopTextWrapPos();
    }
    ImGui::EndCombo();
  }
  if (hovered)
    ImGui::SetTooltip("Login: %s\nSwitching opens the existing review window; this value reverts "
                      "unless the switch succeeds.",
                      text.c_str());
  ImGui::PopID();
  // `chosen` keeps its former value when nothing new was picked, so clearing it is up to the
  // caller. `selected` is not touched here: the row goes on showing the old label until the caller
  // changes the entry.
  if (auto reported = reported_account_choice(entry.selected, choice); reported && entry.chosen)
    *entry.chosen = reported;
}

}  // namespace kestrane::inspector
