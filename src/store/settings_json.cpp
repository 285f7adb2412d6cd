#include "store/settings_json.h"

namespace kestrane::store {

json::Result<Settings> settings_from_json_text(std::string_view text) {
  return json::read_json<Settings>(text);
}

bool settings_text_has_session_history(std::string_view text) {
  auto value = json::read_json_value(text);
  return value && value->is_object() && value->contains("session_history");
}

std::string settings_to_json_text(const Settings& settings) {
  return write_record_json(settings, json::Style::indented);
}

std::string settings_to_compact_json_text(const Settings& settings) {
  return write_record_json(settings, json::Style::compact);
}

std::expected<std::vector<std::string>, std::string> read_launch_arguments(std::string_view text) {
  auto arguments = json::read_json<std::vector<std::string>>(text);
  if (!arguments) return std::unexpected(std::string(kArgumentsRefused) + arguments.error().text());
  return std::move(*arguments);
}

}  // namespace kestrane::store
