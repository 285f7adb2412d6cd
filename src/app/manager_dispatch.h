// The manager dispatch cycle, once per frame on the UI thread: where the manager's
// decisions become actions on live agents.
//
// It keeps the runtime's view of the rooms and agents current (and marks each
// conversation managed when its agent holds a manager role or a managed task), hands the
// runtime every provider turn start and end and the user instructions typed into managed
// consoles, runs the automatic handoffs and the runtime's step (manager/response.h), then
// carries out what the step released in the same frame: each delivery becomes a prompt
// sent to its agent's Codex turn or ACP prompt (with the agent's collaboration context
// and, for a peer message, a reply header), each cancellation interrupts the agent's
// turn, each launch starts a worker conversation, and each manager reply becomes a row
// from "manager" in the manager agent's console. Every outcome goes back to the runtime;
// the console rows of user instructions follow ("queued", "sent", "not sent", "not sent ·
// draft retained", "send outcome uncertain").
//
// Whenever a save lands, the instructions that viewers on other devices sent (and the
// host queued) show in their agents' consoles as queued rows, once each, keyed by their
// record ids, and follow the same statuses.
//
// A storage error is said once in the status line; while it stands nothing is sent and
// every console's waiting instruction is settled as not sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/conversation.h"
#include "manager/runtime/gated.h"

namespace kestrane::app {

class App;

// The rooms of every workspace as the manager records them, written over `out` (whose
// storage is reused: the dispatch cycle asks every frame).
void manager_rooms(const App& app, std::vector<manager::GroupRecord>& out);
// Whether `rooms` is what manager_rooms would write, compared in place: the frame that
// finds them equal copies no room name.
bool manager_rooms_match(const App& app, std::span<const manager::GroupRecord> rooms);
// What the runtime sees of each structured agent this frame, written over `out` likewise.
void manager_observations(const App& app, std::uint64_t now_ms, std::vector<manager::AgentObservation>& out);

// The prompt a delivery becomes: the target's collaboration context (its specialties and
// workflow links, its linked partners, and for a manager the workspace's handoff routes),
// then for a peer message the reply header, then the payload.
std::string compose_delivery_prompt(const App& app, const manager::Delivery& delivery);

// A prompt of a restored conversation's saved history that the dispatch sent: a manager's
// control turn comes back as the user instructions it carried (the user's own rows) and
// the manager's "Working on the workspace request." row, a worker's assignment as the
// "assignment" row of its brief; any other prompt is the user's own (nothing).
std::optional<std::vector<console::RestoredRow>> restored_delivery_rows(std::string_view prompt);

// The text of the active agent limit a launch must stay below.
inline constexpr std::size_t kLaunchCapacity = 32;
inline constexpr std::size_t kComposedPromptLimit = 65536;

// One frame of the cycle. Returns when the cycle must run again though nothing else wakes
// the window (a delivery's retry second); a save's acknowledgement wakes it by itself.
std::optional<std::chrono::milliseconds> run_manager_dispatch(App& app);

}  // namespace kestrane::app
