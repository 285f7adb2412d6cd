// The viewer of the remote command ledger's tests, over the engine tests' standard
// workspace.
#pragma once

#include <string>

#include "actions/action.h"
#include "manager/engine_fixture.h"
#include "sync/remote_ledger.h"

namespace kestrane::sync::testing {

// A viewer on another device, registered for the standard workspace for an hour.
inline RemoteAuthority viewer() {
  RemoteAuthority a;
  a.principal = "user-1";
  a.device = "laptop";
  a.remote_workspace = "remote-ws";
  a.incarnation = "inc-1";
  a.workspace = manager::testing::kWorkspace;
  a.expires_at_ms = manager::testing::kNow + 3600000;
  return a;
}

// A command of that viewer, due 30 s after the tests' now: its id ends in `rest`, its
// action is read from the JSON text.
inline manager::RemoteCommand command(std::string rest, std::string action) {
  manager::RemoteCommand c;
  c.version = 2;
  c.id = std::to_string(manager::testing::kNow + 30000) + "-" + rest;
  c.workspace = "remote-ws";
  c.incarnation = "inc-1";
  c.action = actions::read_action_json(action).value();
  return c;
}

}  // namespace kestrane::sync::testing
