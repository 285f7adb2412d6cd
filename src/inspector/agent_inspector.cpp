#include "inspector/agent_inspector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "acp/dispatch.h"
#include "acp/launch.h"
#include "acp/requests.h"
#include "codex/dispatch.h"
#include "codex/turns.h"
#include "console/console_view.h"
#include "imgui_internal.h"
#include "inspector/acp_footer.h"
#include "inspector/codex_footer.h"
#include "inspector/form_style.h"
#include "inspector/frame_box.h"
#include "inspector/pickers.h"
#include "inspector/row_pane.h"
#include "inspector/setup.h"
#include "inspector/status_strip.h"
#include "ui/animation.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {

using ui::Color;


void coloured_wrapped(Color colour, const std::string& text, float size = 13.0f) {
  ui::ScopedFont font(ui::FontFamily::Proportional, size);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A text that is a row of its own in the sections.
void coloured_row(Color colour, const std::string& text, float size = 13.0f) {
  coloured_wrapped(colour, text, size);
  end_pane_row();
}

void runtime_line(const console::AgentConversation& c) {
  coloured_wrapped(form_colours::kMutedText, c.environment, 11.5f);
}

bool codex_ready(const codex::CodexSession& s) { return s.state() == codex::CodexSessionState::Ready; }

// Where the height of the footer's rows that never give way (the message box and what
// stands with it) in the last frame is kept, so that the console above the footer can take
// the rest of the panel.
ImGuiID footer_height_key(const console::AgentConversation& c) {
  return ImHashStr("inspector-footer-height", 0, static_cast<ImGuiID>(c.console.console_id));
}

constexpr float kFooterGap = 6.0f;
// The sections keep at least this much of a short panel, so that the card stays in reach
// (the remote window's sections; the inspector's card keeps its head row).
constexpr float kLeastSectionsHeight = 96.0f;
// Between the sections and the transcript, so that no header sits flush on it.
constexpr float kSectionsGap = 6.0f;
// The console gives up its usable lines, down to these, only where the card's head and the
// details' first row would not fit beside them.
constexpr int kLeastTranscriptLines = 2;

// The parts of the inspector that give way in a short panel, above and below the console,
// in three row parts (row_pane.h): the card (with the window's notices and the errors above
// it), the details (the diagnostics panel, the session's error, the setup forms, the
// provider settings header and the notes) and, in the footer, the part above the message
// box (a pending permission or approval, the ACP pickers). The status strip between the
// card and the details, the footer's other rows (the message box with its hint, the Codex
// pickers, "CTX") and the console's least lines stay whole in the panel, and each part
// keeps at least the least height at which it can still be scrolled. Of the rest, in the
// order it is given out: the footer's part its first row, the card its head row (the name
// field and Retire, with the rows above it where the window keeps a control there in view,
// above_card_kept), the footer's part its other rows, the details their first row, the
// console kUsableTranscriptLines lines, the details their other rows and the card its
// other rows. So as the panel grows shorter the card gives way first, down to its head,
// then the details, then the console's lines, down to kLeastTranscriptLines, then the
// details down to their least, then the footer's part down to its first row (the pending
// permission or approval stays in view above the message box), then the card's head, and
// the footer's first row last: the message box never leaves the panel. A row taller than
// its part scrolls through it. Each part is as tall as it was in the last frame (kept in
// the window's storage), so the heights are shared out before any part is drawn.
class ConsoleSections {
 public:
  ConsoleSections(const console::AgentConversation& c, const InspectorInputs& inputs)
      : card_(key(c, "inspector-sections-rows")),
        details_(key(c, "inspector-details-rows")),
        footer_(key(c, "inspector-footer-rows")),
        strip_key_(key(c, "inspector-strip-height")),
        footer_key_(footer_height_key(c)),
        inputs_(inputs) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float strip = storage->GetFloat(strip_key_, 0.0f);
    const float usable = console::transcript_height_for_lines(c.console, console::kUsableTranscriptLines);
    // Below the console: the gap above the footer and the footer's rows that stay whole,
    // after the spacing that follows the console.
    below_ = spacing + kFooterGap + storage->GetFloat(footer_key_, 180.0f);
    // The room of the three parts beside the console's usable lines; what follows each of
    // the card and the details: the spacing after their areas and the gap before the
    // transcript with its own.
    const float room =
        ImGui::GetContentRegionAvail().y - usable - below_ - strip - 3 * spacing - kSectionsGap;
    // The room with the console down to its least lines: all the parts together never take
    // more, or the message box would be pushed out of the panel.
    const float most = room + usable - console::transcript_height_for_lines(c.console, kLeastTranscriptLines);
    // What a part that gives way keeps: from this height on the toolkit draws its scroll
    // bar (it hides it below), so that the part shows it scrolls; the wheel moves it.
    const float least = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
    const float card = card_.whole(), details = details_.whole(), footer = footer_.whole();
    const float head = inputs.above_card_kept ? card_.kept_row_end() : card_.kept_row();
    const float card_keeps = std::min(card, head > 0.0f ? head : kLeastSectionsHeight);
    const float details_keeps = std::min(details, details_.first_row());
    const float footer_keeps = std::min(footer, footer_.first_row());
    const float card_least = std::min(least, card_keeps), details_least = std::min(least, details_keeps);
    const float footer_least = std::min(least, footer_keeps);
    // Its rows beside the card's head and the details' least, else its first row, down to
    // its least beside the card's and the details' least.
    const float footer_height = footer_.fit(std::min(
        footer, std::max(most - card_keeps - details_least,
                         std::min(footer_keeps, std::max(most - card_least - details_least, footer_least)))));
    const float details_height = details_.fit(std::min(
        details, std::max(room - card_keeps - footer_height,
                          std::min(details_keeps, std::max(most - card_keeps - footer_height, details_least)))));
    card_.fit(std::min(card, std::max(room - details_height - footer_height,
                                      std::min(card_keeps, std::max(most - details_height - footer_height, card_least)))));
    below_ += footer_height;
  }

  void begin_card() {
    card_.begin("inspector-sections");
    // What the window keeps in view above the card's head ("Remove stopped agent from
    // campus") is one row with the head: a card part shorter than both shows them from the
    // top, the name field and Retire below the button, and scrolls through the rest.
    if (inputs_.above_card_kept) card_.join_rows_above_kept();
  }
  // Ends the card's part and begins the strip.
  void end_card() {
    card_.end();
    if (inputs_.note_control) inputs_.note_control("inspector-sections");
    note_scrolling(card_, "inspector-sections-scrollbar", "inspector-sections-content");
    strip_top_ = ImGui::GetCursorScreenPos().y;
  }
  // Ends the strip and begins the details' part.
  void begin_details() {
    ImGui::GetStateStorage()->SetFloat(strip_key_, std::max(ImGui::GetCursorScreenPos().y - strip_top_, 0.0f));
    details_.begin("inspector-details");
  }
  void end_details() {
    details_.end();
    if (inputs_.note_control) inputs_.note_control("inspector-details");
    note_scrolling(details_, "inspector-details-scrollbar", "inspector-details-content");
    ImGui::Dummy(ImVec2(0, kSectionsGap));
  }

  // The console takes what the parts and the footer leave, and at least its least lines
  // (the parts left it its usable lines if they could).
  void console(console::AgentConversation& c) const {
    const float least = console::transcript_height_for_lines(c.console, kLeastTranscriptLines);
    console::show_console_transcript(c.console, std::max(ImGui::GetContentRegionAvail().y - below_, least));
    if (inputs_.note_control) inputs_.note_control("inspector-console");
  }

  // The footer's part above the message box, which the footer begins and ends (or skips).
  RowPane& footer_part() { return footer_; }
  // Around the footer, drawn by `draw` in a group after the console.
  template <typename Draw>
  void footer(Draw&& draw) {
    ImGui::Dummy(ImVec2(0, kFooterGap));
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    draw();
    ImGui::EndGroup();
    // The rows that stay whole: all of the footer but its part.
    const float whole = ImGui::GetItemRectMax().y - top;
    ImGui::GetStateStorage()->SetFloat(footer_key_, std::max(whole - footer_.rect().GetHeight(), 20.0f));
    if (footer_.rect().GetHeight() <= 0.0f) return;
    if (inputs_.note_area) inputs_.note_area("inspector-footer", footer_.rect());
    note_scrolling(footer_, "inspector-footer-scrollbar", "inspector-footer-content");
  }

 private:
  // Where a window test drags the part's scroll bar, while it shows one, and where the drag
  // put its content.
  void note_scrolling(const RowPane& part, std::string_view bar, std::string_view content) const {
    if (!inputs_.note_area) return;
    if (part.bar().GetWidth() > 0.0f) inputs_.note_area(bar, part.bar());
    inputs_.note_area(content, part.content());
  }

  static ImGuiID key(const console::AgentConversation& c, const char* name) {
    return ImHashStr(name, 0, static_cast<ImGuiID>(c.console.console_id));
  }

  RowPane card_, details_, footer_;
  ImGuiID strip_key_, footer_key_;
  const InspectorInputs& inputs_;
  float strip_top_ = 0;
  float below_ = 0;  // what the console leaves below it: the footer with the gap above it
};

