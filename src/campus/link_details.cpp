/*
 * Draws the link details panel and turns its edited draft into an action that carries a whole new
 * graph. Each frame show_link_details_window takes in a pending open request, drops or reloads the
 * kept state, works out the height and then has show_link_details_body draw inside a child window.
 * The controls edit the draft in that state directly, so it lasts from frame to frame, and a save
 * goes through check_link_rule_editable first. The state is reset only after the body has
 * returned, because the body holds references into it. The pane's window id, opener and frame are
 * kept separately for in_link_details_opened_by.
 */
#include "campus/link_details.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "campus/memory.h"
#include "campus/role_tiles.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::campus {
namespace {

using store::LinkRule;
using store::RuleTrigger;

// Keys of the MemoryTable slots that outlive a frame: the height is kept while the panel is
// closed, and the shown record is read by in_link_details_opened_by.
const ImGuiID kHeightKey = ImHashStr("link-details-height");
const ImGuiID kShownKey = ImHashStr("link-details-shown");

// The pane's child window as last drawn, with the card whose links panel opened it. Kept
// past the pane's closing: the frame whose click closes it reads it after the pane went.
struct ShownDetails {
  // An id rather than a pointer: it is looked up again at each use, and the lookup may find
  // nothing.
  ImGuiID window = 0;
  std::string opener;
  // The ImGui frame count at the last drawing, by which a record left by a pane closed long ago is
  // told apart.
  int frame = -1;
};

bool link_in_graph(const CollaborationView& view, const store::Link& link) {
  const auto& links = view.graph_or_empty().links;
  return std::find(links.begin(), links.end(), link) != links.end();
}

// The empty result matters to callers: it is how a link running on its default rule is told from
// one with a saved rule.
std::optional<LinkRule> stored_rule(const CollaborationView& view, const store::Link& link) {
  for (const LinkRule& rule : view.graph_or_empty().rules)
    if (rule.link == link) return rule;
  return std::nullopt;
}

// Gives both a fresh opening and a quiet reload their starting rule, so a draft exists even for a
// link with no stored rule.
LinkRule current_rule(const CollaborationView& view, const store::Link& link) {
  if (auto rule = stored_rule(view, link)) return *rule;
  return store::default_link_rule(link);
}

// Compares draft with base to tell whether the user has changed anything; a draft put back to
// exactly the base values counts as untouched again.
bool rules_equal(const LinkRule& a, const LinkRule& b) { return a == b; }

// One end of the link: its picture, the agent's name and its role.
void show_endpoint(const CollaborationView& view, store::AgentId agent,
                   std::optional<store::Specialty> role) {
  // The outer group makes picture and text one item, so the caller's SameLine places the next
  // element beside the whole block.
  ImGui::BeginGroup();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Painting into the draw list does not move the cursor, so the Dummy reserves the 48 × 48 square
  // that the picture fills.
  ImGui::Dummy(ImVec2(48, 48));
  paint_role_picture(ImGui::GetWindowDrawList(), ImRect(at, at + ImVec2(48, 48)), role);
  ImGui::SameLine();
  ImGui::BeginGroup();
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
    ImGui::TextUnformatted(view.agent_name(agent).c_str());
  }
  ImGui::TextColored(ui::to_imvec4(role_text_colour(role)), "%s",
                     std::string(store::specialty_caption(role)).c_str());
  ImGui::EndGroup();
  ImGui::EndGroup();
}

// The trigger choice; picking a trigger while the wording is empty or still
// the old trigger's meaning takes the new trigger's meaning.
void show_trigger_choice(LinkRule& rule) {
  ImGui::TextUnformatted("Trigger");
  const std::string current(store::rule_trigger_label(rule.trigger));
  if (ui::begin_picker("##rule-trigger", current.c_str())) {
    constexpr RuleTrigger kOrder[] = {RuleTrigger::WorkReady, RuleTrigger::Approved,
                                      RuleTrigger::ChangesRequested, RuleTrigger::Blocked,
                                      RuleTrigger::Custom};
    for (RuleTrigger t : kOrder) {
      const std::string label(store::rule_trigger_label(t));
      const bool picked = ImGui::Selectable(label.c_str(), t == rule.trigger);
      note_editor_control("trigger-" + label);
      if (picked) {
        // Must run before the trigger is assigned, since it compares with the old trigger's
        // meaning. Going from WorkReady to Approved with the wording untouched swaps in Approved's
        // meaning; wording the user typed is kept and only the trigger changes.
        if (rule.text.empty() || rule.text == store::rule_trigger_meaning(rule.trigger))
          rule.text = std::string(store::rule_trigger_meaning(t));
        rule.trigger = t;
      }
    }
    ImGui::EndCombo();
  }
  note_editor_control("rule-trigger");
}

