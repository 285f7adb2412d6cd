// The task board's logic without drawing: columns, groups and headers, filters and counts,
// the row height cache with its anchor, card figures and motion.
#include <gtest/gtest.h>

#include <vector>

#include "manager/view/task_board_layout.h"
#include "manager/view/task_presentation.h"

namespace kestrane::manager {
namespace {

using S = ManagedTaskState;
// Tasks stored under any other workspace id, 99 in these tests, must stay out of the layout and
// the counts.
constexpr WorkspaceId kBoardWorkspace = 7;

// Revision and attempt start at 1 so a test that depends on either changes it visibly. An empty
// title becomes "Task " plus the id, which leaves search tests to pass their own words.
ManagedTask board_task(TaskId id, S state, std::string title = "", WorkspaceId workspace = kBoardWorkspace) {
  ManagedTask t;
  t.id = id;
  t.workspace_id = workspace;
  t.group_id = 1;
  t.state = state;
  t.title = title.empty() ? "Task " + std::to_string(id) : std::move(title);
  t.revision = 1;
  t.attempt = 1;
  return t;
}

TEST(BoardColumns, CountAndWidthFollowTheAvailableWidth) {
  struct Case {
    float width;
    int columns;
    float card;
  };
  // The expected cards equal (width - 10 - 14 * (columns - 1)) / columns, rounded down, and a
  // further column appears once each card would still get 340. At 703 two columns would leave
  // 339.5 each, so one card takes 693; at 704 both get exactly 340. At 1057 the division gives
  // 516.5 and the half point is dropped. The count stops at four, so at 5000 the cards grow to
  // 1237 instead.
  const Case cases[] = {{703, 1, 693}, {704, 2, 340}, {1057, 2, 516}, {1058, 3, 340},
                        {1100, 3, 354}, {1412, 4, 340}, {5000, 4, 1237}, {100, 1, 150}};
  for (const Case& c : cases) {
    const BoardColumns got = board_columns(c.width);
    EXPECT_EQ(got.columns, c.columns) << c.width;
    EXPECT_EQ(got.card_width, c.card) << c.width;
  }
  // A narrower area is raised to 160, which is where the 150 point card of the last case comes
  // from.
  EXPECT_EQ(board_columns(100).width, 160);
}

TEST(BoardLayout, GroupsSortAndCutIntoRows) {
  // Six of these belong to the board's workspace, so three columns give two full rows. The running
  // task is the one that would fill the first group, but its workspace is 99, which leaves that
  // group empty.
  const std::vector<ManagedTask> tasks = {
      board_task(1, S::Done), board_task(2, S::Failed), board_task(3, S::Todo), board_task(4, S::Failed), board_task(5, S::Cancelled),
      board_task(6, S::Blocked), board_task(7, S::Running, "x", 99)};
  ManagerViewState view;
  const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, view, 3);
  // Failed (stored order), cancelled, blocked, todo, done; the other workspace's task is out.
  std::vector<TaskId> order;
  // The layout holds indices into the task vector, not ids, so it is valid only against the same
  // unchanged vector.
  for (std::size_t i : layout.passing) order.push_back(tasks[i].id);
  EXPECT_EQ(order, (std::vector<TaskId>{2, 4, 5, 6, 3, 1}));
  ASSERT_EQ(layout.rows.size(), 2u);
  EXPECT_TRUE(layout.rows[0].first_of_group);
  EXPECT_FALSE(layout.rows[1].first_of_group);
  // Groups 0 and 1 have no tasks here. They are not trailing, because a row of group 2 follows and
  // carries their headers.
  EXPECT_EQ(layout.empty_groups, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_TRUE(layout.trailing_groups.empty());
  EXPECT_EQ(layout.state_counts[static_cast<std::size_t>(S::Failed)], 2u);

  // Before the first row of "Everything else": both empty groups with their texts, then
  // its own header; the second row has none.
  const auto headers = group_headers_before_row(layout.rows, 0, layout.empty_groups);
  // Each pair is a group number and whether that group is empty, in drawing order from top to
  // bottom.
  EXPECT_EQ(headers, (std::vector<HeaderPair>{{0, true}, {1, true}, {2, false}}));
  // A header with its empty text takes 56 points and a plain header 34, so the three together add
  // 146 to the row.
  EXPECT_EQ(header_height(headers), 56 + 56 + 34);
  EXPECT_TRUE(group_headers_before_row(layout.rows, 1, layout.empty_groups).empty());
  const auto entries = estimate_board_rows(layout.rows, tasks, layout.empty_groups, 0, 340, false);
  EXPECT_EQ(entries[0].header_height, 146);
  // The header height is part of the row's own height: 172 for the cards plus 146 above them. Code
  // that sums rows must not add headers a second time.
  EXPECT_EQ(entries[0].estimated_height, 172 + 146);
  EXPECT_EQ(entries[1].estimated_height, 172);
}

TEST(BoardLayout, OnlyActiveWorkLeavesTheOtherGroupsTrailing) {
  // Both states belong to group 0, so a task being cancelled still counts as active and shares the
  // row with the running one.
  const std::vector<ManagedTask> tasks = {board_task(1, S::Running), board_task(2, S::Cancelling)};
  const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, ManagerViewState{}, 4);
  ASSERT_EQ(layout.rows.size(), 1u);
  EXPECT_EQ(group_headers_before_row(layout.rows, 0, layout.empty_groups), (std::vector<HeaderPair>{{0, false}}));
  // No row follows the active one to carry the headers of groups 1 and 2, so they are listed
  // separately to be drawn after the grid.
  EXPECT_EQ(layout.trailing_groups, (std::vector<std::uint8_t>{1, 2}));
  // Without tasks every group trails.
  EXPECT_EQ(build_board_layout({}, kBoardWorkspace, ManagerViewState{}, 4).trailing_groups,
            (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(BoardLayout, ActiveThenOtherGroupShowsTheEmptyMiddleGroup) {
  const std::vector<ManagedTask> tasks = {board_task(1, S::Running), board_task(2, S::Todo)};
  const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, ManagerViewState{}, 4);
  // Four columns could hold both tasks side by side, but a new group starts a new row.
  ASSERT_EQ(layout.rows.size(), 2u);
  EXPECT_EQ(group_headers_before_row(layout.rows, 1, layout.empty_groups),
            (std::vector<HeaderPair>{{1, true}, {2, false}}));
}

TEST(BoardCounts, ChipCountsOverTheWholeWorkspace) {
  const std::vector<ManagedTask> tasks = {board_task(1, S::Blocked), board_task(2, S::Cancelling), board_task(3, S::Done),
                                          board_task(4, S::Uncertain), board_task(5, S::Failed), board_task(6, S::Todo, "", 99)};
  const TaskCounts counts = count_workspace_tasks(tasks, kBoardWorkspace);
  // Task 6 is left out because of its workspace. The four lanes below split the remaining five
  // without overlap, 1 + 2 + 1 + 1, while the needs_me count cuts across them.
  EXPECT_EQ(counts.total, 5u);
  EXPECT_EQ(counts.not_started, 1u);  // blocked
  EXPECT_EQ(counts.started, 2u);      // cancelling, uncertain
  EXPECT_EQ(counts.done, 1u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(counts.needs_me, 3u);  // blocked, uncertain, failed — not cancelling
}

TEST(BoardFilters, SearchStatusAndPeople) {
  ManagedTask build = board_task(1, S::Running, "Build x");
  build.assignee_id = 11;
  build.reviewer_id = 12;
  ManagerViewState view;
  // The padding and the capitals test the search key: it has to find "Build x" although neither
  // the spaces nor the case agree.
  view.search_text = "  BUILD ";
  EXPECT_TRUE(board_filter_active(view));
  EXPECT_TRUE(task_matches_board_filters(build, kBoardWorkspace, view, board_search_key(view.search_text)));
  EXPECT_FALSE(task_matches_board_filters(board_task(2, S::Running, "Deploy"), kBoardWorkspace, view, board_search_key(view.search_text)));

  ManagerViewState spaces;
  // Blank text counts as no search at all, so it neither marks the filter active nor hides a task.
  spaces.search_text = "   ";
  EXPECT_FALSE(board_filter_active(spaces));
  EXPECT_TRUE(task_matches_board_filters(build, kBoardWorkspace, spaces, board_search_key(spaces.search_text)));

  struct Case {
    StatusFilter filter;
    S state;
    bool matches;
  };
  // The first number is the kind of filter and the second its value. Kind 1 compares the lane (0
  // not started, 1 started, 2 finished), kind 2 one exact state, and kind 3 asks whether the task
  // needs the user. Kind 0 lets the task through even with the value 9.
  const Case cases[] = {{{1, 0}, S::Blocked, true},     {{1, 1}, S::Uncertain, true},
                        {{1, 2}, S::Cancelled, true},   {{1, 1}, S::Blocked, false},
                        {{2, 5}, S::Done, true},        {{2, 5}, S::Failed, false},
                        {{3, 0}, S::Blocked, true},     {{3, 0}, S::Cancelling, false},
                        {{0, 9}, S::Cancelling, true}};
  for (const Case& c : cases) EXPECT_EQ(matches_status_filter(c.state, c.filter), c.matches) << int(c.filter.kind);

  ManagerViewState people;
  people.owner_filter = 11;
  EXPECT_TRUE(task_matches_board_filters(build, kBoardWorkspace, people, ""));
  // The owner filter of 11 is still set and still matches; the task fails because its reviewer is
  // 12. The filters have to hold together.
  people.reviewer_filter = 13;
  EXPECT_FALSE(task_matches_board_filters(build, kBoardWorkspace, people, ""));
  ManagerViewState focus;
  // A focused task narrows the board to that one id, so task 1 is hidden, and the focus counts as
  // an active filter like the others.
  focus.focus_task = 2;
  EXPECT_FALSE(task_matches_board_filters(build, kBoardWorkspace, focus, ""));
  EXPECT_TRUE(board_filter_active(focus));
}

TEST(RowCache, MeasuredHeightsLastWhileTheRowIdentityHolds) {
  std::vector<ManagedTask> tasks = {board_task(1, S::Todo), board_task(2, S::Todo)};
  ManagerViewState view;
  RowHeightCache cache;
  // The lambda captures the tasks by reference, so each edit below reaches the cache at the next
  // rebuild. The token covers inputs that the tasks themselves do not show.
  auto rebuild = [&](std::uint64_t token) {
    const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, view, 2);
    rebuild_row_cache(cache, estimate_board_rows(layout.rows, tasks, layout.empty_groups, token, 340, false));
  };
  rebuild(1);
  const std::pair<std::size_t, float> drawn[] = {{0, 300.0f}, {5, 50.0f}};
  EXPECT_TRUE(record_row_heights(cache, drawn));  // row 5 does not exist: ignored
  EXPECT_TRUE(cache.heights_changed);
  EXPECT_FALSE(record_row_heights(cache, std::span(drawn, 1)));  // the same height again: settled

  // The title is not part of the row's identity. The measured 300 survives the rebuild because
  // ids, revisions and token are the same.
  tasks[0].title = "Renamed without a new revision";
  rebuild(1);
  EXPECT_TRUE(cache.entries[0].measured);
  // Two tasks in two columns make a single row, so tops[1] is the bottom edge of the grid: tops
  // has one entry more than there are rows.
  EXPECT_EQ(cache.tops[1], 300);

  // This is the second card of the row. A new revision of any card in it, not just the first, has
  // to drop the measured height.
  tasks[1].revision = 2;
  rebuild(1);
  EXPECT_FALSE(cache.entries[0].measured);

  const std::pair<std::size_t, float> again[] = {{0, 300.0f}};
  // The row is measured again first, so that the changed token is the only thing that can discard
  // the height below.
  record_row_heights(cache, again);
  rebuild(2);  // another plan list
  EXPECT_FALSE(cache.entries[0].measured);
}

TEST(RowCache, TheAnchoredRowStaysPutWhenARowAboveGrows) {
  std::vector<ManagedTask> tasks;
  for (TaskId id = 1; id <= 8; ++id) tasks.push_back(board_task(id, S::Todo));
  ManagerViewState view;
  RowHeightCache& cache = view.row_heights;
  // Plays one drawn frame in its required order: rebuild the cache, find the visible rows, record
  // their heights, then record the anchor. Drawn heights equal the estimates, so drawing alone
  // moves no row.
  auto frame = [&](float scroll, float height, float list_offset) {
    const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, view, 2);
    rebuild_row_cache(cache, estimate_board_rows(layout.rows, tasks, layout.empty_groups, 0, 340, false));
    // The cache counts from the top of the grid while the scroll counts from the top of the page,
    // so the offset of the list is taken off first.
    const BoardViewport viewport = board_viewport(cache, scroll - list_offset, scroll - list_offset + height);
    std::vector<std::pair<std::size_t, float>> drawn;
    // The range includes its last row, and it is absent when the grid is out of view.
    if (viewport.visible)
      for (std::size_t i = viewport.visible->first; i <= viewport.visible->second; ++i)
        drawn.emplace_back(i, cache.entries[i].estimated_height);
    record_row_heights(cache, drawn);
    record_board_anchor(cache, viewport, list_offset);
    return viewport;
  };
  // Rows: 146 + 172 = 318 for the first, then 172 each. Scroll 40 points into the third.
  const float list_offset = 200;
  // This gives 730, or 530 within the grid. The third row starts at 490 and holds tasks 5 and 6,
  // so the anchor is task 5 with an offset of 40.
  const float scroll = list_offset + 318 + 172 + 40;
  BoardViewport first = frame(scroll, 400, list_offset);
  EXPECT_EQ(first.anchor, TaskId{5});
  EXPECT_EQ(first.anchor_offset, 40);
  // The first frame measured its rows; restoring then keeps the scroll where it is.
  ASSERT_TRUE(take_anchor_restore(cache));
  EXPECT_EQ(anchored_scroll_offset(cache), scroll);
  frame(scroll, 400, list_offset);
  EXPECT_FALSE(take_anchor_restore(cache));  // settled, nothing moved

  // A running task appears: "Active work" gets a row above, everything moves down.
  tasks.push_back(board_task(20, S::Running));
  const BoardLayout layout = build_board_layout(tasks, kBoardWorkspace, view, 2);
  rebuild_row_cache(cache, estimate_board_rows(layout.rows, tasks, layout.empty_groups, 0, 340, false));
  // The restore is taken before another frame records its anchor, since that would replace the
  // remembered task and offset.
  ASSERT_TRUE(take_anchor_restore(cache));
  const std::optional<float> restored = anchored_scroll_offset(cache);
  ASSERT_TRUE(restored);
  const auto row = row_of_task(cache, 5);
  ASSERT_TRUE(row);
  EXPECT_EQ(*restored, list_offset + cache.tops[*row] + 40);
  EXPECT_GT(*restored, scroll);
  EXPECT_EQ(frame(*restored, 400, list_offset).anchor, TaskId{5});
}

TEST(RowCache, VisibleRangeAndRowLookup) {
  RowHeightCache cache;
  std::vector<RowEntry> rows(10);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].first_task_id = i + 1;
    rows[i].estimated_height = 100;
  }
  rebuild_row_cache(cache, rows);
  // Positions outside the grid are clamped to the first or last row, so the lookup gives a valid
  // index for them too.
  EXPECT_EQ(row_containing(cache, -5), 0u);
  EXPECT_EQ(row_containing(cache, 250), 2u);
  EXPECT_EQ(row_containing(cache, 5000), 9u);
  const BoardViewport v = board_viewport(cache, 250, 450);
  // The window from 250 to 450 touches rows 2 to 4; the range is one row wider on each side. The
  // anchor ignores that margin and is the row under the top edge, row 2 with task 3.
  EXPECT_EQ(v.visible, (std::pair<std::size_t, std::size_t>{1, 5}));
  EXPECT_EQ(v.anchor, TaskId{3});
  EXPECT_EQ(v.anchor_offset, 50);
  EXPECT_FALSE(board_viewport(cache, 1000, 1200).anchor);  // below the grid
  EXPECT_FALSE(board_viewport(cache, -300, -10).visible);  // above the grid
  // The margin is cut off at the start of the grid: rows 0 and 1 are in the window and row 2 is
  // added below.
  EXPECT_EQ(board_viewport(cache, -50, 120).visible, (std::pair<std::size_t, std::size_t>{0, 2}));
}