// Tells the window what of the current window is in view here (its clip rectangle now).
void note_visible_area(const InspectorInputs& inputs, std::string_view name) {
  if (!inputs.note_area) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  inputs.note_area(name, ImRect(dl->GetClipRectMin(), dl->GetClipRectMax()));
}

void above_card(const InspectorInputs& inputs) {
  if (inputs.above_card) inputs.above_card();
}

}  // namespace

void begin_console_sections(const char* id, ImGuiID key, float below) {
  const float natural = ImGui::GetStateStorage()->GetFloat(key, FLT_MAX);
  const float left = ImGui::GetContentRegionAvail().y - ImGui::GetStyle().ItemSpacing.y - below;
  const float height = std::min(natural, std::max(left, kLeastSectionsHeight));
  ImGui::BeginChild(id, ImVec2(0, std::max(height, 1.0f)), false, ImGuiWindowFlags_NoBackground);
}

void end_console_sections(ImGuiID key) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float natural = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetFloat(key, std::max(natural, 0.0f));
}

void apply_codex_setting_buffers(console::AgentConversation& c, const std::string& model_buffer,
                                 const std::string& effort_buffer) {
  if (!c.codex) return;
  codex::CodexSession& session = *c.codex;
  if (model_buffer != session.model) {
    if (auto set = console::set_conversation_model(c, model_buffer); set)
      c.model = model_buffer;
    else
      c.error = set.error();
    return;  // the effort buffer waits for the next frame
  }
  if (effort_buffer != session.selected_effort) {
    if (auto set = console::set_conversation_effort(c, effort_buffer); !set) c.error = set.error();
  }
}

