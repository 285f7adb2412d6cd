/*
 * Draws the workspace plans page with Dear ImGui, afresh each frame, and hands back what the user
 * asked for as a list of actions instead of carrying it out. One vector runs through the drawing
 * helpers, which append to it when a button or row is clicked. Text fields, the list width and the
 * copy notice are the exceptions: they change the view's state or ImGui's storage on the spot, and
 * copying goes straight to the clipboard. Controls note their rectangles through a thread-local
 * map pointer that is set only while the whole page is drawn, so the editor drawn by itself notes
 * nothing.
 */
#include "plans/view/plans_view.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "text/white_space.h"
#include "ui/cards.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/wrapped_text.h"

namespace kestrane::plans {
namespace {

using ui::Color;
using Kind = PlansPageAction::Kind;

PlansPageAction act(Kind kind) {
  PlansPageAction a;
  a.kind = kind;
  return a;
}
PlansPageAction act(Kind kind, std::string name) {
  PlansPageAction a = act(kind);
  a.name = std::move(name);
  return a;
}
// Overwriting is asked for only by the button in the frame about a plan changed on disk; the plain
// Save and the one for a vanished plan pass false.
PlansPageAction save_action(bool overwrite) {
  PlansPageAction a = act(Kind::Save);
  a.overwrite = overwrite;
  return a;
}

constexpr Color kError = Color::rgb(255, 128, 128);
constexpr Color kNotice = Color::rgb(0, 245, 160);
constexpr Color kWarning = Color::rgb(255, 178, 10);
constexpr Color kGrey = ui::palette::kMuted;
constexpr Color kSavesAs = Color::rgb(0, 237, 255);
constexpr Color kHeader = ui::palette::kText;

constexpr float kListWidth = 280.0f;
// Also the least room that the stored list width leaves to its right; the width actually shown
// leaves more, by kMinEditorWidth.
constexpr float kMinListWidth = 96.0f;
// What the list leaves the editor beside it where the page is narrow: its buttons whole.
constexpr float kMinEditorWidth = 180.0f;
constexpr float kSplitterWidth = 6.0f;
constexpr float kTitleBoxWidth = 220.0f;
constexpr float kWaiverBoxWidth = 300.0f;

// A size of 0 keeps the current font, and the family is then ignored. The optional holds the
// pushed font until the function returns, so wrapping is measured in the same font as the drawing.
void text_in(Color colour, std::string_view text, float size = 0.0f,
             ui::FontFamily family = ui::FontFamily::Proportional, bool wrap = true) {
  std::optional<ui::ScopedFont> font;
  if (size > 0) font.emplace(family, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  if (wrap) {
    // Wrapped by our wrap, which keeps a path such as "plans/<name>.md" whole.
    ImGui::PushTextWrapPos(0.0f);
    ui::wrapped_text(text);
    ImGui::PopTextWrapPos();
  } else {
    // The end pointer is passed because a string_view need not end in a null byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  ImGui::PopStyleColor();
}

// A one-line text that keeps to the width left on its line: shortened with "…" and shown
// whole on hover when it does not fit. With `row`, it starts on the row's next line when
// it does not fit beside what came before.
void fitted_in(Color colour, std::string_view text, float size = 0.0f,
               ui::FontFamily family = ui::FontFamily::Proportional, ui::WrapLayout* row = nullptr) {
  std::optional<ui::ScopedFont> font;
  if (size > 0) font.emplace(family, size);
  // Comes after the font is pushed, so the width given to the row is that of the text as drawn.
  // The width left is read only afterwards, once the row has settled which line the text is on.
  if (row) row->next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  ui::fitted_text(text, ImGui::GetContentRegionAvail().x);
  ImGui::PopStyleColor();
}

// A row of controls that wraps onto further lines rather than run past the pane's edge.
ui::WrapLayout control_row() { return ui::WrapLayout(ImGui::GetStyle().ItemSpacing.x); }

// The width of a whole line of the pane.
float line_width() {
  // Counts from where a line starts, not from the cursor, so the answer is the same in the middle
  // of a row. GetContentRegionAvail would give only the rest of the current line there.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  return window->WorkRect.Max.x - (window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x);
}

// A text field no wider than the width left on its line.
float field_width(float wanted) { return std::max(1.0f, std::min(wanted, ImGui::GetContentRegionAvail().x)); }

// The controls map of the view being drawn (tests and the window's traces read it).
thread_local ui::ControlRects* g_controls = nullptr;

// Notes `area` under the key `prefix` + `name`; no area (a part not drawn now) takes the
// key out. The key is built only while the map is kept, in memory kept from one call to
// the next: a key noted in an earlier frame costs no allocation.
void note_area(std::string_view prefix, std::string_view name, const std::optional<ImRect>& area) {
  if (!g_controls) return;
  thread_local std::string key;
  key.assign(prefix);
  key += name;
  ui::note_control_rect(*g_controls, key, area);
}
void note_area(std::string_view key, const std::optional<ImRect>& area) { note_area(key, {}, area); }

// Reads the rectangle of the last ImGui item, so it must follow its control directly, before
// anything else is submitted.
void note_control(std::string_view prefix, std::string_view name = {}) {
  if (g_controls) note_area(prefix, name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// What of the current window is in view, under `key`.
void note_visible(std::string_view key) {
  if (g_controls) note_area(key, ImGui::GetCurrentWindow()->InnerClipRect);
}

// The label is also the key: "Save" is noted as "plans/Save", so rewording a button renames its
// entry in the controls map. With a row, the button's place is settled before it is drawn.
bool button(const char* label, bool enabled = true, ui::WrapLayout* row = nullptr) {
  if (row) row->next(ui::button_width(label));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  note_control("plans/", label);
  return clicked && enabled;
}

// Applies to the last item, so call it right after the control it explains. Disabled items count
// as hovered here, since the text mostly tells why a button is greyed out. The "%s" keeps a
// percent sign in the text from being read as a format.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A group with a thin frame drawn around it afterwards.
template <class F>
void framed(const char* id, F&& body) {
  // The body is drawn first, inset by 8 and 6 pixels, because the frame's height is known only
  // when the group has ended. The pushed id keeps equal labels in different frames apart.
  ImGui::PushID(id);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 6));
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  const ImVec2 max = ImGui::GetItemRectMax();
  // The frame reaches the pane's edge, or further when its content is wider. With a start at 100,
  // content ending at 250 and 300 available, the edge is max(258, 400) = 400.
  const float right = std::max(max.x + 8, start.x + ImGui::GetContentRegionAvail().x);
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(right, max.y + 6),
                                      ui::to_imgui(ui::palette::kWindowBorder), 4.0f);
  // Moves below the frame's bottom edge rather than the group's. The Dummy then adds a small gap
  // and, being an item, makes the window count the moved cursor in its content height.
  ImGui::SetCursorScreenPos(ImVec2(start.x, max.y + 6));
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PopID();
}

// A revision of fewer than eight characters comes back whole, since substr stops at the end.
std::string short_revision(std::string_view revision) { return std::string(revision.substr(0, 8)); }

// Ids and names are parallel lists matched by index; the search stops at the end of the shorter
// one, and an id not found gives a placeholder instead of an empty name.
std::string room_name(const PlansViewWorkspace& w, GroupId id) {
  for (std::size_t i = 0; i < w.room_ids.size() && i < w.room_names.size(); ++i)
    if (w.room_ids[i] == id) return w.room_names[i];
  return "missing room";
}

struct Badge {
  const char* label;
  Color colour;
};
Badge badge_for(CompletionState s) {
  switch (s) {
    case CompletionState::Active: return {"Active", kGrey};
    case CompletionState::Complete: return {"Completed", kNotice};
    case CompletionState::Stale: return {"Completion stale", kWarning};
    case CompletionState::Invalidated: return {"Completion invalidated", Color::rgb(255, 106, 138)};
  }
  // Reached only by a value outside the cases above.
  return {"Active", kGrey};
}

// Each block has buttons with the same labels, so the index is pushed as an id to tell them apart.
// The discard action carries that index as its position, which is right only as long as
// leftover_drafts keeps the order it had when drawn.
void leftover_blocks(PlansView& v, std::vector<PlansPageAction>& actions) {
  for (std::size_t i = 0; i < v.state.leftover_drafts.size(); ++i) {
    const LeftoverDraft& d = v.state.leftover_drafts[i];
    ImGui::PushID(static_cast<int>(i));
    framed("leftover", [&] {
      text_in(kWarning, "Unsaved text for " + d.name + ".md from " + d.folder +
                            " was not written, because this page now points at another folder.");
      ui::WrapLayout row = control_row();
      if (button("Copy that text", true, &row)) ImGui::SetClipboardText(d.text.c_str());
      if (button("Discard it", true, &row))
        actions.push_back([&] { auto a = act(Kind::DiscardLeftover); a.position = i; return a; }());
    });
    ImGui::PopID();
  }
}

// The text after the field shows one of three things: a hint for a blank title, the file name the
// title would get, or the reason no name can be made from it. Only the second, in a writable
// workspace, enables the button.
void create_row(PlansView& v, std::vector<PlansPageAction>& actions) {
  ui::WrapLayout row = control_row();
  const float box = field_width(kTitleBoxWidth);
  row.next(box);
  ImGui::SetNextItemWidth(box);
  ImGui::InputTextWithHint("##new-plan-title", "New plan title", &v.state.new_plan_title);
  note_control("plans/new-plan-title");
  const std::string_view title = text::trim_white_space(v.state.new_plan_title);
  bool derived = false;
  if (title.empty()) {
    fitted_in(kGrey, "The file name is derived from the title.", 0, ui::FontFamily::Proportional, &row);
  } else if (auto name = plan_file_name_from_title(title)) {
    derived = true;
    fitted_in(kSavesAs, "saves as plans/" + *name + ".md", 11.0f, ui::FontFamily::Proportional, &row);
  } else {
    fitted_in(kWarning, name.error(), 0, ui::FontFamily::Proportional, &row);
  }
  // The action names no plan; the title it stands for stays in new_plan_title.
  if (button("Create plan", v.writable && derived, &row)) actions.push_back(act(Kind::Create));
}

// A list row: a selectable as wide as the list, its label shortened with "…" (and shown
// whole on hover) when the list is narrower. The label is drawn as given, never read for
// an identifier.
bool list_row(const std::string& key, const std::string& label, bool selected,
              std::optional<Color> colour = std::nullopt) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Where a selectable draws its label; its item rectangle reaches out into the spacing.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The label is the same for each row, so the caller must push an id of its own first. The
  // visible text is drawn separately over the selectable, at the position saved above.
  const bool clicked = ImGui::Selectable("##row", selected, 0, ImVec2(0, ImGui::GetTextLineHeight()));
  const bool cut = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x > width;
  const std::string& text = cut ? ui::fit_text_reused(label, width) : label;
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(*colour));
  ImGui::RenderText(at, text.data(), text.data() + text.size(), false);
  if (colour) ImGui::PopStyleColor();
  if (cut) ui::whole_text_tooltip(label);
  const ImVec2 drawn = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImRect shown(at, ImVec2(at.x + drawn.x, at.y + drawn.y));
  note_area("plans/row-text/", key, shown);
  // When the list is widened and the label fits again, the row's entry is taken out, so the key is
  // there only while the label is shortened.
  note_area("plans/row-cut/", key, cut ? std::optional<ImRect>(shown) : std::nullopt);
  return clicked;
}

// The texts of the row being drawn, built in memory kept from one row and frame to the
// next: a settled list builds none of them on the heap. UI thread only.
struct RowTexts {
  std::string id, label, detail;
};
RowTexts& row_texts() {
  thread_local RowTexts texts;
  return texts;
}

// Drafts with no entry in the listing come first, in the warning colour, so unsaved text stays
// reachable; the listed plans follow. A click only adds a Select action, and the highlight follows
// s.selected.
void list_panel(PlansView& v, std::vector<PlansPageAction>& actions) {
  const PlansState& s = v.state;
  RowTexts& row = row_texts();
  const auto orphans = drafts_without_files(s);
  // Noted before the rows' child begins, while the list pane itself is still the current window.
  if (g_controls) note_area("plans/list-pane", ImGui::GetCurrentWindow()->InnerRect);
  if (s.entries.empty() && orphans.empty()) {
    text_in(ui::palette::kText, "No plans in this folder yet.");
    note_control("plans/no-plans");
    text_in(kGrey, "Limits: " + std::to_string(kMaxPlanBytes / 1024) + " KiB per plan, " +
                       std::to_string(kMaxListedPlans) +
                       " plans listed. Agents without workspace-edit permission can read plans but "
                       "not write them.");
  }
  ImGui::BeginChild("##plan-rows", ImVec2(0, 0), false);
  note_visible("plans/list-visible");
  for (const auto& name : orphans) {
    // The "draft:" and "plan:" prefixes keep the two kinds of row from sharing an ImGui id, even
    // for equal names.
    row.id.assign("draft:").append(name);
    ImGui::PushID(row.id.c_str());
    const PlanDraft* d = find_plan_entry(s, name);
    // Tells a draft whose file has gone from one whose plan is just not in the listing; the label
    // and the line below it differ accordingly.
    const bool missing = d && d->missing;
    row.label.assign(name).append(missing ? " · unsaved, not on disk" : " · unsaved, not in the list");
    if (list_row(name, row.label, s.selected == name, kWarning)) actions.push_back(act(Kind::Select, name));
    note_control("plans/row/", name);
    text_in(kGrey, missing ? "recover or discard your text" : "open to keep editing or save", 10.5f);
    ImGui::PopID();
  }
  for (const auto& e : s.entries) {
    row.id.assign("plan:").append(e.name);
    ImGui::PushID(row.id.c_str());
    row.label.assign(plan_display_title(s, e.name));
    if (plan_draft_changed(s, e.name)) row.label += " ·  unsaved";
    if (list_row(e.name, row.label, s.selected == e.name)) actions.push_back(act(Kind::Select, e.name));
    note_control("plans/row/", e.name);
    row.detail.assign(e.name).append(".md");
    fitted_in(kGrey, row.detail, 10.5f);
    row.detail.assign(plan_size_text(e.bytes)).append(" · ").append(plan_age_text(v.now_seconds, e.updated));
    fitted_in(kGrey, row.detail, 10.5f);
    ImGui::PopID();
  }
  ImGui::EndChild();
}

// Deleting takes two clicks. The first only asks for a request; once pending_delete holds this
// plan's name, the question and its two answers replace the button. As the match is by name, a
// request for one plan never shows the question on another.
void delete_controls(PlansView& v, const std::string& name, std::vector<PlansPageAction>& actions,
                     ui::WrapLayout& row) {
  if (v.state.pending_delete != name) {
    if (button("Delete", v.writable, &row))
      actions.push_back(act(Kind::RequestDelete, name));
    return;
  }
  fitted_in(kWarning, "Delete this plan file?", 0, ui::FontFamily::Proportional, &row);
  if (button("Delete permanently", true, &row))
    actions.push_back(act(Kind::Delete, name));
  if (button("Keep", true, &row)) actions.push_back(act(Kind::KeepPlan));
}

void lifecycle(PlansView& v, const std::string& name, std::vector<PlansPageAction>& actions) {
  const PlanMetadata* m = find_plan_metadata(v.plan_index, v.workspace.id, name);
  const auto& doc = v.state.open_document;
  CompletionState state = CompletionState::Active;
  // The open document's revision decides whether a completion still holds. With no document there
  // is nothing to compare, so the plan never shows as Completed: a completion that was not
  // invalidated counts as stale, and an invalidated or absent one as invalidated.
  if (m && m->status == PlanStatus::Complete) {
    state = doc ? plan_completion_state(*m, doc->revision)
                : (m->completion && !m->completion->invalidated ? CompletionState::Stale
                                                                  : CompletionState::Invalidated);
  }
  const Badge badge = badge_for(state);
  ui::WrapLayout facts = control_row();
  fitted_in(badge.colour, badge.label, 0, ui::FontFamily::Bold, &facts);
  // Without metadata there is no status to change, so the badge stays Active and none of the
  // lifecycle controls below are drawn. The code after this may use m unchecked.
  if (!m) {
    ImGui::SameLine();
    text_in(kGrey, "Lifecycle metadata will be created when this plan is refreshed.");
    return;
  }
  fitted_in(kGrey, "metadata revision " + std::to_string(m->metadata_revision), 0, ui::FontFamily::Proportional,
            &facts);
  if (m->owner_group_id)
    fitted_in(kGrey, "owner: " + room_name(v.workspace, *m->owner_group_id), 0, ui::FontFamily::Proportional,
              &facts);

  // This is the recorded status, not the badge: a plan whose completion is stale still counts as
  // complete here, and so offers reopening and re-completing rather than a first completion.
  const bool complete = m->status == PlanStatus::Complete;
  ui::WrapLayout row = control_row();
  const float note_box = field_width(kTitleBoxWidth);
  row.next(note_box);
  ImGui::SetNextItemWidth(note_box);
  // One buffer serves both purposes; only the hint changes with the status, so text typed as a
  // completion note is still there as the reopen reason if the plan becomes complete meanwhile.
  ImGui::InputTextWithHint("##plan-lifecycle-text", complete ? "Reopen reason" : "Completion note",
                           &v.plan_lifecycle_text);
  note_control("plans/lifecycle-text");
  // The waiver field is wide enough for its hint where the pane allows; in a narrower
  // pane the hint is shortened with "…" and shown whole on hover.
  const auto waiver_box = [&] {
    static constexpr std::string_view kHint = "Optional waiver reason for unfinished required links";
    const float padding = ImGui::GetStyle().FramePadding.x * 2;
    // Wide enough for the hint plus the padding on both sides, and at least kWaiverBoxWidth. A
    // hint of 330 with 16 of padding asks for 346; in a pane of 200 the field gets 200.
    const float wanted = std::max(kWaiverBoxWidth, ImGui::CalcTextSize(kHint.data(), kHint.data() + kHint.size()).x +
                                                       padding);
    // After the previous item the cursor is at the start of a new line, so this caps the request
    // at a whole line. The field's real width is measured afterwards, on the line where the row
    // has put it.
    row.next(std::min(wanted, ImGui::GetContentRegionAvail().x));
    const float width = field_width(wanted);
    const std::string& hint = ui::input_with_fitted_hint("##plan-waiver-text", kHint, width, v.plan_waiver_text);
    // Read before another fit can reuse the hint's storage.
    const float hint_width = ImGui::CalcTextSize(hint.c_str()).x;
    note_control("plans/waiver");
    // The text starts one frame padding inside the field, and `padding` holds both sides, hence
    // the half.
    const ImVec2 at(ImGui::GetItemRectMin().x + padding / 2, ImGui::GetItemRectMin().y);
    note_area("plans/waiver-hint", ImRect(at, ImVec2(at.x + hint_width, ImGui::GetItemRectMax().y)));
  };
  if (complete) {
    // Reopening needs a reason that is more than white space. The tooltip saying so must come
    // next, while this button is still the last item.
    if (button("Reopen plan", !text::trim_white_space(v.plan_lifecycle_text).empty(), &row))
      actions.push_back(act(Kind::ReopenPlan, name));
    if (text::trim_white_space(v.plan_lifecycle_text).empty())
      hover_text("Enter a reason; reopening is an explicit lifecycle change.");
    // A completion that still matches the content offers reopening only; re-completing and its
    // waiver field appear once it is stale or invalidated.
    if (state == CompletionState::Stale || state == CompletionState::Invalidated) {
      if (button("Re-complete", v.manager_ready, &row))
        actions.push_back(act(Kind::CompletePlan, name));
      waiver_box();
    }
  } else {
    if (button("Complete plan", v.manager_ready, &row))
      actions.push_back(act(Kind::CompletePlan, name));
    waiver_box();
  }
  if (state == CompletionState::Stale) text_in(kWarning, "Re-complete explicitly against the current content revision.");
  if (m->completion && m->completion->invalidated) text_in(kWarning, m->completion->invalidated->reason);
}

void linked_tasks(PlansView& v, const std::string& name, std::vector<PlansPageAction>& actions) {
  const std::vector<LinkedTaskRow> rows = linked_task_rows(v.plan_index, v.tasks, v.workspace.id, name);
  if (rows.empty()) return;
  // ImGui takes the id from "###" onwards only, so the header stays open or closed as the user
  // left it when the count goes from, say, 3 to 4.
  const std::string heading = "Linked tasks (" + std::to_string(rows.size()) + ")###linked-tasks";
  if (!ImGui::CollapsingHeader(heading.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) return;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LinkedTaskRow& r = rows[i];
    // Each row has an "Open task" button, and the index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    text_in(kHeader, r.line);
    text_in(kGrey, r.pins);
    if (r.waiver) text_in(kWarning, *r.waiver);
    if (button("Open task")) actions.push_back([&] { auto a = act(Kind::OpenTask); a.task = r.task_id; return a; }());
    ImGui::PopID();
  }
}

}  // namespace