// The wording, at most 4096 bytes (the limit the graph checks count).
void show_rule_text(LinkRule& rule) {
  // Refilled from the rule on each call, so it carries nothing between frames; the extra byte
  // holds the terminator.
  static std::array<char, store::kMaxRuleTextBytes + 1> buffer;
  // A longer text is shown cut to the limit, but the rule itself keeps its full text until an edit
  // is made.
  const std::size_t n = std::min(rule.text.size(), store::kMaxRuleTextBytes);
  std::memcpy(buffer.data(), rule.text.data(), n);
  buffer[n] = '\0';
  const float rows = ImGui::GetTextLineHeight() * 5 + ImGui::GetStyle().FramePadding.y * 2;
  if (ImGui::InputTextMultiline("##rule-text", buffer.data(), buffer.size(),
                                ImVec2(ImGui::GetContentRegionAvail().x, rows))) {
    rule.text = buffer.data();
    rule.trigger = RuleTrigger::Custom;  // edited wording is a draft until a trigger is chosen
  }
  note_editor_control("rule-text");
  // The hint is only painted over the empty field and never enters the buffer; it goes away once
  // the field is active.
  if (rule.text.empty() && !ImGui::IsItemActive()) {
    const ImVec2 hint = ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(hint, ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                        "Describe when to use this link and what information to pass\xE2\x80\xA6");
  }
}

void show_attempt_limit(LinkRule& rule) {
  // While the header is collapsed the limit stays in the draft as it was.
  if (!ImGui::CollapsingHeader("Advanced limits")) return;
  bool limited = rule.max_attempts.has_value();
  if (ImGui::Checkbox("Limit correction attempts", &limited)) {
    // Either toggle leaves the count at the default.
    rule.max_attempts = limited ? std::optional<std::uint16_t>(store::kDefaultAttempts) : std::nullopt;
  }
  // Tested after the checkbox, so the count field appears or goes in the same frame as the toggle.
  if (rule.max_attempts) {
    // DragInt needs an int, while the rule stores 16 bits. The clamp brings a stored count into
    // range for display; the rule is written only when the user changes the value.
    int count = std::clamp<int>(*rule.max_attempts, store::kMinAttempts, store::kMaxAttempts);
    if (ImGui::DragInt("##attempts", &count, 0.25f, store::kMinAttempts, store::kMaxAttempts, "%d",
                       ImGuiSliderFlags_AlwaysClamp))
      rule.max_attempts = static_cast<std::uint16_t>(std::clamp<int>(count, store::kMinAttempts, store::kMaxAttempts));
  }
  ImGui::TextDisabled("%s", "The host enforces this limit; the default is three attempts.");
}

// The rule editor; true when the save produced a command (then in `action`).
bool show_rule_editor(const CollaborationView& view, LinkDetailsState& state, bool editable,
                      std::optional<actions::Action>& action) {
  // Has to be paired with the EndDisabled at the end, so this function must not return early in
  // between.
  ImGui::BeginDisabled(!editable);
  LinkRule& rule = state.draft_rule;
  show_trigger_choice(rule);
  show_rule_text(rule);
  ImGui::TextWrapped("%s",
                     "Editing the wording returns it to a draft. Select a trigger explicitly to "
                     "confirm its intended meaning.");
  show_attempt_limit(rule);
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
    ImGui::TextUnformatted("Interpretation");
  }
  ImGui::TextWrapped("%s", std::string(store::rule_trigger_meaning(rule.trigger)).c_str());
  // Read after the trigger and text controls, so the explanation and the button label follow a
  // change made in this same frame.
  const bool custom = rule.trigger == RuleTrigger::Custom;
  if (custom)
    ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", "Draft only: free text is not interpreted as executable conditions.");
  else
    ImGui::TextWrapped("%s",
                       "Requires a matching task outcome; ordinary messages and finished turns are "
                       "not handoffs.");
  bool saved = false;
  const bool save = ImGui::Button(custom ? "Save draft" : "Save automatic rule");
  note_editor_control("save-rule");
  if (save) {
    // The button can be enabled although the revision has moved on, because `editable` does not
    // include it. The check then yields its stale text and the draft stays as it is.
    auto checked = check_link_rule_editable(view, state);
    if (checked) {
      action = std::move(*checked);
      saved = true;
    } else {
      // Stays on show until another failed save replaces it or the state is reset or reopened.
      state.error = checked.error();
    }
  }
  ImGui::EndDisabled();
  return saved;
}

