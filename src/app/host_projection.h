// Three small routines of the host side of remote workspaces: the plan
// entries and the ACP configuration options of a workspace's projection for its viewers,
// and the choice of the host document source to evict when a new one does not fit.
// Their caller comes with remote hosting. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "acp/session.h"
#include "json/error.h"
#include "json/content.h"
#include "plans/plans.h"

namespace kestrane::app {

inline constexpr std::size_t kMaxDocumentSources = 32;
inline constexpr std::size_t kDocumentSourceBytes = 67108864;
inline constexpr std::chrono::seconds kDocumentSourceIdle{4};
inline constexpr std::string_view kDocumentSourceLimit = "Host document source limit; close inactive views and retry";

// One {"bytes", "name", "revision" (null without one), "title", "updated"} per plan, in
// listing order.
json::Value project_plan_entries(const plans::PlanListing& listing);

// The "config_options" of an ACP conversation's projection: one {"id", "name", "category",
// "current", "choices"} per option, each choice {"value", "name", "description"}, in the
// agent's order. Fails only on a text that is not UTF-8.
json::Result<json::Value> project_config_options(std::span<const acp::ConfigOption> options);

// What the eviction choice reads of a document source.
struct DocumentSourceUse {
  std::size_t key = 0;  // the host's own handle of the source
  std::chrono::steady_clock::time_point last_used;
};

// Continues the host's search for the source to evict: among `rest` (the sources after
// the first candidate, in map order) and the first candidate (if the host found one),
// the one idle longest, if it has been idle more than 4 seconds; on a tie the one met
// first. Elapsed times saturate at zero.
std::optional<DocumentSourceUse> pick_idle_document_source(std::span<const DocumentSourceUse> rest,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::optional<DocumentSourceUse> first);

}  // namespace kestrane::app
