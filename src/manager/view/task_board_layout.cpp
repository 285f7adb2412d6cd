/*
 * Turns the snapshot's flat task list into the grid the board draws, and keeps the row heights
 * that scrolling depends on. Tasks are filtered, sorted and cut into rows by build_board_layout;
 * estimate_board_rows gives those rows provisional heights, and rebuild_row_cache carries over the
 * measurements that still apply. Heights reported after drawing go through record_row_heights and
 * replace the estimates. Rows and the task index hold positions in the task list, not tasks, so
 * the calls of one frame must be given the same list. RowHeightCache is the shared state: lookups,
 * viewport and scroll anchor read its tops, which must match its entries.
 */
#include "manager/view/task_board_layout.h"

#include <algorithm>
#include <cmath>

#include "manager/view/task_presentation.h"
#include "text/case.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {

using board_metrics::kCardGap;
using board_metrics::kCardHeight;
using board_metrics::kColumnPitch;
using board_metrics::kGridInset;
using board_metrics::kHeaderBand;
using board_metrics::kHeaderWithEmptyText;
using board_metrics::kHeightTolerance;
using board_metrics::kLeastBoardWidth;
using board_metrics::kLeastGridWidth;
using board_metrics::kLeastRowHeight;
using board_metrics::kMostColumns;
using board_metrics::kMotionSeconds;
using board_metrics::kMotionSnap;
using board_metrics::kMotionThreshold;
using board_metrics::kNarrowestCard;

// Must run after any change to the entries or their heights. Heights of 206 and 172 give tops 0,
// 206, 378: one more than there are rows, the last being the total height.
void recompute_tops(RowHeightCache& cache) {
  cache.tops.assign(cache.entries.size() + 1, 0.0f);
  for (std::size_t i = 0; i < cache.entries.size(); ++i)
    cache.tops[i + 1] = cache.tops[i] + cache.entries[i].height();
}

// A measured height holds only for the same cards, plan list, width and headers. The first task's
// id is not compared here because rebuild_row_cache has already matched the rows by it.
bool same_identity(const RowEntry& a, const RowEntry& b) {
  return a.content_key == b.content_key && a.plan_list_token == b.plan_list_token &&
         a.card_width == b.card_width && a.header_height == b.header_height &&
         a.plans_loading == b.plans_loading;
}

// A cache that was never rebuilt has no tops at all, and back() on an empty vector is undefined.
float total_height(const RowHeightCache& cache) { return cache.tops.empty() ? 0.0f : cache.tops.back(); }

}  // namespace

TaskIndex index_tasks(std::span<const ManagedTask> tasks) {
  TaskIndex index;
  index.reserve(tasks.size());
  // emplace keeps the first position if an id occurs twice.
  for (std::size_t i = 0; i < tasks.size(); ++i) index.emplace(tasks[i].id, i);
  return index;
}

const ManagedTask* find_indexed(std::span<const ManagedTask> tasks, const TaskIndex& index, TaskId id) {
  const auto it = index.find(id);
  // The bounds check covers an index built from a longer list. It cannot detect a reordered one,
  // so index and list must belong together. The pointer refers into the caller's list.
  return it == index.end() || it->second >= tasks.size() ? nullptr : &tasks[it->second];
}

TaskCounts count_workspace_tasks(std::span<const ManagedTask> tasks, WorkspaceId workspace) {
  TaskCounts counts;
  for (const ManagedTask& task : tasks) {
    if (task.workspace_id != workspace) continue;
    switch (task.state) {
      case ManagedTaskState::Todo:
      case ManagedTaskState::Blocked: ++counts.not_started; break;
      case ManagedTaskState::Done: ++counts.done; break;
      case ManagedTaskState::Failed: ++counts.failed; break;
      case ManagedTaskState::Cancelled: ++counts.cancelled; break;
      // Any state not named above counts as started, including one added to the enum later.
      default: ++counts.started; break;
    }
    // Overlaps the other counts, so it stays out of the total, which counts each task of the
    // workspace once.
    if (is_needs_me_state(task.state)) ++counts.needs_me;
  }
  counts.total = counts.not_started + counts.started + counts.done + counts.failed + counts.cancelled;
  return counts;
}

std::string board_search_key(std::string_view search_text) {
  return text::to_ascii_lower(text::trim_white_space(search_text));
}

