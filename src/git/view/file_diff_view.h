// The diff of one selected changed file, in two presentations that the change list
// chooses by the window's width: the content of the wide "File changes · …" window, a
// side-by-side table ("Before" and "After") parsed from the unified diff with line numbers
// and tinted removed and added lines; and, under 700 points, a modal covering the screen
// with the raw lines coloured by their first character, a "Copy diff" button and a close
// button sized for touch. Both draw what the Listing holds and never wait. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff_rows.h"
#include "git/listing.h"
#include "imgui.h"
#include "ui/theme.h"

namespace kestrane::git {

namespace diff_colours {
inline constexpr ui::Color kText = ui::palette::kText;
inline constexpr ui::Color kSecondary = ui::palette::kMuted;
inline constexpr ui::Color kRemovedFill = ui::Color::rgb(55, 24, 28);
inline constexpr ui::Color kAddedFill = ui::Color::rgb(18, 48, 36);
inline constexpr ui::Color kAddedLine = ui::Color::rgb(0, 245, 160);
inline constexpr ui::Color kRemovedLine = ui::Color::rgb(255, 106, 138);
inline constexpr ui::Color kHunkLine = ui::Color::rgb(0, 237, 255);
inline constexpr ui::Color kModalOutline = ui::Color::rgb(52, 52, 56);
inline constexpr int kModalDimAlpha = 100;
}  // namespace diff_colours

inline constexpr float kNarrowLineHeight = 20.0f;

// The wide window's content: a spinner while loading, the error as a label, else the
// side-by-side table of the text under the selection identifier combined with "split".
void show_diff_window_body(const Listing& listing, ImGuiID selection_id);

// The side-by-side table of a unified-diff text, its parsed rows cached under `id` until
// the text changes; the rows scroll in an area that fills the remaining space.
void show_file_diff(ImGuiID id, const std::string& text);

// The rows cached under `id` (none before the first table drawn there).
std::shared_ptr<const std::vector<DiffRow>> cached_diff_rows(ImGuiID id);

// The modal of the narrow presentation for this frame. True while it stays open; false on
// the frame it is closed ("×", a click on the dimmed background, Escape).
bool show_narrow_file_diff(ImGuiID selection_id, const std::string& path, const Listing& listing);

// The colour of a raw line in the narrow view: "+" added, "-" removed, "@@" hunk, else
// the main text colour.
ui::Color narrow_line_colour(std::string_view line);

// The narrow modal's content size for a drawing area of width × height: (W − 48, H − 88),
// each at least 160.
ImVec2 narrow_modal_content_size(float width, float height);

// A small turning spinner (asks for a repaint while shown).
void git_spinner();

}  // namespace kestrane::git
