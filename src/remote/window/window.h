// The window onto a workspace hosted on another computer, drawn once per frame in the
// space left in the current panel: the heading with the view's status, the host's
// administration line, the tab strip, the tab's content and the outcome lines. It reads
// only the viewer snapshot and the workspace's `WorkspaceUiState`; every change leaves as
// one workspace action the host answers with a receipt. Nothing here waits.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "actions/action.h"
#include "platform/channel.h"
#include "remote/network/shared_state.h"
#include "remote/window/workspace_state.h"
#include "sync/control.h"

namespace kestrane::remote {

namespace window_text {
inline constexpr std::string_view kAdministrationDisabled =
    "The host has disabled remote administration; viewing is available.";
inline constexpr std::string_view kRoomAdministrationUnavailable = "Host room administration is unavailable";
inline constexpr std::string_view kTeam = "Team";
inline constexpr std::string_view kCreateRoom = "Create room";
}  // namespace window_text

// What the window reaches the viewer through.
struct RemoteWindowIo {
  const ViewerSnapshot* view = nullptr;  // taken once at the start of the frame
  // `submit_command`: the command id, or the refusal's text.
  std::function<std::expected<std::string, std::string>(actions::Action)> submit;
  // Queues a request on the viewer without waiting: sent, refused by a full queue, or the
  // viewer is gone.
  std::function<platform::SendResult(sync::ClientControl)> request;
  std::chrono::steady_clock::time_point now{};
  bool reduced_motion = false;
  // For the agent trace: the texts the frame drew, in order (null: none kept).
  std::vector<std::string>* lines = nullptr;
  // For the agent trace: names the control just drawn (empty: none reported).
  std::function<void(std::string_view)> note_control;
  // When set, where the borrowed views drew their controls ({x, y, width, height} by name).
  std::map<std::string, std::array<float, 4>>* controls = nullptr;
  // What the view shows, as the side panel's row names it: the host's workspace and the
  // host computer (empty: unknown, the view's label and "Host" stand in).
  std::string workspace_name;
  std::string host_name;
};

// "{workspace} · {computer}": the heading above the view's status.
std::string remote_view_title(const RemoteWindowIo& io);
// The host computer's name for its agents' cards ("Host" when unknown).
std::string remote_host_name(const RemoteWindowIo& io);

// Why a sending control is off: the host's own switch when its document says it is off,
// else that the host is offline or its administration unknown; none while `administration`.
std::optional<std::string_view> administration_unavailable(bool administration, std::optional<bool> host_switch);

// Draws the view in the space left in the current window: the main view (with the
// heading, the tab strip and, along its foot, a region of a few outcome lines that
// scrolls and shows the newest when one comes), or, given `side`, that page of the side
// panel with the lines after it.
void show_remote_workspace(const RemoteWindowIo& io, WorkspaceUiState& state,
                           std::optional<RemoteTab> side = std::nullopt);

// While the view's side-panel page is set, the panel along the right of the area from
// `min` to `max`: 430 points wide at first, never narrower than 340 as its left edge is
// dragged, with the inspectors' close tab ("remote-inspector-close"), which closes it.
void show_remote_side_panel(const RemoteWindowIo& io, WorkspaceUiState& state, ImVec2 min, ImVec2 max);
// The width show_remote_side_panel takes of that area in this frame, known before it is
// drawn (0 while no side-panel page is set), so that the main view can keep to the rest.
float remote_side_panel_width(std::string_view workspace_key, const WorkspaceUiState& state, ImVec2 min, ImVec2 max);

// One drawn line of the view, kept for the agent trace too (`accent`: the accent colour);
// `record` keeps a text for the trace only.
void text_line(const RemoteWindowIo& io, std::string_view text, bool accent = false);
// How tall the outcome lines are when drawn by text_line wrapped at `width`.
float outcome_lines_height(const std::vector<OutcomeLine>& lines, float width);
// The most rows the main view's region of outcome lines is tall; more lines scroll in it.
inline constexpr int kOutcomeRows = 4;
// How tall that region is at `width` for the lines `outcome_lines` would give: as many rows
// as they take, at most kOutcomeRows; 0 without lines. Measured on the texts where they
// are, without making the lines.
float outcome_region_height(const ViewerSnapshot& view, const WorkspaceUiState& state, float width);
void record(const RemoteWindowIo& io, std::string text);
// Reports the control just drawn to the agent trace under `name`.
void note_control(const RemoteWindowIo& io, std::string_view name);

// The campus canvas's salt for a remote workspace: negative, so never a local workspace's
// index, and stable for the key.
int remote_campus_salt(std::string_view workspace_key);

}  // namespace kestrane::remote
