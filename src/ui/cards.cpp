/*
 * Draws the cards, side-bar rows, headings, progress bars and glyphs of the interface with ImGui.
 * A frame's background depends on the height of its content, so the constructors of the card and
 * row frames split the draw list and send content to the top channel; finish() measures it, paints
 * the lower channels and merges. Destructors call finish() themselves, so frames must end in the
 * reverse order of their start, within the same window. The colour and geometry functions are kept
 * apart from the painting and depend only on their arguments.
 */
#include "ui/cards.h"

#include <memory>
#include <vector>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/text.h"

namespace kestrane::ui {
namespace {


// Pointer test for shapes that reach into the window's side margins: horizontally the
// window's outer rectangle bounds it, vertically its clip rectangle (so scrolled-away rows
// do not highlight).
bool pointer_over_with_margins(const ImRect& rect) {
  // The rectangle is cut to the window first, so parts of a shape that are scrolled out of view do
  // not react. The hover flag keeps the highlight while a mouse button holds an item active.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImRect clip(window->Rect().Min.x, window->ClipRect.Min.y, window->Rect().Max.x,
              window->ClipRect.Max.y);
  ImRect r = rect;
  r.ClipWith(clip);
  if (!r.Contains(ImGui::GetIO().MousePos)) return false;
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

// ImGui centres a stroke on its path. Moving the path inward by half the thickness keeps the line
// from spilling over `r`.
void stroke_inside(ImDrawList* dl, const ImRect& r, ImU32 colour, float rounding, float thickness,
                   ImDrawFlags flags = 0) {
  const float h = thickness * 0.5f;
  dl->AddRect(r.Min + ImVec2(h, h), r.Max - ImVec2(h, h), colour, rounding, flags, thickness);
}

}  // namespace

// ---- Layout helpers -------------------------------------------------------------------

RowLayout::RowLayout(float row_height, float spacing)
    : top_(ImGui::GetCursorScreenPos().y), height_(row_height), spacing_(spacing) {}

// Centres the item in the row: an item 8 high in a row of 20 starts 6 below the top. A taller item
// starts at the top and hangs out below. The y position is set from top_ each time, so one item's
// offset does not carry over to the next.
void RowLayout::next(float item_height) {
  if (!first_) ImGui::SameLine(0.0f, spacing_);
  first_ = false;
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetCursorScreenPos().x, top_ + std::max(0.0f, (height_ - item_height) * 0.5f)));
}

WrapLayout::WrapLayout(float spacing_x)
    : left_(ImGui::GetCursorScreenPos().x), spacing_x_(spacing_x) {}

// A right edge of zero or less counts as not given, and next() then uses the window's work area.
WrapLayout::WrapLayout(float spacing_x, float right) : WrapLayout(spacing_x) {
  if (right > 0.0f) right_ = right;
}

// Continues a line that already holds an item: with first_ false, even the first next() places
// itself beside that item or wraps to `left`.
WrapLayout::WrapLayout(float spacing_x, float left, float right)
    : left_(left), spacing_x_(spacing_x), right_(right), first_(false) {}

// Must be called just before the item is drawn, with its width. If the previous item ended at x
// 180 with spacing 8 and the right edge is 240, a width of 50 ends at 238 and stays on the line,
// while 55 would end at 243 and wraps. The first item does not wrap, however wide it is.
bool WrapLayout::next(float item_width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  bool wrapped = false;
  if (!first_) {
    const float line_right = window->DC.CursorPosPrevLine.x + spacing_x_ + item_width;
    if (line_right <= right_.value_or(window->WorkRect.Max.x)) {
      ImGui::SameLine(0.0f, spacing_x_);
    } else {
      ImGui::SetCursorScreenPos(ImVec2(left_, window->DC.CursorPos.y));
      wrapped = true;
    }
  }
  first_ = false;
  return wrapped;
}

void push_text_wrap_at(float right) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui wants the position relative to the window's content, so a right edge at 500 in a window
  // at 100, scrolled by 0, becomes 400. The floor of 1 matters because 0 means the end of the
  // content region and a negative value turns wrapping off. The caller has to pop the position.
  ImGui::PushTextWrapPos(std::max(right - window->Pos.x + window->Scroll.x, 1.0f));
}