// The panel's content; sets `close` for "Close".
bool show_link_details_body(const CollaborationView& view, LinkDetailsState& state, bool& close,
                            std::optional<actions::Action>& action) {
  // A reference into the draft; the editor changes the trigger, text and limit but not the link,
  // so it holds for the whole body.
  const store::Link& link = state.draft_rule.link;
  {
    ui::ScopedFont heading(ui::FontFamily::Bold, 16.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ui::to_imvec4(ui::palette::kCyan), "%s", "LINK DETAILS");
  }
  note_editor_text("link-details", "LINK DETAILS");
  ImGui::SameLine();
  // Only raises a flag, since the state is still read below.
  if (ImGui::Button("Close")) close = true;
  note_editor_control("link-details-close");

  show_endpoint(view, link.from, link.from_role);
  ImGui::SameLine();
  const ImVec2 arrow_at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(70, 58));
  paint_link_kind_glyph(ImGui::GetWindowDrawList(), ImRect(arrow_at, arrow_at + ImVec2(70, 48)),
                        link.kind == store::LinkKind::Handoff ? 1 : 0, ui::palette::kCyan);
  ImGui::SameLine();
  show_endpoint(view, link.to, link.to_role);
  ImGui::TextDisabled("%s", store::describe_link(link).c_str());

  // Shows the rule from the view rather than the draft, so the user can compare the edits with
  // what is saved.
  if (auto saved = stored_rule(view, link)) {
    ImGui::BeginGroup();
    {
      ui::ScopedFont bold(ui::FontFamily::Bold, 13.0f);
      const std::string line = "Current saved rule \xC2\xB7 " + store::format_rule_trigger_label(*saved);
      ImGui::TextUnformatted(line.c_str());
      note_editor_text("link-details-rule", line);
    }
    ImGui::TextWrapped("%s", saved->text.c_str());
    ImGui::EndGroup();
  } else {
    const std::string line = "Default automatic rule \xC2\xB7 " + store::format_rule_trigger_label(state.draft_rule);
    ImGui::TextDisabled("%s", line.c_str());
    note_editor_text("link-details-rule", line);
  }
  ImGui::TextWrapped("%s",
                     "Typed rules automatically route future task outcomes. Existing completed work "
                     "is not replayed.");
  // Leaves out the revision on purpose of the next test: a newer revision brings the warning while
  // the draft's controls stay usable.
  const bool editable = view.editable && view.workspace_key == state.workspace_key && link_in_graph(view, link);
  if (!editable || view.revision != state.revision) {
    ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", std::string(details_text::kWarning).c_str());
    note_editor_text("link-details-warning", std::string(details_text::kWarning));
  }
  show_editor_disabled_reason(view, "link-rules-disabled-reason");
  bool saved = false;
  const bool editing = ImGui::CollapsingHeader("Edit rule");
  note_editor_control("edit-rule");
  if (editing) saved = show_rule_editor(view, state, editable, action);
  // Comes after the editor, so a save refused in this frame shows its reason at once.
  if (!state.error.empty()) {
    ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", state.error.c_str());
    note_editor_text("link-details-error", state.error);
  }
  return saved;
}

}  // namespace

std::expected<actions::Action, std::string> check_link_rule_editable(const CollaborationView& view,
                                                                  const LinkDetailsState& state) {
  if (!view.editable || state.workspace_key != view.workspace_key || state.revision != view.revision)
    return std::unexpected(std::string(details_text::kStale));
  const store::Link& link = state.draft_rule.link;
  if (!link_in_graph(view, link)) return std::unexpected(std::string(details_text::kLinkGone));
  // Edits a copy; the view's graph stays untouched whatever the validation says.
  store::Graph graph = view.graph_or_empty();
  // Removes each rule of this link, duplicates included, so that the graph ends up with exactly
  // one after the push.
  std::erase_if(graph.rules, [&](const LinkRule& r) { return r.link == link; });
  graph.rules.push_back(state.draft_rule);
  // Passed to the validation by pointer, so it must be a named local that outlives the call.
  const std::set<store::AgentId> agents = view.agent_ids();
  if (auto valid = store::validate_collaboration_graph(graph, {&agents, std::nullopt}); !valid)
    return std::unexpected(valid.error());
  // This equals the revision the draft was loaded at, as the first test has already refused any
  // difference.
  return actions::Collaboration{view.revision, std::move(graph)};
}

// At 1000 available this gives min(600, 680) = 600; at 600 it gives min(360, 280) = 280; at 400
// the result of 80 is raised to 100. It is therefore never below 100, which the clamps in
// show_link_details_window rely on.
float link_details_max_height(float available) {
  return std::max(std::min(0.6f * available, available - kReadableCampusHeight), 100.0f);
}
// The border is 420: there a panel of 100 still leaves 320, while at 400 only 80 would be left and
// the panel floats.
bool link_details_floats(float available) { return available - kReadableCampusHeight < 100.0f; }
float link_details_default_height(float available) {
  return std::min(link_details_max_height(available), 280.0f);
}

