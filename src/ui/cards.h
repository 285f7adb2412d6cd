// The shared list and panel widgets: selectable cards (side-bar agents and terminals),
// bordered sections, side-bar rows and headings, labelled section rules, the animated
// accent progress bar, the start-up chip, and two painters of the task board.
//
// Backgrounds whose size depends on their content are drawn beneath it by splitting the
// draw list into channels: the content is drawn first, in the top channel, and the
// background is filled into a lower channel once the content's size is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/interact.h"
#include "ui/theme.h"

namespace kestrane::ui {

// ---- Layout helpers for content callbacks ---------------------------------------------

// Places items left to right on one row of known height, each centred vertically.
class RowLayout {
 public:
  RowLayout(float row_height, float spacing);
  // Positions the cursor for the next item of the given height.
  void next(float item_height);

 private:
  float top_, height_, spacing_;
  bool first_ = true;
};

// Places items left to right, starting a new line when the next one does not fit (the
// vertical gap between lines is the style's item spacing). Rows of chips and toolbars use
// it, so that what does not fit beside a panel's edge goes to the next line rather than
// under the edge.
class WrapLayout {
 public:
  // Lines start where the cursor is and end at the window's work area.
  explicit WrapLayout(float spacing_x);
  // Lines start where the cursor is and end at `right` (screen x; 0 for the window's work
  // area): a card's inner edge.
  WrapLayout(float spacing_x, float right);
  // A row that continues the line of the item drawn before it: lines end at `right` and
  // a new one starts at `left` (screen x).
  WrapLayout(float spacing_x, float left, float right);
  // Positions the cursor for the next item of the given width; true when the item begins
  // a new line (the caller may then place it lower itself).
  bool next(float item_width);

 private:
  float left_, spacing_x_;
  std::optional<float> right_;  // none: the window's work area
  bool first_ = true;
};

// Text*() wraps at the screen position `right` until the matching ImGui::PopTextWrapPos().
// Dear ImGui takes a wrap position in the window's own coordinates; a screen position
// handed to it directly wraps as far right again as the window stands from the screen's
// left edge.
void push_text_wrap_at(float right);

// ---- Selectable card ------------------------------------------------------------------

inline constexpr Color kCardAccentTerminal = Color::hex(0xB653FF);
inline constexpr Color kCardAccentAgent = Color::hex(0xFF4AC4);
inline constexpr Color kCardAccentSaved = Color::hex(0xA0A0AA);
inline constexpr float kCardTrailingReserve = 14.0f;

struct CardColors {
  Color fill;
  Color border;
};
// Fill and border of a card: selected wins over hovered.
CardColors card_colors(bool selected, bool hovered, Color accent);

// A draw list splitter lent for the life of a frame of cards. Splitters are kept for the
// run and lent again, so their channels keep their buffers from frame to frame: a fresh
// splitter would allocate every channel again for each card drawn. UI thread only.
class SplitterLease {
 public:
  SplitterLease();
  ~SplitterLease();
  SplitterLease(const SplitterLease&) = delete;
  SplitterLease& operator=(const SplitterLease&) = delete;
  ImDrawListSplitter* operator->() const { return splitter_; }

 private:
  ImDrawListSplitter* splitter_;
};

// Begin/end form of `selectable_card`; the content is drawn in between as one row.
class CardFrame {
 public:
  CardFrame(bool selected, Color accent, float reserve);
  ~CardFrame();
  CardFrame(const CardFrame&) = delete;
  CardFrame& operator=(const CardFrame&) = delete;
  // Ends the card (once) and returns the card's response (hover only).
  Response finish();
  // Width of the card (available width less the reserve, never negative).
  float width() const { return width_; }

 private:
  SplitterLease splitter_;
  ImDrawList* dl_;
  ImVec2 origin_, content_origin_;
  float width_;
  bool selected_;
  Color accent_;
  std::optional<ScopedContentMaxX> narrow_;
  bool finished_ = false;
  Response response_;
};

// A tinted, bordered card around the content, which runs once and returns a bool (the
// click on its title block); returns the card's response and that bool.
template <class Content>
std::pair<Response, bool> selectable_card(bool selected, Color accent, float reserve,
                                          Content&& content) {
  CardFrame card(selected, accent, reserve);
  const bool result = content();
  return {card.finish(), result};
}

// ---- Bordered section -----------------------------------------------------------------

class SectionFrame {
 public:
  SectionFrame();
  ~SectionFrame();
  SectionFrame(const SectionFrame&) = delete;
  SectionFrame& operator=(const SectionFrame&) = delete;
  WrapLayout& layout() { return layout_; }
  // Ends the section and draws its divider; returns the section's rectangle.
  ImRect finish();