namespace {

std::string setup_outcome_text(const console::SessionSetupOutcome& outcome) {
  if (const auto* r = std::get_if<console::SetupRejected>(&outcome)) return r->text;
  if (const auto* f = std::get_if<console::SetupFailed>(&outcome)) return f->text;
  return {};
}

// The identity card and the retire confirmation of either provider: the name field edits
// a copy written back at once, and the rename signals go into result. The card's signals,
// retire_confirmed set once the user confirmed.
IdentityCardSignals show_identity_and_retire(console::AgentConversation& c, const IdentityCardInfo& info,
                                             const InspectorInputs& inputs, bool limit_hit,
                                             const nlohmann::json* rate_limits, RenameSignals& result) {
  std::string name_buffer = c.display_name;
  // Written over the last frame's entry, so that its texts keep their storage. UI thread
  // only.
  static UsageLimitEntry usage;
  usage.limit_hit = limit_hit;
  usage.selected = c.account_id;
  usage.login_label = inputs.account_label;
  usage.accounts = inputs.accounts;
  usage.chosen = &result.account_switch;
  usage.note_control = inputs.note_control;
  IdentityCardExtras extras;
  extras.name_buffer = &name_buffer;
  extras.note_control = inputs.note_control;
  extras.usage = &usage;
  extras.rate_limits = rate_limits;
  extras.collaboration_section = inputs.collaboration_section;
  IdentityCardSignals signals = show_identity_card(info, extras);
  if (name_buffer != c.display_name) c.display_name = name_buffer;
  result.began = signals.rename_began;
  result.cancelled = signals.rename_cancelled;
  result.committed = signals.rename_committed;
  // Set when Retire opens the confirmation below the card: in the next frame, its height
  // counted in the card's part, the part scrolls to it should it lie out of view.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID reveal = ImHashStr("inspector-retire-reveal", 0, static_cast<ImGuiID>(c.console.console_id));
  if (signals.retire_requested && !c.retire_confirm_open) storage->SetBool(reveal, true);
  if (signals.retire_requested) c.retire_confirm_open = true;
  if (c.retire_confirm_open) {
    const bool opening = storage->GetBool(reveal, false) && !signals.retire_requested;
    const RetireChoice choice = inspector_card_frame(c.display_name, inputs.note_control);
    if (inputs.note_control) inputs.note_control("inspector-retire-confirm");
    if (opening) {
      storage->SetBool(reveal, false);
      const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      // To its top: the part scrolls a row at a time, to a row that begins there.
      if (!ImGui::GetCurrentWindow()->InnerClipRect.Contains(box))
        ImGui::SetScrollFromPosY(box.Min.y - ImGui::GetWindowPos().y, 0.0f);
    }
    end_pane_row();
    if (choice != RetireChoice::None) {
      c.retire_confirm_open = false;
      // The part scrolled to the confirmation goes back to the card's head, the name field
      // and Retire (a stopped agent's "Remove stopped agent from campus" above them).
      ImGui::SetScrollY(0.0f);
    }
    if (choice == RetireChoice::Retire) signals.retire_confirmed = true;
  }
  return signals;
}

constexpr Color kAcpError = Color::hex(0xFF6A8A);

// The ACP body: card, status strip, diagnostics, the session's error and setup form, its
// details, then the console above the footer.
RenameSignals show_acp_body(console::AgentConversation& c, const InspectorInputs& inputs, const std::string& status) {
  RenameSignals result;
  if (!c.acp) {
    above_card(inputs);
    if (!c.error.empty()) coloured_wrapped(kAcpError, c.error);
    return result;
  }
  acp::AcpSession& session = *c.acp;
  ConsoleSections sections(c, inputs);
  sections.begin_card();
  above_card(inputs);
  if (!c.error.empty()) coloured_row(kAcpError, c.error);

  const IdentityCardSignals signals =
      show_identity_and_retire(c, acp_identity_info(c, inputs.robot_variant), inputs, false, nullptr, result);
  sections.end_card();

  const std::string tail = acp::acp_stderr_tail(session);
  const DiagnosticsState diagnostics = diagnostics_state(session.last_error, tail);
  note_visible_area(inputs, "inspector-strip-visible");
  if (show_status_strip(status, c.console, diagnostics, c.diagnostics_open, false, inputs.note_control))
    c.diagnostics_open = !c.diagnostics_open;
  sections.begin_details();
  if (signals.retire_confirmed) {
    acp::stop_acp_session(session);
    c.retired = true;
    c.stopped = true;
    c.effort_acknowledged = true;
  }
  if (signals.interrupt_requested) {
    if (auto cancelled = acp::cancel_acp_turn(session); !cancelled) c.error = cancelled.error();
  }
  if (!session.last_error.empty()) coloured_row(kAcpError, session.last_error);
  const bool in_flight = acp::acp_prompt_in_flight(session);
  const auto request = show_resume_failure(session.initialized, in_flight, session.session_id.has_value(),
                                           c.saved_session_id.has_value(), c.stopped);
  end_pane_row();
  if (c.diagnostics_open) show_diagnostics_panel(diagnostics, tail, "acp-diagnostics", inputs.note_control);
  if (session.session_id) {
    note_visible_area(inputs, "inspector-provider-settings-visible");
    const bool open = ui::fitted_header(kAcpDetailsSection);
    if (inputs.note_control) inputs.note_control("inspector-provider-settings");
    end_pane_row();
    if (open) show_provider_settings_section(c, inputs.note_control);
  } else if (!c.stopped && !c.saved_session_id) {
    {
      FrameBox note({10, 10, 8, 8}, 4, 4);
      coloured_wrapped(Color::hex(0xA0A0AA), acp_sign_in_note(c.provider), 11.5f);
      const ImRect r = note.end();
      ImDrawList* dl = note.below();
      dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(Color::hex(0x060607)));
      dl->AddRect(r.Min, r.Max, ui::to_imgui(Color::hex(0x202024)));
    }
    end_pane_row();
  }
  if (session.messages_trimmed)
    coloured_row(Color::hex(0xA0A0AA), "Older display history was trimmed to keep memory bounded.", 11.0f);
  sections.end_details();