bool board_filter_active(const ManagerViewState& view) {
  // The search text is trimmed as in board_search_key, so typing only blanks does not count as a
  // filter.
  return view.status_filter.kind != 0 || view.room_filter || view.owner_filter != 0 ||
         view.reviewer_filter != 0 || view.focus_task || !text::trim_white_space(view.search_text).empty();
}

bool matches_status_filter(ManagedTaskState state, StatusFilter filter) {
  switch (filter.kind) {
    case 1: return task_lane(state) == filter.value;
    case 2: return static_cast<std::uint8_t>(state) == filter.value;
    case 3: return is_needs_me_state(state);
    // Kind 0, no filter, and unknown kinds let every task pass.
    default: return true;
  }
}

bool task_matches_board_filters(const ManagedTask& task, WorkspaceId workspace, const ManagerViewState& view,
                                std::string_view search_key) {
  if (task.workspace_id != workspace) return false;
  if (view.focus_task && *view.focus_task != task.id) return false;
  if (!matches_status_filter(task.state, view.status_filter)) return false;
  // Only the title is lower-cased here; the key must already come from board_search_key or
  // capitals in it would not match.
  if (!search_key.empty() && text::to_ascii_lower(task.title).find(search_key) == std::string::npos) return false;
  if (view.room_filter && *view.room_filter != task.group_id) return false;
  // For owner and reviewer 0 means anyone, so tasks without one cannot be asked for this way.
  if (view.owner_filter != 0 && task.assignee_id != view.owner_filter) return false;
  if (view.reviewer_filter != 0 && task.reviewer_id != view.reviewer_filter) return false;
  return true;
}

bool board_row_order(const ManagedTask& a, const ManagedTask& b) {
  const auto ga = board_group(a.state), gb = board_group(b.state);
  // The group has to decide first: build_board_layout cuts the sorted list into groups by their
  // counts alone.
  if (ga != gb) return ga < gb;
  return board_rank(a.state) < board_rank(b.state);
}

BoardColumns board_columns(float available_width) {
  BoardColumns out;
  out.width = std::max(available_width, kLeastBoardWidth);
  const float inner = std::max(out.width - kGridInset, kLeastGridWidth);
  // n columns need only n - 1 gaps, hence the one gap added before dividing. A width of 800 leaves
  // 790 inside; 804 / 354 gives 2 columns, and each card is (790 - 14) / 2 = 388 wide.
  int columns = static_cast<int>(std::floor((inner + kCardGap) / kColumnPitch));
  // At the least width of 160 the division gives 0 columns; the lower bound of 1 also keeps the
  // card width below from dividing by zero.
  columns = std::clamp(columns, 1, kMostColumns);
  out.columns = columns;
  out.card_width =
      std::max(std::floor((inner - static_cast<float>(columns - 1) * kCardGap) / static_cast<float>(columns)),
               kNarrowestCard);
  return out;
}

BoardLayout build_board_layout(std::span<const ManagedTask> tasks, WorkspaceId workspace,
                               const ManagerViewState& view, int columns) {
  BoardLayout layout;
  const std::string key = board_search_key(view.search_text);
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (task_matches_board_filters(tasks[i], workspace, view, key)) layout.passing.push_back(i);
  // Sorting makes each group one contiguous run of `passing`, which the slicing below relies on.
  std::stable_sort(layout.passing.begin(), layout.passing.end(),
                   [&](std::size_t a, std::size_t b) { return board_row_order(tasks[a], tasks[b]); });
  for (std::size_t i : layout.passing) {
    ++layout.group_counts[board_group(tasks[i].state)];
    // Indexed by the state's numeric value, which must stay below the array's 11 entries.
    ++layout.state_counts[static_cast<std::size_t>(tasks[i].state)];
  }
  // At least 1, since a step of 0 would never end the row loop below.
  const std::size_t per_row = static_cast<std::size_t>(std::max(columns, 1));
  std::size_t at = 0;
  for (std::uint8_t group = 0; group < 3; ++group) {
    const std::size_t count = layout.group_counts[group];
    if (count == 0) {
      layout.empty_groups.push_back(group);
      continue;
    }
    // `at` is where the group's run begins. With counts 2, 5, 0 and two columns, group 1 begins at
    // 2 and gives rows [2,4), [4,6) and [6,7); the last row may be short, and no row mixes groups.
    for (std::size_t start = 0; start < count; start += per_row) {
      BoardRow row;
      row.first_of_group = start == 0;
      row.group = group;
      const std::size_t end = std::min(count, start + per_row);
      row.tasks.assign(layout.passing.begin() + static_cast<std::ptrdiff_t>(at + start),
                       layout.passing.begin() + static_cast<std::ptrdiff_t>(at + end));
      layout.rows.push_back(std::move(row));
    }
    at += count;
  }
  // Empty groups before the last row get their header from group_headers_before_row; those after
  // it have no row to sit above. Without any rows all three are trailing.
  for (std::uint8_t group : layout.empty_groups)
    if (layout.rows.empty() || group > layout.rows.back().group) layout.trailing_groups.push_back(group);
  return layout;
}

