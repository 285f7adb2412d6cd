// The bodies of the room windows, for this computer's workspaces and for one hosted on
// another: the Add room row shown above the campus and the room deletion confirmations.
// Each draws with Dear ImGui and returns what the user asked for; the caller carries it
// out and owns the request slots.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::ui {

class DialogFrame;

struct AddRoomRowResult {
  bool create = false;  // "Create room", or Enter in the name field
  bool cancel = false;
};

inline constexpr float kRoomNameFieldWidth = 220.0f;

// "N E W   R O O M", the name field (hint "Room name", 220 wide, or as wide as the window's
// work area where that is less), "Create room", "Cancel", wrapped to the work area's width. `noted`, when given, is called after the
// field and each button with its name.
AddRoomRowResult show_add_room_row(std::string& room_name_input,
                                   const std::function<void(std::string_view)>& noted = {});

// What "Delete room?" shows about the room.
struct RoomDeletionFacts {
  std::string name;
  std::size_t occupancy = 0;
  std::size_t saved_references = 0;
  std::optional<std::string> manager_refusal;
  std::size_t room_count = 0;  // rooms of the workspace
};

// "Delete room “{name}” from this workspace?"
std::string room_deletion_heading(std::string_view name);
// "{occupancy} occupied/reserved agents · {saved} saved room references"
std::string room_deletion_counts(std::size_t occupancy, std::size_t saved);
// Only an empty room that the manager lets go, and never the last room.
bool room_deletion_allowed(const RoomDeletionFacts& facts);

enum class RoomDeletionChoice { None, Cancel, Delete };

// The window body, then its "Cancel" / "Delete room" row as `dialog`'s action row.
// `noted` is told each button's name as it is drawn (the trace's controls).
RoomDeletionChoice show_room_deletion(const RoomDeletionFacts& facts, DialogFrame& dialog,
                                      const std::function<void(std::string_view)>& noted = {});

namespace room_text {
inline constexpr std::string_view kDeleteOnHost =
    "Delete this room on the host? Occupied rooms and rooms with manager blockers cannot be deleted.";
inline constexpr std::string_view kConfirmDeleteRoom = "Confirm delete room";
inline constexpr std::string_view kKeepRoom = "Keep room";
}  // namespace room_text

// The confirmation for a room of a workspace hosted on another computer: the host checks
// occupancy and manager blockers itself, so the body only asks. "Confirm delete room" is
// enabled when `unavailable` is empty (connected, administration on), else drawn disabled
// with that reason above the buttons; "Keep room" always. `noted` is told the reason
// line's name ("room-delete-reason") as it is drawn.
RoomDeletionChoice show_room_delete_confirmation(std::string_view unavailable,
                                                 const std::function<void(std::string_view)>& noted = {});

}  // namespace kestrane::ui
