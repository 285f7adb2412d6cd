/*
 * Draws the foot of a Codex inspector and carries out what the user did there in the same frame.
 * show_codex_footer goes from top to bottom: the session's front request, the composer, the
 * pickers and the context meter, and last the text the composer gave back. Approvals and answers
 * go to the session at once, while a picker is handed only the buffers in the caller's state. The
 * answers to a question form are held in the conversation between frames.
 */
#include "inspector/codex_footer.h"

#include <algorithm>

#include "codex/answers.h"
#include "codex/models.h"
#include "console/composer.h"
#include "console/composer_view.h"
#include "console/usage_view.h"
#include "imgui.h"
#include "json/content.h"
#include "json/text_writer.h"
#include "imgui_stdlib.h"
#include "inspector/frame_box.h"
#include "inspector/pickers.h"
#include "inspector/questions.h"
#include "inspector/row_pane.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::inspector {
namespace {

using ui::Color;


// Serves approvals and question answers alike, so a failure of either shows in the status line and
// in the console under "Approval".
void report_answer_failure(console::AgentConversation& c, const std::string& text) {
  console::set_agent_status_line(c, text);
  console::append_console_message(c.console, "Approval", text);
}

void request_box(const codex::InteractiveRequest& request) {
  FrameBox box({12, 12, 10, 10}, 4, 4);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kAmber));
  ImGui::TextUnformatted("Approval required");
  ImGui::PopStyleColor();
  ImGui::TextUnformatted(std::string(request_kind_line(request.method)).c_str());
  const ImRect r = box.end();
  // The frame can be measured only after its text is laid out, so fill and outline come last, into
  // the list that lies under the text.
  ImDrawList* dl = box.below();
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(ui::lerp_color(ui::palette::kWindow, ui::palette::kAmber, 0.08f)), 10.0f);
  dl->AddRect(r.Min, r.Max, ui::to_imgui(Color::hex_alpha(0xD99709, 217)), 10.0f, 0, 1.4f);
}

void request_details(const nlohmann::json& params) {
  int line = 0;
  for (std::string text : request_detail_lines(params)) {
    // Each field below has the same "##detail" label; the running number keeps their ids apart.
    ImGui::PushID(line++);
    // A selectable label: read-only text the user can select and copy (one field line per
    // text line; long lines scroll sideways).
    const float lines = 1.0f + static_cast<float>(std::count(text.begin(), text.end(), '\n'));
    // A text with two line feeds gets three lines of height; one of ten lines gets six and scrolls
    // within the field.
    const float height = std::min(lines, 6.0f) * ImGui::GetTextLineHeight() +
                         ImGui::GetStyle().FramePadding.y * 2.0f;
    ImGui::InputTextMultiline("##detail", &text, ImVec2(-1.0f, height), ImGuiInputTextFlags_ReadOnly);
    // Read-only fields do not log their text; the copy keeps the view's text capture whole.
    ImGui::LogText("%s", text.c_str());
    ImGui::PopID();
    end_pane_row();
  }
}

void technical_details(const nlohmann::json& params) {
  // At most 140 high; the section is closed by default.
  const bool open_before = ImGui::GetStateStorage()->GetInt(ImGui::GetID("technical-open"), 0) != 0;
  // The child's height must be given before its header is drawn, so it follows the state of the
  // last frame: a section just opened gets its full height one frame later.
  const float height = open_before ? 140.0f : ImGui::GetFrameHeightWithSpacing() + 4.0f;
  ImGui::BeginChild("technical", ImVec2(0, height), false);
  const bool open = ImGui::CollapsingHeader("Technical request details");
  if (open) {
    std::string text = request_details_text(params);
    ImGui::InputTextMultiline("##params", &text, ImVec2(-1.0f, std::max(ImGui::GetContentRegionAvail().y, 60.0f)),
                              ImGuiInputTextFlags_ReadOnly);
  }
  ImGui::EndChild();
  // Stored after EndChild so that the id and the storage are those of the outer window, where the
  // read above looks; inside the child both would be different ones.
  ImGui::GetStateStorage()->SetInt(ImGui::GetID("technical-open"), open ? 1 : 0);
}

void show_request(console::AgentConversation& c, codex::CodexSession& session, const NoteControl& note_control) {
  // A copy: answering removes the request from the session.
  const codex::InteractiveRequest request = session.interactive_requests.front();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  // The id in its JSON form keeps a number 7 apart from a text "7", which is dumped with its
  // quotes. It scopes the widgets to this request and identifies it to the questions form.
  const std::string key = request.id.dump();
  ImGui::PushID(key.c_str());
  request_box(request);
  end_pane_row();
  request_details(request.params);
  technical_details(request.params);
  end_pane_row();
  if (is_question_request(request.method)) {
    if (auto answers = show_provider_questions(key, request.params, c.question_answers)) {
      // The answers are dropped only once they are sent; after a failure they stay in the
      // conversation for another try.
      if (auto sent = codex::answer_codex_user_input(session, request.id, *answers); sent)
        c.question_answers.clear();
      else
        report_answer_failure(c, sent.error());
    }
  } else {
    // Unset means that neither button was pressed, which must not count as a decline. The decision
    // is acted on after both buttons are drawn and noted.
    std::optional<bool> decision;
    if (ImGui::Button("Approve once")) decision = true;
    if (note_control) note_control("codex-approve");
    ImGui::SameLine();
    if (ImGui::Button("Decline")) decision = false;
    if (note_control) note_control("codex-decline");
    if (decision) {
      if (auto answered = codex::answer_codex_approval(session, request.id, *decision); !answered)
        report_answer_failure(c, answered.error());
    }
  }
  ImGui::PopID();
}

