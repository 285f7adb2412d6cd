// The task board's logic, apart from its drawing: counting a workspace's tasks for the
// status chips, the filters, the order and the three groups, the column count at a width,
// the grid rows with the group headers above them, each row's estimated height and
// identity, the row height cache with its prefix sums, the visible rows and the scroll
// anchor, and the card's own figures (prerequisites, footer, motion).
//
// Everything is rebuilt every frame from the snapshot; only ManagerViewState lasts. Pure
// functions, no drawing; the board view (manager/view) calls them in its frame order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "manager/records/records.h"
#include "manager/records/words.h"
#include "manager/view/view_state.h"

namespace kestrane::manager {

// Layout constants of the board, in points.
namespace board_metrics {
inline constexpr float kCardHeight = 172;
inline constexpr float kCardGap = 14;
inline constexpr float kColumnPitch = 354;
inline constexpr int kMostColumns = 4;
inline constexpr float kNarrowestCard = 80;
inline constexpr float kLeastBoardWidth = 160;
inline constexpr float kGridInset = 10;
inline constexpr float kLeastGridWidth = 120;
inline constexpr float kHeaderBand = 34;
inline constexpr float kEmptyTextBand = 22;
inline constexpr float kHeaderWithEmptyText = kHeaderBand + kEmptyTextBand;
inline constexpr float kHeightTolerance = 0.5f;
inline constexpr float kLeastRowHeight = 1;
inline constexpr float kMotionThreshold = 0.001f;
inline constexpr float kMotionSeconds = 0.18f;
inline constexpr float kMotionSnap = 1.1920929e-7f;  // 2^-23
inline constexpr float kMaxFrameTime = 0.1f;
}  // namespace board_metrics

// A task id's position in the snapshot's task list, built once per frame.
using TaskIndex = std::unordered_map<TaskId, std::size_t>;
TaskIndex index_tasks(std::span<const ManagedTask> tasks);
const ManagedTask* find_indexed(std::span<const ManagedTask> tasks, const TaskIndex& index, TaskId id);

// --- counts and filters ------------------------------------------------------------------

// Over every task of the workspace, whatever the board's filters.
struct TaskCounts {
  std::size_t total = 0;
  std::size_t not_started = 0;  // todo, blocked
  std::size_t started = 0;      // queued, running, awaiting review, changes requested, cancelling, uncertain
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  std::size_t needs_me = 0;
  bool operator==(const TaskCounts&) const = default;
};
TaskCounts count_workspace_tasks(std::span<const ManagedTask> tasks, WorkspaceId workspace);

// The search text as the filter compares it: trimmed, lower-cased.
std::string board_search_key(std::string_view search_text);
bool board_filter_active(const ManagerViewState& view);
bool matches_status_filter(ManagedTaskState state, StatusFilter filter);
bool task_matches_board_filters(const ManagedTask& task, WorkspaceId workspace, const ManagerViewState& view,
                                std::string_view search_key);
// True when a goes before b: by group, then by rank within the group (a stable sort keeps
// the snapshot's order among equals).
bool board_row_order(const ManagedTask& a, const ManagedTask& b);

// --- columns, rows and headers -----------------------------------------------------------

struct BoardColumns {
  float width = 0;  // the available width, at least 160
  int columns = 1;
  float card_width = 0;
  bool operator==(const BoardColumns&) const = default;
};
BoardColumns board_columns(float available_width);

struct BoardRow {
  bool first_of_group = false;
  std::uint8_t group = 0;
  std::vector<std::size_t> tasks;  // positions in the snapshot's task list
  bool operator==(const BoardRow&) const = default;
};

// A group header drawn above a row, with its empty text when `empty`.
struct HeaderPair {
  std::uint8_t group = 0;
  bool empty = false;
  bool operator==(const HeaderPair&) const = default;
};

struct BoardLayout {
  std::vector<std::size_t> passing;  // the tasks that pass the filters, sorted
  std::vector<BoardRow> rows;
  std::vector<std::uint8_t> empty_groups;     // groups without passing tasks, in order
  std::vector<std::uint8_t> trailing_groups;  // the empty groups drawn after the grid
  std::array<std::size_t, 3> group_counts{};  // passing tasks per group
  std::array<std::size_t, 11> state_counts{};  // passing tasks per state
};
BoardLayout build_board_layout(std::span<const ManagedTask> tasks, WorkspaceId workspace,
                               const ManagerViewState& view, int columns);

std::vector<HeaderPair> group_headers_before_row(std::span<const BoardRow> rows, std::size_t row,
                                                 std::span<const std::uint8_t> empty_groups);
// 56 for a header with its empty text, 34 without, summed.
float header_height(std::span<const HeaderPair> headers);

// Start with the row's task count; per task key = key × 1000003 + (id XOR revision).
std::uint64_t row_content_key(const BoardRow& row, std::span<const ManagedTask> tasks);

// The cache entries of the rows: identity, first task and estimated height (card height
// plus headers), unmeasured.
std::vector<RowEntry> estimate_board_rows(std::span<const BoardRow> rows, std::span<const ManagedTask> tasks,
                                          std::span<const std::uint8_t> empty_groups,
                                          std::uint64_t plan_list_token, float card_width, bool plans_loading);

// --- the row height cache ----------------------------------------------------------------

// Replaces the entries: a row keeps its measured height only while the previous entry
// with the same first task was measured with the same identity. Recomputes the tops and
// drops an anchor that names no row any more.
void rebuild_row_cache(RowHeightCache& cache, std::vector<RowEntry> rows);
// After drawing, one (row index, drawn height) pair per drawn row; true when a height
// changed the layout (heights_changed is then set too). Indexes outside the cache are
// ignored.
bool record_row_heights(RowHeightCache& cache, std::span<const std::pair<std::size_t, float>> drawn);
// The last row whose top is at or above y (0 when none), at most the last row.
std::size_t row_containing(const RowHeightCache& cache, float y);
std::optional<std::size_t> row_of_task(const RowHeightCache& cache, TaskId first_task);

// What the viewport shows, in grid coordinates (0 at the grid's top).
struct BoardViewport {
  std::optional<TaskId> anchor;
  float anchor_offset = 0;
  float anchor_top = 0;  // the anchored row's top, to tell whether it moved since
  std::optional<std::pair<std::size_t, std::size_t>> visible;  // first and last row drawn
  bool operator==(const BoardViewport&) const = default;
};
BoardViewport board_viewport(const RowHeightCache& cache, float top, float bottom);
// Stores the frame's anchor and list offset in the cache.
void record_board_anchor(RowHeightCache& cache, const BoardViewport& viewport, float list_offset);

// The scroll offset that puts the anchored row where the user left it: list offset + the
// row's top + min(anchor offset, row height − 1); none without a recorded anchor row.
std::optional<float> anchored_scroll_offset(const RowHeightCache& cache);
// Whether the page should restore the anchor before this frame's board: the heights of
// the last frame changed, or the anchored row's top moved since it was recorded (rows
// above it grew or were added). Clears heights_changed.
bool take_anchor_restore(RowHeightCache& cache);

// --- cards -------------------------------------------------------------------------------

// The card's motion value one frame on: toward the target by frame time / 0.18, never
// past it; snapped to the target when within 2^-23.
float step_card_motion(float value, float target, float frame_time);
// Some task of this frame's map differs by more than 0.001 from its stored value (0 when
// absent there).
bool card_motion_changed(const std::map<TaskId, float>& stored, const std::map<TaskId, float>& frame);
// Drops stored entries that were not drawn and have fallen to 0.001 or below.
void prune_card_motion(std::map<TaskId, float>& stored, const std::map<TaskId, float>& frame);

struct PrerequisiteFigures {
  std::size_t waiting = 0;  // found and not done
  std::optional<ManagedTaskState> ended;  // the first found failed or cancelled one
  bool operator==(const PrerequisiteFigures&) const = default;
};
PrerequisiteFigures prerequisite_figures(const ManagedTask& task, std::span<const ManagedTask> tasks,
                                         const TaskIndex& index);

// The card's one note line: an ended prerequisite, waiting prerequisites, who cancelled
// the task, or that a task sent back for changes needs a new attempt (which only an
// assignment gives it); none when nothing applies.
inline constexpr std::string_view kNeedsNewAttempt = "Needs a new attempt";
struct CardNote {
  std::string text;
  std::uint32_t colour = 0;
  bool wraps = false;
};
std::optional<CardNote> card_note(const ManagedTask& task, const PrerequisiteFigures& figures);
// The instructions preview: the first 140 characters, or the plan-reference line; none
// for blank instructions.
std::optional<std::string> card_preview(const ManagedTask& task);
// "awaiting review  ·  attempt 2  ·  3 plan(s)  ·  assignee submission · claims unverified".
std::string card_footer(const ManagedTask& task);
// Needs-me state or an ended prerequisite.
bool card_attention(const ManagedTask& task, const PrerequisiteFigures& figures);

}  // namespace kestrane::manager
