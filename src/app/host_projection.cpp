/*
 * Converts a workspace's plan list and ACP options to JSON and chooses the longest idle document
 * source, working from the arguments alone.
 */
#include "app/host_projection.h"

#include <vector>

#include "acp/settings.h"

namespace kestrane::app {

using json::Value;

json::Value project_plan_entries(const plans::PlanListing& listing) {
  Value out = Value::array();
  for (const auto& plan : listing.plans)
    out.push_back(Value{{"bytes", plan.bytes},
                        {"name", plan.name},
                        {"revision", plan.revision ? Value(*plan.revision) : Value(nullptr)},
                        {"title", plan.title},
                        {"updated", plan.updated}});
  return out;
}

json::Result<json::Value> project_config_options(std::span<const acp::ConfigOption> options) {
  // Copied into a vector so that the JSON conversion for lists applies; its error is returned as
  // it is.
  return json::to_value(std::vector<acp::ConfigOption>(options.begin(), options.end()));
}

namespace {

bool idle_enough(const DocumentSourceUse& source, std::chrono::steady_clock::time_point now) {
  // A `last_used` later than `now` counts as no idle time, so such a source is not chosen.
  const auto elapsed = now > source.last_used ? now - source.last_used : std::chrono::steady_clock::duration::zero();
  return elapsed > kDocumentSourceIdle;
}

}  // namespace

std::optional<DocumentSourceUse> pick_idle_document_source(std::span<const DocumentSourceUse> rest,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::optional<DocumentSourceUse> first) {
  std::optional<DocumentSourceUse> chosen;
  // Considered before the loop so that it wins a tie.
  if (first && idle_enough(*first, now)) chosen = first;
  for (const auto& source : rest) {
    if (!idle_enough(source, now)) continue;
    // With `now` at 20 s and last uses at 10, 8 and 8 s, the first 8 replaces the 10 and the
    // second does not replace it.
    if (!chosen || source.last_used < chosen->last_used) chosen = source;
  }
  return chosen;
}

}  // namespace kestrane::app
