// Fuzzes the readers of the manager's outside input: "manager-state.json" (the first byte
// 0 selects it), the arguments of kestrane_task (1), kestrane_report (2),
// kestrane_collaboration (3) and kestrane_manager (4), a manager's control decision (5)
// and a command held in buffered content (6); the rest of the input is the JSON text.
//
// Whatever reads must write back to text that reads again as the same record and writes
// the same bytes; a snapshot must keep its verdict of the snapshot checks across that
// round trip, or a save would write a file the next start refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "manager/records/commands_json.h"
#include "manager/formats/encoding.h"
#include "manager/formats/queries.h"
#include "manager/runtime/state_file.h"
#include "tools/arguments.h"

namespace {

namespace manager = kestrane::manager;
namespace json = kestrane::json;
namespace tools = kestrane::tools;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "manager fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void snapshot(std::string_view text) {
  if (text.size() > manager::kManagerStateLimit) return;
  auto read = manager::read_manager_snapshot_json(text);
  if (!read) return;
  const bool valid = static_cast<bool>(manager::validate_manager_snapshot(*read));
  auto written = manager::encode_manager_state_pretty(*read);
  if (!written) finding("a snapshot that reads does not write", written.error().text());
  auto again = manager::read_manager_snapshot_json(*written);
  if (!again) finding("written snapshot does not read back", again.error().text() + "\n" + *written);
  if (!(*again == *read)) finding("written snapshot reads back different", *written);
  if (manager::encode_manager_state_pretty(*again).value() != *written) finding("rewrite differs", *written);
  if (static_cast<bool>(manager::validate_manager_snapshot(*again)) != valid) {
    finding("validation changes across a round trip", *written);
  }
  if (valid) {
    manager::ManagerSnapshot evicted = *read;
    manager::evict_delivery_payloads(evicted);
    if (auto still = manager::validate_manager_snapshot(evicted); !still) {
      finding("payload eviction breaks a valid snapshot", still.error());
    }
  }
}

void command_round_trip(const manager::ManagerCommand& command) {
  for (auto style : {json::Style::compact, json::Style::indented}) {
    const std::string text = manager::write_manager_command_json(command, style);
    auto back = json::read_json<manager::ManagerCommand>(text);
    if (!back) finding("written command does not read back", back.error().text() + "\n" + text);
    if (!(*back == command)) finding("written command reads back different", text);
  }
  (void)manager::validate_manager_command_bounds(command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 7;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (which == 0) {
    snapshot(text);
    return 0;
  }
  if (which == 5) {
    auto decision = manager::read_control_decision_json(text);
    if (decision) {
      for (const auto& c : decision->commands) command_round_trip(c.command);
    }
    return 0;
  }
  if (which == 6) {
    json::TextReader reader(text);
    json::Content content;
    if (!json::read_content(reader, content)) return 0;
    auto command = manager::read_manager_command_from_content(std::move(content));
    if (command) command_round_trip(*command);
    return 0;
  }
  auto value = json::read_json_value(text);
  if (!value) return 0;
  switch (which) {
    case 1:
      if (auto command = tools::read_task_arguments(std::move(*value))) command_round_trip(*command);
      break;
    case 2: (void)tools::read_report_arguments(std::move(*value)); break;
    case 3: (void)tools::read_collaboration_arguments(std::move(*value)); break;
    default: (void)tools::read_manager_arguments(std::move(*value)); break;
  }
  return 0;
}
