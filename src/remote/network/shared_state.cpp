#include "remote/network/shared_state.h"

namespace kestrane::remote {

std::shared_ptr<ViewerState> new_viewer_state(std::string workspace_key, std::string label) {
  auto state = std::make_shared<ViewerState>();
  state->workspace_key = std::move(workspace_key);
  state->label = std::move(label);
  state->status = std::string(kConnecting);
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
    out.host_clock = state.host_clock;
    out.records = state.records;
    out.command_replies = state.command_replies;
  }
  if (state.documents) {
    std::lock_guard lock(state.documents->mutex);
    out.documents = state.documents->published;
    out.document_errors = state.documents->errors;
  }
  return out;
}

void set_viewer_status(ViewerState& state, std::string_view status) {
  std::lock_guard lock(state.mutex);
  state.status = std::string(status);
}

}  // namespace kestrane::remote
