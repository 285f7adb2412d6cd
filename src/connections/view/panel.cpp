/*
 * Redraws the connections panel every frame with Dear ImGui, from PanelData that it only reads and
 * from PanelState, which keeps what was typed, chosen or put up for confirmation between frames. A
 * click is turned into an action and handed on with the PanelPort. Control runs from
 * show_application_connections_panel to the add form, then to one card per connection, then to the
 * outcome lines. The helpers share g_trace and g_prefix, set for one call and one card, so drawing
 * is not reentrant. The remote variant supplies other data and another port to the same drawing
 * code.
 */
#include "connections/view/panel.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "platform/thread.h"
#include "ui/cards.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::connections::view {

namespace {

using ui::Color;

constexpr Color kLightRed = Color::rgb(255, 128, 128);
constexpr Color kLightGreen = Color::rgb(144, 238, 144);
constexpr Color kLightGrey = Color::rgb(220, 220, 220);
constexpr Color kYellow = Color::rgb(255, 255, 0);
constexpr Color kCardFill = Color::rgb(8, 8, 9);
constexpr Color kCardBorder = Color::rgb(32, 32, 36);


// The trace of the panel being drawn (UI thread only; set for the length of one call).
PanelTrace* g_trace = nullptr;
// Empty outside a card, where callers pass the full "connections." name themselves.
std::string g_prefix;  // "connections.card.<connection>." inside a card

// Called straight after the widget it names, so that a callback asking Dear ImGui about the last
// item meets that widget. Keep the two together when adding controls.
void noted(std::string_view name) {
  if (g_trace && g_trace->control) g_trace->control(g_prefix + std::string(name));
}
// Records text under the prefixed key; a second value for the same key within one trace replaces
// the first.
void shown(std::string_view key, std::string_view value) {
  if (g_trace) g_trace->texts[g_prefix + std::string(key)] = std::string(value);
}

// Prints the string verbatim, so a percent sign in a display name or error is not taken for a
// format. The end pointer is passed because a string_view need not be null-terminated. Both pushes
// must be popped here, or colour and wrapping would leak into later widgets.
void text(Color colour, std::string_view s, float size = 13.0f, ui::FontFamily family = ui::FontFamily::Proportional) {
  ui::ScopedFont font(family, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
void label(std::string_view s) { text(ui::palette::kText, s); }
void strong(std::string_view s) { text(ui::palette::kText, s, 13.0f, ui::FontFamily::Bold); }
void small(std::string_view s) { text(ui::palette::kMuted, s, 11.5f); }

// Classes without a case of their own fall to red, so a newly added outcome class shows as a
// failure until it gets a case here.
Color outcome_colour(OutcomeClass c) {
  switch (c) {
    case OutcomeClass::accepted:
    case OutcomeClass::completed: return kLightGreen;
    case OutcomeClass::cancelled: return kLightGrey;
    case OutcomeClass::uncertain: return kYellow;
    default: return kLightRed;
  }
}

// A positive width is taken as it is; a negative one is measured from the right edge, so -1 fills
// the line but for one pixel. A password field is reported as hidden on every frame it is drawn,
// whether or not it changed.
bool field(const char* id, std::string& value, float width, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(width);
  const bool changed = ImGui::InputText(id, &value, flags);
  if (flags & ImGuiInputTextFlags_Password) ui::note_hidden_field();
  return changed;
}

// The application's card: its content first, then beneath it the shadow, the fill and
// the border, once the content's height is known.
class Card {
 public:
  // Splits the draw list in two and sends the content to channel 1, because the height of the
  // background is known only after the content is laid out. The split, the group and the wrap
  // position opened here are closed in the destructor, so a Card has to live in a scope that
  // encloses exactly its content.
  Card() {
    ImGui::Dummy(ImVec2(0, 2));
    dl_ = ImGui::GetWindowDrawList();
    splitter_->Split(dl_, 2);
    splitter_->SetCurrentChannel(dl_, 1);
    origin_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(origin_.x + kMargin, origin_.y + kMargin));
    ImGui::BeginGroup();
    ui::push_text_wrap_at(origin_.x + width_ - kMargin);
    clip_.emplace(origin_.x + width_ - kMargin);
  }
  // Undoes the constructor's steps in reverse, then paints into channel 0, which Merge places
  // beneath the content. Order matters: the group must end before GetItemRectMax, which then gives
  // the bottom of the whole content.
  ~Card() {
    clip_.reset();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + kMargin;
    splitter_->SetCurrentChannel(dl_, 0);
    const ImVec2 min = origin_, max = ImVec2(origin_.x + width_, bottom);
    // Largest and faintest first: i = 4 spreads 14 points at alpha 90 / 5 = 18, i = 1 spreads 3.5
    // points at alpha 90 / 2 = 45. The layers overlap, so the shadow darkens towards the card, and
    // it sits 3 points lower than the card.
    for (int i = 4; i >= 1; --i) {
      const float spread = static_cast<float>(i) * 3.5f;  // a blur of 14 points in four steps
      dl_->AddRectFilled(ImVec2(min.x - spread, min.y + 3 - spread), ImVec2(max.x + spread, max.y + 3 + spread),
                         IM_COL32(0, 0, 0, 90 / (i + 1)), kRadius + spread);
    }
    dl_->AddRectFilled(min, max, ui::to_imgui(kCardFill), kRadius);
    dl_->AddRect(min, max, ui::to_imgui(kCardBorder), kRadius, 0, 1.0f);
    splitter_->Merge(dl_);
    // The cursor goes back to the card's left edge below its border, and the Dummy then claims the
    // full width as an item, so the parent layout counts the margins too and not just the group.
    ImGui::SetCursorScreenPos(ImVec2(origin_.x, bottom));
    ImGui::Dummy(ImVec2(width_, 2));
  }
  // A copy would end the group and merge the channels a second time.
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

 private:
  static constexpr float kMargin = 12.0f;
  static constexpr float kRadius = 11.0f;
  ui::SplitterLease splitter_;
  ImDrawList* dl_ = nullptr;
  ImVec2 origin_;
  float width_ = 0;
  // Optional so that the destructor can end it first, before the wrap position and the group it
  // was opened inside.
  std::optional<ui::ScopedContentMaxX> clip_;
};

// A button placed by the wrapping layout, traced under `name`.
bool wrapped_button(ui::WrapLayout& row, const char* caption, bool enabled, std::string_view name) {
  // The width is announced before the button is drawn, so the layout can still move to a new line.
  // A disabled button is traced as well but cannot report a click.
  row.next(ui::button_width(caption));
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(caption);
  if (!enabled) ImGui::EndDisabled();
  noted(name);
  return clicked;
}

// Overwrites a buffer of Dear ImGui's editing state from `used` to its capacity: a shrunk
// vector keeps its old bytes there.
template <typename T>
void wipe_beyond(ImVector<T>& v, int used) {
  // Clamping makes any count usable: with capacity 64, a count of 12 wipes the last 52 elements, a
  // negative one wipes all 64, and one above 64 wipes nothing.
  used = std::clamp(used, 0, v.Capacity);
  if (v.Data && v.Capacity > used)
    platform::wipe_bytes(v.Data + used, static_cast<std::size_t>(v.Capacity - used) * sizeof(T));
}

// Overwrites what Dear ImGui kept of a field's text while it was edited.
void wipe_field_state(ImGuiID id) {
  // These fields come from imgui_internal.h, which carries no promise of stability; check them
  // whenever Dear ImGui is upgraded. If another field owns the state nothing is touched, since its
  // text is still in use.
  ImGuiInputTextState& s = ImGui::GetCurrentContext()->InputTextState;
  if (s.ID != id) return;
  wipe_beyond(s.TextW, 0);
  wipe_beyond(s.TextA, 0);
  wipe_beyond(s.InitialTextA, 0);
  // The lengths must agree with the emptied buffers, or later code would take zeroed bytes for
  // text.
  s.CurLenA = s.CurLenW = 0;
}

// Dear ImGui keeps one editing state for whichever field was edited last. A token typed
// and then left for another field stays behind in it: in the spare room past the new
// field's shorter text, and whole while the token field, no longer edited, still owns it.
// Overwritten every frame the token field is drawn; it is never wanted again, as a field
// made active reloads its text from the form.
void wipe_left_token_state(ImGuiID token_field) {
  ImGuiInputTextState& s = ImGui::GetCurrentContext()->InputTextState;
  // While the token is being edited the state is its live buffer, and wiping it would destroy the
  // user's typing.
  if (ImGui::GetActiveID() == token_field) return;
  if (s.ID == token_field) return wipe_field_state(token_field);
  // Here the state belongs to another field, whose text must survive: the + 1 spares its
  // terminating zero. The narrow copy counts only while TextAIsValid is set; otherwise all of it
  // is stale and is wiped from the start.
  wipe_beyond(s.TextW, s.CurLenW + 1);
  wipe_beyond(s.TextA, s.TextAIsValid ? s.CurLenA + 1 : 0);
  wipe_beyond(s.InitialTextA, s.InitialTextA.Size);
}

void show_add_form(PanelState& s, PanelPort& port, WorkspaceId workspace) {
  Card card;
  strong("Add connection metadata");
  small("Rerari keys are opaque non-secret selectors. Pairing tokens are entered later and are never saved.");
  const float w = 180.0f;
  label("Connection ID");
  ImGui::SameLine();
  field("##connection-id", s.connection_id_input, w);
  noted("connections.add.connection-id");
  ImGui::SameLine();
  label("Display name");
  ImGui::SameLine();
  field("##display-name", s.display_name_input, w);
  noted("connections.add.display-name");
  label("Rerari key");
  ImGui::SameLine();
  field("##rerari-key", s.rerari_key_input, w);
  noted("connections.add.rerari-key");
  ImGui::SameLine();
  ImGui::Checkbox("Allow workspace agents by default", &s.allow_all_input);
  noted("connections.add.allow-all");
  label("Requested capabilities (comma separated; Host grants the authoritative subset)");
  field("##capabilities", s.capabilities_input, -1.0f);
  noted("connections.add.capabilities");
  // While the header is closed its two fields are neither drawn nor traced, but what was typed
  // stays in the panel state.
  const bool references = ImGui::CollapsingHeader("Reconnect references");
  noted("connections.add.references");
  if (references) {
    label("Discovery path/reference");
    field("##discovery-path", s.discovery_path_input, -1.0f);
    noted("connections.add.discovery-path");
    label("Credential path/reference (secret material remains Loomwright-owned)");
    field("##credential-path", s.credential_path_input, -1.0f);
    noted("connections.add.credential-path");
  }
  const bool add = ImGui::Button("Add disconnected connection");
  noted("connections.add.submit");
  if (add) submit_add_form(s, port, workspace);
}

void show_pairing_form(PanelState& s, PanelPort& port, WorkspaceId workspace, const std::string& connection_id) {
  // Creates an empty input the first time the form is drawn. The key joins workspace and
  // connection, so text typed in one card never shows up in another.
  PairingInput& input = s.pairing_inputs[PanelKey{workspace, connection_id}];
  small("Obtain the endpoint and one-time token from the Host pairing screen. The token stays only in this form until "
        "submitted.");
  label("Pairing endpoint");
  field("##endpoint", input.endpoint, -1.0f);
  noted("endpoint");
  label("One-time connection token");
  field("##token", input.token, -1.0f, ImGuiInputTextFlags_Password);
  noted("token");
  // Must be read before another item is drawn, as Dear ImGui remembers only the last one.
  const ImGuiID token_id = ImGui::GetItemID();
  wipe_left_token_state(token_id);
  shown("token-length", std::to_string(input.token.size()));  // never the token itself
  label("Optional expiry label");
  field("##expiry", input.expiry_label, -1.0f);
  noted("expiry");
  const bool pair = ImGui::Button("Pair and connect");
  noted("pair");
  if (pair) {
    // Clears the editing copy before the form is submitted, without waiting for the next frame's
    // wipe.
    wipe_field_state(token_id);
    submit_pairing(s, port, workspace, connection_id);
  }
}

void show_agent_access(PanelState& s, PanelPort& port, WorkspaceId workspace, const ConnectionView& view,
                       const std::vector<PanelAgent>& agents) {
  const PanelKey key{workspace, view.config.connection_id};
  const std::optional<AgentId> chosen = selected_agent(s, key, agents);
  const PanelAgent* current = nullptr;
  for (const PanelAgent& a : agents)
    if (chosen && a.agent_id == *chosen) current = &a;
  const bool open = ui::begin_picker("Agent access/session", current ? current->name.c_str() : "Select agent");
  noted("agent");
  if (open) {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      const PanelAgent& a = agents[i];
      // The part after ## is not displayed but counts towards the widget ID. Two running agents
      // both named Ada become "Ada · active##agent-0" and "Ada · active##agent-1", and so stay
      // separately clickable.
      const std::string item = a.name + " · " + (a.running ? "active" : "stopped") + "##agent-" + std::to_string(i);
      const bool selected = chosen && a.agent_id == *chosen;
      const bool clicked = ImGui::Selectable(item.c_str(), selected);
      noted("agent." + std::to_string(a.agent_id));
      if (clicked && !selected) s.selected_agents[key] = a.agent_id;
    }
    ImGui::EndCombo();
  }
  // Read again after the picker, so a choice made in this frame already applies to the buttons
  // below. The count check keeps the lookup from inserting an entry; without a recorded choice the
  // ID is 0.
  const AgentId agent = s.selected_agents.count(key) ? s.selected_agents[key] : 0;
  const std::string& id = view.config.connection_id;
  ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x);
  if (wrapped_button(row, "Close session", true, "close-session"))
    submit_action(s, port, workspace, CloseSessionAction{id, agent});
  if (wrapped_button(row, "Deny access", true, "deny")) submit_action(s, port, workspace, DenyAction{id, agent});
  if (wrapped_button(row, "Remove access", true, "remove")) submit_action(s, port, workspace, RemoveAction{id, agent});
  // Regranting is offered only for an agent on the connection's denied list.
  const bool regrant = view.config.denied_agents.contains(agent);
  shown("regrant", regrant ? "enabled" : "disabled");
  if (wrapped_button(row, "Explicitly regrant", regrant, "regrant")) submit_action(s, port, workspace, RegrantAction{id, agent});
}