// Shows the selected draft in an edit box or, when there is none, the open document as read-only
// source. Lifecycle and linked tasks come above both, then any frame about a file that vanished or
// changed on disk, so those choices are seen before the text.
void show_plan_editor(PlansView& v, std::vector<PlansPageAction>& actions) {
  PlansState& s = v.state;
  const auto draft_name = selected_draft_name(s);
  const auto& doc = s.open_document;
  if (!draft_name && !doc) {
    text_in(kHeader, "Select a plan to read or edit it.");
    note_control("plans/select-hint");
    return;
  }
  // At least one of the two is set here, so the document is read only when there is no draft. A
  // draft may have no document; the lines below then show the name for the title and "not on disk"
  // for the revision.
  const std::string name(draft_name ? *draft_name : std::string_view(doc->name));
  {
    ui::ScopedFont strong(ui::FontFamily::Bold, 16.0f);
    text_in(kHeader, doc ? doc->title : name);
  }
  fitted_in(kGrey, "plans/" + name + ".md · revision " + (doc ? short_revision(doc->revision) : "not on disk"),
            10.5f, ui::FontFamily::Monospace);
  note_control("plans/path");
  lifecycle(v, name, actions);
  linked_tasks(v, name, actions);

  if (selected_draft_missing(s)) {
    framed("vanished", [&] {
      text_in(kWarning,
              "This plan is no longer on disk, but your unsaved text is still here. Save recreates "
              "the file; Discard drops your text.");
      ui::WrapLayout row = control_row();
      if (button("Save as a new file", v.writable, &row))
        actions.push_back(save_action(false));
      if (button("Copy my text", true, &row)) ImGui::SetClipboardText(find_plan_entry(s, name)->text.c_str());
      if (button("Discard my text", true, &row)) actions.push_back(act(Kind::DiscardDraft));
    });
  }
  // Edit, copy and delete are offered only while no draft is open; a draft has its own Save and
  // Cancel under the edit box.
  if (!draft_name) {
    const PlanMetadata* m = find_plan_metadata(v.plan_index, v.workspace.id, name);
    const bool complete = m && m->status == PlanStatus::Complete;
    ui::WrapLayout row = control_row();
    if (button("Edit", v.writable && !complete, &row)) actions.push_back(act(Kind::BeginEdit));
    // Belongs to the Edit button, so it must stay ahead of the next one. Where both reasons apply,
    // the completed plan is the one named.
    if (!v.writable || complete)
      hover_text(complete ? "Reopen this completed plan before editing it." : "Plans are read-only in this session.");
    if (doc && button("Copy plan text", true, &row)) ImGui::SetClipboardText(doc->content.c_str());
    // Passing the same row on lets the delete buttons continue the line that Edit started.
    delete_controls(v, name, actions, row);
  }
  // Shown while a newer revision on disk is recorded. Reloading gives up the draft's edits, while
  // overwriting is the one save that asks to replace the changed file.
  if (s.conflict_revision) {
    framed("changed", [&] {
      text_in(kWarning, "This plan changed on disk while you were editing (revision " +
                            short_revision(*s.conflict_revision) + " now). Your text is still here.");
      ui::WrapLayout row = control_row();
      if (button("Reload from disk (discard my edits)", true, &row))
        actions.push_back(act(Kind::ReloadFromDisk));
      if (button("Overwrite with my text", v.writable, &row))
        actions.push_back(save_action(true));
    });
  }

  const float row = ImGui::GetFrameHeightWithSpacing();
  if (PlanDraft* d = draft_name ? find_plan_entry(s, name) : nullptr) {
    // Leaves one line of controls and 8 pixels below the box, but never goes under 48. With 400
    // available and a line of 23 the box gets 369; with 60 it gets 48, and the pane scrolls.
    const float height = std::max(ImGui::GetContentRegionAvail().y - 8.0f - row, 48.0f);
    {
      ui::ScopedFont mono(ui::FontFamily::Monospace, 12.0f);
      // Edits the draft's own string in place, so typing needs no action and the text is already
      // in the state when another plan is selected.
      ImGui::InputTextMultiline("##plan-draft", &d->text, ImVec2(-1, height));
      note_control("plans/draft");
    }
    // Counts bytes, not characters, and a text of exactly the limit may still be saved. Above it
    // only Save is disabled; the text stays as typed.
    const bool within = d->text.size() <= kMaxPlanBytes;
    ui::WrapLayout row = control_row();
    if (button("Save", v.writable && within, &row)) actions.push_back(save_action(false));
    if (button("Cancel", true, &row)) actions.push_back(act(Kind::DiscardDraft));
    fitted_in(within ? kGrey : kError,
              plan_size_text(d->text.size()) + " of " + std::to_string(kMaxPlanBytes / 1024) + " KiB", 10.5f,
              ui::FontFamily::Proportional, &row);
    {
      // Beside the buttons when it fits there, else wrapped on the lines below them.
      static constexpr std::string_view kNote =
          "Saving replaces the whole file in one atomic write. Switching plans keeps this draft.";
      ui::ScopedFont font(ui::FontFamily::Proportional, 10.5f);
      // A note wider than the pane asks for a full line and then wraps from its start: 480 wide in
      // a pane of 300, it asks for 300.
      row.next(std::min(ImGui::CalcTextSize(kNote.data(), kNote.data() + kNote.size()).x, line_width()));
      text_in(kGrey, kNote);
    }
  } else if (doc) {
    const float height = std::max(ImGui::GetContentRegionAvail().y - 8.0f - row, 48.0f);
    // Source lines are not wrapped, so long ones need the horizontal scrollbar.
    ImGui::BeginChild("##plan-source", ImVec2(-1, height), true, ImGuiWindowFlags_HorizontalScrollbar);
    {
      ui::ScopedFont mono(ui::FontFamily::Monospace, 12.0f);
      ImGui::TextUnformatted(doc->content.data(), doc->content.data() + doc->content.size());
    }
    ImGui::EndChild();
    text_in(kGrey, "Markdown is shown as source text; Kestrane has no Markdown renderer.");
  }
}