  sections.console(c);
  sections.footer([&] {
    ImGui::PushID("acp-composer");
    show_acp_footer(c, session.initialized && session.session_id.has_value() && !c.stopped, inputs.note_control,
                    inputs.note_area, &sections.footer_part());
    ImGui::PopID();
  });

  if (request) {
    if (std::string failed = setup_outcome_text(console::run_session_setup(c, *request)); !failed.empty())
      c.error = failed;
  }
  return result;
}

}  // namespace

IdentityCardInfo acp_identity_info(const console::AgentConversation& c, std::uint8_t robot_variant) {
  IdentityCardInfo info;
  info.provider_label = c.provider;
  info.name = c.display_name;
  info.runtime_text = c.environment;
  info.robot_variant = robot_variant;
  info.retire_enabled = !c.stopped;
  // Before its session answers, the badge says "connecting", as the status line does
  // ("Starting", "Connecting"), not "idle".
  info.state = c.stopped ? SessionBadgeState::Stopped : SessionBadgeState::Connecting;
  if (!c.acp) return info;
  const bool in_flight = acp::acp_prompt_in_flight(*c.acp);
  if (!c.acp->last_error.empty())
    info.state = SessionBadgeState::Error;
  else if (c.stopped)
    info.state = SessionBadgeState::Stopped;
  else if (in_flight)
    info.state = SessionBadgeState::Running;
  else if (!c.acp->initialized)
    info.state = SessionBadgeState::Connecting;
  else
    info.state = SessionBadgeState::Idle;
  info.interrupt_enabled = in_flight;
  return info;
}