void show_connection_card(PanelState& s, PanelPort& port, WorkspaceId workspace, const ConnectionView& view,
                          const std::vector<PanelAgent>& agents) {
  const std::string& id = view.config.connection_id;
  const PanelKey card_key{workspace, id};
  const float width = ImGui::GetContentRegionAvail().x;
  // A card scrolled out of view is replaced by a blank of its last measured height, which keeps
  // the scroll range steady. It has to have been drawn once, and a trace turns the shortcut off so
  // that every card is recorded.
  if (auto known = s.card_heights.find(card_key); known != s.card_heights.end() && !g_trace &&
                                                  !ImGui::IsRectVisible(ImVec2(width, known->second))) {
    ImGui::Dummy(ImVec2(width, known->second));
    return;
  }
  const float top = ImGui::GetCursorPosY();
  ImGui::PushID(id.c_str());
  g_prefix = "connections.card." + id + ".";
  {
    // The inner block ends the Card before the prefix is cleared and the height is measured below;
    // its destructor still moves the cursor.
    Card card;
    strong(view.config.display_name);
    shown("name", view.config.display_name);
    ImGui::SameLine();
    text(ui::palette::kMuted, id, 13.0f, ui::FontFamily::Monospace);
    ImGui::SameLine();
    label(phase_name(view.phase));
    shown("phase", phase_name(view.phase));
    ImGui::SameLine();
    label(sessions_line(view));
    shown("sessions", sessions_line(view));
    if (view.last_error) text(kLightRed, *view.last_error);
    shown("last-error", view.last_error.value_or(""));
    small(access_line(view));
    shown("access", access_line(view));
    small(paths_line(view));
    shown("paths", paths_line(view));
    const bool pairing = ImGui::CollapsingHeader("Pair this workspace with a Host");
    noted("pair-section");
    if (pairing) show_pairing_form(s, port, workspace, id);
    ui::WrapLayout row(ImGui::GetStyle().ItemSpacing.x);
    if (wrapped_button(row, "Reconnect", true, "reconnect")) submit_action(s, port, workspace, ReconnectAction{id});
    if (wrapped_button(row, "Disconnect", true, "disconnect")) submit_action(s, port, workspace, DisconnectAction{id});
    const PanelKey key{workspace, id};
    // Forgetting takes two clicks. The first only stores the key, and the question replaces the
    // button from the next frame on. Confirming erases the key before submitting, so a connection
    // added later under the same ID starts from the first step.
    if (!s.forget_confirmations.contains(key)) {
      if (wrapped_button(row, "Forget…", true, "forget")) s.forget_confirmations.insert(key);
    } else {
      const char* question = "Disconnect and forget local metadata?";
      row.next(ImGui::CalcTextSize(question).x);
      text(kLightRed, question);
      if (wrapped_button(row, "Confirm forget", true, "confirm-forget")) {
        s.forget_confirmations.erase(key);
        submit_action(s, port, workspace, ForgetAction{id});
      }
      if (wrapped_button(row, "Cancel", true, "cancel-forget")) s.forget_confirmations.erase(key);
    }
    if (!agents.empty()) {
      ImGui::Separator();
      show_agent_access(s, port, workspace, view, agents);
    }
  }
  g_prefix.clear();
  ImGui::PopID();
  // The trailing item spacing is taken off because the blank adds it again. With spacing 4, a
  // cursor moving from 100 to 304 stores 200, and a blank of 200 advances by the same 204.
  s.card_heights[card_key] = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
}

}  // namespace