// ---- Selectable card ------------------------------------------------------------------

CardColors card_colors(bool selected, bool hovered, Color accent) {
  CardColors c;
  // Selection is tested first, so a selected card looks the same with or without the pointer on
  // it.
  if (selected)
    c.fill = lerp_color(palette::kPressed, accent, 0.22f);
  else if (hovered)
    c.fill = Color::hex_alpha(0x1B1B1E, 230);
  else
    c.fill = Color::hex_alpha(0x09090A, 140);
  c.border = selected ? accent : palette::kWidgetBorder;
  return c;
}

namespace {
// Splitters waiting for reuse, which keeps their channel buffers allocated from frame to frame.
// The list has no lock, so leases must be taken and returned on one thread.
std::vector<std::unique_ptr<ImDrawListSplitter>>& spare_splitters() {
  static std::vector<std::unique_ptr<ImDrawListSplitter>> spare;
  return spare;
}
}  // namespace

// Takes sole ownership of a spare splitter or makes a new one; the destructor hands it back.
// Frames open at the same time each need their own, since ImGui does not allow a splitter to be
// split again before it is merged.
SplitterLease::SplitterLease() {
  auto& spare = spare_splitters();
  if (spare.empty()) {
    splitter_ = new ImDrawListSplitter();
  } else {
    splitter_ = spare.back().release();
    spare.pop_back();
  }
}

SplitterLease::~SplitterLease() { spare_splitters().emplace_back(splitter_); }

CardFrame::CardFrame(bool selected, Color accent, float reserve)
    : dl_(ImGui::GetWindowDrawList()), selected_(selected), accent_(accent) {
  // Channel 0 takes the fill, 1 the border and 2 the content. They merge in that order, so the
  // background lies below content that was drawn before it.
  splitter_->Split(dl_, 3);
  splitter_->SetCurrentChannel(dl_, 2);
  origin_ = ImGui::GetCursorScreenPos();
  width_ = std::max(ImGui::GetContentRegionAvail().x - std::max(reserve, 0.0f), 0.0f);
  // Outer margin 2 above, inner margin 8 left and 7 top.
  content_origin_ = origin_ + ImVec2(8.0f, 9.0f);
  ImGui::SetCursorScreenPos(content_origin_);
  // The content's right limit is set before the group is opened and released after it is closed,
  // so that the two nest.
  narrow_.emplace(origin_.x + width_ - 8.0f);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
}

// Closes the scopes in reverse order, then paints and merges. Later calls, including the
// destructor's, return the stored response, so a caller may finish early to read the hover state.
Response CardFrame::finish() {
  if (finished_) return response_;
  finished_ = true;
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  narrow_.reset();
  // After EndGroup the last item is the whole group. Content from y 109 to 149 in a card at 100
  // gives a bottom edge of 158; a card without content is still 18 high.
  const float content_bottom = std::max(ImGui::GetItemRectMax().y, content_origin_.y);
  const ImRect card(origin_, ImVec2(origin_.x + width_, content_bottom + 9.0f));
  const bool hovered = pointer_over(card);
  const CardColors colours = card_colors(selected_, hovered, accent_);
  splitter_->SetCurrentChannel(dl_, 0);
  dl_->AddRectFilled(card.Min, card.Max, to_imgui(colours.fill), 2.0f);
  splitter_->SetCurrentChannel(dl_, 1);
  stroke_inside(dl_, card, to_imgui(colours.border), 2.0f, 1.0f);
  splitter_->Merge(dl_);
  // The cursor goes back to the origin so that the layout advances by the whole card, margins
  // included, and not just by the content. Adding the card with id 0 makes it ImGui's last item
  // without making it clickable.
  ImGui::SetCursorScreenPos(origin_);
  ImGui::ItemSize(card.GetSize());
  ImGui::ItemAdd(card, 0);
  response_.rect = card;
  response_.hovered = hovered;
  return response_;
}

CardFrame::~CardFrame() { finish(); }

// ---- Bordered section -----------------------------------------------------------------

