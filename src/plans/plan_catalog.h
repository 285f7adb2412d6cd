// The background plan catalog: the selected workspace's plans (names, titles, sizes,
// times and content revisions) gathered by a worker thread and taken over by the UI thread
// once per frame, so that the task views can show linked plans and measure a link's drift
// without reading plan files on the UI thread.
//
// The worker re-reads only plan files whose size or modification time changed since its
// previous scan of the same folder, unless a full rescan is asked for. Published snapshots
// are shared read-only and replaced whole; `token` changes with every published change, so
// a page can tell whether what it measured is still current.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plans.h"
#include "plans/scan_worker.h"

namespace kestrane::plans {

using Instant = std::chrono::steady_clock::time_point;

struct PlanCatalogSnapshot {
  std::string directory;
  std::vector<PlanSummary> plans;  // by name
  std::string failure;             // the listing's failure; empty when it succeeded
  std::map<std::string, std::size_t, std::less<>> index;  // name -> position in plans
  bool truncated = false;
  std::uint64_t token = 0;  // 0 for the empty snapshot of a new folder
};

struct PlanScanRequest {
  std::string folder;
  bool rescan = false;  // read every plan file again
  // Plans that tasks link to: when the listing stops at its limit, these are summarised
  // too, so that a linked plan beyond the limit is not taken for a missing one.
  std::vector<std::string> linked;
};

struct PlanScanResult {
  std::string folder;
  std::vector<PlanSummary> plans;
  bool truncated = false;
  std::string failure;
};

// One scan of a workspace folder's plans. With `reuse`, a plan whose cached summary has a
// revision and the same size and modification time is taken over unread. When the folder
// cannot be listed the result keeps the cached plans and carries the failure. A truncated
// listing is completed by the `linked` plans it left out (the result stays by name).
PlanScanResult scan_plans_folder(std::string_view folder, bool reuse,
                                 std::span<const PlanSummary> cache,
                                 std::span<const std::string> linked = {});

// The body of the catalog worker: remembers the folder and plans of its previous scan.
void run_plan_scan_worker(platform::Channel<PlanScanRequest>& requests,
                          platform::Channel<PlanScanResult>& results);

class PlanCatalog {
 public:
  explicit PlanCatalog(std::function<void()> wakeup = {});

  // Called every frame with the selected workspace's folder, before `published` is read.
  void refresh(std::string_view directory, Instant now);
  // The next refresh asks at once for a full rescan (after a plan was linked or written).
  void request_rescan();
  // The names of the plans the shown workspace's tasks link to; a change is scanned at the
  // next refresh.
  void set_linked_plans(std::vector<std::string> names);

  std::shared_ptr<const PlanCatalogSnapshot> published() const { return published_; }
  bool loading() const { return loading_; }
  bool request_in_flight() const { return request_in_flight_; }

 private:
  void publish(PlanCatalogSnapshot snapshot);

  ScanWorker<PlanScanRequest, PlanScanResult> worker_;
  std::optional<std::string> directory_;
  std::vector<std::string> linked_;  // sorted, unique
  std::shared_ptr<const PlanCatalogSnapshot> published_;
  std::optional<Instant> last_request_;
  bool request_in_flight_ = false;
  bool rescan_ = false;
  bool loading_ = false;
};

// The content revision of a plan in the snapshot; none when it has no such plan or the
// plan could not be read in bounds.
std::optional<std::string> catalog_plan_revision(const PlanCatalogSnapshot& snapshot,
                                                 std::string_view name);

// The rows of the plans panel: each entry with its known title, or its name.
struct PlanFileRow {
  std::string name;
  std::string title;
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;
  bool operator==(const PlanFileRow&) const = default;
};
std::vector<PlanFileRow> plan_file_rows(std::span<const PlanFileEntry> entries,
                                        const std::map<std::string, std::string>& titles);

// Retained drafts whose plan is not among the entries, ascending by name, with the draft's
// state byte.
std::vector<std::pair<std::string, std::uint8_t>> orphan_draft_rows(
    const std::map<std::string, std::uint8_t>& drafts, std::span<const PlanFileEntry> entries);

}  // namespace kestrane::plans
