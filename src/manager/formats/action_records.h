// The workspace administration actions, one record each, as the Managers page asks for
// them and as remote viewers send them; both carry them out through the same path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/formats/commands.h"
#include "manager/formats/records.h"
#include "manager/formats/words.h"

namespace kestrane::manager::action {

struct ArchiveCompleted {
  bool operator==(const ArchiveCompleted&) const = default;
};
// The (agent id, role revision) pairs of the workspace's managers as the view saw them.
struct PauseWorkspace {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> roles;
  bool operator==(const PauseWorkspace&) const = default;
};
// Retry an uncertain delivery, or cancel a queued one with a reason.
struct Delivery {
  DeliveryId delivery = 0;
  DeliveryState expected_state = DeliveryState::Queued;
  std::optional<std::uint64_t> expected_task_revision;
  bool retry = false;
  std::string reason;
  bool operator==(const Delivery&) const = default;
};
struct CancelLaunch {
  std::uint64_t launch = 0;
  bool operator==(const CancelLaunch&) const = default;
};
struct Message {
  AgentId agent = 0;
  std::uint64_t generation = 0;
  std::string text;
  bool operator==(const Message&) const = default;
};
struct Manager {
  ManagerCommand command;
  bool operator==(const Manager&) const = default;
};
// Assign (or with no agent remove) the scope's role; a policy replaces the role's policy.
struct Role {
  ManagerScope scope;
  std::uint64_t expected_revision = 0;  // 0 when the scope has no role
  std::optional<AgentId> agent;
  std::optional<ManagerPolicy> policy;
  bool operator==(const Role&) const = default;
};
struct RoleRunning {
  AgentId agent = 0;
  std::uint64_t expected_revision = 0;
  bool running = false;
  bool operator==(const RoleRunning&) const = default;
};

}  // namespace kestrane::manager::action
