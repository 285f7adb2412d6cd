// The manager state document as JSON text: the whole snapshot read from the text of
// "manager-state.json" and encoded back into it, indented by two spaces with its 23
// sections in their fixed order (starting with "handoffs", ending with the save's
// "generation"). The record-level forms are in
// manager/records_json.h; the file itself is manager/state_file.h's.
#pragma once

#include <string>
#include <string_view>

#include "json/error.h"
#include "manager/formats/snapshot.h"

namespace kestrane::manager {

// The document (object or array form); only white space may follow. Checks form only: the
// snapshot's rules are validate_manager_snapshot's. The plan index is left empty.
json::Result<ManagerSnapshot> read_manager_snapshot_json(std::string_view text);

// The indented document, with no line feed after the closing brace.
json::Result<std::string> encode_manager_state_pretty(const ManagerSnapshot& snapshot);

// The compact form of the whole snapshot, as the size gate measures it.
json::Result<std::string> encode_manager_state_compact(const ManagerSnapshot& snapshot);

}  // namespace kestrane::manager
