// The task board and its cards.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/task_detail_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/task_view_parts.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/interact.h"
#include "ui/widgets.h"

namespace kestrane::manager::view {
namespace {

using board_metrics::kCardGap;
using board_metrics::kCardHeight;
using board_metrics::kEmptyTextBand;
using board_metrics::kHeaderBand;
using board_metrics::kHeightTolerance;
using board_metrics::kMaxFrameTime;
using view_colour::kAmber;
using view_colour::kCyan;
using view_colour::kDivider;
using view_colour::kFooter;
using view_colour::kGreen;
using view_colour::kGrey;
using view_colour::kLightGrey;
using view_colour::kNearWhite;
using view_colour::kRose;
using view_colour::kYellow;


// --- chips and filters -------------------------------------------------------------------

struct ChipSpec {
  // The label is the visible text and also the tail of the note key, as in "tasks-chip-done", so
  // rewording a chip renames its key too.
  std::string_view label;
  std::optional<ManagedTaskState> glyph_state;
  // Pointer to the member of TaskCounts the chip shows. It ties a label to its number in the
  // table, so the loop needs no branch per chip.
  std::size_t TaskCounts::*count;
  // Written whole into the view's filter on a click. The value tells chips apart for kinds 1 and
  // 2; kinds 0 and 3 carry a 0 that the comparison skips.
  StatusFilter filter;
  std::uint32_t accent;
};

// Draws the chips from one table and writes a clicked chip's filter straight into the view state.
// The board's layout for this frame is already built by then, so a click changes which cards show
// from the next frame on.
void show_status_chips(TaskFrame& frame) {
  const ChipSpec chips[] = {
      {"all", std::nullopt, &TaskCounts::total, {0, 0}, kNearWhite},
      {"not started", std::nullopt, &TaskCounts::not_started, {1, 0}, kGrey},
      {"started", std::nullopt, &TaskCounts::started, {1, 1}, kCyan},
      {"done", ManagedTaskState::Done, &TaskCounts::done, {2, static_cast<std::uint8_t>(ManagedTaskState::Done)}, kGreen},
      {"failed", ManagedTaskState::Failed, &TaskCounts::failed,
       {2, static_cast<std::uint8_t>(ManagedTaskState::Failed)}, kRose},
      {"cancelled", ManagedTaskState::Cancelled, &TaskCounts::cancelled,
       {2, static_cast<std::uint8_t>(ManagedTaskState::Cancelled)}, kRose},
      {"needs me", std::nullopt, &TaskCounts::needs_me, {3, 0}, kAmber},
  };
  // A reference, so a click counts within the loop: chips after the clicked one compare against
  // the new filter, while those before it were drawn with the old one.
  StatusFilter& current = frame.ctx.view.status_filter;
  Wrap wrap;
  std::string traced;
  for (const ChipSpec& spec : chips) {
    std::string text;
    if (spec.glyph_state) text = std::string(task_state_glyph(*spec.glyph_state)) + " ";
    text += std::string(spec.label) + " " + std::to_string(frame.counts.*spec.count);
    // Kinds 1 and 2 are split by value: "started" is {1, 1} and "not started" is {1, 0}. Elsewhere
    // the value is ignored, which lets "Clear" reset the kind alone and still light up "all" while
    // a 1 is left over in value.
    const bool uses_value = spec.filter.kind == 1 || spec.filter.kind == 2;
    const bool selected = current.kind == spec.filter.kind && (!uses_value || current.value == spec.filter.value);
    // The wrap needs the width before the chip is submitted, so the text is measured in the chip's
    // own font and size.
    wrap.next(ui::text_size(ui::FontFamily::Proportional, ui::kChipTextSize, text).x + 4);
    if (chip(text, spec.accent, selected)) current = spec.filter;
    note("tasks-chip-" + std::string(spec.label));
    if (!traced.empty()) traced += " | ";
    traced += text;
  }
  note_text("tasks-chips", traced);
}

// The closed text is composed before the list runs, so a new choice appears on the closed picker
// in the next frame. An empty room_filter stands for all rooms.
void show_room_filter(TaskFrame& frame) {
  ManagerViewState& view = frame.ctx.view;
  const std::string closed = room_choice_text(frame.ctx.workspace, view.room_filter, "All rooms");
  ImGui::SetNextItemWidth(160);
  if (ui::begin_picker("Room", closed.c_str())) {
    if (ImGui::Selectable("All rooms", !view.room_filter)) view.room_filter.reset();
    for (const auto& [id, name] : workspace_rooms(frame.ctx.workspace)) {
      // The ID comes from the room's id, not its label, so rooms that share a name stay apart. The
      // mask keeps the low 31 bits, which makes the value nonnegative as an int.
      ImGui::PushID(static_cast<int>(id & 0x7fffffff));
      if (ImGui::Selectable(name.c_str(), view.room_filter == id)) view.room_filter = id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// A call on the wrap announces the width of the control that follows, so it must come before that
// control and change together with its SetNextItemWidth. The two agent pickers announce more than
// their 140 to leave space for the label.
void show_filter_row(TaskFrame& frame) {
  ManagerViewState& view = frame.ctx.view;
  Wrap wrap;
  wrap.next(180);
  ImGui::SetNextItemWidth(180);
  ImGui::InputTextWithHint("##task-search", "Search title", &view.search_text);
  note("tasks-search");
  // The 160 repeats the item width set inside show_room_filter, and the label with its gap comes
  // on top. Change both numbers together.
  wrap.next(160 + ImGui::CalcTextSize("Room").x + ImGui::GetStyle().ItemInnerSpacing.x);
  show_room_filter(frame);
  wrap.next(200);
  ImGui::SetNextItemWidth(140);
  show_agent_picker("Owner", view.owner_filter, frame.agents, std::nullopt);
  note("tasks-owner");
  wrap.next(210);
  ImGui::SetNextItemWidth(140);
  show_agent_picker("Reviewer", view.reviewer_filter, frame.agents, std::nullopt);
  note("tasks-reviewer");
  wrap.next_button("Clear");
  const bool clear = ImGui::Button("Clear");
  note("tasks-clear");
  if (clear) {
    // The focused task is dropped as well, since it narrows the board although it has no control
    // in this row. For owner and reviewer, 0 means that nobody is chosen.
    view.room_filter.reset();
    view.owner_filter = view.reviewer_filter = 0;
    view.search_text.clear();
    view.status_filter.kind = 0;
    view.focus_task.reset();
  }
}

// --- orphans -----------------------------------------------------------------------------

void show_orphan_strips(TaskFrame& frame) {
  // Each orphan of this workspace gets a strip with two ways out: re-link the plan or remove it.
  // Both use the same action and differ in its last argument, which is true for re-linking.
  const TaskPageContext& ctx = frame.ctx;
  for (const FieldMoveOrphan& orphan : ctx.orphans) {
    if (orphan.workspace_id != ctx.workspace.id) continue;
    // The button labels repeat from strip to strip, so the orphan's name keeps their IDs apart.
    ImGui::PushID(orphan.name.c_str());
    Wrap wrap;
    const std::string label = "Orphan field-move plan " + orphan.name + " for task " +
                              std::to_string(orphan.task_id) + " (" + std::string(display_form(orphan.field)) + ")";
    wrap.next_text(label);
    coloured_label(label, kYellow);
    const ManagedTask* task = find_indexed(frame.tasks, frame.index, orphan.task_id);
    // Re-linking needs the task to exist at the revision the orphan records: one recorded at
    // revision 4 can't be re-linked once the task stands at 5. Removal has no such condition, so
    // it stays possible for a task that is gone.
    const bool relink = task && task->revision == orphan.task_revision;
    // While its file is read elsewhere, neither choice can be made again.
    const bool busy = frame.ctx.actions.plan_work_in_flight(orphan.task_id);
    wrap.next_button("Re-link");
    if (button("Re-link", relink && !busy,
               relink ? std::string_view() : "Task revision changed; inspect before choosing another recovery."))
      frame.report(frame.ctx.actions.resolve_field_move_orphan(ctx.workspace.directory, ctx.workspace.id, orphan, true));
    wrap.next_button("Remove orphan plan");
    if (button("Remove orphan plan", !busy))
      frame.report(frame.ctx.actions.resolve_field_move_orphan(ctx.workspace.directory, ctx.workspace.id, orphan, false));
    ImGui::PopID();
  }
}

// --- cards -------------------------------------------------------------------------------

// Draws the text at `pos` in the face and colour, logged for text captures.
void card_text(ImDrawList* dl, ui::FontFamily family, float size, ImVec2 pos, std::uint32_t rgb,
               const std::string& text) {
  // Text put straight on the draw list bypasses ImGui's widgets, which log for themselves, so the
  // log call is made by hand.
  ui::draw_text(dl, family, size, pos, ui::to_imgui(colour(rgb)), text);
  if (GImGui->LogEnabled) ImGui::LogRenderedText(&pos, text.c_str(), text.c_str() + text.size());
}

// fit_text is given no font, so the right one is pushed first; otherwise the width would be
// measured in whatever face is current.
std::string fit(ui::FontFamily family, float size, std::string_view text, float width) {
  ImGui::PushFont(ui::font_for(family, size));
  std::string out = ui::fit_text(text, width, ui::CutSpaces::Keep);
  ImGui::PopFont();
  return out;
}

struct CardResult {
  bool clicked = false;
  // Where the card's motion is heading: 1 while selected or hovered, else 0. show_grid collects it
  // to decide whether another frame is needed.
  float target = 0;
};

// A text of a card drawn shortened with "…": where it lies, and what it says whole.
struct CutText {
  ImRect rect;
  // A view and not a copy, so the string behind it must live until the tooltip at the end of
  // show_task_card.
  std::string_view whole;
};

// Draws `text` fitted to `width` at `pos`; a text it shortens is added to `cut`.
template <std::size_t N>
void fitted_card_text(ImDrawList* dl, ui::FontFamily family, float size, ImVec2 pos, std::uint32_t rgb,
                      std::string_view text, float width, std::array<CutText, N>& cut, std::size_t& cuts) {
  const std::string shown = fit(family, size, text, width);
  card_text(dl, family, size, pos, rgb, shown);
  // A text that fits gets no entry, so no tooltip repeats what can be read on the card. Once the
  // array is full, further entries are dropped.
  if (shown == text || cuts == N) return;
  cut[cuts++] = {ImRect(pos, pos + ui::text_size(family, size, shown)), text};
}

// Draws the card first and handles the pointer last, so the hover look comes from the previous
// frame. The selection is left to the caller, which gets the click in the result; what changes
// here is the card's entry in card_motion.
CardResult show_task_card(ManagerViewState& view, const ManagedTask& task, const ImRect& rect,
                          const PrerequisiteFigures& figures, float frame_time) {
  CardResult result;
  const std::uint32_t accent = state_accent(task.state);
  const bool attention = card_attention(task, figures);
  const bool selected = view.selected_task == task.id;
  ImGui::PushID("task-card");
  // The ID follows the task, not its place in the grid, so hover stays with the card when a filter
  // or a new column count moves it.
  const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(task.id)));
  ImGui::PopID();
  ImGuiContext& g = *GImGui;
  const bool hovered = g.HoveredIdPreviousFrame == id;
  result.target = selected || hovered ? 1.0f : 0.0f;
  // A card without an entry starts from 0. The entry stays in the view state between frames, so
  // each step carries on from the last one.
  float& motion = view.card_motion.try_emplace(task.id, 0.0f).first->second;
  motion = step_card_motion(motion, result.target, frame_time);

  // The texts shortened to the card, each said whole while the pointer rests on it.
  std::array<CutText, 4> cut;
  // Four slots are enough for the title, preview, note and footer. Those strings are declared
  // outside the inner block because cut holds views of them that the tooltip still reads after it.
  std::size_t cuts = 0;
  const std::optional<std::string> preview = card_preview(task);
  const std::optional<CardNote> line = card_note(task, figures);
  const std::string footer = card_footer(task);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  {
    ui::CardPlaceholders placeholders(dl);
    const float left = rect.Min.x + 16, top = rect.Min.y + 16, inner_right = rect.Max.x - 16;
    // The glyph, anchored right-top.
    const std::string glyph(task_state_glyph(task.state));
    const ImVec2 glyph_size = ui::text_size(ui::FontFamily::Monospace, 30, glyph);
    card_text(dl, ui::FontFamily::Monospace, 30, ImVec2(rect.Max.x - 16 - glyph_size.x, rect.Min.y + 12), accent, glyph);
    ImGui::PushClipRect(rect.Min, rect.Max, true);
    // A card 300 wide gives the title 226, ending 58 short of the right edge to leave the corner
    // to the glyph. Below a card width of 114 the floor of 40 takes over.
    const float title_width = std::max(rect.GetWidth() - 74, 40.0f);
    fitted_card_text(dl, ui::FontFamily::Bold, 16.5f, ImVec2(left, top), kNearWhite, task.title, title_width, cut,
                     cuts);
    if (tracing()) {
      // This works because the title is the first text fitted: a nonzero count here can come from
      // nothing else, and its entry is cut[0]. Fitting another text earlier would break both.
      if (cuts > 0)
        note("task-title-cut-" + std::to_string(task.id), cut[0].rect);
      else
        forget("task-title-cut-" + std::to_string(task.id));
    }
    // The title keeps a fixed band of 46 plus a gap of 8 whatever its length, so the text beneath
    // starts at the same height on every card.
    float y = top + 46 + 8;
    if (preview) {
      fitted_card_text(dl, ui::FontFamily::Proportional, 12.5f, ImVec2(left, y), kLightGrey, *preview,
                       inner_right - left, cut, cuts);
      y += ui::text_size(ui::FontFamily::Proportional, 12.5f, *preview).y + 8;
    }
    if (line) {
      const float width = inner_right - left;
      if (line->wraps) {
        // A wrapping note is broken over lines instead of shortened, so it adds no tooltip entry.
        // It also bypasses card_text and therefore needs its own log call below.
        ui::draw_text(dl, ui::FontFamily::Proportional, 11.5f, ImVec2(left, y), ui::to_imgui(colour(line->colour)),
                      line->text.c_str(), line->text.c_str() + line->text.size(), width);
        const ImVec2 at(left, y);
        if (GImGui->LogEnabled) ImGui::LogRenderedText(&at, line->text.c_str(), line->text.c_str() + line->text.size());
      } else {
        fitted_card_text(dl, ui::FontFamily::Proportional, 11.5f, ImVec2(left, y), line->colour, line->text, width,
                         cut, cuts);
      }
    }
    // Placed from the bottom edge and not from y, so the footer stays put whether or not a preview
    // and a note came before it.
    fitted_card_text(dl, ui::FontFamily::Monospace, 10.5f, ImVec2(left, rect.Max.y - 30), kFooter, footer,
                     inner_right - left, cut, cuts);
    ImGui::PopClipRect();
    // The placeholders were taken before the first text, so the background filled in here lies
    // behind it.
    ui::paint_card_background(placeholders, rect, colour(accent), motion, selected, attention);
  }
  const ui::Response response = ui::interact(rect, id, ui::Sense::Click);
  result.clicked = response.clicked;
  // At most one tooltip is shown: the first shortened text under the pointer wins.
  for (std::size_t i = 0; i < cuts; ++i)
    if (ImGui::IsMouseHoveringRect(cut[i].rect.Min, cut[i].rect.Max)) {
      ui::whole_text_tooltip(cut[i].whole);
      break;
    }
  return result;
}

// --- groups ------------------------------------------------------------------------------

void show_group_header(TaskFrame& frame, const BoardLayout& layout, std::uint8_t group, ImVec2 at, float width) {
  // The labels are placed by moving ImGui's cursor, so the caller has to put it back; show_grid
  // does that with the position it saved. The accent bar fills the band's height and the divider
  // takes its lowest pixel.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const BoardGroup& spec = kBoardGroups[group];
  dl->AddRectFilled(at, ImVec2(at.x + 2, at.y + kHeaderBand), ui::to_imgui(colour(spec.accent)));
  dl->AddRectFilled(ImVec2(at.x, at.y + kHeaderBand - 1), ImVec2(at.x + width, at.y + kHeaderBand),
                    ui::to_imgui(colour(kDivider)));
  ImGui::SetCursorScreenPos(ImVec2(at.x + 10, at.y + (kHeaderBand - ImGui::GetTextLineHeight()) / 2));
  std::string traced(spec.heading);
  coloured_label(spec.heading, kNearWhite);
  ImGui::SameLine();
  const std::string count = std::to_string(layout.group_counts[group]);
  coloured_label(count, spec.accent);
  traced += " " + count;
  // Group 2 is made up of several states, so its total is followed by a count per state, leaving
  // out those with no task.
  if (group == 2) {
    for (ManagedTaskState state : kOtherGroupStates) {
      const std::size_t n = layout.state_counts[static_cast<std::size_t>(state)];
      if (n == 0) continue;
      ImGui::SameLine();
      const std::string text =
          std::string(task_state_glyph(state)) + " " + std::to_string(n) + " " + std::string(task_state_name(state));
      coloured_label(text, state_accent(state));
    }
  }
  note_text("tasks-group-" + std::to_string(group), traced);
  (void)frame;
}

// Grid headers are drawn above a row, and these groups have no row after them. They follow the
// grid as ordinary items instead, with a fixed count of 0.
void show_trailing_groups(const BoardLayout& layout, bool filtered) {
  for (std::uint8_t group : layout.trailing_groups) {
    const BoardGroup& spec = kBoardGroups[group];
    ImGui::Dummy(ImVec2(0, 6));
    // An empty item 10 wide, joined without spacing, insets the heading by the same 10 as the
    // headers inside the grid.
    ImGui::Dummy(ImVec2(10, 0));
    ImGui::SameLine(0, 0);
    coloured_label(spec.heading, kNearWhite);
    ImGui::SameLine();
    coloured_label("0", kGrey);
    const std::string_view empty = filtered ? spec.empty_text_filtered : spec.empty_text;
    coloured_label(empty, kGrey);
    note_text("tasks-group-" + std::to_string(group), std::string(spec.heading) + " 0 · " + std::string(empty));
  }
}

// --- the grid ----------------------------------------------------------------------------

void show_grid(TaskFrame& frame, const BoardLayout& layout, const BoardColumns& columns, bool filtered) {
  ManagerViewState& view = frame.ctx.view;
  RowHeightCache& cache = view.row_heights;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float contents_top = window->DC.CursorStartPos.y;
  // Both positions move with the scroll, so their difference doesn't. It is the height of what
  // stands above the grid and grows when the form opens or the filters wrap.
  const float list_offset = origin.y - contents_top;
  // tops holds each row's top and one closing entry: rows 200 and 150 high give 0, 200, 350, and
  // the last is the total.
  const float total = cache.tops.empty() ? 0.0f : cache.tops.back();
  // The viewport in grid coordinates.
  const float top = window->InnerClipRect.Min.y - origin.y;
  const float bottom = window->InnerClipRect.Max.y - origin.y;
  const BoardViewport viewport = board_viewport(cache, top, bottom);
  // Claims the full height as one item, so the scroll range also covers rows that aren't drawn.
  // The minimum of 1 keeps the item from having no height on an empty board.
  ImGui::Dummy(ImVec2(columns.width, std::max(total, 1.0f)));
  const ImVec2 after = ImGui::GetCursorScreenPos();

  std::map<TaskId, float> motion;
  std::vector<std::pair<std::size_t, float>> drawn;
  // A long pause between frames counts as kMaxFrameTime at most, so card motion doesn't leap after
  // it.
  const float frame_time = std::clamp(frame.ctx.frame_time, 0.0f, kMaxFrameTime);
  if (viewport.visible) {
    for (std::size_t i = viewport.visible->first; i <= viewport.visible->second; ++i) {
      float y = origin.y + cache.tops[i];
      // Headers count as part of the row beneath them. A row with one plain header puts its cards
      // kHeaderBand below its top, and an empty group before it adds a header band and a text band
      // more.
      const std::vector<HeaderPair> headers = group_headers_before_row(layout.rows, i, layout.empty_groups);
      for (const HeaderPair& header : headers) {
        show_group_header(frame, layout, header.group, ImVec2(origin.x, y), columns.width);
        y += kHeaderBand;
        if (header.empty) {
          const BoardGroup& spec = kBoardGroups[header.group];
          ImGui::SetCursorScreenPos(ImVec2(origin.x + 10, y + (kEmptyTextBand - ImGui::GetTextLineHeight()) / 2));
          coloured_label(filtered ? spec.empty_text_filtered : spec.empty_text, kGrey);
          y += kEmptyTextBand;
        }
      }
      const BoardRow& row = layout.rows[i];
      for (std::size_t c = 0; c < row.tasks.size(); ++c) {
        const ManagedTask& task = frame.tasks[row.tasks[c]];
        // Column c starts at c times card width plus gap: cards of 300 with a gap of 10 would put
        // column 2 at 620.
        const ImRect rect(ImVec2(origin.x + (columns.card_width + kCardGap) * static_cast<float>(c), y),
                          ImVec2(origin.x + (columns.card_width + kCardGap) * static_cast<float>(c) + columns.card_width,
                            y + kCardHeight));
        const CardResult card = show_task_card(view, task, rect, prerequisite_figures(task, frame.tasks, frame.index),
                                               frame_time);
        motion[task.id] = card.target;
        // The choice is just recorded here. The board finishes this frame, and the detail replaces
        // it in the next.
        if (card.clicked) view.selected_task = task.id;
        note("task-card-" + std::to_string(task.id), rect);
        if (tracing()) {
          std::string traced = task.title + " | " + std::string(task_state_glyph(task.state)) + " | " +
                               card_footer(task) + " | " +
                               std::string(kBoardGroups[board_group(task.state)].heading);
          if (auto line = card_note(task, prerequisite_figures(task, frame.tasks, frame.index)))
            traced += " | " + line->text;
          note_text("task-card-" + std::to_string(task.id), traced);
        }
      }
      drawn.emplace_back(i, kCardHeight + header_height(headers));
    }
  }
  // Headers and empty texts moved the cursor about, so it returns to just below the grid, where
  // the trailing groups go.
  ImGui::SetCursorScreenPos(after);

  // Scroll to a task the Plans page focused.
  if (view.scroll_to_focus && view.focus_task) {
    for (std::size_t i = 0; i < layout.rows.size(); ++i) {
      const auto& tasks = layout.rows[i].tasks;
      if (std::none_of(tasks.begin(), tasks.end(), [&](std::size_t t) { return frame.tasks[t].id == *view.focus_task; }))
        continue;
      // The span runs to the next row's top, so the headers count in the centring. The closing
      // entry of tops makes i + 1 valid for the last row too.
      ImGui::ScrollToRect(window, ImRect(ImVec2(origin.x, origin.y + cache.tops[i]),
                                         ImVec2(origin.x + columns.width, origin.y + cache.tops[i + 1])),
                          ImGuiScrollFlags_AlwaysCenterY);
      break;
    }
  }
  // Cleared even when no row holds the task, so a request lasts one frame and can't move the
  // scroll later.
  view.scroll_to_focus = false;

  if (record_row_heights(cache, drawn)) frame.repaint = true;
  record_board_anchor(cache, viewport, list_offset);
  // The motion of cards that were drawn, then the entries of cards gone and settled.
  if (card_motion_changed(view.card_motion, motion)) frame.repaint = true;
  prune_card_motion(view.card_motion, motion);
}

void show_selected_task(TaskFrame& frame, TaskId id) {
  const ManagedTask* task = find_indexed(frame.tasks, frame.index, id);
  // The selection isn't dropped by itself when the task is gone or belongs to another workspace;
  // the message stays until the button clears it.
  if (!task || task->workspace_id != frame.ctx.workspace.id) {
    coloured_label("That task is no longer in this workspace.", kAmber);
    note_text("task-detail", "That task is no longer in this workspace.");
    if (ImGui::Button("Back to board")) frame.ctx.view.selected_task.reset();
    note("task-back-to-board");
    return;
  }
  for (const HandoffReceipt* receipt : task_handoff_receipts(frame.ctx.snapshot.handoffs, task->id)) {
    ImGui::PushID(receipt);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 6, min.y + 6));
    // The group lets the card's extent be read as one item afterwards, which is why the border is
    // drawn after the content. The 6 on each side is padding between the two.
    ImGui::BeginGroup();
    show_handoff_card(*receipt);
    ImGui::EndGroup();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(min, ImVec2(std::max(max.x + 6, min.x + ImGui::GetContentRegionAvail().x), max.y + 6),
                                        ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y + 6));
    // ImGui expects an item after a moved cursor before it extends the content, so this closes the
    // strip as well as adding the gap.
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PopID();
  }
  const ImRect card = accent_panel(state_accent(task->state), [&] { show_task_detail(frame, *task); });
  note("task-detail-card", card);
}

