/*
 * Carries a snapshot to JSON text and back through the json library. Both encoders run one shared
 * helper and differ only in the style they hand it.
 */
#include "manager/formats/encoding.h"

#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"

namespace kestrane::manager {
namespace {

json::Result<std::string> encode(const ManagerSnapshot& snapshot, json::Style style) {
  std::string out;
  out.reserve(128);
  json::Error error;
  // On failure `out` is dropped, so a caller gets the error and no partial text.
  if (!json::write_json_to(out, snapshot, style, error)) return std::unexpected(std::move(error));
  return out;
}

}  // namespace

json::Result<ManagerSnapshot> read_manager_snapshot_json(std::string_view text) {
  return json::read_json<ManagerSnapshot>(text);
}

json::Result<std::string> encode_manager_state_pretty(const ManagerSnapshot& snapshot) {
  return encode(snapshot, json::Style::indented);
}

json::Result<std::string> encode_manager_state_compact(const ManagerSnapshot& snapshot) {
  return encode(snapshot, json::Style::compact);
}

}  // namespace kestrane::manager
