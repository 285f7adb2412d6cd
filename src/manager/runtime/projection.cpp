#include "manager/runtime/projection.h"

#include <string_view>
#include <utility>

#include "manager/formats/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "plans/records_json.h"

namespace kestrane::manager {
namespace {

// The section's records when it is an array whose every element reads; else nothing.
template <class List>
void read_section(const json::Value& document, std::string_view key, List& into) {
  auto it = document.find(std::string(key));
  if (it == document.end() || !it->is_array()) return;
  auto list = json::read_value<List>(*it);
  if (list) into = std::move(*list);
}

}  // namespace

std::shared_ptr<const ManagerView> project_manager_sections(ProjectionCache& cache,
                                                            std::shared_ptr<const json::Value> document) {
  if (cache.view && document == cache.document) return cache.view;
  cache.generation = saturating_increment(cache.generation);
  auto view = std::make_shared<ManagerView>();
  ManagerSnapshot& s = view->snapshot;
  s = fresh_manager_snapshot();
  if (document && document->is_object()) {
    const json::Value& d = *document;
    read_section(d, "audit", s.audit);
    read_section(d, "handoffs", s.handoffs.receipts);
    read_section(d, "tool_receipts", s.receipts);
    read_section(d, "tasks", s.tasks);
    read_section(d, "agents", s.agents);
    read_section(d, "rooms", s.groups);
    read_section(d, "roles", s.managers);
    read_section(d, "templates", s.templates);
    read_section(d, "deliveries", s.deliveries);
    read_section(d, "launches", s.launches);
    read_section(d, "events", s.pending_events);
    read_section(d, "outcomes", s.outcomes);
    read_section(d, "steps", s.task_step_journals);
    read_section(d, "plans", s.plan_index.plans);
  }
  view->task_positions.reserve(s.tasks.size());
  for (std::size_t i = 0; i < s.tasks.size(); ++i) view->task_positions.emplace(s.tasks[i].id, i);
  view->agent_positions.reserve(s.agents.size());
  for (std::size_t i = 0; i < s.agents.size(); ++i) view->agent_positions.emplace(s.agents[i].id, i);
  view->revision = cache.generation;
  cache.document = std::move(document);
  cache.view = view;
  return view;
}

}  // namespace kestrane::manager
