// A part of the inspector above the console that shows whole rows: it is as tall as the
// rows that fit in the height it is given, and it scrolls a row at a time, so that the
// edge of the part never runs through one of its rows. What it draws says where its rows
// end (end_pane_row); the ends of the last frame decide the height and the scroll of
// this one. A row may hold several items side by side and lines of text: it is what the
// part may not cut.
#pragma once

#include <array>
#include <span>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::inspector {

// Where the rows of a part end (offsets from the top of its content, in order; the last
// is the content's height) and which of them is the one the part keeps whole however
// short it runs, or none (-1).
struct PaneRows {
  std::span<const float> ends;
  int kept = -1;
};

// Where the part should scroll to, `wanted` being where the wheel, the scroll bar or the
// keyboard would put it: the top of a row, at least one row from `current` and at least
// as far as asked. A row taller than the part (`height`) cannot show whole: the scroll
// goes through it freely, from its top until its foot meets the part's.
float snap_pane_scroll(const PaneRows& rows, float current, float wanted, float height);
// The height of the whole rows from `scroll` that fit in `allowed`; when even the first
// of them is taller, `allowed` (such a row cannot be shown whole).
float whole_rows_height(const PaneRows& rows, float scroll, float allowed);
// The height of the row at `scroll`, and of the kept row (0 without one).
float first_row_height(const PaneRows& rows, float scroll);
float kept_row_height(const PaneRows& rows);
// `scroll` moved up while the rows above it fit in `allowed` beside those below it, so
// that a part that has room again shows its first rows. Within a row the part (`shown`
// high in the last frame) was scrolling through, its foot not past the row's, it stays
// while that row is taller than `allowed` and goes to the row's top once it fits.
float settle_pane_scroll(const PaneRows& rows, float scroll, float allowed, float shown);
// Where the part stands once its scroll bar, dragged to `scroll`, is let go: at the top of
// the nearest row; within a row taller than `allowed` (it cannot show whole) where it was,
// between the row's top and where its foot meets the part's.
float release_pane_scroll(const PaneRows& rows, float scroll, float allowed);

inline constexpr int kMostPaneRows = 64;

class RowPane {
 public:
  // The rows and the scroll of the last frame, kept in the window's storage under `key`.
  explicit RowPane(ImGuiID key);
  RowPane(const RowPane&) = delete;
  RowPane& operator=(const RowPane&) = delete;

  // The height of the whole content (FLT_MAX before the part was drawn): a part given as
  // much shows all its rows, from the first, however it was scrolled.
  float whole() const;
  float first_row() const { return first_row_height(rows(), scroll_); }
  float kept_row() const { return kept_row_height(rows()); }
  // Where the kept row ends below the top of the content (0 without one): what the part
  // shows from its top to show the rows above the kept row and it whole.
  float kept_row_end() const {
    const PaneRows r = rows();
    return r.kept >= 0 && static_cast<std::size_t>(r.kept) < r.ends.size() ? r.ends[static_cast<std::size_t>(r.kept)]
                                                                          : 0.0f;
  }
  // Given `allowed`, brings the scroll up as far as the rows below it leave room and
  // returns the height of the whole rows shown from there. While the part's scroll bar is
  // held, the part keeps the height it had and its scroll follows the pointer, so that
  // nothing below it moves during the drag; let go, it stands on a row again.
  float fit(float allowed);

  // Begins the part (a child window `id`) at the height fit() gave.
  void begin(const char* id);
  // In this frame the rows above the kept row join it: a part too short for them and the
  // kept row scrolls through them as one row, from the top, rather than showing only the
  // rows above it whole. Call between begin() and end().
  void join_rows_above_kept() { join_above_kept_ = true; }
  // Ends it and keeps what this frame drew for the next.
  void end();
  // In place of begin() and end() in a frame that has nothing to show in the part: the next
  // frame gives it no room.
  void skip();

  // The row ending at the cursor (or at `bottom`, a screen y) ends here; `keep` makes it
  // the row the part keeps whole.
  void end_row(float bottom, bool keep);
  const ImGuiWindow* window() const { return window_; }
  // Read after end(): where the part's upright scroll bar was drawn in this frame (empty
  // when it showed none), and where its whole content stood, scrolled (its top is the
  // part's less the scroll).
  const ImRect& bar() const { return bar_; }
  const ImRect& content() const { return content_; }
  // Where the part stood in this frame (empty when it was skipped).
  const ImRect& rect() const { return rect_; }

 private:
  // Writes what this frame drew (the part's window `window_id`, 0 for none) into the
  // window's storage for the next.
  void save_rows(ImGuiID window_id);
  PaneRows rows() const { return {std::span<const float>(last_.data(), static_cast<std::size_t>(last_count_)), last_kept_}; }

  ImGuiID key_;
  std::array<float, kMostPaneRows> last_{};
  int last_count_ = 0, last_kept_ = -1;
  float scroll_ = 0, height_ = 0;
  float shown_ = 0;        // the part's height in the last frame
  bool held_ = false;      // the scroll bar is being dragged
  bool released_ = false;  // and was let go in the last frame
  std::array<float, kMostPaneRows> now_{};
  int now_count_ = 0, now_kept_ = -1;
  bool join_above_kept_ = false;
  ImGuiWindow* window_ = nullptr;
  ImGuiID bar_id_ = 0;  // the part's upright scroll bar's
  ImRect bar_, content_, rect_;
  RowPane* outer_ = nullptr;
};

// Ends a row of the part being drawn at the cursor's line (or at `bottom`, a screen y);
// outside a part, or inside a window of its own within one, it does nothing.
void end_pane_row(bool keep = false);
void end_pane_row_at(float bottom, bool keep = false);

}  // namespace kestrane::inspector
