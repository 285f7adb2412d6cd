#include "remote/network/shared_state.h"

#include <atomic>

namespace kestrane::remote {

std::shared_ptr<ViewerState> new_viewer_state(std::string workspace_key, std::string label) {
  auto state = std::make_shared<ViewerState>();
  state->workspace_key = std::move(workspace_key);
  state->label = std::move(label);
  change_viewer_status(*state, kConnecting);
  return state;
}

std::shared_ptr<ViewerState> empty_viewer_state() { return std::make_shared<ViewerState>(); }

ViewerSnapshot snapshot_viewer(const ViewerState& state) {
  ViewerSnapshot out;
  {
    std::lock_guard lock(state.mutex);
    out.workspace_key = state.workspace_key;
    out.host_incarnation = state.host_incarnation;
    out.label = state.label;
    out.status = state.status;
    out.recent_statuses.assign(state.recent_statuses.begin(), state.recent_statuses.end());
    out.host_clock = state.host_clock;
    out.records = state.records;
    out.command_replies = state.command_replies;
  }
  if (state.documents) {
    std::lock_guard lock(state.documents->mutex);
    out.documents = state.documents->published;
    out.document_rows = state.documents->published_rows;
    out.document_errors = state.documents->errors;
  }
  return out;
}

bool change_viewer_status(ViewerState& state, std::string_view status) {
  static std::atomic<std::uint64_t> changes{0};
  if (!state.recent_statuses.empty() && state.status == status) return false;
  state.status = std::string(status);
  state.recent_statuses.push_back({changes.fetch_add(1, std::memory_order_relaxed) + 1, state.status});
  if (state.recent_statuses.size() > kRecentStatuses) state.recent_statuses.pop_front();
  return true;
}

void set_viewer_status(ViewerState& state, std::string_view status) {
  std::lock_guard lock(state.mutex);
  change_viewer_status(state, status);
}

}  // namespace kestrane::remote
