// The campus: the central view of a workspace. Its rooms are framed areas on a
// dark, pannable and zoomable canvas, each holding desks that show one agent or
// terminal with its figure, name, roles and status; the workspace manager's
// card sits in the canvas's top-left corner. `show_campus` draws the canvas
// once per frame and hands back at most one action; it changes no persistent
// state itself (the window applies the action).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "campus/camera.h"
#include "campus/collaboration.h"
#include "campus/layout.h"
#include "campus/paint.h"
#include "campus/routes.h"
#include "campus/wheel.h"
#include "store/graph.h"
#include "ui/theme.h"

namespace kestrane::campus {

// One occupant of a room, prepared by the caller each frame.
struct DeskCard {
  std::string display_name;                // shown on the desk; hashed for the figure's tint
  std::optional<std::string> status_text;  // overrides the status code's label
  std::string activity_text;               // a short second line
  std::uint64_t desk_key = 0;              // unique in the workspace; opaque to the canvas
  std::optional<store::AgentId> agent;     // the agent at the desk (none for a terminal)
  ui::Color colour = ui::palette::kHint;
  bool needs_account_switch = false;  // the desk offers "Switch account"
  std::uint8_t kind = 0;              // 0 worker, 1 room manager, 2 workspace manager
  std::uint8_t status_code = 0;       // 0 Ready ... 9 Terminal running
};

namespace action {
// A dropped desk: the agent it carried from the start of the drag (so a change
// of the desk list under the drag still places the dragged agent), the key its
// desk had then, and where in the room it was dropped.
struct PlaceDesk {
  std::uint64_t desk_key = 0;
  std::size_t room = 0;
  DeskPosition position;
  std::optional<store::AgentId> agent;
  bool operator==(const PlaceDesk&) const = default;
};
struct AssignWorkspaceManager {
  bool operator==(const AssignWorkspaceManager&) const = default;
};
struct OfferAccountSwitch {
  std::uint64_t desk_key = 0;
  bool operator==(const OfferAccountSwitch&) const = default;
};
struct OpenAgent {
  std::uint64_t desk_key = 0;
  bool operator==(const OpenAgent&) const = default;
};
struct PlaceRoom {
  std::size_t room = 0;
  RoomFrame frame{};
  bool operator==(const PlaceRoom&) const = default;
};
struct RenameRoom {
  std::size_t room = 0;
  std::string name;
  bool operator==(const RenameRoom&) const = default;
};
struct AssignRoomManager {
  std::size_t room = 0;
  bool operator==(const AssignRoomManager&) const = default;
};
struct DeleteRoom {
  std::size_t room = 0;
  bool operator==(const DeleteRoom&) const = default;
};
struct OpenLauncher {
  std::size_t room = 0;
  bool operator==(const OpenLauncher&) const = default;
};
struct LaunchProvider {
  std::size_t room = 0;
  std::uint8_t provider_kind = 0;
  bool operator==(const LaunchProvider&) const = default;
};
struct ResetArrangement {
  bool operator==(const ResetArrangement&) const = default;
};
}  // namespace action

using CampusAction =
    std::variant<action::PlaceDesk, action::AssignWorkspaceManager, action::OfferAccountSwitch,
                 action::OpenAgent, action::OpenLauncher, action::LaunchProvider, action::PlaceRoom,
                 action::RenameRoom, action::AssignRoomManager, action::DeleteRoom,
                 action::ResetArrangement>;

// The least height of the canvas, whatever is reserved below it.
inline constexpr float kLeastCanvasHeight = 120.0f;
// The least side, in pixels, of a room's control on screen (its "•••" button, resize
// grip, header strip and "Add agent" button): a pointer aimed at the middle of one this
// size lands in it. A smaller one is neither drawn nor sensed, so no click meant for it
// reaches what lies beside it.
inline constexpr float kLeastRoomControl = 3.0f;
// The least scale at which a room's smallest controls (22 world units a side: the "•••"
// button's height, the grip) are that size.
inline constexpr float kLeastRoomControlScale = kLeastRoomControl / 22.0f;

struct CampusInput {
  int workspace_index = 0;  // salts every id, so each workspace keeps its own state
  std::span<const std::string> room_names;
  std::span<const std::size_t> seats;  // may be shorter than the rooms
  const RoomFrames* room_frames = nullptr;
  std::span<const std::vector<DeskCard>> desk_cards;  // one list per room, in room order
  const CollaborationIndexes* indexes = nullptr;
  std::optional<std::uint64_t> selection;  // the desk key selected elsewhere
  bool reduced_motion = false;
  std::span<const WheelProvider> wheel_providers;  // what the add-agent wheel offers
  // Set when no agent can be added here: "Add agent" is drawn muted, opens nothing and
  // gives this reason as its hover text.
  const char* add_agent_unavailable = nullptr;
  float reserve_below = 0;  // height the canvas leaves free below it (the link details)
  // Draws the hover card of the desk under the pointer (its pop-up included) and says
  // whether it did; the plain desk tooltip shows otherwise. The window gives it, as the
  // card's records live above the campus.
  std::function<bool(const DeskCard&)> hover_card;
  // False while a window of the application lies over the campus: no hover card, tooltip
  // or hover text is drawn then. The window says so, since a dialog it opens in this
  // frame is not in front of the campus until the next one.
  bool pointer_hints = true;
};

// Draws the canvas in the space left in the current window and returns what the
// user asked for this frame (an action chosen later in the frame replaces an
// earlier one).
std::optional<CampusAction> show_campus(const CampusInput& input);

// Asks the campus of that workspace to fit its world again on its next frame.
void request_campus_view(int workspace_index);

// The least height at which that workspace's canvas, `width` wide and fitted and zoomed as
// its camera stands over the rooms of its last frame, draws the rooms' controls at least
// kLeastRoomControl a side: for a window that sets space beside the canvas aside. None
// before the canvas has drawn, or where no height would (the world is too wide for it).
std::optional<float> clickable_canvas_height(int workspace_index, float width);

// The stored camera of a workspace's canvas, if it has drawn one.
std::optional<CampusCamera> campus_camera(int workspace_index);
void set_campus_camera(int workspace_index, const CampusCamera& camera);

// Close the room editor or the add-agent wheel of that workspace's canvas; false when
// none was open.
bool close_room_editor(int workspace_index);
bool close_campus_wheel(int workspace_index);

// The room whose add-agent wheel is open on that workspace's canvas, if any.
std::optional<std::size_t> campus_wheel_room(int workspace_index);

// The rooms as the last frame of that workspace's canvas laid them out (world
// units, top band included), and the screen transform it used; for the window's
// tests.
struct CampusFrameFacts {
  std::vector<ImRect> rooms;
  ImRect canvas;
  ImVec2 origin;
  float scale = 1.0f;
  // Screen rect of every desk by key, visible or not.
  std::map<std::uint64_t, ImRect> desk_screen_rects;
  // Screen rects of the workspace manager card and of each room's manager slot (empty
  // where the room draws none).
  ImRect director;
  std::vector<ImRect> manager_slots;
  // Screen rect of each room's "Add agent" button, in room order.
  std::vector<ImRect> add_agent_buttons;
  // Where each room's texts went, in room order (none for a room outside the canvas).
  std::vector<std::optional<RoomTexts>> room_texts;
  // Where each drawn desk's status panel and activity line went, by desk key.
  std::vector<std::pair<std::uint64_t, DeskTexts>> desk_texts;
  // Every link drawn, in drawing order: its position in the indexes' links and
  // its route on screen.
  struct DrawnRoute {
    std::size_t link = 0;
    Route points;
  };
  std::vector<DrawnRoute> routes;
  RoutePassStats route_pass;  // what this frame's route pass did
  // The add-agent wheel as this frame drew it: its centre, how far its ring reaches and its
  // caption (when an option's shows).
  struct DrawnWheel {
    ImVec2 centre;
    float ring_radius = 0;
    std::optional<WheelCaption> caption;
  };
  std::optional<DrawnWheel> wheel;
};
std::optional<CampusFrameFacts> last_campus_frame(int workspace_index);

}  // namespace kestrane::campus