SectionFrame::SectionFrame()
    : origin_(ImGui::GetCursorScreenPos()),
      width_(std::max(ImGui::GetContentRegionAvail().x, 0.0f)),
      layout_(9.0f) {
  ImGui::SetCursorScreenPos(origin_ + ImVec2(0.0f, 4.0f));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(9.0f, 4.0f));
}

// Needs no splitter, because nothing is painted behind the content. A section at y 50 whose
// content ends at 90 has its divider at 94; without content it is 8 high.
ImRect SectionFrame::finish() {
  if (finished_) return rect_;
  finished_ = true;
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  const float content_bottom = std::max(ImGui::GetItemRectMax().y, origin_.y + 4.0f);
  rect_ = ImRect(origin_, ImVec2(origin_.x + width_, content_bottom + 4.0f));
  ImGui::SetCursorScreenPos(origin_);
  ImGui::ItemSize(rect_.GetSize());
  // The divider is added after the content and lies above it.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(rect_.Min.x, rect_.Max.y), rect_.Max,
                                      to_imgui(palette::kWidgetBorder), 1.0f);
  return rect_;
}

SectionFrame::~SectionFrame() { finish(); }

// ---- Side-bar row ---------------------------------------------------------------------

RowColors sidebar_row_colors(bool selected, bool hovered, Color accent) {
  RowColors c;
  if (selected) {
    c.left = lerp_color(palette::kPressed, accent, 0.3f);
    c.right = lerp_color(palette::kWindow, accent, 0.04f);
    c.underline = scale_color(accent, 0.55f);
  } else {
    c.left = hovered ? Color::hex_alpha(0x1D1D1F, 242) : Color::hex_alpha(0x070708, 102);
    // A transparent right side lets the background of an unselected row fade out; the hover only
    // strengthens the left side.
    c.right = kTransparent;
    c.underline = Color::hex_alpha(0x121214, 140);
  }
  return c;
}

// Begins as a card does, with content in channel 2, but with margins of 4 at the sides and 9
// above.
RowFrame::RowFrame(bool selected, Color accent)
    : dl_(ImGui::GetWindowDrawList()), selected_(selected), accent_(accent) {
  splitter_->Split(dl_, 3);
  splitter_->SetCurrentChannel(dl_, 2);
  origin_ = ImGui::GetCursorScreenPos();
  width_ = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  ImGui::SetCursorScreenPos(origin_ + ImVec2(4.0f, 9.0f));
  narrow_.emplace(origin_.x + width_ - 4.0f);
  ImGui::BeginGroup();
}

Response RowFrame::finish() {
  if (finished_) return response_;
  finished_ = true;
  ImGui::EndGroup();
  narrow_.reset();
  const float content_bottom = std::max(ImGui::GetItemRectMax().y, origin_.y + 9.0f);
  const ImRect row(origin_, ImVec2(origin_.x + width_, content_bottom + 9.0f));
  // Background, underline and hover test reach 14 past the row on both sides, while layout and the
  // response keep the narrower row.
  const ImRect grown(row.Min - ImVec2(14.0f, 0.0f), row.Max + ImVec2(14.0f, 0.0f));
  const bool hovered = pointer_over_with_margins(grown);
  const RowColors c = sidebar_row_colors(selected_, hovered, accent_);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The background reaches into the panel's side margins, past the inner clip rectangle.
  const ImRect clip(window->Rect().Min.x, window->ClipRect.Min.y, window->Rect().Max.x,
                    window->ClipRect.Max.y);
  splitter_->SetCurrentChannel(dl_, 0);
  // Passing false replaces the current clip rectangle instead of intersecting with it; otherwise
  // the side margins would stay cut off. Each push is popped before the channel changes, so the
  // content's clipping is untouched.
  dl_->PushClipRect(clip.Min, clip.Max, false);
  paint_gradient_rect(dl_, grown.Min, grown.Max, c.left, c.right, c.left, c.right);
  dl_->PopClipRect();
  splitter_->SetCurrentChannel(dl_, 1);
  dl_->PushClipRect(clip.Min, clip.Max, false);
  dl_->AddRectFilled(ImVec2(grown.Min.x, row.Max.y - 1.0f), ImVec2(grown.Max.x, row.Max.y),
                     to_imgui(c.underline));
  dl_->PopClipRect();
  splitter_->Merge(dl_);
  ImGui::SetCursorScreenPos(origin_);
  ImGui::ItemSize(row.GetSize());
  ImGui::ItemAdd(row, 0);
  response_.rect = row;
  response_.hovered = hovered;
  return response_;
}

