// The manager runtime: the one owner of the live manager state while the window is open.
// It holds the live snapshot (with its plan index), the last saved one, the commit in
// flight to the writer thread, the storage error, the queues of work released by a save
// (deliveries to send, launches to start, turns to interrupt), the provider turn events
// waiting to be taken in, and a change revision with a cached read-only view.
//
// Every change that a user, an agent tool or a remote viewer makes passes one gate,
// save_gated_mutation: it refuses while saving is disabled, a commit is in flight or a
// storage error stands; otherwise it keeps an undo copy, runs the caller's change, bounds
// delivery payloads, validates the whole snapshot and measures its indented encoding
// against 8,323,072 bytes, and keeps the change (marking it for saving) or puts the copy
// back. Nothing is written here: the dispatch cycle hands the snapshot to the writer
// (manager/persistence.h) once per frame, so the changes of one frame are one commit.
//
// The save-gated operations of views, tools and host administration are in
// manager/gated.h; the per-frame step and the dispatch results in manager/response.h.
//
// UI thread only; the writer receives copies. The cached view is immutable and shared, so
// a view may hold it while it calls gated operations.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/content.h"
#include "manager/engine/deliveries.h"
#include "manager/engine/observations.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "plans/index_gate.h"

namespace kestrane::manager {

class ManagerPersistence;  // manager/persistence.h

// The one refusal of every gated change while the runtime does not accept changes; the
// plan index's gate, which the runtime implements, refuses with the same text.
using plans::kGateRefusal;
// The size gate: 64 KiB below the 8 MiB that loading allows and the gauge reports.
inline constexpr std::uint64_t kSnapshotGateLimit = 8323072;
inline constexpr std::uint64_t kSnapshotGaugeLimit = 8388608;
inline constexpr std::size_t kMaxTurnEvents = 4096;

// --- turn events ---------------------------------------------------------------------

// What the runtime keeps of a provider happening about an agent's turn.
enum class TurnEventKind : std::uint8_t {
  Started,    // a turn started for a delivery
  Finished,   // a turn finished
  EndedWork,  // the agent's work ended without a turn (its process ended, it was removed)
};

struct TurnEvent {
  TurnEventKind kind = TurnEventKind::Finished;
  AgentId agent_id = 0;
  std::uint64_t generation = 0;  // of the agent's provider process
  std::optional<DeliveryId> delivery_id;
  std::optional<std::string> provider_turn_id;
  bool completed = false;  // a finished turn that may carry a manager's answer
  TurnOutcome status = TurnOutcome::Completed;
  std::optional<std::string> final_text;
  std::optional<std::string> session_id;  // ended work
  std::string reason;                     // ended work: why
  bool operator==(const TurnEvent&) const = default;
};

// A launch released by a save: the intent's id and what to launch.
struct LaunchRequest {
  std::uint64_t id = 0;
  CommandEffect effect;
  bool operator==(const LaunchRequest&) const = default;
};

// A text for a manager agent's console, shown as a row from "manager".
struct ManagerReply {
  AgentId agent_id = 0;
  std::string text;
  bool operator==(const ManagerReply&) const = default;
};

// A snapshot size with the revision it was measured at.
struct SizeRecord {
  std::uint64_t revision = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SizeRecord&) const = default;
};

// The read-only view the manager views draw from: a copy of the live snapshot with
// lookups by id, built at one revision and never changed.
struct ManagerView {
  ManagerSnapshot snapshot;
  std::unordered_map<TaskId, std::size_t> task_positions;
  std::unordered_map<AgentId, std::size_t> agent_positions;
  std::uint64_t revision = 0;
  // A view read from a received document: per section that did not read, its error (the
  // section keeps the copy of the previous document).
  std::map<std::string, std::string> section_errors;

  const ManagedTask* task(TaskId id) const;
  const AgentRecord* agent(AgentId id) const;
};

// --- the runtime ---------------------------------------------------------------------

class ManagerRuntime {
 public:
  ManagerRuntime();
  ~ManagerRuntime();  // hands over what is unsaved, closes the commit queue and waits for the write
  ManagerRuntime(ManagerRuntime&&) noexcept;
  ManagerRuntime& operator=(ManagerRuntime&&) noexcept;
  ManagerRuntime(const ManagerRuntime&) = delete;
  ManagerRuntime& operator=(const ManagerRuntime&) = delete;