std::vector<HeaderPair> group_headers_before_row(std::span<const BoardRow> rows, std::size_t row,
                                                 std::span<const std::uint8_t> empty_groups) {
  std::vector<HeaderPair> out;
  if (row >= rows.size() || !rows[row].first_of_group) return out;
  const auto empty = [&](std::uint8_t group) {
    return std::find(empty_groups.begin(), empty_groups.end(), group) != empty_groups.end();
  };
  const std::uint8_t g = rows[row].group;
  // Signed, so that -1 compares below group 0 in the tests that follow.
  const int p = row == 0 ? -1 : rows[row - 1].group;  // the group above; -1 for the first row
  // Each test adds a header if its group lies after the row above and is either empty or this
  // row's own. A first row of group 2 with 0 and 1 empty gets three headers, 56 + 56 + 34 = 146
  // high; a group 2 row right below group 1 gets only its own.
  if (row == 0 && (empty(0) || g == 0)) out.push_back({0, g != 0});
  if (g >= 1 && p <= 0 && (empty(1) || g == 1)) out.push_back({1, g != 1});
  if (g == 2 && p < 2 && (empty(2) || g == 2)) out.push_back({2, false});
  return out;
}

float header_height(std::span<const HeaderPair> headers) {
  float height = 0;
  for (const HeaderPair& h : headers) height += h.empty ? kHeaderWithEmptyText : kHeaderBand;
  return height;
}

std::uint64_t row_content_key(const BoardRow& row, std::span<const ManagedTask> tasks) {
  std::uint64_t key = row.tasks.size();
  for (std::size_t i : row.tasks) {
    const ManagedTask& task = tasks[i];
    // Multiplying before adding makes the key depend on the order of the cards as well as on their
    // ids and revisions. Overflow simply wraps.
    key = key * 1000003u + (task.id ^ task.revision);
  }
  return key;
}

std::vector<RowEntry> estimate_board_rows(std::span<const BoardRow> rows, std::span<const ManagedTask> tasks,
                                          std::span<const std::uint8_t> empty_groups,
                                          std::uint64_t plan_list_token, float card_width, bool plans_loading) {
  std::vector<RowEntry> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowEntry entry;
    entry.header_height = header_height(group_headers_before_row(rows, i, empty_groups));
    entry.content_key = row_content_key(rows[i], tasks);
    // Token, width and loading flag are the same for all rows, so a change in one of them makes
    // rebuild_row_cache discard every measurement.
    entry.plan_list_token = plan_list_token;
    entry.card_width = card_width;
    entry.plans_loading = plans_loading;
    entry.first_task_id = rows[i].tasks.empty() ? 0 : tasks[rows[i].tasks.front()].id;
    entry.estimated_height = std::max(kCardHeight + entry.header_height, kLeastRowHeight);
    out.push_back(entry);
  }
  return out;
}

void rebuild_row_cache(RowHeightCache& cache, std::vector<RowEntry> rows) {
  // Points into the old entries, so they may be replaced only after the loop below has finished.
  std::unordered_map<TaskId, const RowEntry*> previous;
  previous.reserve(cache.entries.size());
  for (const RowEntry& entry : cache.entries) previous.emplace(entry.first_task_id, &entry);
  for (RowEntry& row : rows) {
    row.estimated_height = std::max(row.estimated_height, kLeastRowHeight);
    // Rows are matched by first task, not by position. A card inserted early in a group shifts
    // those behind it, and rows that now begin with another task usually fall back to their
    // estimates.
    const auto it = previous.find(row.first_task_id);
    if (it != previous.end() && it->second->measured && same_identity(*it->second, row)) {
      row.measured = true;
      row.measured_height = it->second->measured_height;
    } else {
      row.measured = false;
      row.measured_height = 0;
    }
  }
  cache.entries = std::move(rows);
  recompute_tops(cache);
  // Checked against the new entries, so it has to come after the move.
  if (cache.anchor && !row_of_task(cache, *cache.anchor)) cache.anchor.reset();
}