TEST(CardMotion, StepsTowardTheTargetAndSettles) {
  // An elapsed 0.09 covers half of the way, so a full change takes 0.18. Longer steps stop at the
  // target, and a negative one leaves the value alone.
  EXPECT_EQ(step_card_motion(0, 1, 0.09f), 0.5f);
  EXPECT_EQ(step_card_motion(0.5f, 1, 0.09f), 1.0f);
  EXPECT_EQ(step_card_motion(0, 1, 0.5f), 1.0f);
  EXPECT_EQ(step_card_motion(0.3f, 1, -1), 0.3f);
  EXPECT_EQ(step_card_motion(1, 0, 0.09f), 0.5f);
  std::map<TaskId, float> stored = {{1, 1.0f}, {2, 0.0005f}, {3, 0.5f}};
  const std::map<TaskId, float> frame = {{1, 1.0f}};
  // Only the cards of the frame are compared; stored cards 2 and 3 are absent from it and do not
  // count as a change.
  EXPECT_FALSE(card_motion_changed(stored, frame));
  EXPECT_TRUE(card_motion_changed(stored, {{4, 0.5f}}));
  // Card 2 is dropped because it is absent from the frame and practically at rest. Card 3 is
  // absent too but is halfway through its motion, so it keeps its value.
  prune_card_motion(stored, frame);
  EXPECT_EQ(stored, (std::map<TaskId, float>{{1, 1.0f}, {3, 0.5f}}));
}