 private:
  ImVec2 origin_;
  float width_;
  WrapLayout layout_;
  bool finished_ = false;
  ImRect rect_;
};

// A wrapping strip of content closed by a divider line below it.
template <class Content>
void bordered_section(Content&& content) {
  SectionFrame section;
  content(section.layout());
  section.finish();
}

// ---- Side-bar row ---------------------------------------------------------------------

inline constexpr Color kRowAccentSettings = Color::hex(0x00EDFF);
inline constexpr Color kRowAccentConnections = Color::hex(0xFF4AC4);
inline constexpr Color kRowAccentWorkspace = Color::hex(0x2D7AFF);
inline constexpr Color kRowAccentLaunch = Color::hex(0xE23EE0);
inline constexpr Color kRowAccentHistory = Color::hex(0x00EDFF);

struct RowColors {
  Color left, right, underline;
};
RowColors sidebar_row_colors(bool selected, bool hovered, Color accent);

class RowFrame {
 public:
  RowFrame(bool selected, Color accent);
  ~RowFrame();
  RowFrame(const RowFrame&) = delete;
  RowFrame& operator=(const RowFrame&) = delete;
  Response finish();

 private:
  SplitterLease splitter_;
  ImDrawList* dl_;
  ImVec2 origin_;
  float width_;
  bool selected_;
  Color accent_;
  std::optional<ScopedContentMaxX> narrow_;
  bool finished_ = false;
  Response response_;
};

// A full-width row with a gradient background reaching 14 points into the panel's side
// margins and an underline; returns the row's response and the content's result.
template <class Content>
auto sidebar_row(bool selected, Color accent, Content&& content) {
  RowFrame row(selected, accent);
  auto result = content();
  return std::pair{row.finish(), std::move(result)};
}

// ---- Headings and rules ---------------------------------------------------------------

// The small upper-case heading above a group of side-bar entries (10.5 pt, muted).
void sidebar_heading(std::string_view text);

// A letter-spaced caption followed by a rule fading from the accent to transparent.
void labeled_row(std::string_view text, Color accent);

// ---- Accent progress bar --------------------------------------------------------------

inline constexpr float kProgressAnimationSeconds = 0.45f;

// The fraction shown `elapsed` seconds after the target moved from `from` to `to`.
float animated_fraction(float from, float to, float elapsed);

// Right edge of the fill for `shown` on a bar [left, left + width): never under 2 wide.
float progress_fill_right(float left, float width, float shown);

// An animated 10-point bar; returns the displayed fraction (0..1). While the value moves
// the bar asks for repaints (see repaint.h).
float accent_progress_bar(ImGuiID id, float fraction, Color accent);

// ---- Start-up chip --------------------------------------------------------------------

inline constexpr const char* kStartupEnabledHover =
    "Saved · Startup enabled\nThis agent will load on startup. Click to disable.";
inline constexpr const char* kStartupDisabledHover =
    "Saved · Startup disabled\nThis agent will not load on startup. Click to enable.";

// The 20 × 20 power-symbol chip; the caller toggles on `clicked`.
Response startup_toggle_chip(bool enabled);

// ---- Task board painters --------------------------------------------------------------

enum class StateGlyph : std::uint8_t { Circle = 0, Play = 1, Check = 2, Cross = 3, Dash = 4 };

void paint_state_glyph(ImDrawList* dl, const ImRect& rect, StateGlyph kind, Color colour);

// Placeholders for a task card's shadow, body and top strip, opened before the card's
// content is drawn and filled by `paint_card_background` afterwards.
class CardPlaceholders {
 public:
  explicit CardPlaceholders(ImDrawList* dl);
  ~CardPlaceholders();
  CardPlaceholders(const CardPlaceholders&) = delete;
  CardPlaceholders& operator=(const CardPlaceholders&) = delete;

 private:
  friend void paint_card_background(CardPlaceholders&, const ImRect&, Color, float, bool, bool);
  SplitterLease splitter_;
  ImDrawList* dl_;
  bool merged_ = false;
};

struct CardBackground {
  ImRect shadow;
  std::uint8_t shadow_alpha;
  Color body_top, body_bottom, strip;
  float strip_height;
};
CardBackground card_background(const ImRect& rect, Color accent, float t, bool selected,
                               bool emphasis);

void paint_card_background(CardPlaceholders& placeholders, const ImRect& rect, Color accent,
                           float t, bool selected, bool emphasis);

}  // namespace kestrane::ui