RowFrame::~RowFrame() { finish(); }

// ---- Headings and rules ---------------------------------------------------------------

void sidebar_heading(std::string_view text) {
  const std::string& upper = upper_label(text);
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 size = text_size(FontFamily::Proportional, 10.5f, upper.data(),
                                upper.data() + upper.size(), wrap);
  const Response r = allocate(size, 0, Sense::Hover);
  draw_text(ImGui::GetWindowDrawList(), FontFamily::Proportional, 10.5f, r.rect.Min,
            to_imgui(palette::kMuted), upper.data(), upper.data() + upper.size(), wrap);
}

void labeled_row(std::string_view text, Color accent) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // ImGui adds the item spacing after the dummy, so it is subtracted here: with a spacing of 4 the
  // dummy is 16 high and the gap comes to 20. The 6 below the row is made the same way.
  ImGui::Dummy(ImVec2(0.0f, std::max(20.0f - spacing, 0.0f)));
  const std::string caption = letter_spaced_caps(text);
  const ImVec2 size = text_size(FontFamily::Monospace, 10.5f, caption);
  const float row_height = std::max(size.y, 8.0f);
  RowLayout row(row_height, 12.0f);
  row.next(size.y);
  const Response label = allocate(size, 0, Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_text(dl, FontFamily::Monospace, 10.5f, label.rect.Min, to_imgui(palette::kText), caption);
  // The rule's box is 8 high and centred on the caption; the line itself is the 1 pixel around the
  // middle of that box.
  row.next(8.0f);
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const Response rule = allocate(ImVec2(w, 8.0f), 0, Sense::Hover);
  const float y = rule.rect.GetCenter().y;
  const Color left = scale_color(accent, 0.85f);
  paint_gradient_rect(dl, ImVec2(rule.rect.Min.x, y - 0.5f), ImVec2(rule.rect.Min.x + w, y + 0.5f), left,
                      kTransparent, left, kTransparent);
  ImGui::Dummy(ImVec2(0.0f, std::max(6.0f - spacing, 0.0f)));
}

// ---- Accent progress bar --------------------------------------------------------------

float animated_fraction(float from, float to, float elapsed) {
  const float k = std::clamp(elapsed / kProgressAnimationSeconds, 0.0f, 1.0f);
  return from + (to - from) * k;
}

float progress_fill_right(float left, float width, float shown) {
  return left + std::max(shown * width, 2.0f);
}

