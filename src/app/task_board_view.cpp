/*
 * Draws the task board with Dear ImGui and passes the user's clicks on to the task functions. Each
 * frame it shows the entry form and the agent picker, then three columns of cards filled from
 * copies of the tasks. A card does not change anything itself: it returns a CardAction, which the
 * board carries out after the last column is drawn. Errors from adding a task or from a card's
 * action go to page.refused.
 */
#include "app/task_board_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {
namespace {

using ui::Color;

// Ties a task state to the heading and colour of its column.
struct Column {
  store::TaskState state;
  const char* caption;
  Color colour;
};
// The index in this table is also the column's number in the reported area names and in kBars, so
// order and size have to agree with those.
constexpr std::array<Column, 3> kColumns = {{
    {store::TaskState::Todo, "TO DO", ui::palette::kAccentCyan},
    {store::TaskState::Queued, "QUEUED", ui::palette::kAccentPurple},
    {store::TaskState::Done, "DONE", ui::palette::kAccentPink},
}};

constexpr float kCardRadius = 11.0f;
constexpr float kCardMargin = 12.0f;

// What a card's button asked for.
struct CardAction {
  // With None the task id stays 0 and is not read.
  enum class Kind { None, Send, Done, Remove } kind = Kind::None;
  std::uint64_t task = 0;
};

// The soft shadow under a card: offset (0, 3), blur 14, black at alpha 90, approximated by
// rings that fade outwards.
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  constexpr int kRings = 7;
  constexpr float kBlur = 14.0f;
  // The rings are filled rectangles laid over one another, largest first. Ring 7 grows by 7 pixels
  // at alpha 1, ring 1 by 1 pixel at alpha 12. Close to the card all seven overlap and add up,
  // while at the rim just the faintest remains.
  for (int i = kRings; i >= 1; --i) {
    const float grow = kBlur * static_cast<float>(i) / kRings * 0.5f;
    const float alpha = 90.0f / kRings * (1.0f - static_cast<float>(i - 1) / kRings);
    dl->AddRectFilled(ImVec2(min.x - grow, min.y + 3 - grow), ImVec2(max.x + grow, max.y + 3 + grow),
                      IM_COL32(0, 0, 0, static_cast<int>(alpha)), kCardRadius + grow);
  }
}

CardAction show_task_card(const TaskBoardPage& page, const store::Task& task, store::TaskState column) {
  CardAction action;
  // Cards share button captions, so the task id keeps their ImGui ids apart. The mask keeps the
  // low 31 bits, which fit a non-negative int.
  ImGui::PushID(static_cast<int>(task.id & 0x7fffffff));
  ImGui::Dummy(ImVec2(0, 2));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The card's height is unknown until its text and buttons are laid out, yet its background must
  // lie beneath them. The content therefore goes to channel 1 first and the background to channel
  // 0 afterwards; Merge puts them in the right order.
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kCardMargin, origin.y + kCardMargin));
  // The group makes text and buttons count as one item, whose lower edge gives the card's height
  // below.
  ImGui::BeginGroup();
  ui::push_text_wrap_at(origin.x + width - kCardMargin);
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 14.0f);
    ImGui::TextWrapped("%s", task.title.c_str());
  }
  if (!task.description.empty()) ImGui::TextWrapped("%s", task.description.c_str());
  if (task.assignee) {
    ui::ScopedFont small(ui::FontFamily::Proportional, 11.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kHint));
    ImGui::TextWrapped("Assigned: %s", task.assignee->c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  // The buttons go on below one another in a narrow column, and shorten their captions
  // with "…" only when one alone is wider than the card.
  const float right = origin.x + width - kCardMargin;
  ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x, right);
  const std::string key = "todo-" + std::to_string(task.id);
  const auto button = [&](const char* caption, const char* name) {
    // The layout is told the button's width before it is drawn, so it can decide whether to stay
    // on this line. The cursor read in the next line already reflects that choice.
    row.next(ui::button_width(caption));
    const bool clicked = ui::fitted_button(caption, right - ImGui::GetCursorScreenPos().x);
    if (page.note_area) page.note_area(key + "-" + name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    return clicked;
  };
  // The column is tested first, so the button is not even drawn elsewhere. A to-do card offers
  // send and done, a queued one done, and a completed one removal.
  if (column == store::TaskState::Todo && button("Send to agent", "send")) action = {CardAction::Kind::Send, task.id};
  if (column == store::TaskState::Todo || column == store::TaskState::Queued) {
    if (button("Mark done", "done")) action = {CardAction::Kind::Done, task.id};
  } else if (button("Remove completed task", "remove")) {
    action = {CardAction::Kind::Remove, task.id};
  }
  ImGui::EndGroup();
  // Read directly after EndGroup, while the group is still the last item.
  const float bottom = ImGui::GetItemRectMax().y + kCardMargin;
  const ImVec2 max(origin.x + width, bottom);
  splitter.SetCurrentChannel(dl, 0);
  paint_shadow(dl, origin, max);
  dl->AddRectFilled(origin, max, ui::to_imgui(ui::palette::kShellPanel), kCardRadius);
  dl->AddRect(origin, max, ui::to_imgui(ui::palette::kShellStroke), kCardRadius, 0, 1.0f);
  splitter.Merge(dl);
  // The cursor returns to the card's left edge, and the full-width dummy gives the column the
  // card's extent plus a small gap.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::PopID();
  return action;
}

}  // namespace

