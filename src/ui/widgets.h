// Small widgets that carry the look: texts and buttons shortened with "…" to the width left
// them, a text chip with an accent underline, a labelled progress bar, a clickable title
// with a subtitle, the 9-pixel status glyph of agents and terminals, and the three-dot
// overflow button of workspace rows. Interactive widgets return their `Response`; none
// keeps state of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/fit_text.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace kestrane::ui {

// ---- Captions ------------------------------------------------------------------------

// A spinner: a three-quarter ring of `size` points turning about once a second, in the
// text colour; it asks for a repaint while drawn.
void spinner(float size);

// A caption of the main window: the text in spaced capitals, monospace, in the hint
// colour unless given another.
void caption(std::string_view text, float size = 10.5f, Color colour = palette::kHint);

// A hint line of the main window (11 points, RGB 160, 160, 170), wrapped at the width.
void hint_text(std::string_view text);
// A warning line (RGB 255, 128, 128), wrapped at the width.
void warning_text(std::string_view text);
// The amber line above controls drawn disabled that says why, wrapped at the window's
// edge; nothing for an empty reason. True when drawn (the line is then the last item).
// Every page's "why this is disabled" line is drawn here.
bool disabled_reason_line(std::string_view reason);

// A text of a settings page in the given face, in the text colour unless given another,
// wrapped at the window's edge unless `wrap` is false.
void face_text(FontFamily family, float size, std::string_view text, std::optional<Color> colour = std::nullopt,
               bool wrap = true);
// The rule between two sections of a settings page, with room above and below.
void section_rule();

// ---- Shortened text ------------------------------------------------------------------

using text::CutSpaces;

// text::fit_text measured in `family` at `size`.
std::string fit_text(std::string_view text, FontFamily family, float size, float width,
                     CutSpaces spaces = CutSpaces::Drop);
// The same measured in the current Dear ImGui font, as its own widgets draw.
std::string fit_text(std::string_view text, float width, CutSpaces spaces = CutSpaces::Drop);

// fit_text in the current font, remembered by text, width and font: a text fitted as in an
// earlier frame is neither measured nor built again. The result is good until the next
// call. UI thread only.
const std::string& fit_text_reused(std::string_view text, float width);

// A tooltip with the whole `text` while the last item is hovered (also when disabled).
void whole_text_tooltip(std::string_view text);

// How many tooltips show in this frame so far; one laid out hidden, in the frame it comes
// up, is not shown yet. A trace that counts before and after an item tells whether the
// item put one up (the toolkit's own, as a shortened tab's).
int shown_tooltips();

// A one-line text field `width` wide whose hint is shortened with "…" to the field (the
// toolkit clips a hint without a mark), said whole on hover while the field is empty.
// Returns the hint shown, good until the next fit_text_reused call. UI thread only.
const std::string& input_with_fitted_hint(const char* id, std::string_view hint, float width, std::string& text);

// A one-line text in the current font and text colour, at most `width` wide: whole when it
// fits, else shortened by fit_text and shown whole in a tooltip while hovered. True when
// it was shortened.
bool fitted_text(std::string_view text, float width);

// A button at most `width` wide: its caption shortened by fit_text when the button would
// be wider. On hover (also when disabled) one tooltip shows the whole caption when it was
// shortened and then `hover`, when given. Its identifier is the whole caption's. A caption
// that fits allocates nothing.
bool fitted_button(std::string_view caption, float width, std::string_view hover = {});

// A collapsing header whose label is shortened by fit_text to the width left beside its
// arrow (the toolkit clips a label at the window's edge without a mark), said whole in a
// tooltip while hovered. Its identifier and open state are the whole label's, whatever
// width it is drawn at. True while open.
bool fitted_header(std::string_view label, ImGuiTreeNodeFlags flags = 0);

// A picker: the toolkit's combo, whose shown value is shortened by fit_text to the frame
// beside the arrow's square (the toolkit clips a value there without a mark) and said
// whole in a tooltip while the closed picker is hovered (also when disabled). It is as
// wide as the toolkit's combo would be (the next item's width). True while its list is
// open: draw the entries, then ImGui::EndCombo().
bool begin_picker(const char* label, std::string_view value, ImGuiComboFlags flags = 0);

// The width Dear ImGui's button (and its small button) gives `label` in the current font:
// its text up to any "##" and the frame padding on either side. A row that wraps measures
// its buttons with it.
float button_width(std::string_view label);

// ---- Page areas ----------------------------------------------------------------------