void show_application_connections_panel(PanelState& s, const PanelData& data, PanelPort& port, WorkspaceId workspace,
                                        const std::vector<PanelAgent>& agents, PanelTrace* trace) {
  // Every path has to reach the reset at the end; an early return would leave the pointer aimed at
  // a trace the caller may have destroyed.
  g_trace = trace;
  ImGui::PushID("application-connections");
  text(ui::palette::kText, "Application connections", 18.0f, ui::FontFamily::Bold);
  label("One workspace-owned Rerari connection can serve isolated application sessions for eligible agents. Pairing "
        "and reconnect are explicit; startup never connects automatically.");
  ImGui::Dummy(ImVec2(0, 8));
  if (data.startup_error) text(kLightRed, *data.startup_error);
  // Recorded even when there is no error, so an empty value can be told from a panel that was not
  // drawn.
  shown("connections.startup-error", data.startup_error.value_or(""));
  const std::string readiness = data.artifact_error.value_or("Packaged sidecar and Loomwright are ready");
  text(data.artifact_error ? kLightRed : kLightGreen, readiness);
  shown("connections.readiness", readiness);
  if (!s.status_line.empty()) text(kLightRed, s.status_line);
  shown("connections.status", s.status_line);
  // The row keeps its height when it empties, so nothing below moves.
  const float row_height = ImGui::GetFrameHeight();
  const ImVec2 row_start = ImGui::GetCursorPos();
  if (data.pending > 0) {
    ui::spinner(row_height);
    ImGui::SameLine();
    label("Updating application connections…");
  }
  shown("connections.updating", data.pending > 0 ? "Updating application connections…" : "");
  // Moves to the row's fixed end, or further if its content was taller. With a row at 100, height
  // 20 and spacing 4, the next item starts at 124 or below, busy or not.
  ImGui::SetCursorPos(ImVec2(row_start.x, std::max(ImGui::GetCursorPos().y, row_start.y + row_height + ImGui::GetStyle().ItemSpacing.y)));
  ImGui::Dummy(ImVec2(0, 8));
  show_add_form(s, port, workspace);
  for (const ConnectionView& view : data.connections) {
    ImGui::Dummy(ImVec2(0, 8));
    show_connection_card(s, port, workspace, view, agents);
  }
  ImGui::Dummy(ImVec2(0, 10));
  strong("Recent bounded application outcomes");
  const std::vector<OutcomeLine> lines = outcome_lines(data.events, workspace);
  if (lines.empty()) {
    small("No application lifecycle or uncertainty outcomes yet.");
    noted("connections.no-outcomes");
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text(outcome_colour(lines[i].cls), lines[i].text);
    shown("connections.outcome." + std::to_string(i), lines[i].text);
  }
  ImGui::PopID();
  g_trace = nullptr;
}

void show_remote_application_connections_panel(PanelState& state, const RemoteConnectionContext& context,
                                               WorkspaceId workspace, const std::vector<PanelAgent>& agents,
                                               PanelTrace* trace) {
  // Data and port are rebuilt for each frame and live only for this call, so nothing drawn may
  // keep a reference to them.
  const PanelData data = remote_panel_data(context, workspace, default_caller(agents));
  RemotePanelPort port(context);
  show_application_connections_panel(state, data, port, workspace, agents, trace);
}

}  // namespace kestrane::connections::view