IdentityCardInfo codex_identity_info(const console::AgentConversation& c, std::uint8_t robot_variant) {
  IdentityCardInfo info;
  info.provider_label = "Codex";
  info.name = c.display_name;
  info.robot_variant = robot_variant;
  info.retire_enabled = !c.stopped;
  info.state = c.stopped ? SessionBadgeState::Stopped : SessionBadgeState::Connecting;
  if (!c.codex) return info;
  const codex::CodexSession& s = *c.codex;
  info.runtime_text = s.label;
  if (!s.last_error.empty())
    info.state = SessionBadgeState::Error;
  else if (c.stopped)
    info.state = SessionBadgeState::Stopped;
  else if (console::conversation_turn_running(c))
    info.state = SessionBadgeState::Running;
  else if (s.state() != codex::CodexSessionState::Ready)
    info.state = SessionBadgeState::Connecting;
  else
    info.state = SessionBadgeState::Idle;
  info.interrupt_enabled = s.turn_id.has_value();
  return info;
}

namespace {

// The strip's status: the conversation's, except that the hint to open the inspector, open
// here, gives way to the first line of the error it points at. Written over `out`'s text.
void inspector_status(const console::AgentConversation& c, std::string& out) {
  const std::string_view status = console::conversation_status_view(c);
  if (status != console::kProviderErrorHint) {
    out.assign(status);
    return;
  }
  const std::string_view error = c.codex ? std::string_view(c.codex->last_error)
                                 : c.acp ? std::string_view(c.acp->last_error)
                                         : std::string_view();
  const std::string_view line = console::first_line_view(error);
  out.assign("Provider error");
  if (!line.empty()) out.append(": ").append(line);
}

}  // namespace

