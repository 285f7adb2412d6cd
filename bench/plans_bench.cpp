// Scanning a plans folder of 2,000 plan files (about 2 KiB each, with a title heading):
// the name scan that every listing starts with, the page's metadata listing, the page
// worker's listing with titles, and the catalog worker's scan, read in full and then
// reused from its cache of unchanged files.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plans/plan_catalog.h"
#include "plans/plans.h"
#include "plans/plans_page.h"

namespace {

namespace fs = std::filesystem;
namespace plans = kestrane::plans;

constexpr int kPlans = 2000;

// One workspace folder for the whole program, removed at exit.
struct Folder {
  fs::path root;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kestrane-plans-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "plans");
    std::string body;
    for (int line = 0; line < 40; ++line) body += "- step " + std::to_string(line) + " of the plan, with some words\n";
    for (int i = 0; i < kPlans; ++i) {
      const std::string name = "plan-" + std::to_string(10000 + i);
      std::ofstream(root / "plans" / (name + ".md"), std::ios::binary) << "# Plan " << i << "\n\n" << body;
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string dir() const { return root.string(); }
};

const Folder& folder() {
  static Folder f;
  return f;
}

void BM_ScanPlanNames(benchmark::State& state) {
  const std::string dir = folder().dir();
  for (auto _ : state) {
    auto names = plans::list_plan_names(dir);
    if (!names || names->names.size() != plans::kMaxListedPlans) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(names);
  }
  state.counters["files"] = kPlans;
}
BENCHMARK(BM_ScanPlanNames)->Unit(benchmark::kMillisecond);

void BM_ListPlanFiles(benchmark::State& state) {
  const std::string dir = folder().dir();
  for (auto _ : state) {
    auto listing = plans::list_plan_files(dir);
    if (!listing || !listing->truncated) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ListPlanFiles)->Unit(benchmark::kMillisecond);

// The plans page's periodic scan with every title read (a fresh worker or a new folder).
void BM_PageScanCold(benchmark::State& state) {
  const std::string dir = folder().dir();
  for (auto _ : state) {
    auto requests = kestrane::platform::Channel<plans::PageScanRequest>::create(1);
    auto results = kestrane::platform::Channel<plans::PageScanResult>::create();
    requests->send(plans::PageScanRequest{dir, std::string("plan-10000"), 0});
    requests->close();
    plans::run_page_scan_worker(*requests, *results);
    auto result = results->try_recv();
    if (!result || result->titles.size() != plans::kMaxListedPlans) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PageScanCold)->Unit(benchmark::kMillisecond);

void BM_CatalogScanFull(benchmark::State& state) {
  const std::string dir = folder().dir();
  for (auto _ : state) {
    auto result = plans::scan_plans_folder(dir, false, {});
    if (result.plans.size() != plans::kMaxListedPlans) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CatalogScanFull)->Unit(benchmark::kMillisecond);

void BM_CatalogScanReused(benchmark::State& state) {
  const std::string dir = folder().dir();
  const auto cache = plans::scan_plans_folder(dir, false, {}).plans;
  for (auto _ : state) {
    auto result = plans::scan_plans_folder(dir, true, cache);
    if (result.plans.size() != plans::kMaxListedPlans) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CatalogScanReused)->Unit(benchmark::kMillisecond);

}  // namespace
