// Small walks over parsed JSON values that the manager's inspections and projections use:
// previews of large values, an array's objects indexed by their "id", the element counts
// of an object's arrays, and the messages of one correlation among delivery values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/content.h"

namespace kestrane::manager {

// A value cut down for display: strings to their first 160 characters, arrays to their
// first 8 elements, objects member by member; null, booleans and numbers as they are.
json::Value preview_json_value(const json::Value& value);
// Every member of the object, in key order, with its previewed value.
std::vector<std::pair<std::string, json::Value>> preview_object_members(const json::Value& object);

// The array's objects whose "id" is a non-negative integer, by that id; a later element
// with the same id replaces an earlier one.
std::map<std::uint64_t, const json::Value*> index_elements_by_id(const json::Value& array);

// For each member of the object whose value is an array (in key order), its element count.
std::vector<std::pair<std::string, json::Value>> array_member_counts(const json::Value& object);

// A number that is a non-negative integer, as an unsigned one; anything else is none.
std::optional<std::uint64_t> unsigned_value(const json::Value& value);

// A delivery value of kind "message" whose "correlation_id" equals the given one.
bool is_correlated_message(const json::Value& delivery, std::string_view correlation_id);

}  // namespace kestrane::manager