// A page's own scroll region, a child window of `size` (0 fills what is left) with
// `flags`: it scrolls both ways, with a scroll bar whenever it does, and keeps its scroll
// under `id` while another page is shown. Its content lays out to the width the region
// shows, so that only what cannot be narrower makes it scroll sideways; but never to less
// than `least_width`: a region narrower than that scrolls sideways, with its scroll bar,
// across a page laid out at that width, whose controls stay whole. Draw the page in it,
// then end_page_area.
void begin_page_area(const char* id, ImVec2 size = ImVec2(0, 0), ImGuiWindowFlags flags = 0,
                     float least_width = 0.0f);
// Ends the region; where its sideways scroll bar was drawn, when it showed one.
std::optional<ImRect> end_page_area();
// The scroll of the region being drawn, its page drawn whole, that brings `item` (a part of
// the page, on the screen) to the region's top, one item spacing below it, or as near as
// the region scrolls.
float page_scroll_to_top(const ImRect& item);

// Where the current window's scroll bar along `axis` is drawn; none while it shows none.
std::optional<ImRect> window_scrollbar(ImGuiAxis axis);

// ---- Text fields ---------------------------------------------------------------------

// While a text field is being edited Dear ImGui keeps its own copy of the text and writes
// it back into the bound string every frame, so a string changed by someone else (a
// message sent, a dictation writing into it) would be overwritten by what the field still
// holds. Call before drawing the field `id`: a changed string is loaded into the field's
// copy, the cursor at its end and the undo history cleared. No effect on an inactive field.
void load_changed_text(ImGuiID id, const std::string& text);

// ---- Chip -----------------------------------------------------------------------------

inline constexpr float kChipTextSize = 11.5f;
inline constexpr float kChipHeight = 18.0f;

// The chip's text colour for its state.
Color chip_text_color(Color accent, bool selected, bool enabled, bool hovered);

// A text chip; clickable (and keyboard-focusable) only when enabled. Selected or hovered
// enabled chips get an accent underline.
Response small_chip(std::string_view text, Color accent, bool selected, bool enabled);
// The width small_chip takes for `text` (a row places it before it is drawn).
float small_chip_width(std::string_view text);

// ---- Progress bar ---------------------------------------------------------------------

// "label · detail", the text shown on the bar and as its hover text.
std::string progress_bar_text(std::string_view label, std::string_view detail);

// The toolkit's progress bar, full width and 16 high, fraction clamped to 0..1, its text on
// the bar; a text wider than the bar is wrapped on the lines above it instead.
Response labeled_progress_bar(std::string_view label, float fraction, std::string_view detail);

// ---- Title with subtitle --------------------------------------------------------------

inline constexpr float kTitleSize = 14.0f;
inline constexpr float kSubtitleSize = 11.0f;

struct TitleJobRow {
  std::string text;
  bool subtitle = false;  // drawn at the subtitle size and colour
  float height = 0.0f;
};

// The title block laid out at `wrap_width`: at most 2 rows with a subtitle, 1 without;
// the last row shown ends in "…" when text was cut.
std::vector<TitleJobRow> layout_title_job(std::string_view title,
                                          const std::optional<std::string>& subtitle,
                                          float wrap_width);
// The same in rows that the next call reuses (UI thread only); drawing with them does not
// allocate once their strings have grown.
const std::vector<TitleJobRow>& layout_title_job_reused(std::string_view title,
                                                       const std::optional<std::string>& subtitle,
                                                       float wrap_width);

// Width the title block wraps at: max(available − reserve, 48).
float title_job_wrap_width(float available, float reserve);

// A clickable title (14 pt) with an optional subtitle (11 pt) under it. Its id is derived
// from the title; callers that show equal titles push their own id first.
Response title_subtitle_job(std::string_view title, const std::optional<std::string>& subtitle,
                            bool selected, float reserve);

// ---- Status glyph ---------------------------------------------------------------------

enum class StatusGlyph {
  Working, NeedsInput, Ready, Setup, Connecting, Starting, Stopped, Unknown
};

// Exact, case-sensitive match of the status texts the side bar passes.
StatusGlyph status_glyph_for(std::string_view status);
Color status_glyph_color(StatusGlyph glyph);

// Allocates 9 × 9 (hover only) and paints the glyph of `status` centred in it.
void paint_status_dot(std::string_view status);

// ---- Workspace row overflow -----------------------------------------------------------

enum class WorkspaceRowAction { None, Rename, ProjectFolder, Delete };

// The workspace row's menu: "Rename / workspace settings", "Project folder", "Delete…".
// Stores the chosen action and closes the menu; leaves `action` alone otherwise.
void workspace_row_menu(WorkspaceRowAction& action);

// The three-dot button (24 × 22); a click opens the workspace row menu below it. Returns
// true while the menu is shown.
bool row_overflow_button(WorkspaceRowAction& action);

}  // namespace kestrane::ui