TEST(TaskCard, PrerequisiteLineFooterAndAttention) {
  std::vector<ManagedTask> tasks = {board_task(1, S::Done), board_task(2, S::Running), board_task(3, S::Failed), board_task(4, S::Queued),
                                    board_task(5, S::Cancelled)};
  const TaskIndex index = index_tasks(tasks);
  ManagedTask waiting = board_task(10, S::Todo);
  // One prerequisite is done, one running and one failed. The failure decides the note, although
  // another is still under way.
  waiting.dependencies = {1, 2, 3};
  auto figures = prerequisite_figures(waiting, tasks, index);
  EXPECT_EQ(figures.ended, S::Failed);
  EXPECT_EQ(card_note(waiting, figures)->text, "prerequisite failed");
  EXPECT_TRUE(card_attention(waiting, figures));  // todo, but a prerequisite ended

  // No task has the id 99, and the note counts one waiting prerequisite for the two ids.
  waiting.dependencies = {4, 99};
  figures = prerequisite_figures(waiting, tasks, index);
  EXPECT_EQ(card_note(waiting, figures)->text, "1 prerequisite(s) waiting");
  EXPECT_EQ(card_note(waiting, figures)->colour, view_colour::kAmber);
  EXPECT_FALSE(card_attention(waiting, figures));

  ManagedTask cancelled = board_task(11, S::Cancelled);
  // The cancelled prerequisite takes precedence over the task's own cancellation record;
  // "cancelled by User" appears once the dependency is gone.
  cancelled.dependencies = {5};
  cancelled.cancellation = CancellationRecord{"User", "stop", 1, S::Todo, std::nullopt, std::nullopt};
  EXPECT_EQ(card_note(cancelled, prerequisite_figures(cancelled, tasks, index))->text, "prerequisite cancelled");
  cancelled.dependencies.clear();
  EXPECT_EQ(card_note(cancelled, prerequisite_figures(cancelled, tasks, index))->text, "cancelled by User");
  // A task sent back for changes moves only with a new attempt: its card says so.
  const ManagedTask sent_back = board_task(13, S::ChangesRequested);
  EXPECT_EQ(card_note(sent_back, {})->text, "Needs a new attempt");
  EXPECT_FALSE(card_note(board_task(14, S::Queued), {}));
  EXPECT_FALSE(card_attention(board_task(12, S::Running), {}));

  ManagedTask review = board_task(20, S::AwaitingReview);
  review.attempt = 2;
  review.plan_links.resize(3);
  review.result = TaskResult{"done", {}, false, AssigneeSubmitted{5, 2}};
  EXPECT_EQ(card_footer(review),
            "awaiting review  ·  attempt 2  ·  3 plan(s)  ·  assignee submission · claims unverified");
  ManagedTask fresh = board_task(21, S::Todo);
  // Attempt 0 means nothing to show: the footer leaves out the attempt, and likewise the plan and
  // result parts that this task lacks.
  fresh.attempt = 0;
  EXPECT_EQ(card_footer(fresh), "todo");
  fresh.attempt = 1;
  EXPECT_EQ(card_footer(fresh), "todo  ·  attempt 1");

  fresh.description = "   ";
  EXPECT_FALSE(card_preview(fresh));
  fresh.description_ref = plans::PlanFieldReference{};
  EXPECT_EQ(card_preview(fresh), "Instructions pinned to a plan");
  // The reference is still set, but the task's own text wins over it once it is not blank, cut
  // from 200 characters to 140.
  fresh.description = std::string(200, 'a');
  EXPECT_EQ(card_preview(fresh)->size(), 140u);
}

TEST(TaskPresentation, LanesAndNames) {
  EXPECT_EQ(task_lane_name(S::Blocked), "not started");
  EXPECT_EQ(task_lane_name(S::Cancelling), "started");
  EXPECT_EQ(task_lane_name(S::Uncertain), "started");
  // The lane says only that work has ended, not how: a failed task is in the finished lane.
  EXPECT_EQ(task_lane_name(S::Failed), "finished");
  EXPECT_EQ(state_accent(S::Blocked), view_colour::kAmber);
  EXPECT_EQ(task_state_name(S::ChangesRequested), "changes requested");
  EXPECT_EQ(task_state_glyph(S::Todo), "○");
  // Revisions are cut to eight characters, shorter ones stay whole, and an empty one gets a word
  // so that the label is not blank.
  EXPECT_EQ(short_revision(""), "unknown");
  EXPECT_EQ(short_revision("abc"), "abc");
  EXPECT_EQ(short_revision("0123456789abcdef"), "01234567");
  EXPECT_EQ(step_state_presentation(TaskStepState::Skipped).colour, view_colour::kAmber);
}

}  // namespace
}  // namespace kestrane::manager