// Scrolls the area the board and the details share (the current window) for what it shows
// from the next frame on, when that changed: a task's detail at its top, not at the scroll
// of the board (or of another detail) it replaces; the board where it stood when the first
// detail opened over it. A scroll takes effect in the next frame, held to the height of
// this frame's content: the board's is set again once the board is laid out
// (settle_board_scroll).
void scroll_for_shown_part(TaskFrame& frame) {
  ManagerViewState& view = frame.ctx.view;
  if (view.selected_task == view.scrolled_for) return;
  if (view.selected_task) {
    // Saved on leaving the board, not between details. With the board at 900, opening task 7
    // stores 900; going on to task 9 keeps it, and the way back returns to 900.
    if (!view.scrolled_for) view.board_scroll = ImGui::GetScrollY();
    ImGui::SetScrollY(0.0f);
  } else {
    ImGui::SetScrollY(view.board_scroll);
  }
  view.board_scroll_pending = !view.selected_task;
  // Updated last, because the save above depends on what was shown before.
  view.scrolled_for = view.selected_task;
  frame.repaint = true;
}

// After the board was laid out in this frame: the scroll it comes back to, held to its
// own height now.
void settle_board_scroll(TaskFrame& frame) {
  ManagerViewState& view = frame.ctx.view;
  if (!view.board_scroll_pending) return;
  view.board_scroll_pending = false;
  ImGui::SetScrollY(view.board_scroll);
  frame.repaint = true;
}

}  // namespace

