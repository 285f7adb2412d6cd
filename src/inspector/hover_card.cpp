/*
 * Draws the hover card in two parts: accent_frame opens a tooltip bordered in the agent's colour
 * and runs a callback inside it, and show_agent_hover_card fills the current window from the
 * agent's entry. Small functions turn states, specialties and summary fields into words and
 * colours without drawing. Values the summary lacks are replaced by a notice or left out, section
 * by section, and nothing is written back to the entry.
 */
#include "inspector/hover_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "campus/figure.h"
#include "console/usage_view.h"
#include "imgui.h"
#include "ui/fonts.h"

namespace kestrane::inspector {
namespace {

using ui::Color;

constexpr Color kNameColour = Color::hex(0xF4F4F5);

// The words go through "%s" so that a percent sign in a room name is printed and not read as a
// format.
void weak(const std::string& words) { ImGui::TextDisabled("%s", words.c_str()); }

void card_separator() {
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
}

// 12.34 with one decimal gives "12.3". The buffer holds 63 characters, and snprintf cuts longer
// text instead of running over the end.
std::string with_decimals(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

void chips(std::span<const store::Specialty> specialties) {
  for (std::size_t i = 0; i < specialties.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const StateWord chip = specialty_chip(specialties[i]);
    // The position is taken before Dummy moves the cursor; Dummy reserves the 22 × 22 square and
    // the art is painted over it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 22));
    campus::paint_role_art(ImGui::GetWindowDrawList(), ImRect(at, ImVec2(at.x + 22, at.y + 22)),
                           static_cast<int>(specialties[i]), Color::hex(0xFFFFFF));
    ImGui::SameLine(0, 4);
    // A string_view need not end in a null byte, hence the explicit length.
    ImGui::TextColored(ui::to_imvec4(chip.colour), "%.*s", static_cast<int>(chip.word.size()), chip.word.data());
  }
}

}  // namespace

StateWord hover_state_word(CampusState state) {
  // The card texts, but a terminal's card says what it is.
  const std::string_view word = state == CampusState::Terminal ? "Terminal running" : store::status_card_text(state);
  switch (state) {
    case CampusState::Ready:
    case CampusState::Complete: return {word, Color::hex(0x00F5A0)};
    case CampusState::Connecting:
    case CampusState::Working: return {word, Color::hex(0x00EDFF)};
    case CampusState::Approval:
    case CampusState::Quota: return {word, Color::hex(0xFFB20A)};
    case CampusState::Error: return {word, Color::hex(0xFF6A8A)};
    case CampusState::Paused:
    case CampusState::Offline:
    case CampusState::Terminal: return {word, Color::hex(0xA0A0AA)};
  }
  return {"Offline", Color::hex(0xA0A0AA)};
}

StateWord specialty_chip(store::Specialty specialty) {
  switch (specialty) {
    case store::Specialty::Orchestrator: return {"Orchestrator", Color::hex(0xA78BFA)};
    case store::Specialty::Planner: return {"Planner", Color::hex(0x60A5FA)};
    case store::Specialty::Builder: return {"Builder", Color::hex(0xFB923C)};
    case store::Specialty::Writer: return {"Writer", Color::hex(0xF472B6)};
    case store::Specialty::Reviewer: return {"Reviewer", Color::hex(0x34D399)};
    case store::Specialty::Explorer: return {"Explorer", Color::hex(0x22D3EE)};
    case store::Specialty::Watcher: return {"Watcher", Color::hex(0x818CF8)};
    case store::Specialty::Advisor: return {"Advisor", Color::hex(0xFBBF24)};
  }
  return {"Builder", Color::hex(0xFB923C)};
}

std::vector<std::pair<std::string, std::string>> hover_runtime_rows(const AgentSummary& s) {
  auto or_not = [](const std::string& v) { return v.empty() ? std::string(hover_text::kNotReported) : v; };
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Model", or_not(s.model)}, {"Provider", or_not(s.provider)}, {"Effort", or_not(s.effort)}};
  // Three cases: true gives "Allowed", false gives "Read only", and an unreported value adds no
  // row, unlike the three fields above, which keep their row when empty.
  if (s.allow_edits) rows.emplace_back("Workspace edits", *s.allow_edits ? "Allowed" : "Read only");
  return rows;
}

// 255 becomes (1785 + 5) / 10 = 179 and 128 becomes (896 + 5) / 10 = 90. The opacity byte is
// scaled like the colour bytes, which keeps a premultiplied colour consistent.
std::array<std::uint8_t, 4> accent_border(const std::array<std::uint8_t, 4>& color) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i)
    // c × 0.7 + 0.5, truncated, in whole numbers (0.7 has no exact binary form).
    out[i] = static_cast<std::uint8_t>(std::clamp((color[i] * 7 + 5) / 10, 0, 255));
  return out;
}

