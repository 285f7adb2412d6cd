// The form that answers a provider's questions ("item/tool/requestUserInput"): one label,
// option buttons and a text field per question, then "Send answers". Typed answers live
// in the caller's map under "{request key}:{question id}", so answers of different
// requests never mix and survive until the caller clears them after a successful reply.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::inspector {

using AnswerMap = std::map<std::string, std::string>;

std::string answer_key(std::string_view request_key, std::string_view question_id);

// {id: {"answers": [text]}} for every question with a string id (empty text when none
// was typed). Nothing is validated.
nlohmann::json question_answers(std::string_view request_key, const nlohmann::json& params,
                                const AnswerMap& answers);

// Draws the form; returns the answer object in the frame "Send answers" was clicked.
// Parameters without a "questions" array draw nothing.
std::optional<nlohmann::json> show_provider_questions(std::string_view request_key,
                                                      const nlohmann::json& params, AnswerMap& answers);

}  // namespace kestrane::inspector
