// The viewer's document sync: over the connected transport it keeps one view in step with
// its host (the record stream, the document client's documents, command receipts, the
// host clock) and carries the window's requests there. It has no failure value: it ends,
// and the viewer runtime reconnects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/clock.h"
#include "remote/async/async.h"
#include "remote/network/shared_state.h"
#include "remote/signaling/binding.h"
#include "remote/message_transport.h"
#include "sync/control.h"
#include "sync/document.h"
#include "sync/host_server.h"
#include "sync/record_stream.h"
#include "sync/viewer_client.h"

namespace kestrane::remote {

inline constexpr std::size_t kMaxPendingCommands = 64;
inline constexpr std::size_t kMaxInFlightReads = 8;
inline constexpr std::chrono::milliseconds kSyncTick{50};
// At rest the sync turns at least this often (it sees a sign-out on a turn).
inline constexpr std::chrono::seconds kRestTurn{1};
// What the received messages waiting for the loop may hold before the reading stops: a
// whole record snapshot (4 MiB of records, their pages' JSON) fits.
inline constexpr std::size_t kInboxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kInboxMessageCost = 64;
inline constexpr std::string_view kCommandsAwaitingReceipts =
    "Too many commands are awaiting receipts; this request was not sent";
using sync::kDictationReplyPrefix;
// What the viewer's status says while its host refuses every new viewer, whichever of the
// refusal's texts the host sent (sync::is_viewers_refused): the newer one, which says how
// the refusal lifts.
inline constexpr std::string_view kHostRefusesViewersShown = sync::kViewersRefusedUntilEnded;

// What outlives one connection of a viewer runtime.
struct DocumentSyncState {
  explicit DocumentSyncState(const platform::Clock& clock) : client(clock) {}
  sync::ViewerDocumentClient client;
  std::set<std::string> pending_commands;
  std::map<std::string, sync::PageAssembly> in_flight;
  sync::RecordStreamReplica mirror;
  std::optional<sync::StreamBinding> last_binding;
  // This connection's host refused every new viewer (sync::is_viewers_refused): the
  // runtime waits longer before it tries again.
  bool host_refused = false;

  // Between two connections: reads and a snapshot in progress start over; a refusal was
  // the last connection's.
  void prepare_next_connection();
  // This connection's binding: a new host incarnation starts the mirror afresh.
  void bind(const sync::StreamBinding& binding, ViewerState& view);
  bool in_step() const { return mirror.cursor.has_value() && !mirror.assembly.has_value(); }
};

struct DocumentSyncInputs {
  // The connected data channel (a WorkspaceTransport; in tests the in-memory pair's end).
  std::shared_ptr<MessageTransport> transport;
  std::string route_text;
  sync::StreamBinding binding;
  DocumentSyncState* state = nullptr;
  std::shared_ptr<ViewerRequestQueue> requests;
  std::shared_ptr<const HostBinding> host_binding;
  std::shared_ptr<ViewerState> view;
  // Where a dictation reply goes (the remote window's dictation); dropped while unset.
  std::function<void(std::string_view)> dictation_reply;
  // Closes when the sync must end (the renewal beside it ended).
  std::shared_ptr<Signal> stop;
  // Asks the window for a frame: the view's status, records or replies changed.
  std::function<void()> repaint;
  // The longest the sync sleeps at rest.
  std::chrono::steady_clock::duration rest_turn = kRestTurn;
};

Task<void> run_document_sync(DocumentSyncInputs inputs);

}  // namespace kestrane::remote