// Keeps the start value, target and start time of the current movement under three ids derived
// from `id`, and returns the fraction drawn in this frame, which may lag behind `fraction`.
float accent_progress_bar(ImGuiID id, float fraction, Color accent) {
  float f = std::clamp(fraction, 0.0f, 1.0f);
  // std::clamp passes a NaN through, so it is replaced here before it can reach the storage.
  if (std::isnan(f)) f = 0.0f;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID k_from = ImHashStr("progress-from", 0, id);
  const ImGuiID k_to = ImHashStr("progress-to", 0, id);
  const ImGuiID k_start = ImHashStr("progress-start", 0, id);
  const float now = float(ImGui::GetTime());
  float shown = f;
  // Stored targets lie in 0..1, so a negative one means that nothing is stored yet.
  if (storage->GetFloat(k_to, -1.0f) < 0.0f) {
    // First sight of the id: the value is the target at once.
    storage->SetFloat(k_from, f);
    storage->SetFloat(k_to, f);
    storage->SetFloat(k_start, now);
  } else {
    const float from = storage->GetFloat(k_from, f);
    const float to = storage->GetFloat(k_to, f);
    const float start = storage->GetFloat(k_start, now);
    const float current = animated_fraction(from, to, now - start);
    // A new target during a movement starts from the value on screen, so the bar does not jump.
    // Halfway from 0.2 to 0.8 it stands at 0.5; a new target of 0.3 then runs from 0.5 with the
    // full animation time.
    if (to != f) {
      storage->SetFloat(k_from, current);
      storage->SetFloat(k_to, f);
      storage->SetFloat(k_start, now);
      shown = current;
    } else {
      shown = current;
    }
    if (shown != f) request_animation_frame();
  }

  const float width = std::max(ImGui::GetContentRegionAvail().x, 24.0f);
  const Response bar = allocate(ImVec2(width, 10.0f), 0, Sense::Hover);
  const ImRect& B = bar.rect;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(B.Min, B.Max, to_imgui(palette::kDeepest), 2.0f);
  stroke_inside(dl, B, to_imgui(scale_color(accent, 0.35f)), 2.0f, 1.0f);
  if (shown > 0.001f) {
    const float E = progress_fill_right(B.Min.x, B.GetWidth(), shown);
    const Color left = lerp_color(accent, palette::kWhite, 0.25f);
    const Color right = scale_color(accent, 0.75f);
    paint_gradient_rect(dl, B.Min, ImVec2(E, B.Max.y), left, right, left, right);
    // Two translucent strips, 7 and 3 wide, form a glow around the end of the fill; their right
    // sides stop at the bar's edge when it is full.
    dl->AddRectFilled(ImVec2(E - 3.5f, B.Min.y), ImVec2(std::min(E + 3.5f, B.Max.x), B.Max.y),
                      to_imgui(Color::hex_alpha(0x404040, 64)));
    dl->AddRectFilled(ImVec2(E - 1.5f, B.Min.y), ImVec2(std::min(E + 1.5f, B.Max.x), B.Max.y),
                      to_imgui(Color::hex_alpha(0x808080, 128)));
  }
  return shown;
}

// ---- Start-up chip --------------------------------------------------------------------

