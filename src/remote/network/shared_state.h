// The state of one remote view, shared between the viewer's tasks and the window, and the
// queue of requests the window sends it. The window reads snapshots only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "sync/control.h"
#include "sync/record_stream.h"
#include "sync/viewer_client.h"

namespace kestrane::remote {

inline constexpr std::string_view kConnecting = "Connecting…";
inline constexpr std::string_view kSynchronizing = "Synchronizing…";
inline constexpr std::string_view kReconnecting = "Reconnecting… Last synchronized view";
inline constexpr std::size_t kMaxCommandReplies = 64;
inline constexpr std::size_t kViewerRequestCapacity = 32;

struct HostClockReading {
  std::uint64_t now_ms = 0;
  std::optional<std::chrono::steady_clock::time_point> received_at;
};

struct StatusChange {
  std::uint64_t serial = 0;  // increasing across every view of the process
  std::string status;
};

// One viewer's state; every write takes `mutex` for that one update. The documents and
// their errors are the document client's shared map (its own lock): one map of at most 16.
struct ViewerState {
  mutable std::mutex mutex;
  std::string workspace_key;
  std::string host_incarnation;
  std::string label;
  std::string status;  // written through change_viewer_status
  // The last few statuses in the order they were set, each with its number in the
  // process's series of status changes: a status may last less than a frame, and the
  // diagnostic trace writes each one.
  std::deque<StatusChange> recent_statuses;
  HostClockReading host_clock;
  std::shared_ptr<const sync::RecordSet> records = std::make_shared<const sync::RecordSet>();
  std::map<std::string, sync::Reply> command_replies;
  std::shared_ptr<sync::ViewerDocuments> documents = std::make_shared<sync::ViewerDocuments>();
};

// A new viewer's state: its key and label, status "Connecting…".
std::shared_ptr<ViewerState> new_viewer_state(std::string workspace_key, std::string label);
// The state of no view: every text empty.
std::shared_ptr<ViewerState> empty_viewer_state();

struct ViewerSnapshot {
  std::string workspace_key;
  std::string host_incarnation;
  std::string label;
  std::string status;
  std::vector<StatusChange> recent_statuses;  // oldest first, the newest is `status`
  HostClockReading host_clock;
  std::shared_ptr<const sync::RecordSet> records;
  std::map<std::string, sync::Reply> command_replies;
  std::map<std::string, sync::SharedTree> documents;
  // A conversation document's rows as shared values, in its "rows" order (see
  // `ViewerDocuments::published_rows`); absent for a document read in pages.
  std::map<std::string, std::shared_ptr<const std::vector<sync::SharedTree>>> document_rows;
  std::map<std::string, std::string> document_errors;
};
ViewerSnapshot snapshot_viewer(const ViewerState& state);

inline constexpr std::size_t kRecentStatuses = 8;

// Sets the status; a status unlike the one before counts as a change, and true says so (the
// window draws nothing unless asked: the caller asks for a frame). The caller holds
// `state.mutex`.
bool change_viewer_status(ViewerState& state, std::string_view status);
// The same, taking the lock.
void set_viewer_status(ViewerState& state, std::string_view status);

// The window's requests to one viewer: never waited on; a full queue refuses.
using ViewerRequestQueue = platform::Channel<sync::ClientControl>;

}  // namespace kestrane::remote