void codex_note(const char* text) {
  ui::ScopedFont font(ui::FontFamily::Proportional, 11.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

}  // namespace

std::string request_details_text(const nlohmann::json& params) {
  std::string text;
  json::TextWriter writer(text, json::Style::indented);
  json::write_value_tree(writer, params);
  return text;
}

std::string_view request_kind_line(std::string_view method) {
  if (method == "item/commandExecution/requestApproval") return "Run a command";
  if (method == "item/fileChange/requestApproval") return "Change files";
  // Any other method ends here, question requests among them.
  return "Answer the agent";
}

bool is_question_request(std::string_view method) { return method == "item/tool/requestUserInput"; }

std::vector<std::string> request_detail_lines(const nlohmann::json& params) {
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  for (const char* key : {"reason", "command", "cwd", "grantRoot"}) {
    auto it = params.find(key);
    // A member that is missing or not a text is passed over: {"command": "ls", "cwd": 5} gives the
    // one line "ls". Parameters that are no object give none.
    if (it != params.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

std::string effort_set_message(std::string_view level, bool turn_running) {
  return "Reasoning effort set to " + std::string(level) + ". " +
         (turn_running ? kEffortRunningNote : kEffortIdleNote);
}

void handle_composer_text(console::AgentConversation& c, const std::string& text) {
  auto command = codex::parse_effort_command(text);
  if (!command) {
    console::accept_composer_text(c, text);
    return;
  }
  // Remembered before it is tried, so a command that fails below is remembered too.
  console::remember_sent_prompt(c.console, text);
  if (!c.codex) {
    console::append_console_message(c.console, "Effort", "Provider is not ready");
    return;
  }
  // A command without a level changes nothing and is answered with a description of the model.
  if (!command->level) {
    console::append_console_message(c.console, "Effort", codex::describe_codex_model(*c.codex));
    return;
  }
  // Read before the change, so the note tells of the turn as it stood when the command came.
  const bool running = console::conversation_turn_running(c);
  auto set = console::set_conversation_effort(c, *command->level);
  if (!set) {
    console::append_console_message(c.console, "Effort", set.error());
    return;
  }
  // Names the level the setter returned, which need not be spelled as it was typed.
  console::append_console_message(c.console, "Effort", effort_set_message(*set, running));
}

void show_codex_footer(console::AgentConversation& c, CodexFooterState& state) {
  if (!c.codex) {
    // When a pane is given, each frame either draws a request between its begin and end or calls
    // skip, here and below.
    if (state.request_part) state.request_part->skip();
    return;
  }
  codex::CodexSession& session = *c.codex;
  RowPane* part = state.request_part;
  if (!session.interactive_requests.empty()) {
    if (part) part->begin("inspector-footer");
    show_request(c, session, state.note_control);
    if (part) part->end();
  } else if (part) {
    part->skip();
  }

  // Read once, ahead of the composer: the same value bars sending and picks the early return at
  // the end, so the two agree within a frame.
  const bool prompt_pending = c.pending_prompt.has_value();
  const bool running = console::conversation_turn_running(c);
  console::ComposerPlaces places;
  std::optional<std::string> text =
      console::show_console_composer(c.console, state.can_send && !prompt_pending, running, nullptr, {}, &places);
  if (state.note_area) {
    state.note_area("inspector-composer", places.frame);
    if (places.mic) state.note_area("inspector-mic", *places.mic);
  }

  const auto& models = codex_model_choices(session);
  const auto efforts = codex::codex_model_efforts(session);
  // The same two pickers are drawn either way, on the same buffers; the width left decides only
  // whether they share a row.
  if (pickers_side_by_side(ImGui::GetContentRegionAvail().x)) {
    if (ImGui::BeginTable("codex-pickers", 2, ImGuiTableFlags_SizingStretchSame)) {
      next_picker_column();
      show_codex_model_picker(models, state.model_buffer, state.note_control);
      next_picker_column();
      show_codex_effort_picker(state.effort_buffer, efforts, state.note_control);
      ImGui::EndTable();
    }
  } else {
    show_codex_model_picker(models, state.model_buffer, state.note_control);
    ImGui::Dummy(ImVec2(0, 4));
    show_codex_effort_picker(state.effort_buffer, efforts, state.note_control);
  }
  console::context_usage_meter(session.last_turn_total_tokens, session.model_context_window);

  if (prompt_pending) {
    codex_note(kWaitingToSave);
    return;  // a text handed over now would be dropped; the composer keeps it instead
  }
  // Handled after prompt_pending was read, so a prompt accepted here brings up the waiting note in
  // the next frame at the earliest.
  if (text) handle_composer_text(c, *text);
}

}  // namespace kestrane::inspector