Response startup_toggle_chip(bool enabled) {
  // The id comes from a fixed name, so several chips in one window need different ids pushed
  // around them. The chip only reports the click; changing the setting is up to the caller.
  const Response r = allocate(ImVec2(20.0f, 20.0f), ImGui::GetID("startup-toggle"), Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 k = to_imgui(enabled ? palette::kCyan : palette::kMuted);
  const ImVec2 c = r.rect.GetCenter();
  dl->AddCircle(c, 6.0f, k, 24, 1.5f);
  dl->AddLine(ImVec2(c.x, c.y - 8.0f), c, k, 2.0f);
  if (!enabled) {
    dl->AddLine(ImVec2(r.rect.Min.x + 2.0f, r.rect.Max.y - 2.0f),
                ImVec2(r.rect.Max.x - 2.0f, r.rect.Min.y + 2.0f), to_imgui(palette::kAmber), 2.0f);
  }
  if (r.focused) dl->AddRect(r.rect.Min, r.rect.Max, to_imgui(palette::kCyan), 2.0f, 0, 1.0f);
  hover_text(r, enabled ? kStartupEnabledHover : kStartupDisabledHover);
  return r;
}

// ---- Task board painters --------------------------------------------------------------

void paint_state_glyph(ImDrawList* dl, const ImRect& rect, StateGlyph kind, Color colour) {
  const ImVec2 c = rect.GetCenter();
  // Shapes scale with half the shorter side, so a 16 by 20 rectangle gives r = 8 and a circle of
  // radius 4.8. Line widths stay fixed.
  const float r = std::min(rect.GetWidth(), rect.GetHeight()) * 0.5f;
  const ImU32 k = to_imgui(colour);
  switch (kind) {
    case StateGlyph::Circle: dl->AddCircle(c, 0.6f * r, k, 24, 1.3f); break;
    case StateGlyph::Play:
      dl->AddTriangleFilled(ImVec2(c.x - 0.5f * r, c.y - 0.75f * r), ImVec2(c.x + 0.8f * r, c.y),
                            ImVec2(c.x - 0.5f * r, c.y + 0.75f * r), k);
      break;
    case StateGlyph::Check:
      dl->AddLine(ImVec2(c.x - 0.7f * r, c.y), ImVec2(c.x - 0.1f * r, c.y + 0.6f * r), k, 1.6f);
      dl->AddLine(ImVec2(c.x - 0.1f * r, c.y + 0.6f * r), ImVec2(c.x + 0.8f * r, c.y - 0.7f * r), k, 1.6f);
      break;
    case StateGlyph::Cross: {
      const float u = 0.6f * r;
      dl->AddLine(ImVec2(c.x - u, c.y - u), ImVec2(c.x + u, c.y + u), k, 1.6f);
      dl->AddLine(ImVec2(c.x + u, c.y - u), ImVec2(c.x - u, c.y + u), k, 1.6f);
      break;
    }
    case StateGlyph::Dash: dl->AddLine(ImVec2(c.x - 0.7f * r, c.y), ImVec2(c.x + 0.7f * r, c.y), k, 1.6f); break;
  }
}

// Opens four channels and leaves the top one current, so the card's content can be drawn before
// its hover or selection is known. Channels 0 to 2 are filled later by paint_card_background.
CardPlaceholders::CardPlaceholders(ImDrawList* dl) : dl_(dl) {
  splitter_->Split(dl_, 4);
  splitter_->SetCurrentChannel(dl_, 3);
}

CardPlaceholders::~CardPlaceholders() {
  // If no background was painted, the content still sits in its channel and has to be merged back
  // here.
  if (!merged_) splitter_->Merge(dl_);
}

// A selected card takes the full lift whatever `t` is. Unselected at t = 0.5 without emphasis, the
// shadow drops by 8 with alpha 155, the body takes 0.11 of the accent at the top and 0.044 at the
// bottom, and the strip takes 0.7 and is 2.5 high.
CardBackground card_background(const ImRect& rect, Color accent, float t, bool selected,
                               bool emphasis) {
  float e = std::clamp(t, 0.0f, 1.0f);
  if (std::isnan(e)) e = 0.0f;
  const float f = selected ? 1.0f : e;
  CardBackground bg;
  const float drop = 4.0f * f + 6.0f;
  bg.shadow = ImRect(rect.Min + ImVec2(0, drop), rect.Max + ImVec2(0, drop));
  bg.shadow_alpha = std::uint8_t(std::clamp(int(70.0f * f + 120.0f), 0, 255));
  const float o = 0.08f * f + 0.07f + (emphasis ? 0.05f : 0.0f);
  bg.body_top = lerp_color(Color::hex(0x343437), accent, o);
  bg.body_bottom = lerp_color(Color::hex(0x222224), accent, 0.4f * o);
  bg.strip = lerp_color(Color::hex(0x343438), accent, selected ? 1.0f : 0.4f + 0.6f * e);
  bg.strip_height = 2.0f + f;
  return bg;
}

// Call after the card's content is drawn: it fills shadow, body and strip from the bottom up and
// merges them below the content. A second call does nothing, as the channels are gone after the
// merge.
void paint_card_background(CardPlaceholders& p, const ImRect& rect, Color accent, float t,
                           bool selected, bool emphasis) {
  if (p.merged_) return;
  const CardBackground bg = card_background(rect, accent, t, selected, emphasis);
  p.splitter_->SetCurrentChannel(p.dl_, 0);
  p.dl_->AddRectFilled(bg.shadow.Min, bg.shadow.Max,
                       to_imgui(Color::stored(0, 0, 0, bg.shadow_alpha)), 7.0f);
  p.splitter_->SetCurrentChannel(p.dl_, 1);
  paint_gradient_rect(p.dl_, rect.Min, rect.Max, bg.body_top, bg.body_top, bg.body_bottom,
                      bg.body_bottom);
  p.splitter_->SetCurrentChannel(p.dl_, 2);
  p.dl_->AddRectFilled(rect.Min, ImVec2(rect.Max.x, rect.Min.y + bg.strip_height), to_imgui(bg.strip),
                       7.0f, ImDrawFlags_RoundCornersTop);
  p.splitter_->Merge(p.dl_);
  p.merged_ = true;
}

}  // namespace kestrane::ui