  // Sequence number of the commit handed to the writer and not yet acknowledged.
  std::optional<std::uint64_t> pending_commit;
  // Size measured by the gate and the revision of the change that passed it.
  std::optional<SizeRecord> measured_size;
  // Revision and bytes of the last successful save.
  std::optional<SizeRecord> saved_size;
  // Absent: saving is disabled until the application starts again.
  std::unique_ptr<ManagerPersistence> persistence;
  ManagerSnapshot snapshot = fresh_manager_snapshot();
  ManagerSnapshot saved_snapshot = fresh_manager_snapshot();
  // Only persistence faults: a failed save, an unexpected acknowledgement, saving
  // disabled, unreadable state, a writer that cannot start. While set, every gated
  // change is refused and the dispatch cycle only takes acknowledgements.
  std::string storage_error;
  std::deque<TurnEvent> turn_events;  // at most 4096
  std::deque<Delivery> ready_deliveries;
  std::deque<LaunchRequest> ready_launches;
  std::deque<AgentId> interrupt_targets;
  std::deque<ManagerReply> manager_replies;
  // Agents that only receive user instructions (replaced every frame by the agent
  // reconciliation).
  std::set<AgentId> held_agents;
  // The agent tool catalogue, embedded in the turn context of a manager that reaches the
  // tools through the command bridge; set by the host.
  std::shared_ptr<const std::vector<json::Value>> tool_catalogue;
  // The second of the last automatic handoff check, and after a failed run the second
  // before which no run is tried again.
  std::uint64_t last_handoff_check = 0;
  std::uint64_t handoff_retry_after = 0;
  // Plan files of interrupted field moves found at start (manager/field_moves.h).
  std::vector<FieldMoveOrphan> field_move_orphans;
  std::uint64_t revision = 0;  // saturating
  // The step's last put-back of its own scheduling (manager/response.h): the snapshot at
  // revision `to` is the one at `from`, so whatever was worked out at `from` holds at `to`.
  struct PutBack {
    std::uint64_t from = 0, to = 0;
  };
  std::optional<PutBack> put_back;
  std::shared_ptr<const ManagerView> view;
  std::uint64_t committed_revision = 0;
  bool dirty = false;

  // The latest problem the runtime met that stops nothing (a refused observation, a lost
  // turn event, a failed handoff run); the manager view shows it.
  std::string notice;
  // The offline demonstration's runtime: it has no storage, so it saves and orchestrates
  // nothing, and that is no storage fault. The pages show `notice` alone and refuse their
  // actions with it.
  bool demonstration = false;
  // The last size refusal of a view's gated action; cleared by its next success.
  std::string gate_message;
  // Deliveries and launches released by a save whose result has not landed yet: a later
  // acknowledgement does not release them again.
  std::set<DeliveryId> released_deliveries;
  std::set<std::uint64_t> released_launches;
  // The deliveries (with their target agents) of turn events that met a full queue: they
  // become uncertain at the next step. One entry per delivery, and only deliveries of the
  // snapshot once it is full, so it never outgrows the deliveries it can settle.
  std::map<DeliveryId, AgentId> lost_turn_events;
  // Results the dispatch cycle reported while a commit was in flight: applied after the
  // next acknowledgement, so a saved copy never holds a change it did not save.
  std::deque<std::function<void(ManagerRuntime&)>> deferred_results;
  // Whether the storage error was shown in the status line already.
  bool storage_error_reported = false;
  // The gate's copy of the snapshot from before the change it is checking, kept between
  // changes so that copying into it reuses its storage, with the lengths of its document's
  // members (indented, as they stand in the document) and of each element of the members
  // that are lists. Every measurement compares with it: only what differs is encoded.
  ManagerSnapshot undo_scratch;
  struct SectionLengths {
    bool known = false;  // the lengths describe undo_scratch as it is now
    std::vector<std::uint64_t> bytes;
    std::vector<std::vector<std::uint64_t>> elements;
  } section_lengths;
  // The members in which undo_scratch may differ from the last snapshot that passed the
  // gate's validation (all while none has): the gate validates again only those and what
  // a change touched.
  std::bitset<32> undo_unvalidated = std::bitset<32>().set();
  // The last agent reconciliation that changed nothing (manager/gated.h): the revision it
  // left, what it was given, and whether it may be skipped while they stay the same.
  struct AgentReconcileMemo {
    bool valid = false;
    std::uint64_t revision = 0;
    std::vector<AgentObservation> observations;
    std::set<AgentId> known;
  } agent_reconcile_memo;
  // The scheduler's copies of the lists it walks while changing them (manager/scheduler.h),
  // kept between frames so that copying reuses their storage.
  struct SchedulerScratch {
    std::vector<ManagerRecord> managers;
    std::vector<AgentRecord> agents;
    std::vector<LaunchIntent> launches;
    ManagerRecord manager, before;
  } scheduler_scratch;
  // The rooms list the last room reconciliation replaced: the next one copies into it
  // once the saved copies have let it go.
  SharedList<GroupRecord>::Retired retired_rooms;
  // cached_snapshot_gauge's last answer and what it was computed from.
  std::shared_ptr<const SnapshotGauge> gauge_cache;
  std::optional<SizeRecord> gauge_measured, gauge_saved;
  std::uint64_t gauge_revision = 0;
};

