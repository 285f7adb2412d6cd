// The agent status model: the bounded picture of what each agent is doing (its phase, its
// current, interrupted and next work, its queue and dispatch hold), the rules a status
// must meet, the application of a whole proposed status, and the derivation of a status
// from the agent's open deliveries. A status is never edited field by field: it changes
// only by applying an observation, which is compared, stamped and checked as one unit.
//
// Pure functions over records handed in for the call; nothing here reads a clock except
// wall_clock_ms, which reads the one it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "platform/clock.h"

namespace kestrane::manager {

inline constexpr std::size_t kMaxStatusReasonBytes = 2000;
inline constexpr std::size_t kMaxWorkLabelBytes = 256;
inline constexpr std::size_t kMaxWorkDetailBytes = 2000;
inline constexpr std::string_view kUnattributedWorkLabel = "Provider reports unattributed active work";

// A proposed status. Times, revision and the native-tools flag belong to the stored one.
struct StatusObservation {
  AgentPhase phase = AgentPhase::Stopped;
  StatusQuality quality = StatusQuality::Canonical;
  std::optional<AgentWorkRef> current_work;
  std::optional<AgentWorkRef> interrupted_work;
  std::optional<AgentWorkRef> next_work;
  std::uint32_t queued_count = 0;
  bool dispatch_paused = false;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> observed_at_ms;
};

// A status with a non-zero revision counts by its phase; one never observed by its
// record's active flag.
bool is_live_agent(const AgentRecord& agent);

// The reason and text bounds, then the rule of the status's phase.
Outcome<void> validate_agent_status(const AgentStatus& status);

// True when the status changed. An observation equal to the status in its eight fields
// changes nothing, not even the times; otherwise the times move with the observation's
// time, the revision grows (saturating) and the candidate must pass the rules. On a
// refusal the status is as it was.
Outcome<bool> apply_status_observation(AgentStatus& status, const StatusObservation& observation);

// Applies the observation to the agent's status and sets its active and busy mirrors from
// the resulting phase.
Outcome<bool> apply_status_to_agent(std::vector<AgentRecord>& agents, AgentId agent,
                                    const StatusObservation& observation);

enum class ProviderBusy : std::uint8_t { Yes, No, Unknown };
enum class DispatchHold : std::uint8_t { Yes, No, Keep };

// Recomputes the agent's status from its open deliveries: the first accepted one is the
// current work, the others wait in id order. An ended agent is not revived by its
// deliveries alone (only by a definite provider busy value, or while it was never
// observed and is still marked active).
Outcome<bool> derive_agent_status(ManagerSnapshot& snapshot, AgentId agent, ProviderBusy busy,
                                  DispatchHold hold, std::optional<std::uint64_t> observed_at_ms,
                                  std::optional<std::string> reason);

// The work reference that describes a delivery.
AgentWorkRef delivery_work_ref(const Delivery& delivery);

// Milliseconds since the epoch by the clock's calendar time: 0 before the epoch,
// saturating at the largest value.
std::uint64_t wall_clock_ms(const platform::Clock& clock);

}  // namespace kestrane::manager
