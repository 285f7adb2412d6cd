/*
 * Turns a request's question list into an ImGui form and the typed text into reply JSON. The form
 * reads the JSON afresh in each frame and edits the caller's map in place, so nothing is kept here
 * between frames. Drawing and reply building reach an answer through the same key, and both pass
 * over a question without a string id.
 */
#include "inspector/questions.h"

#include "imgui.h"
#include "imgui_stdlib.h"
#include "ui/control_trace.h"

namespace kestrane::inspector {
namespace {

// The pointer leads into `params`, so it holds only while that object lives unchanged. An empty
// array is not null: the form then shows just its send button.
const nlohmann::json* questions_of(const nlohmann::json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("questions");
  if (it == params.end() || !it->is_array()) return nullptr;
  return &*it;
}

// The type is checked before get_ref, which throws on a mismatch, so a member of another type
// reads as absent.
const std::string* string_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::string answer_key(std::string_view request_key, std::string_view question_id) {
  std::string key(request_key);
  key += ':';
  key += question_id;
  return key;
}

nlohmann::json question_answers(std::string_view request_key, const nlohmann::json& params,
                                const AnswerMap& answers) {
  nlohmann::json out = nlohmann::json::object();
  const nlohmann::json* questions = questions_of(params);
  if (!questions) return out;
  for (const auto& question : *questions) {
    const std::string* id = string_member(question, "id");
    if (!id) continue;
    auto it = answers.find(answer_key(request_key, *id));
    out[*id] = {{"answers", nlohmann::json::array({it == answers.end() ? std::string() : it->second})}};
  }
  return out;
}

std::optional<nlohmann::json> show_provider_questions(std::string_view request_key,
                                                      const nlohmann::json& params, AnswerMap& answers) {
  const nlohmann::json* questions = questions_of(params);
  if (!questions) return std::nullopt;
  // A string_view need not end in a null, so both ends are passed.
  ImGui::PushID(request_key.data(), request_key.data() + request_key.size());
  int index = 0;
  for (const auto& question : *questions) {
    const std::string* id = string_member(question, "id");
    // Skipping before PushID keeps the pushes and pops balanced.
    if (!id) continue;
    ImGui::PushID(index++);
    const std::string* text = string_member(question, "question");
    ImGui::TextWrapped("%s", text ? text->c_str() : "Question");
    // The first drawing creates an empty entry. Questions with equal ids in one request share it,
    // so typing in one changes the other.
    std::string& answer = answers[answer_key(request_key, *id)];
    if (auto options = question.find("options"); options != question.end() && options->is_array()) {
      int option_index = 0;
      for (const auto& option : *options) {
        const std::string* label = string_member(option, "label");
        if (!label) continue;
        ImGui::PushID(option_index++);
        if (ImGui::Button(label->c_str())) answer = *label;
        const std::string* description = string_member(option, "description");
        if (ImGui::IsItemHovered() && description && !description->empty())
          ImGui::SetTooltip("%s", description->c_str());
        ImGui::PopID();
        ImGui::SameLine();
      }
      // Ends the line that SameLine() left open after the last button, so the text field starts
      // below.
      ImGui::NewLine();
    }
    const auto secret = question.find("isSecret");
    const bool masked = secret != question.end() && secret->is_boolean() && secret->get<bool>();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##answer", &answer, masked ? ImGuiInputTextFlags_Password : 0);
    if (masked) ui::note_hidden_field();
    ImGui::PopID();
  }
  std::optional<nlohmann::json> result;
  if (ImGui::Button("Send answers")) result = question_answers(request_key, params, answers);
  ImGui::PopID();
  return result;
}

}  // namespace kestrane::inspector
