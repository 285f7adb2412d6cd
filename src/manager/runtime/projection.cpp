/*
 * Turns a received JSON document into an immutable view and remembers it in the caller's cache.
 * Each section is read on its own into a snapshot that starts as a copy of the previous view's, so
 * a failed read leaves the older records in place and adds an error. Lookup positions are built
 * last, from whatever records the snapshot ended up with. The errors can then be turned into lines
 * for display.
 */
#include "manager/runtime/projection.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "plans/records_json.h"

namespace kestrane::manager {
namespace {

// The section's records when it is an array whose every element reads; else the last
// good copy stays (`into` holds it) and the section's reading error is noted.
template <class List>
void read_section(const json::Value& document, std::string_view key, List& into,
                  std::map<std::string, std::string>& errors) {
  auto it = document.find(std::string(key));
  if (it == document.end()) {
    errors.emplace(key, "missing section");
    return;
  }
  if (!it->is_array()) {
    errors.emplace(key, "section is not an array");
    return;
  }
  // Read into a separate list first, so that a bad element halfway through can't leave the target
  // partly overwritten.
  auto list = json::read_value<List>(*it);
  if (!list) {
    errors.emplace(key, list.error().text());
    return;
  }
  into = std::move(*list);
}

}  // namespace

std::shared_ptr<const ManagerView> project_manager_sections(ProjectionCache& cache,
                                                            std::shared_ptr<const json::Value> document) {
  // The pointers are compared, not the contents. The check for a view matters on first use: a null
  // document equals the empty cache's null document, and without it a null view would be returned.
  // A null document after a real one gives a fresh, empty snapshot with no errors.
  if (cache.view && document == cache.document) return cache.view;
  cache.generation = saturating_increment(cache.generation);
  auto view = std::make_shared<ManagerView>();
  ManagerSnapshot& s = view->snapshot;
  // A damaged section keeps what the previous document gave (a newer host's record the
  // viewer cannot read must not show as "no tasks"), and its error is shown.
  s = cache.view && document ? cache.view->snapshot : fresh_manager_snapshot();
  auto& errors = view->section_errors;
  if (document && document->is_object()) {
    const json::Value& d = *document;
    read_section(d, "audit", s.audit, errors);
    read_section(d, "handoffs", s.handoffs.receipts, errors);
    read_section(d, "tool_receipts", s.receipts, errors);
    read_section(d, "tasks", s.tasks, errors);
    read_section(d, "agents", s.agents, errors);
    read_section(d, "rooms", s.groups, errors);
    read_section(d, "roles", s.managers, errors);
    read_section(d, "templates", s.templates, errors);
    read_section(d, "deliveries", s.deliveries, errors);
    read_section(d, "launches", s.launches, errors);
    read_section(d, "events", s.pending_events, errors);
    read_section(d, "outcomes", s.outcomes, errors);
    read_section(d, "steps", s.task_step_journals, errors);
    read_section(d, "plans", s.plan_index.plans, errors);
  } else if (document) {
    errors.emplace("", "manager document is not an object");
  }
  // The positions index into these vectors, so they are built after all sections are read, and
  // also cover records kept from the previous document.
  view->task_positions.reserve(s.tasks.size());
  for (std::size_t i = 0; i < s.tasks.size(); ++i) view->task_positions.emplace(s.tasks[i].id, i);
  view->agent_positions.reserve(s.agents.size());
  for (std::size_t i = 0; i < s.agents.size(); ++i) view->agent_positions.emplace(s.agents[i].id, i);
  view->revision = cache.generation;
  cache.document = std::move(document);
  cache.view = view;
  return view;
}

std::vector<std::string> section_error_lines(const ManagerView& view) {
  std::vector<std::string> out;
  out.reserve(view.section_errors.size());
  // The map is ordered by key, so the empty key used for a whole-document error comes first.
  for (const auto& [section, error] : view.section_errors)
    out.push_back(section.empty() ? "The host's manager document could not be read: " + error
                                  : "The host's \"" + section + "\" section could not be read: " + error);
  return out;
}

}  // namespace kestrane::manager
