/*
 * Finds a command's name by position, so kNames must follow the variant's order.
 */
#include "sync/action.h"

namespace kestrane::sync {

const char* action_name(const Action& action) {
  static constexpr const char* kNames[] = {"AgentSpecialties", "AgentPlacement", "Collaboration"};
  return kNames[action.index()];
}

}  // namespace kestrane::sync
