// The remote command ledger's records: a viewer's administration command, carrying one
// typed workspace action, and the host's durable receipt of it (manager/engine/remote_ledger.h
// keeps them in the snapshot's "remote_commands").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "actions/action.h"
#include "manager/records/records.h"

namespace kestrane::manager {

// One administration command of a viewer.
struct RemoteCommand {
  std::uint16_t version = 0;
  std::string id;
  std::string workspace;    // the remote workspace id the viewer addressed
  std::string incarnation;  // the host incarnation of the viewer's session
  actions::Action action;
  bool operator==(const RemoteCommand&) const = default;
};

// The host's durable record of one remote command.
struct Receipt {
  std::string principal;
  std::string device;
  WorkspaceId workspace = 0;
  std::string remote_workspace;
  std::string id;
  std::string digest;  // SHA-256 of the command's compact text as received
  RemoteCommand command;  // without its sensitive input when payload_retained is false
  bool payload_retained = true;
  std::optional<std::string> prompt_binding;  // "delivery-{id}" or "event-{id}"
  CommandState outcome = CommandState::Accepted;
  std::string detail;
  bool operator==(const Receipt&) const = default;
};

}  // namespace kestrane::manager
