// The remote command ledger: what viewers on other devices asked of this host's workspace.
//
// The ledger (the snapshot's `remote_commands`) runs each remote command at most once:
// a command is registered (checked for authority, identity, size and target, and saved as
// "accepted" before anything runs), then executed in a later frame, then, when its effect
// lies outside the manager state, settled with the observed result. A retry of the same
// identity and payload is answered from its entry; entries in a final state are dropped
// two minutes after their deadline. Every id carries its deadline, so no entry is kept for
// good.
//
// Plain functions over the snapshot; sync/remote_gated.h runs them inside the manager
// runtime's save gate, which keeps or undoes each change whole. The actions' effects in
// the manager state are manager/engine/workspace_actions.h's. Times: `now_ms` in
// milliseconds, `now_seconds` in whole seconds since 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/content.h"
#include "actions/action.h"
#include "manager/engine/workspace_actions.h"
#include "manager/formats/remote_commands.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::sync {

// --- the ledger --------------------------------------------------------------------

inline constexpr std::size_t kMaxLedgerEntries = 4096;
inline constexpr std::size_t kMaxCommandBytes = 2096128;
inline constexpr std::size_t kMaxReceiptDetailBytes = 8192;
inline constexpr std::uint64_t kCommandWindowMs = 65001;
inline constexpr std::uint64_t kLedgerRetentionMs = 120000;

// The admitted viewer session a command came from.
struct RemoteAuthority {
  std::string principal;
  std::string device;
  std::string remote_workspace;
  std::string incarnation;
  manager::WorkspaceId workspace = 0;  // the host's local workspace
  std::uint64_t expires_at_ms = 0;
  bool operator==(const RemoteAuthority&) const = default;
};

// An external result of a command carried out by host administration.
enum class ExternalResultKind : std::uint8_t { Refused, Uncertain, Applied };
struct ExternalResult {
  ExternalResultKind kind = ExternalResultKind::Applied;
  std::string detail;
};

// The deadline in a command id: the decimal number before its first "-".
std::optional<std::uint64_t> command_deadline(std::string_view id);
// 64 lower-case hexadecimal digits of the SHA-256 of the command's compact text.
manager::Outcome<std::string> command_digest(const manager::RemoteCommand& command);

// Authority, target session, deadline window, identity form and size of a command.
manager::Outcome<void> check_remote_authority(const RemoteAuthority& authority, bool live, const manager::RemoteCommand& command,
                                     std::uint64_t now_ms);
// Every object the command names belongs to the admitted workspace (agents named with a
// generation are current): "Target is outside the admitted workspace or changed
// generation".
manager::Outcome<void> check_remote_targets(const manager::ManagerSnapshot& snapshot, manager::WorkspaceId workspace,
                                   const manager::RemoteCommand& command);

// Refuses accepted entries that can no longer run (their deadline passed, or they have
// none), then removes final entries whose deadline plus two minutes has passed or that
// have no deadline: such an id can never run again, so nothing needs its receipt.
void prune_remote_command_ledger(std::vector<manager::Receipt>& ledger, std::uint64_t now_ms);

// Registers a command (its entry "accepted", "Durable acceptance pending"), or returns the
// entry of the same identity and payload. `digest`, when given, is the command's
// command_digest, already taken by the caller.
manager::Outcome<manager::Receipt> register_remote_command(manager::ManagerSnapshot& snapshot, const RemoteAuthority& authority, bool live,
                                         const manager::RemoteCommand& command, std::uint64_t now_ms,
                                         std::optional<std::string_view> digest = std::nullopt);

// Carries out an accepted command's manager-side effect and records its state; an entry
// past "accepted" is returned unchanged. A failed effect is undone and recorded "failed".
manager::Outcome<manager::Receipt> execute_registered_command(manager::ManagerSnapshot& snapshot, const RemoteAuthority& authority, bool live,
                                            std::string_view command_id, std::uint64_t now_ms,
                                            bool edits_enabled);

// Records the result of a command left "executing".
manager::Outcome<void> record_remote_command_result(manager::ManagerSnapshot& snapshot, const RemoteAuthority& authority,
                                           std::string_view command_id, const ExternalResult& result);

// The lower-case hexadecimal SHA-256 of the compact array [principal, device, workspace,
// remote_workspace, id]: names one command of one viewer identity while it is carried out.
std::string remote_dispatch_key(const RemoteAuthority& authority, std::string_view command_id);

// The entry of that identity, if any.
const manager::Receipt* find_receipt(std::span<const manager::Receipt> ledger, const RemoteAuthority& authority,
                            std::string_view command_id);

// The whole ledger's rules, checked when the state is loaded: capacity, ids, redacted
// forms, digests, detail and command sizes, unique identities.
manager::Outcome<void> validate_remote_command_ledger(std::span<const manager::Receipt> ledger);

// True while the prompt a message command queued has not left: its delivery is queued or
// dispatching, or a pending event carries it.
bool prompt_binding_is_pending(const manager::Receipt& receipt, const manager::ManagerSnapshot& snapshot);

// --- viewers' instructions in the consoles ------------------------------------------

// "remote-" and the lower-case hexadecimal SHA-256 of the compact array [principal,
// device, workspace, remote_workspace, id]: the console row key of a viewer's instruction.
std::string remote_record_id(const manager::Receipt& receipt);

// A viewer's message the host queued for an agent, as the agent's console shows it.
struct RemoteInstruction {
  std::string record_id;
  std::string text;
  std::optional<std::string> row_id;  // the prompt binding: "delivery-{id}" or "event-{id}"
  manager::AgentId agent = 0;
  std::uint64_t generation = 0;
  manager::WorkspaceId workspace = 0;
  bool operator==(const RemoteInstruction&) const = default;
};
// The entry's instruction when it is a message command the host queued or completed.
std::optional<RemoteInstruction> mirrored_remote_instruction(const manager::Receipt& receipt);
// The row key of an instruction row id ("delivery-{id}", "event-{id}") of the workspace:
// the record id of the viewer's message bound to it, else the row id itself.
std::string instruction_row_key(std::span<const manager::Receipt> ledger, manager::WorkspaceId workspace, const std::string& row_id);

}  // namespace kestrane::sync
