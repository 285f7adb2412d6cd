// Plan file work that a frame hands to the plans worker: reading a plan whole (up to 256
// KiB), writing one, checking one against its journal. A job runs on the worker thread and
// returns what the UI thread then does with its result; jobs run one at a time, in the
// order they were given, and a finish runs only inside poll(), on the owner's thread.
//
// A job must hold copies of what it reads (folder, names, revisions), never the owner's
// state: the worker may still be running it after the owner has gone, its finish then
// dropped unrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "plans/scan_worker.h"

namespace kestrane::plans {

// What a job's owner tells when the worker ended before the job's result came back.
inline constexpr std::string_view kPlanWorkStopped = "Plan file work stopped before it finished; retry";

class PlanJobs {
 public:
  using Finish = std::function<void()>;  // on the UI thread, in poll()
  using Job = std::function<Finish()>;   // on the plans worker

  explicit PlanJobs(std::function<void()> wakeup = {});
  PlanJobs(const PlanJobs&) = delete;
  PlanJobs& operator=(const PlanJobs&) = delete;

  // Queues the job; `lost` runs in its finish's place when the worker ends before the
  // job's result came back (out of memory). Returns the job's id.
  std::uint64_t submit(Job job, Finish lost);

  // Once per frame: runs the finish of each job that is done, then offers the next job.
  void poll();

  // Whether the job has not finished yet (its finish has not run).
  bool pending(std::uint64_t id) const;
  std::size_t size() const { return queued_.size(); }

 private:
  struct Request {
    std::uint64_t id = 0;
    Job job;
  };
  struct Result {
    std::uint64_t id = 0;
    Finish finish;  // empty when the job could not finish (it threw)
  };
  struct Queued {
    Request request;
    Finish lost;
    bool offered = false;
  };

  void offer_next();

  std::deque<Queued> queued_;
  std::uint64_t next_id_ = 1;
  ScanWorker<Request, Result> worker_;
};

}  // namespace kestrane::plans
