#include "plans/index_store.h"

#include <utility>

namespace kestrane::plans {

PlanIndexStore::PlanIndexStore() : in_memory_(true) {}

PlanIndexStore::PlanIndexStore(Options options) {
  if (!options.path) {
    in_memory_ = true;
    return;
  }
  auto loaded = load_plans_index(*options.path);
  if (!loaded) {
    // The file stays exactly as it is: no writer exists for the rest of this run.
    storage_error_ = "Plans index preserved, not overwritten: " + loaded.error();
    return;
  }
  index_ = std::move(*loaded);
  saved_ = index_;
  if (!options.persist) {
    storage_error_ = std::move(options.disabled_reason);
    return;
  }
  commits_ = platform::Channel<Commit>::create(8);
  acks_ = platform::Channel<Ack>::create();
  if (options.wakeup) acks_->set_wakeup(std::move(options.wakeup));
  writer_ = std::thread([commits = commits_, acks = acks_, path = *options.path] {
    while (auto commit = commits->recv()) {
      auto written = write_plans_index(path, commit->index);
      if (!acks->send(Ack{commit->sequence, written ? std::string() : written.error()})) break;
    }
  });
}

PlanIndexStore::~PlanIndexStore() {
  if (commits_) commits_->close();
  if (acks_) acks_->close();
  if (writer_.joinable()) writer_.join();
}

bool PlanIndexStore::poll() {
  if (in_memory_) {
    dirty_ = false;
    return false;
  }
  if (acks_) {
    while (auto ack = acks_->try_recv()) {
      if (!pending_ || *pending_ != ack->sequence) {
        storage_error_ = "Unexpected plans index persistence acknowledgement";
        continue;
      }
      pending_.reset();
      if (ack->error.empty()) {
        saved_ = index_;
      } else {
        // The live index goes back to what is on disk, so memory never claims changes
        // that were not saved.
        storage_error_ = "Plans index save failed; plan changes are refused until restart: " + ack->error;
        index_ = saved_;
        dirty_ = false;
      }
    }
  }
  if (dirty_ && storage_error_.empty() && !pending_ && commits_) {
    const std::uint64_t sequence = next_sequence_;
    next_sequence_ = next_sequence_ == UINT64_MAX ? next_sequence_ : next_sequence_ + 1;
    switch (commits_->try_send(Commit{sequence, index_})) {
      case platform::SendResult::Sent:
        pending_ = sequence;
        dirty_ = false;
        break;
      case platform::SendResult::Full:
        storage_error_ = "Plans index not queued: sending on a full channel";
        break;
      case platform::SendResult::Closed:
        storage_error_ = "Plans index not queued: sending on a closed channel";
        break;
    }
  }
  return pending_.has_value();
}

Outcome<void> record_plan_metadata_gated(PlanIndexStore& store, WorkspaceId workspace,
                                         std::string_view name, std::string_view title,
                                         std::string_view content_revision) {
  return store.gated([&](PlanIndex& index) -> Outcome<void> {
    auto observed = observe_plan_metadata(index, workspace, name, title, content_revision);
    if (!observed) return std::unexpected(observed.error());
    return {};
  });
}

Outcome<void> update_plan_index_gated(PlanIndexStore& store, WorkspaceId workspace,
                                      std::string_view name) {
  return store.gated([&](PlanIndex& index) -> Outcome<void> {
    mark_plan_orphaned(index, workspace, name);
    return {};
  });
}

Outcome<void> ensure_plan_metadata(PlanIndexStore& store, WorkspaceId workspace,
                                   const PlanDocument& document) {
  const PlanMetadata* m = find_plan_metadata(store.index(), workspace, document.name);
  if (m && !m->orphaned && m->last_seen_title == document.title &&
      m->last_seen_content_revision == document.revision)
    return {};
  return record_plan_metadata_gated(store, workspace, document.name, document.title, document.revision);
}

}  // namespace kestrane::plans