bool record_row_heights(RowHeightCache& cache, std::span<const std::pair<std::size_t, float>> drawn) {
  bool changed = false;
  for (const auto& [index, drawn_height] : drawn) {
    if (index >= cache.entries.size()) continue;
    const float height = std::max(drawn_height, kLeastRowHeight);
    RowEntry& entry = cache.entries[index];
    // A first measurement counts as a change even when it equals the estimate. Later ones are
    // compared with the stored height, so jitter within half a point is ignored while slow drift
    // is still picked up once it adds up.
    if (!entry.measured || std::fabs(entry.measured_height - height) > kHeightTolerance) {
      entry.measured = true;
      entry.measured_height = height;
      changed = true;
    }
  }
  if (changed) {
    recompute_tops(cache);
    cache.heights_changed = true;
  }
  return changed;
}

std::size_t row_containing(const RowHeightCache& cache, float y) {
  const std::size_t n = cache.entries.size();
  if (n == 0) return 0;
  // tops has n + 1 entries; the last i < n with tops[i] <= y.
  const auto begin = cache.tops.begin(), end = cache.tops.begin() + static_cast<std::ptrdiff_t>(n);
  // Leaves out the final total, so a y beyond the grid gives the last row. With tops 0, 206, 378,
  // y = 205 gives row 0, and both 206 and 500 give row 1.
  const auto after = std::upper_bound(begin, end, y);
  if (after == begin) return 0;
  return static_cast<std::size_t>(after - begin) - 1;
}

// Finds a task only if it is the first card of its row; a task in a later column gives none.
std::optional<std::size_t> row_of_task(const RowHeightCache& cache, TaskId first_task) {
  for (std::size_t i = 0; i < cache.entries.size(); ++i)
    if (cache.entries[i].first_task_id == first_task) return i;
  return std::nullopt;
}

BoardViewport board_viewport(const RowHeightCache& cache, float top, float bottom) {
  BoardViewport out;
  const std::size_t n = cache.entries.size();
  const float total = total_height(cache);
  // A negative top means the grid starts below the viewport's upper edge, so there is no row to
  // hold in place; a top past the total means the grid has been scrolled out.
  if (top >= 0 && n > 0 && total > top) {
    const std::size_t i = row_containing(cache, top);
    out.anchor = cache.entries[i].first_task_id;
    out.anchor_offset = std::max(top - cache.tops[i], 0.0f);
    out.anchor_top = cache.tops[i];
  }
  // Adds one spare row on each side. With four rows at tops 0, 206, 378, 550, a viewport from 210
  // to 400 touches rows 1 and 2 and yields 0 to 3.
  if (bottom > 0 && n > 0 && total > top) {
    std::size_t first = row_containing(cache, std::max(top, 0.0f));
    first = first == 0 ? 0 : first - 1;
    std::size_t last = std::min(row_containing(cache, std::max(bottom, 0.0f)) + 1, n - 1);
    last = std::max(last, first);
    out.visible = std::pair{first, last};
  }
  return out;
}

void record_board_anchor(RowHeightCache& cache, const BoardViewport& viewport, float list_offset) {
  cache.anchor = viewport.anchor;
  cache.anchor_offset = viewport.anchor_offset;
  cache.anchor_top = viewport.anchor_top;
  cache.list_offset = list_offset;
  // Set even when the viewport had no anchor, so readers must test the anchor as well.
  cache.anchor_recorded = true;
}

std::optional<float> anchored_scroll_offset(const RowHeightCache& cache) {
  if (!cache.anchor_recorded || !cache.anchor) return std::nullopt;
  const auto row = row_of_task(cache, *cache.anchor);
  if (!row) return std::nullopt;
  const float height = cache.entries[*row].height();
  // The limit keeps the viewport's top inside a row that has shrunk: an offset of 250 into a row
  // now 172 high becomes 171.
  return cache.list_offset + cache.tops[*row] + std::min(cache.anchor_offset, std::max(height - 1.0f, 0.0f));
}

bool take_anchor_restore(RowHeightCache& cache) {
  bool restore = cache.heights_changed;
  // Cleared whether or not an anchor can be restored, so one change is not acted on again in a
  // later frame.
  cache.heights_changed = false;
  if (cache.anchor_recorded && cache.anchor) {
    if (const auto row = row_of_task(cache, *cache.anchor))
      restore = restore || std::fabs(cache.tops[*row] - cache.anchor_top) > kHeightTolerance;
  }
  return restore && anchored_scroll_offset(cache).has_value();
}

