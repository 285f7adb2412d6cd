/*
 * Lays out one side bar card as a row of robot, optional status dot and title block, with an
 * optional start-up chip after it. The three public card functions differ in what they hand to
 * card_row(), which measures the title first because the row's height must be known before the
 * robot is placed. The title's click is the return value, while a chip's click goes out separately
 * through the caller's slot.
 */
#include "ui/sidebar_cards.h"

#include <algorithm>

#include "ui/cards.h"
#include "ui/robot.h"
#include "ui/sidebar_rows.h"
#include "ui/widgets.h"

namespace kestrane::ui {
namespace {

constexpr float kRobotSide = 40.0f;

void robot(std::uint8_t figure, std::string_view key) {
  // Senses hover only, so pressing the robot does not make a click of its own.
  const Response r = allocate(ImVec2(kRobotSide, kRobotSide), 0, Sense::Hover);
  paint_agent_robot(ImGui::GetWindowDrawList(), r.rect, figure, key);
}

// Robot, dot and title block on one row centred on the tallest of them; returns the
// title block's click.
bool card_row(std::uint8_t figure, std::string_view key, std::optional<std::string_view> dot,
              std::string_view title, const std::string& subtitle, bool selected, float reserve,
              ImRect* title_rect = nullptr) {
  // The title block wraps beside the robot and the dot, so it is measured there.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // With a spacing of 8 the title starts 40 + 8 + 9 + 8 = 65 in, or 48 without a dot. The 9 must
  // match the width given to the dot's step below.
  const float used = kRobotSide + spacing + (dot ? 9.0f + spacing : 0.0f);
  const float title_avail = std::max(ImGui::GetContentRegionAvail().x - used, 0.0f);
  // Uses the same reserve as the title_subtitle_job() call below; with different values the
  // measured height could differ from the drawn one.
  const float wrap = title_job_wrap_width(title_avail, reserve);
  float title_height = 0.0f;
  for (const TitleJobRow& row : layout_title_job_reused(title, subtitle, wrap)) title_height += row.height;
  title_height = std::max(title_height, 20.0f);
  // A title 36 high leaves the row at the robot's 40; one that wraps to 60 makes it 60.
  RowLayout row(std::max(kRobotSide, title_height), spacing);
  row.next(kRobotSide);
  robot(figure, key);
  if (dot) {
    row.next(9.0f);
    paint_status_dot(*dot);
  }
  row.next(title_height);
  const Response job = title_subtitle_job(title, subtitle, selected, reserve);
  if (title_rect) *title_rect = job.rect;
  return job.clicked;
}

void startup_chip(std::uint64_t agent, const SavedProfileFacts& saved,
                  std::optional<StartupChange>& slot) {
  ImGui::SameLine();
  // The chip shows the current state, on when start-up is not disabled. The slot is left alone
  // unless the chip is clicked, so a change from another card survives.
  if (startup_toggle_chip(!saved.startup_disabled).clicked)
    slot = startup_change_for(agent, saved);  // replaces an earlier click of this frame
}

}  // namespace

// The requested state equals startup_disabled: a disabled profile asks for enabled = true, an
// enabled one for false. revision_on_click takes precedence over revision and runs on each call,
// so call this on a click and not while drawing.
StartupChange startup_change_for(std::uint64_t agent, const SavedProfileFacts& saved) {
  return StartupChange{saved.revision_on_click ? saved.revision_on_click() : saved.revision, agent,
                       saved.startup_disabled};
}

// Variant 0 lets the name's hash pick the robot's figure. The one status serves as both the dot's
// state and the subtitle.
bool terminal_card_content(std::string_view name, std::string_view status, bool selected) {
  return card_row(0, name, status, name, std::string(status), selected, 0.0f);
}

bool running_agent_card_content(std::uint8_t figure, std::string_view name,
                                std::uint64_t agent, std::string_view status,
                                std::string_view dot_status, bool selected,
                                const std::optional<SavedProfileFacts>& saved,
                                std::optional<StartupChange>& slot) {
  // Room for the chip is held back only when one follows; without a saved profile the title may
  // use the full width.
  const bool clicked = card_row(figure, name, dot_status, name, std::string(status), selected,
                                saved ? kAgentCardChipReserve : 0.0f);
  if (saved) startup_chip(agent, *saved, slot);
  return clicked;
}

bool saved_agent_card_content(std::uint8_t figure, std::string_view name, std::uint64_t agent,
                              const SavedProfileFacts& saved, std::optional<StartupChange>& slot,
                              ImRect* title_rect) {
  const bool clicked = card_row(figure, name, std::nullopt, name, kSavedNotRunning, false,
                                kAgentCardChipReserve, title_rect);
  startup_chip(agent, saved, slot);
  return clicked;
}

}  // namespace kestrane::ui