// Runs in a fixed order: scroll, details or board, scroll again. On the board, the layout and row
// cache are built before the filter controls, so a changed filter shows in the next frame, and
// before the grid, which reads both.
void show_task_board(TaskFrame& frame) {
  TaskPageContext& ctx = frame.ctx;
  ManagerViewState& view = ctx.view;
  // A detail chosen on another page (the Plans page's "Open task") is scrolled for here;
  // one chosen on the board or in a detail, once the frame that chose it drew them.
  scroll_for_shown_part(frame);
  // A click on a control drawn disabled does nothing: the line above them says why.
  show_disabled_reason(frame, "tasks-disabled-reason");
  // Both ways out of the function, after the details and after the board, must call EndDisabled to
  // match this.
  ImGui::BeginDisabled(!ctx.usable);
  show_orphan_strips(frame);
  if (view.selected_task) {
    show_selected_task(frame, *view.selected_task);
    ImGui::EndDisabled();
    scroll_for_shown_part(frame);
    return;
  }
  note_text("task-detail", "-");

  const BoardColumns columns = board_columns(ImGui::GetContentRegionAvail().x);
  const BoardLayout layout = build_board_layout(frame.tasks, ctx.workspace.id, view, columns.columns);
  // The estimates depend on the plan token and card width as well as the rows, so changed plans or
  // a resized window enter into the heights.
  rebuild_row_cache(view.row_heights,
                    estimate_board_rows(layout.rows, frame.tasks, layout.empty_groups, frame.plan_token(),
                                        columns.card_width, ctx.plans_loading));
  // Rows above the anchored one changed height: put it back where the user left it.
  if (take_anchor_restore(view.row_heights)) {
    if (const auto offset = anchored_scroll_offset(view.row_heights)) {
      // Differences within the tolerance are let be, so rounding doesn't keep moving the scroll
      // and asking for frames.
      if (std::fabs(ImGui::GetScrollY() - *offset) > kHeightTolerance) {
        ImGui::SetScrollY(*offset);
        frame.repaint = true;
      }
    }
  }
  // Read before the controls run, so the empty texts speak of the filter the layout was built
  // with, even if a chip is clicked below.
  const bool filtered = board_filter_active(view);

  show_status_chips(frame);
  show_filter_row(frame);
  const bool form_open = ImGui::CollapsingHeader("New task");
  note("tasks-new-task");
  if (form_open) show_task_form(frame);
  const std::string& hint = ui::input_with_fitted_hint(
      "##board-rationale", "Review / cancellation rationale (required to cancel or reopen)",
      ImGui::GetContentRegionAvail().x, view.rationale);
  note("tasks-rationale");
  if (tracing()) note_text("tasks-rationale-hint", hint);
  if (view.focus_task) {
    Wrap wrap;
    const std::string notice = "Filtered to task " + std::to_string(*view.focus_task) + " from Plans";
    wrap.next_text(notice);
    coloured_label(notice, kCyan);
    note_text("tasks-focus", notice);
    wrap.next_button("Show all tasks");
    if (ImGui::Button("Show all tasks")) view.focus_task.reset();
  } else {
    note_text("tasks-focus", "-");
  }
  // An empty board has two causes that need different words: no tasks at all, or none that pass
  // the filter. The grid and trailing groups are still drawn afterwards.
  if (layout.passing.empty()) {
    ImGui::Dummy(ImVec2(0, 12));
    const std::string_view message = frame.counts.total == 0
                                         ? "No managed tasks in this workspace yet."
                                         : "No task matches this filter. Cancelled and failed work lives under \"finished\".";
    coloured_label(message, kGrey);
    note_text("tasks-empty", message);
  } else {
    note_text("tasks-empty", "-");
  }
  show_grid(frame, layout, columns, filtered);
  show_trailing_groups(layout, filtered);
  if (ImGui::Button("Archive completed tasks and deliveries")) frame.report(ctx.actions.archive_completed_work(ctx.workspace.id));
  note("tasks-archive");
  ImGui::EndDisabled();
  // Must come after the grid and the trailing groups, once the content has its full height. The
  // call after it catches a card clicked in this frame.
  settle_board_scroll(frame);
  scroll_for_shown_part(frame);
}

// The route line appears when the receipt carries a rule and the last line when it has a
// successor. The inner block limits the bold font to the heading.
void show_handoff_card(const HandoffReceipt& receipt) {
  {
    ui::ScopedFont strong(ui::FontFamily::Bold, 13);
    const std::string heading = "Handoff · " + std::string(handoff_state_name(receipt.state));
    ImGui::TextUnformatted(heading.c_str());
  }
  if (receipt.rule) {
    std::string route = store::describe_link(receipt.rule->link);
    route += " · " + store::format_rule_trigger_label(*receipt.rule);
    wrapped_label(route);
  }
  wrapped_label(receipt.detail);
  if (receipt.successor) ImGui::Text("Next-stage task %llu", static_cast<unsigned long long>(*receipt.successor));
}

}  // namespace kestrane::manager::view