// The styles are pushed before BeginTooltip, because a window takes its padding, border and
// rounding when it opens, and popped after EndTooltip; the counts 2 and 5 have to follow any
// change to the pushes. `content` must hold a function, as calling an empty std::function throws.
void accent_frame(const CampusAgentEntry& entry, const std::function<void()>& content) {
  const auto border = accent_border(entry.color);
  const Color stroke = Color::stored(border[0], border[1], border[2], border[3]);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ui::to_imvec4(Color::hex(0x050505)));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::to_imvec4(stroke));
  ImGui::SetNextWindowSizeConstraints(ImVec2(350, 0), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::BeginTooltip();
  content();
  ImGui::EndTooltip();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(5);
}

void show_agent_hover_card(const CampusAgentEntry& entry, std::span<const store::Specialty> specialties) {
  const AgentSummary& s = entry.summary;
  {
    ui::ScopedFont strong(ui::FontFamily::Bold, 18.0f);
    ImGui::TextColored(ui::to_imvec4(kNameColour), "%s", entry.name.c_str());
  }
  const StateWord state = hover_state_word(entry.state);
  ImGui::TextColored(ui::to_imvec4(state.colour), "%.*s", static_cast<int>(state.word.size()), state.word.data());
  ImGui::SameLine();
  weak(std::string(store::role_card_text(entry.role)));
  if (!s.room.empty()) {
    ImGui::SameLine();
    weak("\xC2\xB7 " + s.room);
  }
  if (!entry.bubble.empty()) ImGui::TextWrapped("%s", entry.bubble.c_str());
  card_separator();

  // The agent's id in the table and child names keeps their stored state, such as the scroll
  // position, separate for each agent.
  const std::string grid = "hover-runtime" + std::to_string(entry.id);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 2.5f));
  if (ImGui::BeginTable(grid.c_str(), 2, ImGuiTableFlags_SizingFixedFit)) {
    for (const auto& [key, value] : hover_runtime_rows(s)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      weak(key);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(value.c_str());
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  ImGui::Dummy(ImVec2(0, 5));
  weak("ROLES");
  if (specialties.empty()) weak(hover_text::kNoSpecialties);
  else chips(specialties);
  card_separator();

  weak("TASKS & REVIEWS");
  if (!s.tasks.empty()) {
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const float height = std::min(110.0f, line * static_cast<float>(s.tasks.size()) + 4.0f);
    const std::string area = "hover-tasks" + std::to_string(entry.id);
    ImGui::BeginChild(area.c_str(), ImVec2(0, height), false);
    for (const auto& task : s.tasks) ImGui::TextUnformatted(task.c_str());
    ImGui::EndChild();
    if (s.additional_tasks > 0) weak(std::to_string(s.additional_tasks) + hover_text::kMoreTasks);
  } else {
    ImGui::TextUnformatted(hover_text::kNoTasks);
  }
  card_separator();

  // The used and size figures win when both are known. Otherwise a finite percentage is drawn:
  // 42.5 fills 0.425 of the bar and reads "42.5% used". When the percentage is missing, infinite
  // or NaN too, the view of the two figures is called with whatever is there.
  const bool both_known = s.context_used && s.context_size;
  if (!both_known && s.context_percent && std::isfinite(*s.context_percent)) {
    console::usage_bar({"Context", static_cast<float>(*s.context_percent / 100.0),
                        with_decimals(*s.context_percent, 1) + "% used"});
  } else {
    console::show_codex_context_usage(s.context_used, s.context_size);
  }
  console::show_account_limits(s.limits);
  // NaN and infinity would print as words, so such credits are left out like missing ones.
  if (s.credits && std::isfinite(*s.credits))
    weak("Credits in latest report: " + with_decimals(*s.credits, 2) + " \xC2\xB7 balance not reported");
  if (entry.quota_hit) ImGui::TextColored(ui::to_imvec4(ui::palette::kAmber), "%s", hover_text::kLimitReached);
  ImGui::Dummy(ImVec2(0, 4));
  {
    ui::ScopedFont small(ui::FontFamily::Proportional, 11.0f);
    ImGui::TextUnformatted(hover_text::kClickHint);
  }
}

}  // namespace kestrane::inspector