RenameSignals show_agent_inspector(console::AgentConversation& c, const InspectorInputs& inputs) {
  RenameSignals result;
  ImGui::PushID(static_cast<int>(c.console.console_id));
  // Written over the last frame's text. UI thread only.
  static std::string status;
  inspector_status(c, status);
  if (c.provider_kind != store::ProviderKind::Codex) {
    result = show_acp_body(c, inputs, status);
    ImGui::PopID();
    return result;
  }
  // Start-up still running: the runtime, a spinner and nothing else.
  if (c.codex_startup) {
    above_card(inputs);
    runtime_line(c);
    spinner();
    ImGui::TextUnformatted(kStartingProvider);
    ImGui::PopID();
    return result;
  }
  std::optional<ConsoleSections> sections;
  if (c.codex) sections.emplace(c, inputs).begin_card();
  above_card(inputs);
  if (!c.error.empty()) {
    runtime_line(c);
    coloured_row(form_colours::kError, c.error);
  }
  if (!c.codex) {
    ImGui::PopID();
    return result;
  }
  codex::CodexSession& session = *c.codex;

  const IdentityCardSignals signals = show_identity_and_retire(
      c, codex_identity_info(c, inputs.robot_variant), inputs, session.usage_limit_reached, &session.rate_limits,
      result);
  sections->end_card();

  const std::string tail = codex::codex_stderr_tail(session);
  const DiagnosticsState diagnostics = diagnostics_state(session.last_error, tail);
  note_visible_area(inputs, "inspector-strip-visible");
  if (show_status_strip(status, c.console, diagnostics, c.diagnostics_open, true, inputs.note_control))
    c.diagnostics_open = !c.diagnostics_open;
  sections->begin_details();
  if (c.diagnostics_open) show_diagnostics_panel(diagnostics, tail, "codex-diagnostics", inputs.note_control);

  if (signals.retire_confirmed) {
    codex::stop_codex_session(session);
    c.retired = true;
    c.stopped = true;
    c.effort_acknowledged = true;
  }
  if (signals.interrupt_requested) {
    if (auto interrupted = codex::interrupt_codex_turn(session); !interrupted) c.error = interrupted.error();
  }
  if (!session.last_error.empty()) coloured_row(form_colours::kError, session.last_error);

  SetupState setup;
  setup.ready = codex_ready(session);
  setup.busy = console::conversation_turn_running(c);
  setup.has_thread = session.thread_id.has_value();
  setup.has_saved_session = c.saved_session_id.has_value();
  setup.stopped = c.stopped;
  setup.note_control = inputs.note_control;
  const auto& models = codex_model_choices(session);
  const auto request = show_conversation_setup(setup, models, c.model, c.allow_edits, c.coordination);
  end_pane_row();

  // Trimmed display history is announced by the console itself, above its rows.
  sections->end_details();

  sections->console(c);

  CodexFooterState footer;
  footer.can_send = session.thread_id.has_value() && codex_ready(session) && !c.stopped;
  footer.model_buffer = session.model;
  footer.effort_buffer = session.selected_effort;
  footer.note_control = inputs.note_control;
  footer.note_area = inputs.note_area;
  footer.request_part = &sections->footer_part();
  sections->footer([&] { show_codex_footer(c, footer); });
  apply_codex_setting_buffers(c, footer.model_buffer, footer.effort_buffer);

  if (request) {
    if (std::string failed = setup_outcome_text(console::run_session_setup(c, *request)); !failed.empty())
      c.error = failed;
  }
  ImGui::PopID();
  return result;
}

// ---- Host panel and close tab ---------------------------------------------------------

namespace {

// Where a panel keeps the width its edge was dragged to, in its own window's storage (0
// while it was not dragged since it opened).
ImGuiID dragged_width_key() { return ImHashStr("inspector-panel-dragged-width"); }

}  // namespace

ImRect begin_inspector_panel(const char* id, const ImRect& area, float default_width, float min_width,
                             PanelScroll scroll) {
  const float height = std::max(area.GetHeight(), 1.0f);
  const float max_width = std::max(area.GetWidth(), min_width);
  // Given in every frame: a width the panel took only because the area was narrow gives way
  // to the wider one it opens at once the window grows, as a panel opened then would.
  const float width = inspector_panel_width(id, area, default_width, min_width);
  ImGui::SetNextWindowPos(ImVec2(area.Max.x, area.Min.y), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, height), ImVec2(max_width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::to_imvec4(ui::palette::kShellPanel));
  // A panel of the window, as the others: it comes in front of the central area as it
  // opens (below), and a click in it never brings it in front of the dialogs and windows
  // that float over the panels.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (scroll == PanelScroll::None) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->Appearing) ImGui::BringWindowToDisplayFront(window);
  // The toolkit floors the width it is given; a width other than that is where the user
  // dragged the panel's edge in this frame, kept from now on (within the area) until the
  // panel closes. A panel opening again opens at its opening width.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (ImGui::IsWindowAppearing()) storage->SetFloat(dragged_width_key(), 0.0f);
  if (std::abs(window->SizeFull.x - std::floor(width)) >= 0.5f) storage->SetFloat(dragged_width_key(), window->SizeFull.x);
  return window->Rect();
}

void end_inspector_panel() { ImGui::End(); }

float opening_panel_width(const ImRect& area, float default_width, float min_width) {
  const float max_width = std::max(area.GetWidth(), min_width);
  return std::clamp(std::min(default_width, area.GetWidth() - kPageRoomBesidePanel), min_width, max_width);
}

float inspector_panel_width(const char* id, const ImRect& area, float default_width, float min_width) {
  const float max_width = std::max(area.GetWidth(), min_width);
  ImGuiWindow* window = ImGui::FindWindowByName(id);
  // A panel that was not shown in the last frame appears at the width it opens at, and so
  // does one whose edge was not dragged since it opened, in an area of any width.
  const float dragged = window && window->WasActive ? window->StateStorage.GetFloat(dragged_width_key(), 0.0f) : 0.0f;
  const float width = dragged > 0.0f ? dragged : opening_panel_width(area, default_width, min_width);
  return std::clamp(width, min_width, max_width);
}

