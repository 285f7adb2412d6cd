// The store's edits of an in-memory Settings document: rooms, desk counts,
// workspace removal, identity hand-out and the recent-session history. The
// operations never touch the file; callers save after a success.
//
// Guarded edit: add_room, remove_room, set_room_desk_count and
// remove_workspace check their arguments first, then edit a copy of the whole
// document and validate it; on a validation failure the document is left
// exactly as it was (the identity counter included) and the validation text
// is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace kestrane::store {

inline constexpr std::size_t kMaxNameBytes = 100;
inline constexpr std::size_t kNewRoomDesks = 4;

// Appends a room named `name` (trimmed) with a fresh id and 4 desks; returns
// its index.
std::expected<std::size_t, std::string> add_room(Settings& settings, std::size_t workspace,
                                                 std::string_view name);

// Removes the room with id `room` and everything placed in it; rooms after it
// move down one index, with their frames, launch profiles and saved agents.
std::expected<void, std::string> remove_room(Settings& settings, std::size_t workspace,
                                             GroupId room);

// Sets the desk count of the room with id `room`; returns its index.
std::expected<std::size_t, std::string> set_room_desk_count(Settings& settings,
                                                            std::size_t workspace, GroupId room,
                                                            std::size_t desks,
                                                            std::size_t minimum);

// Raises the desk count of room index `room` to `minimum` when it has fewer;
// returns whether it raised anything.
std::expected<bool, std::string> ensure_room_desks(Settings& settings, std::size_t workspace,
                                                   std::size_t room, std::size_t minimum);

// Removes a workspace with its binding, launch profiles, saved agents and
// tasks; later workspaces move down one index.
std::expected<void, std::string> remove_workspace(Settings& settings, std::size_t workspace);

// Hands out the next id (1 when the counter is 0). The counter saturates at
// the largest value; validation then refuses to commit an id handed out from
// it.
std::uint64_t next_identity(Settings& settings);

// Records a session in the history (at most 64, oldest dropped); a session
// with the same identity is updated in place. Returns whether the history
// changed. Does not validate.
bool record_provider_session(Settings& settings, ProviderSessionRecord record);

}  // namespace kestrane::store
