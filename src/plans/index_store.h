// The live plan index of the window and its persistence: "plans-index.json" beside the
// settings document, loaded once at start-up and written by one writer thread from copies
// handed over by the UI thread, and the save gate through which every change of the index
// passes. The manager's persistence, once it joins, writes the index before its own state
// from the same copies; until then this store is the index's only owner.
//
// The gate: a change is refused with kGateRefusal while a write is in flight or the
// storage is in error (a failed load, a failed write, saving disabled), and otherwise is
// applied to a copy, validated and kept, to be handed to the writer at the next poll. A
// failed load keeps the file exactly as it is: nothing is written for the rest of the run,
// so a damaged index is never overwritten by an empty one.
//
// Threads: the UI thread owns the store and never waits for the disk (the hand-over and
// the acknowledgements go through channels); the writer owns only its path and the copy it
// writes. The destructor closes the queue and joins the writer after its current write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "platform/channel.h"
#include "plans/plans.h"
#include "plans/plans_index.h"
#include "plans/records.h"

namespace kestrane::plans {

inline constexpr std::string_view kGateRefusal = "Wait for saving, or resolve the manager storage error";

class PlanIndexStore {
 public:
  struct Options {
    // Where "plans-index.json" lives; none: nothing is loaded or written.
    std::optional<std::filesystem::path> path;
    // Start the writer when the index loaded. False keeps the loaded index read-only,
    // with `disabled_reason` as the storage error.
    bool persist = false;
    std::string disabled_reason = "Manager saving disabled while workspace settings need repair";
    // Called on the writer thread after each acknowledgement is queued (wakes the window).
    std::function<void()> wakeup;
  };

  // An empty index without a file: changes are kept in memory only.
  PlanIndexStore();
  explicit PlanIndexStore(Options options);
  ~PlanIndexStore();
  PlanIndexStore(const PlanIndexStore&) = delete;
  PlanIndexStore& operator=(const PlanIndexStore&) = delete;

  const PlanIndex& index() const { return index_; }
  // Empty while changes may be saved.
  const std::string& storage_error() const { return storage_error_; }
  bool saving() const { return pending_.has_value(); }
  // A gated change would be accepted now.
  bool usable() const { return storage_error_.empty() && !pending_; }

  // Applies `change` to a copy of the index through the gate; keeps the copy when the
  // change succeeded and the whole index still validates.
  // `change` takes a PlanIndex& and returns an Outcome<T>.
  template <class F>
  auto gated(F&& change) -> std::invoke_result_t<F, PlanIndex&> {
    if (!usable()) return std::unexpected(std::string(kGateRefusal));
    PlanIndex copy = index_;
    auto result = change(copy);
    if (!result) return result;
    if (auto valid = validate_plan_index(copy); !valid) return std::unexpected(valid.error());
    index_ = std::move(copy);
    dirty_ = true;
    return result;
  }

  // Once per frame: takes the writer's acknowledgements, then hands over a changed index.
  // Returns true while a write is in flight (the caller repaints soon to take its answer).
  bool poll();

 private:
  struct Commit {
    std::uint64_t sequence = 0;
    PlanIndex index;
  };
  struct Ack {
    std::uint64_t sequence = 0;
    std::string error;  // empty on success
  };

  PlanIndex index_;
  PlanIndex saved_;  // the index as last written (or loaded)
  std::string storage_error_;
  bool dirty_ = false;
  std::optional<std::uint64_t> pending_;
  std::uint64_t next_sequence_ = 1;
  bool in_memory_ = false;  // no file: changes stay in memory and nothing is written
  std::shared_ptr<platform::Channel<Commit>> commits_;
  std::shared_ptr<platform::Channel<Ack>> acks_;
  std::thread writer_;
};

// --- the gated operations of the plans views and the plan tool -------------------------

// Records what was observed of a plan (creating its metadata when it has none).
Outcome<void> record_plan_metadata_gated(PlanIndexStore& store, WorkspaceId workspace,
                                         std::string_view name, std::string_view title,
                                         std::string_view content_revision);
// Marks a plan orphaned after its file was deleted.
Outcome<void> update_plan_index_gated(PlanIndexStore& store, WorkspaceId workspace,
                                      std::string_view name);
// Records the document's title and revision unless the index already holds exactly them
// (so re-reading an unchanged plan changes nothing and causes no save).
Outcome<void> ensure_plan_metadata(PlanIndexStore& store, WorkspaceId workspace,
                                   const PlanDocument& document);

}  // namespace kestrane::plans