void paint_inspector_background(const ImRect& panel) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = panel.Min, max = panel.Max;
  ui::paint_gradient_rect(dl, min, max, ui::palette::kShellGradientTop, ui::palette::kShellGradientTop,
                          ui::palette::kShellGradientBottom, ui::palette::kShellGradientBottom);
  ui::paint_gradient_rect(dl, min, ImVec2(min.x + 2, max.y), Color::rgb(52, 52, 56), Color::rgb(52, 52, 56),
                          ui::palette::kShellStroke, ui::palette::kShellStroke);
}

CloseTabColours close_tab_colours(float t) {
  CloseTabColours c;
  c.top = ui::lerp_color(Color::hex(0x17191E), Color::hex(0x1F1F22), t);
  c.bottom = ui::lerp_color(Color::hex(0x0D0E11), Color::hex(0x2D2D31), t);
  c.outline = ui::lerp_color(Color::hex(0x343438), Color::hex(0xF4F4F5), 0.55f * t);
  c.highlight = ui::lerp_color(Color::hex(0x202024), Color::hex(0xB7B7C1), 0.45f * t);
  c.button_fill = ui::lerp_color(Color::hex(0x050505), Color::hex(0x1B1B1E), t);
  c.button_outline = ui::lerp_color(Color::hex(0x202024), Color::hex(0x343438), t);
  c.chevron = ui::lerp_color(Color::hex(0xB7B7C1), Color::hex(0xF4F4F5), t);
  return c;
}

namespace {
ui::Response close_tab(const char* name, const ImRect& panel) {
  ImGui::SetNextWindowPos(ImVec2(panel.Min.x - kCloseTabReach, panel.Min.y + 18.0f));
  ImGui::SetNextWindowSize(ImVec2(38, 56));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  const ui::Response r = ui::allocate(ImVec2(38, 56), ImGui::GetID("close-tab"), ui::Sense::Click);
  const float t = ui::animate_bool(ImGui::GetID("hover"), r.hovered, 0.16f);
  const CloseTabColours colours = close_tab_colours(t);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImRect& R = r.rect;
  ui::paint_gradient_rect(dl, R.Min, R.Max, colours.top, colours.top, colours.bottom, colours.bottom);
  dl->AddRect(R.Min, R.Max, ui::to_imgui(colours.outline), 10.0f,
              ImDrawFlags_RoundCornersTopLeft | ImDrawFlags_RoundCornersBottomLeft, 1.0f);
  dl->AddLine(ImVec2(R.Min.x + 1.5f, R.Min.y + 10), ImVec2(R.Min.x + 1.5f, R.Max.y - 10), ui::to_imgui(colours.highlight));
  const ImVec2 centre(R.GetCenter().x + 1.0f, R.GetCenter().y);
  const ImVec2 half(11, 18);
  dl->AddRectFilled(centre - half, centre + half, ui::to_imgui(colours.button_fill), 9.0f);
  dl->AddRect(centre - half, centre + half, ui::to_imgui(colours.button_outline), 9.0f, 0, 1.0f);
  const float cx = centre.x + 1.5f * t, cy = centre.y;
  const ImVec2 points[] = {ImVec2(cx - 5.5f, cy - 9), ImVec2(cx + 5.5f, cy), ImVec2(cx - 5.5f, cy + 9)};
  const ImU32 chevron = ui::to_imgui(colours.chevron);
  dl->AddPolyline(points, 3, chevron, 0, 2.0f);
  for (const ImVec2& p : points) dl->AddCircleFilled(p, 1.0f, chevron, 8);
  ui::hover_text(r, "Close inspector");
  ImGui::End();
  return r;
}
}  // namespace

ui::Response show_inspector_window(std::string_view close_label, std::size_t index, const ImRect& panel) {
  char name[96];
  std::snprintf(name, sizeof name, "##%.*s-%zu", static_cast<int>(close_label.size()), close_label.data(), index);
  return close_tab(name, panel);
}

ui::Response show_remote_inspector_window(std::string_view agent_key, const ImRect& panel) {
  const std::string name = "##remote-inspector-close-" + std::string(agent_key);
  return close_tab(name.c_str(), panel);
}

}  // namespace kestrane::inspector
