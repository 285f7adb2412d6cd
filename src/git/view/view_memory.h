// The git views' state that lasts while the application runs and is never saved: the
// history-or-changes choice and the selected file of each view key, the parsed rows of
// each diff table, and the time of each viewer's last git document request. It lives with
// the Dear ImGui context (one memory per context, dropped with it), under identifiers
// derived from a literal and a caller's key. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/diff_rows.h"
#include "imgui.h"

namespace kestrane::git {

// The rows parsed from one text, shared and immutable, with the row heights measured at
// one width (measured again when the width changes).
struct ParsedDiff {
    std::string text;
    std::shared_ptr<const std::vector<DiffRow>> rows;
    float measured_width = -1.0f;
    std::vector<float> heights;
};

struct GitViewMemory {
    std::unordered_map<ImGuiID, bool> switches;            // true: "File changes"
    std::unordered_map<ImGuiID, std::string> selections;   // absent: nothing selected
    std::unordered_map<ImGuiID, ParsedDiff> parsed;
    std::unordered_map<ImGuiID, double> remote_polls;      // seconds of ImGui::GetTime()
};

// The memory of the current context, created on first use.
GitViewMemory& git_view_memory();

// An identifier derived from a literal and a key: hash(key) seeded with hash(literal).
ImGuiID derived_id(std::string_view literal, std::string_view key);
// An identifier derived from a literal and another identifier.
ImGuiID derived_id(std::string_view literal, ImGuiID base);

}  // namespace kestrane::git
