/*
 * Turns one item of a turn, given as JSON, into text for display or into typed command details.
 * Small lookup helpers check presence and type before each read and hand back a fallback, so the
 * branches above them can build a summary without testing members again. Both public readers cut
 * their text through clean_and_cut, a summary much shorter than a detail. No state is kept between
 * calls.
 */
#include "codex/items.h"

#include <cstdint>
#include <limits>

#include "codex/text.h"

namespace kestrane::codex {

namespace {

constexpr std::size_t kActivityChars = 160;
constexpr std::size_t kDetailChars = 4096;

// The fallback covers a non-object, a missing member and a member that is not a string. An empty
// string counts as present and is returned as it is.
std::string member_or(const nlohmann::json& object, const char* name, const char* fallback) {
    if (object.is_object()) {
        auto it = object.find(name);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

std::string pointer_or(const nlohmann::json& object, const char* pointer, const char* fallback) {
    // The path is tested with contains first because at() throws when a pointer does not resolve,
    // as with an empty changes array.
    nlohmann::json::json_pointer ptr(pointer);
    if (object.contains(ptr)) {
        const auto& v = object.at(ptr);
        if (v.is_string()) return v.get<std::string>();
    }
    return fallback;
}

std::string item_type(const nlohmann::json& item) {
    return member_or(item, "type", "");
}

bool has_string_type(const nlohmann::json& item) {
    // The order matters: operator[] on a const object must not be used with a key that is absent,
    // so contains has to come first.
    return item.is_object() && item.contains("type") && item["type"].is_string();
}

std::string describe_raw(const nlohmann::json& item) {
    if (!has_string_type(item)) return "Processing provider item";
    std::string type = item_type(item);
    if (type == "commandExecution") {
        auto actions = item.find("commandActions");
        if (actions != item.end() && actions->is_array() && !actions->empty()) {
            // Only the first action shapes the summary. A read of a.txt followed by a search gives
            // "Reading: a.txt"; an action of another type falls through to the "Running: " line.
            const auto& first = (*actions)[0];
            if (first.is_object() && first.contains("type") && first["type"].is_string()) {
                std::string action = first["type"].get<std::string>();
                if (action == "listFiles") return "Listing: " + member_or(first, "path", "files");
                if (action == "search") return "Searching files: " + member_or(first, "query", "query");
                if (action == "read") return "Reading: " + member_or(first, "path", "file");
            }
        }
        return "Running: " + member_or(item, "command", "command");
    }
    if (type == "fileChange") return "Editing: " + pointer_or(item, "/changes/0/path", "files");
    if (type == "webSearch") return "Searching: " + member_or(item, "query", "web");
    if (type == "dynamicToolCall") return "Tool: " + member_or(item, "tool", "application action");
    if (type == "reasoning") return "Reasoning";
    if (type == "agentMessage") return "Writing response";
    if (type == "contextCompaction") return "Compacting context";
    return "Processing provider item";
}

std::optional<std::string> detail_text(const nlohmann::json& item, const char* name) {
    auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return clean_and_cut(it->get<std::string>(), kDetailChars);
}

}  // namespace

std::string describe_codex_item(const nlohmann::json& item) {
    return clean_and_cut(describe_raw(item), kActivityChars);
}

CodexCommandDetails read_codex_command_details(const nlohmann::json& item) {
    CodexCommandDetails details;
    // Past this guard the item is known to be an object, which the find calls below rely on.
    if (!has_string_type(item) || item_type(item) != "commandExecution") return details;
    details.command = detail_text(item, "command");
    details.cwd = detail_text(item, "cwd");
    if (auto it = item.find("exitCode"); it != item.end()) {
        // is_number_integer is also true for unsigned values, and the parser stores non-negative
        // literals as unsigned. An exit code of -1 takes this branch and 0 takes the next, where a
        // value above the int64 maximum stays absent instead of wrapping to a negative.
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            details.exit_code = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() &&
                   it->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            details.exit_code = static_cast<std::int64_t>(it->get<std::uint64_t>());
        }
    }
    if (auto it = item.find("durationMs"); it != item.end()) {
        // A negative duration such as -5 is left absent, since the cast would turn it into a huge
        // unsigned number.
        if (it->is_number_unsigned()) details.duration_ms = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            details.duration_ms = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return details;
}

}  // namespace kestrane::codex
