/*
 * Reduces JSON values to smaller ones and picks facts out of them, without changing its input. The
 * two preview functions call each other: a nested object goes through its member list and each
 * member comes back to the value preview, so the limits apply at every depth. Input of the wrong
 * JSON type yields an empty container, no value or false, not an error.
 */
#include "manager/records/values.h"

#include "text/utf8.h"

namespace kestrane::manager {
namespace {

constexpr std::size_t kPreviewCharacters = 160;
constexpr std::size_t kPreviewElements = 8;

}  // namespace

json::Value preview_json_value(const json::Value& value) {
  // Strings are cut by characters, not bytes, so a multi-byte character counts once.
  if (value.is_string()) return std::string(text::first_characters(value.get_ref<const std::string&>(), kPreviewCharacters));
  if (value.is_array()) {
    json::Value out = json::Value::array();
    // The limit holds per array: 20 arrays of 20 numbers become 8 arrays of 8. Nesting depth and
    // the number of object members are not limited.
    for (std::size_t i = 0; i < value.size() && i < kPreviewElements; ++i) out.push_back(preview_json_value(value[i]));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (auto& [key, member] : preview_object_members(value)) out[key] = std::move(member);
    return out;
  }
  return value;
}

std::vector<std::pair<std::string, json::Value>> preview_object_members(const json::Value& object) {
  std::vector<std::pair<std::string, json::Value>> out;
  if (!object.is_object()) return out;
  for (const auto& [key, member] : object.items()) out.emplace_back(key, preview_json_value(member));
  return out;
}

// The pointers refer into the given array, so the map is usable only while that array lives and is
// not changed.
std::map<std::uint64_t, const json::Value*> index_elements_by_id(const json::Value& array) {
  std::map<std::uint64_t, const json::Value*> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    // A non-negative integer, however the value holds it (a parsed one is unsigned, a
    // built one may be signed).
    if (id == element.end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0))
      continue;
    out[id->get<std::uint64_t>()] = &element;
  }
  return out;
}

// An empty array is listed with 0; members of other types are left out.
std::vector<std::pair<std::string, json::Value>> array_member_counts(const json::Value& object) {
  std::vector<std::pair<std::string, json::Value>> out;
  if (!object.is_object()) return out;
  for (const auto& [key, member] : object.items())
    if (member.is_array()) out.emplace_back(key, json::Value(static_cast<std::uint64_t>(member.size())));
  return out;
}

std::optional<std::uint64_t> unsigned_value(const json::Value& value) {
  // Unsigned is tested first because a value such as 2^63 does not fit the signed read below. A
  // floating-point 3.0 yields no value.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool is_correlated_message(const json::Value& delivery, std::string_view correlation_id) {
  if (!delivery.is_object()) return false;
  auto kind = delivery.find("kind");
  auto correlation = delivery.find("correlation_id");
  if (kind == delivery.end() || correlation == delivery.end()) return false;
  // Both types are checked first because the string references below need actual strings.
  if (!kind->is_string() || !correlation->is_string()) return false;
  return kind->get_ref<const std::string&>() == "message" &&
         correlation->get_ref<const std::string&>() == correlation_id;
}

}  // namespace kestrane::manager