// Call once a frame inside the page's window. Since requests are only collected, the drafts and
// entries are not removed from under the loops that draw them; the caller gets the actions when
// drawing is over.
std::vector<PlansPageAction> show_workspace_plans(PlansView& v) {
  std::vector<PlansPageAction> actions;
  // Set before the first control is drawn and cleared at the end, so no pointer to the caller's
  // map is left behind between frames.
  g_controls = v.controls;
  PlansState& s = v.state;
  {
    ui::ScopedFont heading(ui::FontFamily::Bold, 18.0f);
    ImGui::TextUnformatted("Workspace plans");
  }
  text_in(ui::palette::kText,
          "Plans are plain Markdown files saved in this workspace folder. Agents and terminals in "
          "this workspace read and write them at plans/<name>.md, and this page edits the same files.");
  const std::string folder = plans_folder_display_path(v.workspace.directory);
  ui::WrapLayout row = control_row();
  fitted_in(kGrey, folder, 11.5f, ui::FontFamily::Proportional, &row);
  if (button("Copy folder path", true, &row)) {
    ImGui::SetClipboardText(folder.c_str());
    // Set before the notices are drawn further down, so it shows in the same frame as the click.
    s.notice = "Folder path copied.";
  }
  if (button("Refresh", true, &row)) actions.push_back(act(Kind::Refresh));
  if (!v.writable)
    text_in(kWarning, "Workspace settings did not load, so plans are read-only in this session.");
  // Left out when the workspace is read-only, as the warning above already speaks for that case.
  if (v.writable && !v.storage_error.empty()) text_in(kWarning, v.storage_error);
  if (!s.error.empty()) text_in(kError, s.error);
  if (!s.notice.empty()) text_in(kNotice, s.notice);
  if (s.listing_truncated)
    text_in(kGrey, "Only the first " + std::to_string(kMaxListedPlans) +
                       " plans are listed; other files stay on disk.");
  leftover_blocks(v, actions);
  if (const std::size_t n = unsaved_text_count(s); n >= kMaxUnsavedPlanTexts)
    text_in(kWarning, std::to_string(n) +
                          " pieces of unsaved plan text are waiting to be saved, copied or discarded, "
                          "which is the limit. Resolve one before starting another edit; nothing is "
                          "dropped automatically.");
  ImGui::Dummy(ImVec2(0, 6));
  create_row(v, actions);
  ImGui::Dummy(ImVec2(0, 6));

  // The list panel on the left, resizable by the splitter beside it.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID width_id = ImGui::GetID("##plan-list-width");
  // ImGui keeps the width between frames under this id, starting at kListWidth. The reference
  // holds only until a new value is added to this window's storage, and the splitter below still
  // writes through it.
  float& width = *storage->GetFloatRef(width_id, kListWidth);
  const float available = ImGui::GetContentRegionAvail().x;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With 400 available, a stored 280 stays, as up to 304 is allowed, but only 400 - 6 -
  // 180 = 214 is shown; with 250 available the list is shown at its minimum of 96.
  width = std::clamp(width, kMinListWidth, std::max(kMinListWidth, available - kMinListWidth));
  // In a narrow page the list gives way to the editor, keeping the width it was given for
  // a wider one.
  const float shown =
      std::clamp(width, kMinListWidth, std::max(kMinListWidth, available - kSplitterWidth - kMinEditorWidth));
  // The floor also keeps the splitter's height above zero, as InvisibleButton does not accept an
  // empty size.
  const float height = std::max(ImGui::GetContentRegionAvail().y, 48.0f);
  ImGui::BeginChild("##plan-list", ImVec2(shown, height), true);
  list_panel(v, actions);
  ImGui::EndChild();
  ImGui::SameLine(0, 0);
  ImGui::InvisibleButton("##plan-splitter", ImVec2(kSplitterWidth, height));
  // Starts from the width shown, not the stored one, so the edge follows the mouse at once: stored
  // 280, shown 214 and a move of -4 give 210. The next frame's clamp brings it back into range.
  if (ImGui::IsItemActive()) width = shown + ImGui::GetIO().MouseDelta.x;
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  ImGui::SameLine(0, 0);
  ImGui::BeginChild("##plan-editor", ImVec2(0, height), false);
  note_visible("plans/editor-visible");
  show_plan_editor(v, actions);
  // Must run before EndChild, while the editor pane is still the current window.
  note_area("plans/editor-scrollbar", ui::window_scrollbar(ImGuiAxis_Y));
  ImGui::EndChild();
  g_controls = nullptr;
  return actions;
}

}  // namespace kestrane::plans
