#include "plans/plan_catalog.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace kestrane::plans {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const PlanCatalogSnapshot> empty_snapshot(std::string directory) {
  auto s = std::make_shared<PlanCatalogSnapshot>();
  s->directory = std::move(directory);
  return s;
}

}  // namespace

PlanScanResult scan_plans_folder(std::string_view folder, bool reuse,
                                 std::span<const PlanSummary> cache, std::span<const std::string> linked) {
  PlanScanResult result;
  result.folder = std::string(folder);
  auto resolved = resolve_plans_folder(folder, false);
  if (!resolved) {
    result.plans.assign(cache.begin(), cache.end());
    result.failure = resolved.error();
    return result;
  }
  if (std::holds_alternative<PlansFolderMissing>(*resolved)) return result;
  const auto& found = std::get<FoundPlansFolder>(*resolved);
  auto names = scan_plan_names(found);
  if (!names) {
    result.plans.assign(cache.begin(), cache.end());
    result.failure = names.error();
    return result;
  }
  std::unordered_map<std::string_view, const PlanSummary*> cached;
  if (reuse)
    for (const auto& s : cache) cached.emplace(s.name, &s);
  result.truncated = names->truncated;
  for (const auto& name : names->names) {
    if (const auto it = cached.find(name); it != cached.end() && it->second->revision) {
      auto st = found.dir.stat_entry(name + ".md");
      if (st && st->type == platform::EntryStat::Type::Regular && st->size == it->second->bytes &&
          st->modified == it->second->updated) {
        result.plans.push_back(*it->second);
        continue;
      }
    }
    if (auto s = summarize_plan(found, name)) result.plans.push_back(std::move(*s));
  }
  if (result.truncated && !linked.empty()) {
    std::set<std::string_view> listed;
    for (const auto& name : names->names) listed.insert(name);
    for (const auto& name : linked) {
      if (listed.contains(name)) continue;
      listed.insert(name);
      if (auto s = summarize_plan(found, name)) result.plans.push_back(std::move(*s));
    }
    std::sort(result.plans.begin(), result.plans.end(),
              [](const PlanSummary& a, const PlanSummary& b) { return a.name < b.name; });
  }
  return result;
}

void run_plan_scan_worker(platform::Channel<PlanScanRequest>& requests,
                          platform::Channel<PlanScanResult>& results) {
  std::optional<std::string> folder;
  std::vector<PlanSummary> cache;
  while (auto request = requests.recv()) {
    if (folder != request->folder) {
      folder = request->folder;
      cache.clear();
    }
    PlanScanResult result = scan_plans_folder(request->folder, !request->rescan, cache, request->linked);
    cache = result.plans;
    if (!results.send(std::move(result))) return;
  }
}

PlanCatalog::PlanCatalog(std::function<void()> wakeup)
    : worker_([] { return ScanWorker<PlanScanRequest, PlanScanResult>::Body(run_plan_scan_worker); },
              std::move(wakeup)),
      published_(empty_snapshot({})) {}

void PlanCatalog::request_rescan() {
  rescan_ = true;
  last_request_.reset();
}

void PlanCatalog::set_linked_plans(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names == linked_) return;
  linked_ = std::move(names);
  last_request_.reset();
}

void PlanCatalog::publish(PlanCatalogSnapshot snapshot) {
  for (std::size_t i = 0; i < snapshot.plans.size(); ++i) snapshot.index.emplace(snapshot.plans[i].name, i);
  published_ = std::make_shared<const PlanCatalogSnapshot>(std::move(snapshot));
}

void PlanCatalog::refresh(std::string_view directory, Instant now) {
  std::optional<PlanScanResult> kept;
  while (auto result = worker_.take()) {
    request_in_flight_ = false;
    if (directory_ && result->folder == *directory_) kept = std::move(*result);
  }
  if (request_in_flight_ && worker_.lost()) request_in_flight_ = false;
  if (kept) {
    const PlanCatalogSnapshot& old = *published_;
    if (old.directory != kept->folder || old.plans != kept->plans || old.truncated != kept->truncated ||
        old.failure != kept->failure) {
      PlanCatalogSnapshot next;
      next.directory = std::move(kept->folder);
      next.plans = std::move(kept->plans);
      next.truncated = kept->truncated;
      next.failure = std::move(kept->failure);
      next.token = old.token == UINT64_MAX ? old.token : old.token + 1;
      publish(std::move(next));
    }
    loading_ = false;
  }
  if (!directory_ || *directory_ != directory) {
    directory_ = std::string(directory);
    published_ = empty_snapshot(*directory_);
    loading_ = true;
    request_in_flight_ = false;
    last_request_.reset();
  } else if ((last_request_ && now - *last_request_ < 1s) || request_in_flight_) {
    return;
  }
  const bool rescan = rescan_;
  rescan_ = false;
  switch (worker_.offer(PlanScanRequest{*directory_, rescan, linked_})) {
    case platform::SendResult::Sent: request_in_flight_ = true; break;
    case platform::SendResult::Full:
      if (rescan) rescan_ = true;
      break;
    case platform::SendResult::Closed: break;  // dropped; the next refresh starts a new worker
  }
  last_request_ = now;
}

std::optional<std::string> catalog_plan_revision(const PlanCatalogSnapshot& snapshot,
                                                 std::string_view name) {
  const auto it = snapshot.index.find(name);
  if (it == snapshot.index.end()) return std::nullopt;
  return snapshot.plans[it->second].revision;
}

std::vector<PlanFileRow> plan_file_rows(std::span<const PlanFileEntry> entries,
                                        const std::map<std::string, std::string>& titles) {
  std::vector<PlanFileRow> rows;
  for (const auto& e : entries) {
    const auto it = titles.find(e.name);
    rows.push_back(PlanFileRow{e.name, it == titles.end() ? e.name : it->second, e.bytes, e.updated});
  }
  return rows;
}

std::vector<std::pair<std::string, std::uint8_t>> orphan_draft_rows(
    const std::map<std::string, std::uint8_t>& drafts, std::span<const PlanFileEntry> entries) {
  std::vector<std::pair<std::string, std::uint8_t>> rows;
  for (const auto& [name, state] : drafts)
    if (std::none_of(entries.begin(), entries.end(), [&](const PlanFileEntry& e) { return e.name == name; }))
      rows.emplace_back(name, state);
  return rows;
}

}  // namespace kestrane::plans