LinkDetailsResult show_link_details_window(const CollaborationView& view, const ImRect& area) {
  LinkDetailsResult result;
  std::optional<LinkDetailsState>& state = link_details_state();
  if (auto request = take_link_details_request()) {
    // A request for another workspace or for a link no longer in the graph is used up without
    // effect, and a panel already open stays open.
    if (request->workspace_key == view.workspace_key && link_in_graph(view, request->link)) {
      const LinkRule rule = current_rule(view, request->link);
      // Draft and base start out equal, which marks the draft as untouched, and the error starts
      // empty.
      state = LinkDetailsState{view.workspace_key, view.revision, rule, rule, {}, std::move(request->opener)};
    }
  }
  if (!state) return result;
  // Another workspace's key ends the panel together with its draft, edited or not; only a new
  // revision of the same workspace reaches the reload below.
  if (state->workspace_key != view.workspace_key) {
    state.reset();
    return result;
  }
  // Quiet reload: an untouched draft follows the workspace.
  if (view.revision != state->revision && rules_equal(state->draft_rule, state->base_rule) &&
      link_in_graph(view, state->draft_rule.link)) {
    // Base, draft and revision move together: the draft still counts as untouched afterwards, and
    // a save passes the revision test.
    state->base_rule = current_rule(view, state->draft_rule.link);
    state->draft_rule = state->base_rule;
    state->revision = view.revision;
  }

  const float available = area.GetHeight();
  std::optional<float>& stored_height = MemoryTable<float>::slot(kHeightKey);
  const float largest = link_details_max_height(available);
  // Clamped each frame because the area may have shrunk. The result is stored again below, so a
  // height of 600 cut to 280 by a smaller area stays 280 when the area grows back.
  float height = std::clamp(stored_height.value_or(link_details_default_height(available)), 100.0f, largest);
  // The separator along the top edge resizes the panel.
  const ImRect grip(ImVec2(area.Min.x, area.Max.y - height - 3), ImVec2(area.Max.x, area.Max.y - height + 3));
  const ui::Response drag = ui::interact(grip, ImGui::GetID("link-details-separator"), ui::Sense::Drag);
  if (drag.hovered || drag.held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
  // The panel grows upwards: a mouse move of −10 in y makes it 10 higher.
  if (drag.held) height = std::clamp(height - ImGui::GetIO().MouseDelta.y, 100.0f, largest);
  stored_height = height;
  ImDrawList* parent = ImGui::GetWindowDrawList();
  parent->AddLine(ImVec2(area.Min.x, area.Max.y - height), ImVec2(area.Max.x, area.Max.y - height),
                  ui::to_imgui(ui::Color::rgb(52, 52, 56)), 1.0f);

  // Put back at the end, so drawing the panel leaves the caller's layout position unchanged.
  const ImVec2 before = ImGui::GetCursorScreenPos();
  // Starts 4 below the edge, just clear of the grip, which reaches 3 below it; the child is 4 less
  // high to end at the area's bottom.
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Max.y - height + 4));
  bool close = false, saved = false;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::to_imvec4(ui::Color::rgb(8, 8, 9)));
  if (ImGui::BeginChild("##link-details", ImVec2(area.GetWidth(), height - 4), false)) {
    // Recorded only when the child is really drawn, so the frame number tells when the pane was
    // last there to be clicked.
    std::optional<ShownDetails>& shown = MemoryTable<ShownDetails>::slot(kShownKey);
    if (!shown) shown.emplace();
    shown->window = ImGui::GetCurrentWindow()->ID;
    shown->opener.assign(state->opener);
    shown->frame = ImGui::GetFrameCount();
    ImGui::PushID("link-details");
    saved = show_link_details_body(view, *state, close, result.action);
    ImGui::PopID();
  }
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::SetCursorScreenPos(before);
  // A successful save closes the panel just as "Close" does; a refused one leaves it open with its
  // error.
  if (close || saved) state.reset();
  // Floating over the campus's foot, it takes none of the campus's height.
  result.height = link_details_floats(available) ? 0.0f : height;
  return result;
}

bool in_link_details_opened_by(const ImGuiWindow* hovered, std::string_view opener) {
  const std::optional<ShownDetails>& shown = MemoryTable<ShownDetails>::slot(kShownKey);
  // An empty opener never matches, not even a pane that was recorded with an empty one.
  if (!hovered || opener.empty() || !shown || shown->opener != opener) return false;
  // The click landed in what the last frame drew (or this one, drawn before the caller).
  if (shown->frame < ImGui::GetFrameCount() - 1) return false;
  ImGuiWindow* pane = ImGui::FindWindowByID(shown->window);
  // The last argument makes ImGui follow popups to the window that opened them, which is how the
  // trigger list counts as part of the pane. The cast is there only for the function's non-const
  // parameter.
  return pane && ImGui::IsWindowChildOf(const_cast<ImGuiWindow*>(hovered), pane, true);
}

}  // namespace kestrane::campus
