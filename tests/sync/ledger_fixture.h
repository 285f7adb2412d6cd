// The viewer of the remote command ledger's tests, over the engine tests' standard
// workspace.
#pragma once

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

}  // namespace kestrane::sync::testing
