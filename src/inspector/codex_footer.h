// The lower panel of a Codex agent's inspector: the oldest pending provider request
// (approval or questions) with the controls that answer it, then the composer, the model
// and effort pickers, the context meter, and what the composer handed over: a prompt, or
// the "/effort" command. Answers go back through the session; the panel keeps no state.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "console/conversation.h"
#include "inspector/pickers.h"
#include "inspector/row_pane.h"

namespace kestrane::inspector {

inline constexpr const char* kWaitingToSave = "Waiting to save this prompt — it has not been sent yet.";
inline constexpr const char* kEffortRunningNote =
    "It applies to the next turn; the turn already running keeps the previous setting.";
inline constexpr const char* kEffortIdleNote = "It applies to the next turn you send.";

// "Run a command", "Change files" or "Answer the agent".
std::string_view request_kind_line(std::string_view method);
// Whether the request is answered with the questions form.
bool is_question_request(std::string_view method);
// The texts of "reason", "command", "cwd" and "grantRoot", in that order, where they are
// JSON texts.
std::vector<std::string> request_detail_lines(const nlohmann::json& params);
// The body of "Technical request details": the request's parameters as indented JSON text
// (two spaces per level, one member or element per line, ": " after keys, keys in
// ascending byte order), written by the record layer's writer.
std::string request_details_text(const nlohmann::json& params);
// "Reasoning effort set to {level}. " and the note for a running or an idle turn.
std::string effort_set_message(std::string_view level, bool turn_running);

// Hands a composer text over: "/effort" commands are carried out at once (their outcome
// is a console message from "Effort"), anything else becomes the pending prompt.
void handle_composer_text(console::AgentConversation& conversation, const std::string& text);

struct CodexFooterState {
  bool can_send = false;        // a thread exists, the session is ready, the agent runs
  std::string model_buffer;     // a copy of the session's model, edited by the picker
  std::string effort_buffer;    // a copy of the session's effort, edited by the picker
  NoteControl note_control;     // told the pickers and an approval's buttons (for window tests)
  NoteArea note_area;           // told the message box and its microphone (the same)
  // Where the pending request stands above the message box, when given: in a short panel
  // it scrolls there, a row per part of it, and the message box stays in view.
  RowPane* request_part = nullptr;
};

// Draws the panel for a conversation that has a Codex session.
void show_codex_footer(console::AgentConversation& conversation, CodexFooterState& state);

}  // namespace kestrane::inspector
