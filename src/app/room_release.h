// Whether the manager lets a room go: a room still named by a manager role, a worker
// template, an open task, a pending delivery to one of its agents or a reserved launch
// of one of its templates keeps that work from losing its room. Every fact read is the
// live manager state on this machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "manager/formats/snapshot.h"
#include "store/settings.h"

namespace kestrane::app {

class App;

namespace room_release_text {
inline constexpr std::string_view kManagerRole = "Remove or reassign this room's manager role first";
inline constexpr std::string_view kTemplates = "Remove or move this room's worker templates in Manager first";
inline constexpr std::string_view kTasks = "Resolve or reassign this room's managed tasks first";
inline constexpr std::string_view kDeliveries = "Wait for this room's pending or uncertain manager deliveries";
inline constexpr std::string_view kLaunch = "Wait for this room's reserved managed launch";
}  // namespace room_release_text

// The first refusal that applies to room `room` of workspace `workspace` (indexes into
// the settings), in the order above; nothing when the room may go or an index is out of
// range.
std::optional<std::string> check_room_manager_released(const store::Settings& settings,
                                                       const manager::ManagerSnapshot& snapshot,
                                                       std::size_t workspace, std::size_t room);
// The same over the application's settings and live manager state.
std::optional<std::string> check_room_manager_released(const App& app, std::size_t workspace, std::size_t room);

}  // namespace kestrane::app
