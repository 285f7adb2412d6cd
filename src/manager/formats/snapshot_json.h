// The JSON layout of the manager snapshot and of the remote command ledger's records, on
// top of the records' own (manager/records/records_json.h).
#pragma once

#include <string_view>
#include <tuple>

#include "actions/action.h"
#include "json/record.h"
#include "manager/records/records_json.h"
#include "manager/formats/remote_commands.h"
#include "manager/formats/snapshot.h"

namespace kestrane::json {

// None of these five fields carries a defaulted marker, in contrast to some of Receipt's and the
// snapshot's.
template <>
struct Record<manager::RemoteCommand> {
  using T = manager::RemoteCommand;
  // Differs from the C++ type name, so renaming the type must not change this text along with it.
  static constexpr std::string_view name = "Command";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::version>("version"), field<&T::id>("id"), field<&T::workspace>("workspace"),
                 field<&T::incarnation>("incarnation"), field<&T::action>("action")};
};

template <>
struct Record<manager::Receipt> {
  using T = manager::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr Unknown unknown = Unknown::refuse;
  // Only payload_retained and prompt_binding carry a marker that lets them be absent; the other
  // nine are plain fields. A field added here without such a marker would make receipts already
  // saved without it unreadable.
  static constexpr auto fields = Fields{
      field<&T::principal>("principal"),
      field<&T::device>("device"),
      field<&T::workspace>("workspace"),
      field<&T::remote_workspace>("remote_workspace"),
      field<&T::id>("id"),
      field<&T::digest>("digest"),
      field<&T::command>("command"),
      field<&T::payload_retained>("payload_retained", defaulted),
      field<&T::prompt_binding>("prompt_binding", optional_defaulted),
      field<&T::outcome>("outcome"),
      field<&T::detail>("detail")};
};

// --- the snapshot ----------------------------------------------------------------------

template <>
struct Record<manager::ManagerSnapshot> {
  using T = manager::ManagerSnapshot;
  static constexpr std::string_view name = "ManagerSnapshot";
  // A key outside the list below is refused rather than skipped, so a document that gained a key
  // cannot be read by code that does not list it yet.
  static constexpr Unknown unknown = Unknown::refuse;
  // Lists every member of the struct except plan_index, which has its own file. A new member has
  // to be added here too, or it takes part in the struct's comparison and copies but is lost on
  // saving. Mark it defaulted if documents saved without it must still load: a file with no
  // "generation" key reads as generation 0, while one with no "next_id" is refused. The unmarked
  // fields, such as version, the two counters, agents and tasks, must be present even when their
  // lists are empty.
  static constexpr auto fields = Fields{
      field<&T::handoffs>("handoffs", defaulted),
      field<&T::capacity_defaults_applied>("capacity_defaults_applied", defaulted),
      field<&T::remote_commands>("remote_commands", defaulted),
      field<&T::groups>("groups", defaulted),
      field<&T::version>("version"),
      field<&T::next_id>("next_id"),
      field<&T::next_audit_sequence>("next_audit_sequence"),
      field<&T::managers>("managers"),
      field<&T::agents>("agents"),
      field<&T::templates>("templates"),
      field<&T::tasks>("tasks"),
      field<&T::task_step_journals>("task_step_journals", defaulted),
      field<&T::deliveries>("deliveries"),
      field<&T::outcomes>("outcomes"),
      field<&T::pending_events>("pending_events"),
      field<&T::audit>("audit"),
      field<&T::quarantined>("quarantined"),
      field<&T::launches>("launches", defaulted),
      field<&T::peer_hops>("peer_hops", defaulted),
      field<&T::receipts>("receipts", defaulted),
      field<&T::receipt_tombstones>("receipt_tombstones", defaulted),
      field<&T::receipt_namespaces>("receipt_namespaces", defaulted),
      field<&T::payload_diagnostics>("payload_diagnostics", defaulted),
      field<&T::generation>("generation", defaulted)};
};

}  // namespace kestrane::json
