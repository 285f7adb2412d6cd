// Saving the manager state: one writer thread writes "plans-index.json" and
// "manager-state.json" together for each snapshot the UI thread hands over (both
// temporaries first, the old index kept as "plans-index.json.prev", the folder flushed
// between the two replacements, both numbered with the save's generation), and answers
// with an acknowledgement that the next frame takes. Only then are the deliveries,
// launches and interrupts that the saved state announces released, each once.
//
// Loading at start: the state and its index of the same save; a state that does not load
// is kept on disk exactly as it is, and nothing is written for the rest of the run.
//
// Threads: the UI thread owns the runtime and never waits (the hand-over puts on the
// commit queue without waiting, the acknowledgement step takes only what has arrived);
// the writer owns its path and the copy it writes. The runtime's destructor closes the
// commit queue and joins the writer after the commit it is writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "manager/runtime/runtime.h"
#include "manager/runtime/state_file.h"
#include "platform/channel.h"

namespace kestrane::manager {

inline constexpr std::size_t kCommitQueueCapacity = 8;
inline constexpr std::string_view kPreservedPrefix = "Manager state preserved, not overwritten: ";
inline constexpr std::string_view kSavingDisabled = "Manager saving disabled while workspace settings need repair";
inline constexpr std::string_view kSaveFailedPrefix = "Manager save failed; dispatch stopped: ";
inline constexpr std::string_view kWriterUnavailablePrefix = "Manager saving unavailable: ";

struct PersistenceCommit {
  std::uint64_t sequence = 0;
  ManagerSnapshot snapshot;
};

struct PersistenceAck {
  std::uint64_t sequence = 0;
  Outcome<std::uint64_t> result;  // bytes written to "manager-state.json"
  // The commit's copy, back from the writer: after a successful save it becomes the
  // saved snapshot without another copy.
  ManagerSnapshot snapshot;
};

// The UI thread's ends of the writer's two queues, with the writer itself.
class ManagerPersistence {
 public:
  ManagerPersistence(std::shared_ptr<platform::Channel<PersistenceCommit>> commits,
                     std::shared_ptr<platform::Channel<PersistenceAck>> acks, std::filesystem::path path,
                     std::thread writer);
  ~ManagerPersistence();  // closes the commit queue, then joins the writer
  ManagerPersistence(const ManagerPersistence&) = delete;
  ManagerPersistence& operator=(const ManagerPersistence&) = delete;

  std::shared_ptr<platform::Channel<PersistenceCommit>> commits;
  std::shared_ptr<platform::Channel<PersistenceAck>> acks;
  std::filesystem::path state_path;
  std::uint64_t next_sequence = 1;
  std::uint64_t queued = 0;
  // The highest save generation on disk or handed over; each commit is numbered above it.
  std::uint64_t last_generation = 0;
  // The saved snapshot that the last acknowledgement replaced: the next commit is copied
  // into its storage, where a copy into fresh memory (and freeing this one) would cost a
  // large state milliseconds of the frame.
  std::optional<ManagerSnapshot> spare;

 private:
  std::thread writer_;
};

// What the writer does with one commit (the writer thread's body calls it; tests too).
Outcome<std::uint64_t> write_manager_state(const std::filesystem::path& path, const ManagerSnapshot& snapshot);

// The writer thread's body: writes each commit in order and acknowledges it, until the
// commit queue is closed.
void manager_state_writer(std::shared_ptr<platform::Channel<PersistenceCommit>> commits,
                          std::shared_ptr<platform::Channel<PersistenceAck>> acks, std::filesystem::path path);

struct ManagerStateLoad {
  // The full path of "manager-state.json", or why there is none.
  Outcome<std::filesystem::path> path = refuse("Cannot locate the manager state directory");
  bool settings_loaded = false;
  std::uint64_t now_ms = 0;  // the restart reconciliation's time
  // The remote command ledger's rules, passed to read_manager_state_file.
  LedgerCheck ledger_check;
  // Called on the writer thread after each acknowledgement is queued (wakes the window).
  std::function<void()> wakeup;
};

// Builds the runtime at start. Never fails: a state that does not load gives the fresh
// snapshot and "Manager state preserved, not overwritten: {why}"; settings that did not
// load give the loaded state without a writer and "Manager saving disabled while
// workspace settings need repair"; a writer that cannot start gives "Manager saving
// unavailable: {system text}".
ManagerRuntime load_manager_state(const ManagerStateLoad& load);

// Puts a copy of the snapshot on the commit queue; its sequence number. The writer checks
// the snapshot before it writes, so the UI thread does not.
Outcome<std::uint64_t> enqueue_manager_commit(ManagerPersistence& persistence, const ManagerSnapshot& snapshot);

// The start of every dispatch cycle: takes the acknowledgements that have arrived and
// releases what a successful save announces. True when the rest of the cycle may run
// (saving possible, nothing in flight, no storage error, nothing released and unsent).
bool take_acknowledgements(ManagerRuntime& runtime);

// The end of the cycle: hands the live snapshot to the writer when it has unsaved
// changes, numbered as the next generation. A refusal becomes the storage error.
void hand_over(ManagerRuntime& runtime);

}  // namespace kestrane::manager
