// Host administration: the UI thread's side of the viewers' requests.
//
// Each frame `run_host_administration` takes up to 32 new requests from the host request
// queue (whatever is carried over from earlier frames, so reads and samples keep being
// answered while commands wait for the manager's save gate), reads the clock once, and
// goes through the waiting requests in order until the frame's budget is spent (at least
// one each frame; the rest keep their order for the next frame):
//   - a live `Command` is carried through its durable receipt in the manager's remote
//     command ledger over several frames (registered, started, carried out on the host
//     and recorded, answered), so that it runs at most once however often it is sent; the
//     host carries it out only once the save that holds its start (the receipt executing)
//     is on disk, and its final receipt is answered only once the save that holds it is on
//     disk (an action of the manager state is final once started);
//   - a `ReceiptQuery` is answered from the ledger and drives an open receipt like the
//     command itself;
//   - a `Read` is answered with one page of the document's snapshot;
//   - a `Sample` is served, at most one per frame.
// A request whose session is no longer admitted or whose authority has ended is answered
// on the expired path, once the receipt it left executing has been settled (or at once
// when the host is blocked and cannot settle it).
// While a commit is in flight commands wait for the gate; while the manager's storage is
// blocked (a storage error, saving disabled) the gate will not open in this run, so a
// command or receipt query that needs the ledger to change, or to be the saved one, is
// answered at once and nothing more is carried out: refused with the gate's refusal while
// the gate stopped it before it ran (or the failed save undid the change it made in the
// manager state), refused with its own reason when the host refused it, uncertain
// (`admin_text::kRanUnrecorded`) once it has run and its result cannot be recorded.
//
// What the run needs of the host (its manager runtime, the settings' administration
// switch, the executor, the connection host, the documents) comes through
// `AdministeredHost`, so the run is the same in the window and in its tests.
//
// UI thread only; nothing here waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include "actions/action.h"
#include "manager/runtime/runtime.h"
#include "sync/control.h"
#include "sync/document.h"
#include "sync/host_server.h"
#include "sync/remote_ledger.h"

namespace kestrane::remote {

inline constexpr std::size_t kHostRequestsPerFrame = 32;
// What one frame spends on viewers' requests before it leaves the rest to the next frame:
// a command passes the manager's save gate twice, and 32 of them against a long receipt
// ledger would otherwise hold a frame for milliseconds.
inline constexpr std::chrono::microseconds kHostFrameBudget{500};

namespace admin_text {
inline constexpr std::string_view kNoReceipt =
    "No retained receipt is known. Receipts are retained through the command deadline plus two minutes; "
    "expired command IDs cannot execute again. Inspect host state before issuing a new command";
inline constexpr std::string_view kOtherPayload = "Command ID already binds a different payload";
inline constexpr std::string_view kExpired = "Remote authority expired or revoked";
inline constexpr std::string_view kExpiredCommand =
    "Remote authority expired or revoked; any earlier dispatch must be reconciled through its receipt after "
    "reconnecting, not retried blindly";
inline constexpr std::string_view kExpiredBeforeDispatch = "Authority expired before external dispatch";
inline constexpr std::string_view kAdministrationOff = "Host administration is disabled";
inline constexpr std::string_view kAdministrationTurnedOff = "Host administration was disabled before the operation";
inline constexpr std::string_view kNotRetained = "Sensitive input is not retained; it cannot be reconstructed or replayed";
inline constexpr std::string_view kRanUnrecorded =
    "The host carried out the operation but could not record its result; inspect host state before sending it "
    "again";
}  // namespace admin_text

// An operation handed to a worker (the application connection host's, the plans
// worker); its result comes later through settle_external_dispatch.
struct Dispatched {};
using ConnectionDispatch = std::variant<sync::ExternalResult, Dispatched>;
using HostDispatch = ConnectionDispatch;

// The host as the run sees it.
class AdministeredHost {
 public:
  virtual ~AdministeredHost() = default;
  // The manager runtime whose snapshot holds the ledger; every ledger change passes its
  // save gate.
  virtual manager::ManagerRuntime& manager() = 0;
  // The settings' `remote_administration` switch.
  virtual bool remote_administration() const = 0;
  // Carries out an action on the host's own state for the admitted workspace, at once or,
  // when its work goes on in a worker, later under `dispatch_key`.
  virtual HostDispatch execute(manager::WorkspaceId workspace, const actions::Action& action,
                               const std::string& dispatch_key) = 0;
  // A viewer's connection operation: refused or settled at once, or handed to the
  // connection host's worker under `dispatch_key`.
  virtual ConnectionDispatch dispatch_connection(manager::WorkspaceId workspace, const actions::Connection& action,
                                                 const std::string& dispatch_key) = 0;
  // The document's compact JSON for page reads, or the refusal.
  virtual sync::Result<std::string> encode_document(const sync::RemoteAuthority& authority,
                                                    const sync::Document& document) = 0;
  // The answer to one owner sample.
  virtual sync::reply::SyncSample serve_sample(const sync::RemoteAuthority& authority,
                                               const sync::request::Sample& sample, std::uint64_t now_ms) = 0;
};

// What the run keeps between frames; held by the window application.
struct HostAdministration {
  std::deque<sync::HostRequest> pending;  // requests carried over to the next frame
  // Operations whose worker has not reported yet.
  std::set<std::string> external_dispatches;
  // Results waiting to be recorded in their receipt, by dispatch key, and results recorded
  // whose save is not on disk yet.
  std::map<std::string, sync::ExternalResult> dispatch_results;
  // Receipts made final (started into a final outcome, or a result recorded) whose save is
  // not on disk yet, with the save generation that holds them. Their answer waits for that
  // generation, and a held result stays: a failed save takes the receipt back to
  // executing, and the held result is then what tells that the action ran. Each entry is a
  // receipt's, so the ledger's bound is theirs.
  std::map<std::string, std::uint64_t> unsaved_records;
  // Receipts started into executing whose save is not on disk yet, with the save
  // generation that holds the start. The host carries the action out only once that
  // generation is on disk: until then a failed save, or a restart, finds the receipt
  // accepted, and an accepted receipt must mean that nothing ran. Each entry is a
  // receipt's, so the ledger's bound is theirs.
  std::map<std::string, std::uint64_t> unsaved_starts;
  sync::SnapshotMap page_store;  // snapshots behind page reads
  // Where each receipt was last found in the ledger, by identity and command id: a hint,
  // checked on every use, since ledger changes move receipts.
  std::unordered_map<std::string, std::size_t> receipt_positions;
  // The frame's budget and its clock (a test's own clock turns with the work it fakes).
  std::chrono::microseconds frame_budget = kHostFrameBudget;
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  // Requests the last frame's budget left unread: they take the place of new ones, so
  // that what waits stays within a frame's worth of requests.
  std::size_t deferred = 0;
};

// One frame. True while requests remain waiting afterwards: the caller asks for the next
// frame soon so they progress without input. `took_change`, when given, is set when a
// request taken may change the host's own state (a command); reads and samples only read.
bool run_host_administration(HostAdministration& state, AdministeredHost& host, sync::HostRequestQueue& queue,
                             std::uint64_t now_ms, bool* took_change = nullptr);

// The worker reported the operation under `dispatch_key`.
void settle_external_dispatch(HostAdministration& state, const std::string& dispatch_key,
                              sync::ExternalResult result);

}  // namespace kestrane::remote