// True when saving is possible, no commit is in flight and no storage error stands.
bool accepts_changes(const ManagerRuntime& runtime);
// Nothing waits to be handed over or acknowledged.
bool is_settled(const ManagerRuntime& runtime);

// A runtime that never saves: the fresh snapshot and `reason` as its storage error (the
// self-check and demonstration runs).
ManagerRuntime disabled_manager_runtime(std::string reason);

// --- the size gate -------------------------------------------------------------------

// The length of the snapshot's indented encoding (measured member by member in a reused
// buffer; the whole text is never built), or the refusal "refused, no effect:
// manager_snapshot_candidate gate limit=8323072 actual={n}; largest contributors:
// {a}={x} bytes, {b}={y} bytes" (or the encoder's text).
Outcome<std::uint64_t> gate_snapshot_candidate(const ManagerSnapshot& snapshot);
// True when the text contains " gate limit=" (any size gate's refusal).
bool is_gate_limit_refusal(std::string_view text);

// --- the gate ------------------------------------------------------------------------

namespace detail {
// Makes the undo copy the live snapshot, its known lengths following it.
void prepare_undo(ManagerRuntime& runtime);
// The gate after a successful closure (eviction, validation, the size gate): empty when
// the change is kept.
std::optional<std::string> keep_gated_change(ManagerRuntime& runtime);
// Puts the undo copy back and counts the revision.
void undo_gated_change(ManagerRuntime& runtime);
}  // namespace detail

// The size gate's measurement of the live snapshot (gate_snapshot_candidate's outcome),
// encoding only what differs from the gate's undo copy.
Outcome<std::uint64_t> measure_live_snapshot(ManagerRuntime& runtime);

// Runs `change` (ManagerSnapshot& -> Outcome<T>) on the live snapshot through the gate.
// Returns the closure's value, or the gate's refusal, the closure's error, a validation
// text or a size refusal, each unchanged; on any error the snapshot is the undo copy again
// and `revision` has advanced by one. Not re-entrant: a closure must not call it.
template <class F>
auto save_gated_mutation(ManagerRuntime& runtime, F&& change) -> std::invoke_result_t<F, ManagerSnapshot&> {
  using Result = std::invoke_result_t<F, ManagerSnapshot&>;
  if (!accepts_changes(runtime)) return Result(std::unexpect, std::string(kGateRefusal));
  detail::prepare_undo(runtime);
  Result result = std::forward<F>(change)(runtime.snapshot);
  if (!result) {
    detail::undo_gated_change(runtime);
    return result;
  }
  if (auto refused = detail::keep_gated_change(runtime)) {
    detail::undo_gated_change(runtime);
    return Result(std::unexpect, std::move(*refused));
  }
  return result;
}

// A change the runtime's own step or the dispatch cycle made to the live snapshot
// directly: payloads bounded, revision advanced, marked for saving.
void note_live_change(ManagerRuntime& runtime);

// --- what the views read -------------------------------------------------------------

// The size report: the measured size when it is of the current revision, else the last
// saved size (pending unless of the current revision), else unknown; limit 8388608.
// Written and read through its record declaration (manager/records/commands_json.h).
SnapshotGauge save_status(const ManagerRuntime& runtime);

// The view of the current revision (rebuilt when missing or older).
std::shared_ptr<const ManagerView> cached_manager_view(ManagerRuntime& runtime);
// The gauge, recomputed only when the revision changed since the last call.
std::shared_ptr<const SnapshotGauge> cached_snapshot_gauge(ManagerRuntime& runtime);

// Milliseconds and whole seconds since 1970-01-01 UTC of the system clock (0 before it).
std::uint64_t wall_now_ms();
std::uint64_t wall_now_seconds();

}  // namespace kestrane::manager