float step_card_motion(float value, float target, float frame_time) {
  if (std::fabs(target - value) <= kMotionSnap) return target;
  // A frame of 0.016 s moves the value by about 0.089, so going from 0 to 1 takes 12 frames. A
  // negative frame time moves nothing, and a long one at most the full range.
  const float step = std::clamp(std::max(frame_time, 0.0f) / kMotionSeconds, 0.0f, 1.0f);
  if (target > value) return std::min(value + step, target);
  return std::max(value - step, target);
}

bool card_motion_changed(const std::map<TaskId, float>& stored, const std::map<TaskId, float>& frame) {
  // Only cards of this frame are compared; a stored card that is no longer drawn does not count as
  // a change.
  for (const auto& [id, value] : frame) {
    const auto it = stored.find(id);
    const float before = it == stored.end() ? 0.0f : it->second;
    if (std::fabs(value - before) > kMotionThreshold) return true;
  }
  return false;
}

void prune_card_motion(std::map<TaskId, float>& stored, const std::map<TaskId, float>& frame) {
  std::erase_if(stored, [&](const auto& entry) {
    // card_motion_changed reads a missing entry as 0, so dropping one this small makes no visible
    // difference. Undrawn cards with a larger value keep it.
    return !frame.contains(entry.first) && entry.second <= kMotionThreshold;
  });
}

PrerequisiteFigures prerequisite_figures(const ManagedTask& task, std::span<const ManagedTask> tasks,
                                         const TaskIndex& index) {
  PrerequisiteFigures out;
  if (task.dependencies.empty() || index.empty()) return out;
  for (TaskId id : task.dependencies) {
    const ManagedTask* dep = find_indexed(tasks, index, id);
    // A prerequisite that is not in the list counts neither as waiting nor as ended.
    if (!dep) continue;
    // Failed and cancelled ones count as waiting too: done, failed and running prerequisites give
    // waiting 2 and ended failed.
    if (dep->state != ManagedTaskState::Done) ++out.waiting;
    if (!out.ended && (dep->state == ManagedTaskState::Failed || dep->state == ManagedTaskState::Cancelled))
      out.ended = dep->state;
  }
  return out;
}

std::optional<CardNote> card_note(const ManagedTask& task, const PrerequisiteFigures& figures) {
  // The order of the tests is the priority. This one must precede the waiting count, which
  // includes ended prerequisites and would otherwise hide them.
  if (figures.ended)
    return CardNote{"prerequisite " + std::string(task_state_name(*figures.ended)), view_colour::kRose, true};
  if (figures.waiting != 0)
    return CardNote{std::to_string(figures.waiting) + " prerequisite(s) waiting", view_colour::kAmber, true};
  if (task.cancellation) return CardNote{"cancelled by " + task.cancellation->actor, view_colour::kRose, false};
  if (task.state == ManagedTaskState::ChangesRequested)
    return CardNote{std::string(kNeedsNewAttempt), view_colour::kAmber, false};
  return std::nullopt;
}

std::optional<std::string> card_preview(const ManagedTask& task) {
  // Trimming only decides whether the text is blank; the preview is cut from the untrimmed text,
  // so leading blanks use up some of the 140 characters.
  if (!text::trim_white_space(task.description).empty())
    return std::string(text::first_characters(task.description, 140));
  if (task.description_ref) return std::string("Instructions pinned to a plan");
  return std::nullopt;
}

std::string card_footer(const ManagedTask& task) {
  constexpr std::string_view kSeparator = "  ·  ";
  std::string out(task_state_name(task.state));
  // Each optional part brings its own separator, so a task without attempt, plans or result shows
  // just its state name.
  if (task.attempt != 0) {
    out += kSeparator;
    out += "attempt " + std::to_string(task.attempt);
  }
  if (!task.plan_links.empty()) {
    out += kSeparator;
    out += std::to_string(task.plan_links.size()) + " plan(s)";
  }
  if (task.result) {
    out += kSeparator;
    out += provenance_presentation(provenance_kind(task.result->provenance)).card_label;
  }
  return out;
}

bool card_attention(const ManagedTask& task, const PrerequisiteFigures& figures) {
  // Prerequisites that are merely waiting do not call for attention.
  return is_needs_me_state(task.state) || figures.ended.has_value();
}

}  // namespace kestrane::manager
