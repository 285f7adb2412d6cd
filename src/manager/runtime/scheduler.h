// What may move next, once per frame: the second half of the runtime's step, run after
// the acknowledgements and the turn events were taken in, only while the runtime is idle
// (no commit in flight, no storage error, nothing released waiting to be sent).
//
// In order: launched workers whose session is up get their task or first prompt (once);
// finished manager runs end; always-available managers get their scheduled checks;
// control turns open for managers with waiting events (the prompt of
// manager/turn_context.h queued as a control delivery); queued deliveries move to
// dispatching when their target can take work and the managers covering it allow
// (running, within their turn budgets and worker allowance); queued launches move to
// dispatching when template, authority, covering managers and worker capacity allow.
//
// Nothing here sends: what moved to dispatching is released after the save that records
// it (manager/persistence.h). UI thread only; changes the live snapshot directly.
#pragma once

#include <cstdint>
#include <optional>

#include "manager/runtime/runtime.h"

namespace kestrane::manager {

// An agent can take work when its record is active, not busy and has a provider session.
bool agent_can_take_work(const AgentRecord& agent);

// Phases 5a to 5f of the step at `now_seconds`.
void schedule_manager_work(ManagerRuntime& runtime, std::uint64_t now_seconds);

// When the step next has work that only time brings: the earliest queued delivery waiting
// for its retry second, or a failed automatic handoff's retry; whole seconds since
// 1970-01-01 UTC, nullopt when none waits. A window that sleeps without input is woken then.
std::optional<std::uint64_t> next_timed_work(const ManagerRuntime& runtime, std::uint64_t now_seconds);

// Records why a queued launch waits: a new reason becomes its error and is told to its
// requesting manager ("Launch {id}: {text}"); the same reason again changes nothing.
void record_launch_error(ManagerRuntime& runtime, std::uint64_t launch, std::string_view text);

}  // namespace kestrane::manager
