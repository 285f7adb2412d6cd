// The Plans tab of a remote workspace view: the local plans page (`show_workspace_plans`
// over a `PlansView`) fed from the host's workspace, manager, plans and plan documents, its
// file work replaced by the host. Each change the page asks for leaves at once as one
// workspace action; while it is in flight the page is read-only and says so, and it settles
// on its receipt. A completed write settles against the first plan document that arrives
// after the receipt (asked for at once), or, should none come within five seconds, the one
// shown: a plan document fetched before the write finished never passes for the result.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "plans/plans.h"
#include "plans/records.h"
#include "remote/window/window.h"

namespace kestrane::remote {

namespace plans_text {
inline constexpr std::string_view kLoading = "Loading workspace plans…";
inline constexpr std::string_view kWaiting = "Waiting for host receipt and updated plan…";
inline constexpr std::string_view kRecoverFirst = "Recover or discard the existing draft before creating this plan.";
inline constexpr std::string_view kWaitForMetadata = "Wait for current host plan metadata before changing its lifecycle.";
inline constexpr std::string_view kDiffers = ". The displayed revision differs; review your retained draft before saving again.";
}  // namespace plans_text

// How long a completed write waits for a plan document newer than its receipt.
inline constexpr std::chrono::seconds kPlanSettleWait{5};

// The usable entries of the host's plans document, in its order: each needs a name and
// unsigned "bytes" and "updated"; "title" (empty when not a text) and "revision" are kept.
std::vector<plans::PlanSummary> read_plan_entries(const json::Value* document);

// Draws the panel. `workspace` is the host's workspace record (none: still loading). The
// result asks the window to show that task on the Tasks tab.
std::optional<plans::TaskId> show_remote_plans(RemotePlansState& state, manager::ProjectionCache& projection,
                                               const RemoteWindowIo& io, const store::Workspace* workspace,
                                               bool administration);

}  // namespace kestrane::remote
