// Fuzzes the collaboration graph read from a viewer's buffered document: any text either
// fails with an error or gives a graph; a graph writes to JSON that reads back, through the
// same buffered path, as the same graph; and the graph's checks answer without fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "store/graph_content.h"
#include "store/settings_json.h"

namespace {

namespace store = kestrane::store;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "graph fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto graph = store::read_graph_document(text);
  if (!graph) {
    if (graph.error().message.empty()) finding("refusal without a reason", text);
    return 0;
  }
  const std::string written = store::write_graph_json_compact(*graph);
  auto again = store::read_graph_document(written);
  if (!again) finding("written graph does not read back", again.error().message + "\n" + written);
  if (!(*again == *graph)) finding("written graph reads back different", written);
  // The checks run on whatever was read, against the agents it names.
  std::set<store::AgentId> agents;
  for (const auto& [agent, roles] : graph->specialties) agents.insert(agent);
  for (const auto& link : graph->links) agents.insert(link.from);
  (void)store::validate_collaboration_graph(*graph, {&agents, std::nullopt});
  for (const auto& link : graph->links) (void)store::effective_link_rule(*graph, link);
  return 0;
}