void show_task_board(TaskBoardPage& page) {
  {
    ui::ScopedFont heading(ui::FontFamily::Bold, 18.0f);
    ImGui::TextUnformatted("Workspace task board");
  }
  ImGui::TextWrapped(
      "Tasks are saved locally. Queued means sent to an agent, not completed. Mark Done "
      "after reviewing the result.");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##task-title", "Task title", &page.title_input);
  // Taken before the field is drawn, because drawing moves the cursor; the hint below is placed
  // from it.
  const ImVec2 instructions_at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##task-instructions", &page.instructions_input,
                            ImVec2(-1, ImGui::GetTextLineHeight() * 2 +
                                           ImGui::GetStyle().FramePadding.y * 2));
  // Dear ImGui 1.86 has no hint for multi-line fields; draw one while the field is empty.
  if (page.instructions_input.empty() && !ImGui::IsItemActive()) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(instructions_at.x + padding.x, instructions_at.y + padding.y),
        ImGui::GetColorU32(ImGuiCol_TextDisabled), "Instructions / acceptance criteria");
  }
  if (ImGui::Button("Add task")) {
    auto added = add_task(page.settings, page.storage, page.workspace, page.title_input,
                          page.instructions_input);
    // The inputs are cleared on success alone, so a refused title or text stays there to be
    // corrected.
    if (added) {
      page.title_input.clear();
      page.instructions_input.clear();
    } else {
      page.refused(added.error());
    }
  }

  const std::string shown = task_target_label(page.agents, page.target);
  // The picker gives way to its label, which stands on the same line.
  const float label = ImGui::CalcTextSize("Send tasks to").x + ImGui::GetStyle().ItemInnerSpacing.x;
  // With 400 pixels free and a label of 100 the picker gets 260, with 200 free it gets 100, and
  // with 80 free the lower bound of 1 keeps the width positive.
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - label, 1.0f, 260.0f));
  if (ui::begin_picker("Send tasks to", shown.c_str())) {
    for (std::size_t i = 0; i < page.agents.size(); ++i) {
      const TaskBoardAgent& agent = page.agents[i];
      // Agents are skipped rather than filtered into a new list, so i remains the position in
      // page.agents that send_task expects.
      if (agent.workspace != page.workspace || agent.exited) continue;
      // Two agents may have the same name; the index keeps their entries distinct.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(agent.name.c_str(), page.target == i)) page.target = i;
      ImGui::PopID();
    }
    // EndCombo belongs inside the if: it is called when the picker is open and not otherwise.
    ImGui::EndCombo();
  }

  // The columns draw from copies, so a button changes the real list without disturbing
  // the loop.
  const std::size_t workspace = page.workspace;
  std::array<std::vector<store::Task>, 3> columns;
  // Filled after the form was handled, so a task just added appears in the same frame.
  for (std::size_t c = 0; c < kColumns.size(); ++c)
    columns[c] = column_tasks(page.settings, workspace, kColumns[c].state);
  CardAction action;
  ImGui::BeginChild("task-columns", ImVec2(0, 0), false);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two gaps lie between three columns: 616 pixels with a spacing of 8 give 200 each. At 100
  // pixels the result would be 28, so the minimum of 40 applies.
  const float column_width =
      std::max((ImGui::GetContentRegionAvail().x - 2 * spacing) / 3.0f, 40.0f);
  for (std::size_t c = 0; c < kColumns.size(); ++c) {
    if (c) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(c));
    ImGui::BeginChild("column", ImVec2(column_width, 0), false);
    if (page.note_area)
      page.note_area("todo-column-" + std::to_string(c) + "-visible", ImGui::GetCurrentWindow()->InnerClipRect);
    ui::caption(kColumns[c].caption, 11.0f, kColumns[c].colour);
    for (const auto& task : columns[c]) {
      CardAction a = show_task_card(page, task, kColumns[c].state);
      // One action is kept per frame; a later card's would replace an earlier one.
      if (a.kind != CardAction::Kind::None) action = a;
    }
    // A column taller than its room scrolls, with its bar.
    static constexpr std::array<std::string_view, 3> kBars = {"todo-column-0-scrollbar", "todo-column-1-scrollbar",
                                                               "todo-column-2-scrollbar"};
    // This has to run before EndChild, while the column is still the current window.
    if (ImGuiWindow* window = ImGui::GetCurrentWindow(); page.note_area && window->ScrollbarY)
      page.note_area(kBars[c], ImGui::GetWindowScrollbarRect(window, ImGuiAxis_Y));
    // EndChild is due whatever BeginChild returned, which is why its result is not tested.
    ImGui::EndChild();
    ImGui::PopID();
  }
  ImGui::EndChild();

  // A default-made result means success, so a frame without a click reports nothing.
  std::expected<void, std::string> done;
  // The changes are made after all cards are drawn and show up in the columns in the next frame.
  switch (action.kind) {
    case CardAction::Kind::None: break;
    case CardAction::Kind::Send:
      done = send_task(page.settings, page.storage, page.agents, page.target, workspace,
                       action.task, page.send, page.status_line);
      break;
    case CardAction::Kind::Done: done = mark_task_done(page.settings, page.storage, action.task); break;
    case CardAction::Kind::Remove: done = remove_task(page.settings, page.storage, action.task); break;
  }
  if (!done) page.refused(done.error());
}

}  // namespace kestrane::app
