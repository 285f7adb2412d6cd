// Scanning a plans folder of 2,000 plan files (about 2 KiB each, with a title heading):
// the name scan that every listing starts with, the page's metadata listing, the page
// worker's listing with titles, and the catalog worker's scan, read in full and then
// reused from its cache of unchanged files. Then the agents' plan listing over 200 plans
// of 256 KiB: read in the frame that took the call (as it was), against the frame's part
// when the plans worker reads them. Last the task page's plan work on a 256 KiB plan: a
// field move's plan I/O (written, then read back page by page, as its frame did) and an
// "Add link"'s plan read in the frame, against the worst frame of each when the plans
// worker does that I/O (the frame builds the move's content or names the plan, offers the
// job and takes its result).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plans/plan_catalog.h"
#include "plans/plan_tool.h"
#include "json/digest.h"
#include "plans/plan_jobs.h"
#include "plans/scan_worker.h"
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

// 200 plans of 256 KiB each, the most a listing reads.
struct LargeFolder {
  fs::path root;
  LargeFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrane-plans-large-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "plans");
    std::string body = "# A large plan\n\n";
    while (body.size() < plans::kMaxPlanBytes) body += "- a step of the plan, with enough words to fill a line\n";
    body.resize(plans::kMaxPlanBytes);
    for (int i = 0; i < 200; ++i)
      std::ofstream(root / "plans" / ("large-" + std::to_string(1000 + i) + ".md"), std::ios::binary) << body;
  }
  ~LargeFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const LargeFolder& large_folder() {
  static LargeFolder f;
  return f;
}

const kestrane::json::Value kList{{"operation", "list"}};

// Before: the frame that took the call read every plan.
void BM_PlanListingInTheFrame(benchmark::State& state) {
  plans::PlanToolContext context;
  context.workspace_dir = large_folder().root.string();
  for (auto _ : state) {
    auto answer = plans::run_plan_tool(context, kList);
    if (!answer || (*answer)["plans"].size() != 200) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["plan_bytes"] = 200.0 * plans::kMaxPlanBytes;
}
BENCHMARK(BM_PlanListingInTheFrame)->Unit(benchmark::kMillisecond);

// After: a frame offers the request to the plans worker and takes what it has finished.
// The worker reads the folder meanwhile; the frame reads none of it.
void BM_PlanListingFrameWithTheWorker(benchmark::State& state) {
  struct Request {
    std::string dir;
  };
  using Result = plans::Outcome<kestrane::json::Value>;
  plans::ScanWorker<Request, Result> worker([]() -> plans::ScanWorker<Request, Result>::Body {
    return [](kestrane::platform::Channel<Request>& requests, kestrane::platform::Channel<Result>& results) {
      while (auto r = requests.recv()) {
        plans::PlanToolContext context;
        context.workspace_dir = r->dir;
        results.try_send(plans::run_plan_tool(context, kList));
      }
    };
  });
  const std::string dir = large_folder().root.string();
  std::size_t answered = 0;
  for (auto _ : state) {
    (void)worker.offer(Request{dir});
    while (auto result = worker.take()) answered += result->has_value();
  }
  state.counters["answered"] = static_cast<double>(answered);
}
BENCHMARK(BM_PlanListingFrameWithTheWorker)->Unit(benchmark::kMicrosecond);

// A field move's plan I/O in its frame: the new 256 KiB plan written, then read back page
// by page to pin it.
void BM_FieldMovePlanIO(benchmark::State& state) {
  const std::string dir = large_folder().root.string();
  const std::string content(plans::kMaxPlanBytes - 64, 'f');
  int n = 0;
  for (auto _ : state) {
    const std::string name = "moved-field-" + std::to_string(n++);
    auto written = plans::write_plan(dir, name, content, std::nullopt);
    if (!written) state.SkipWithError("write failed");
    std::uint64_t offset = 0;
    for (;;) {
      auto page = plans::read_plan_page(dir, name, offset, plans::kMaxPageBytes);
      if (!page) {
        state.SkipWithError("read failed");
        break;
      }
      if (page->eof) break;
      offset = page->next_offset;
    }
    state.PauseTiming();
    (void)plans::delete_plan(dir, name);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FieldMovePlanIO)->Unit(benchmark::kMillisecond);

// Runs frames until `done`, each frame `frame()`, and reports the longest as the
// iteration's time.
template <class Frame, class Done>
void frames_until(benchmark::State& state, Frame frame, Done done) {
  double worst = 0;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (done()) break;
    std::this_thread::yield();  // between frames the window waits for its next event
  }
  state.SetIterationTime(worst);
}

// After: the frame of the click builds the move's content (the journal header carries the
// text's digest) and offers the write to the plans worker; later frames take its result.
void BM_FieldMoveWorstFrameWithTheWorker(benchmark::State& state) {
  const std::string dir = large_folder().root.string();
  const std::string body(plans::kMaxPlanBytes - 256, 'f');
  plans::PlanJobs jobs;
  int n = 0;
  for (auto _ : state) {
    const std::string name = "worker-moved-field-" + std::to_string(n++);
    bool clicked = false;
    std::atomic<bool> written{false};
    frames_until(
        state,
        [&] {
          if (!clicked) {
            clicked = true;
            std::string content = "<!-- kestrane-field-move-v1 content_digest=" + kestrane::json::fnv1a64_hex(body) +
                                  " -->\n" + body;
            jobs.submit(
                [dir, name, content = std::move(content), &written]() -> plans::PlanJobs::Finish {
                  auto made = plans::write_plan(dir, name, content, std::nullopt);
                  return [made = std::move(made), &written] { written = made.has_value(); };
                },
                [] {});
          }
          jobs.poll();
        },
        [&] { return jobs.size() == 0; });
    if (!written) state.SkipWithError("write failed");
    state.PauseTiming();
    (void)plans::delete_plan(dir, name);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FieldMoveWorstFrameWithTheWorker)->UseManualTime()->Unit(benchmark::kMillisecond);

// Before: "Add link" read the chosen 256 KiB plan in the click's frame.
void BM_AddLinkPlanReadInTheFrame(benchmark::State& state) {
  const std::string dir = large_folder().root.string();
  for (auto _ : state) {
    auto observed = plans::plan_revision_if_present(dir, "large-1000");
    if (!observed || !*observed) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(observed);
  }
}
BENCHMARK(BM_AddLinkPlanReadInTheFrame)->Unit(benchmark::kMillisecond);

// After: the click's frame offers the read to the plans worker; a later frame takes it.
void BM_AddLinkWorstFrameWithTheWorker(benchmark::State& state) {
  const std::string dir = large_folder().root.string();
  plans::PlanJobs jobs;
  for (auto _ : state) {
    bool clicked = false, found = false;
    frames_until(
        state,
        [&] {
          if (!clicked) {
            clicked = true;
            jobs.submit(
                [dir, &found]() -> plans::PlanJobs::Finish {
                  auto observed = plans::plan_revision_if_present(dir, "large-1000");
                  return [ok = observed && *observed, &found] { found = ok; };
                },
                [] {});
          }
          jobs.poll();
        },
        [&] { return jobs.size() == 0; });
    if (!found) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_AddLinkWorstFrameWithTheWorker)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
