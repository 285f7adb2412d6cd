#include "plans/plan_jobs.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace kestrane::plans {

PlanJobs::PlanJobs(std::function<void()> wakeup)
    : worker_([]() -> ScanWorker<Request, Result>::Body {
        return [](platform::Channel<Request>& requests, platform::Channel<Result>& results) {
          while (auto request = requests.recv()) {
            Finish finish;
            try {
              finish = request->job();
            } catch (const std::exception&) {
              // Out of memory in the middle of a job: its owner hears it was lost.
            }
            if (results.try_send(Result{request->id, std::move(finish)}) == platform::SendResult::Closed) return;
          }
        };
      }, std::move(wakeup)) {}

std::uint64_t PlanJobs::submit(Job job, Finish lost) {
  const std::uint64_t id = next_id_++;
  queued_.push_back(Queued{Request{id, std::move(job)}, std::move(lost)});
  offer_next();
  return id;
}

void PlanJobs::offer_next() {
  if (queued_.empty() || queued_.front().offered) return;  // one in the worker's hands at a time
  if (worker_.offer(queued_.front().request) == platform::SendResult::Sent) queued_.front().offered = true;
}

void PlanJobs::poll() {
  auto run = [&](std::deque<Queued>::iterator it, Finish finish) {
    Finish lost = std::move(it->lost);
    queued_.erase(it);
    // A finish may submit more jobs: it runs after its own entry is gone.
    if (finish)
      finish();
    else if (lost)
      lost();
  };
  while (auto result = worker_.take()) {
    auto it = std::find_if(queued_.begin(), queued_.end(), [&](const Queued& q) { return q.request.id == result->id; });
    if (it != queued_.end()) run(it, std::move(result->finish));
  }
  if (worker_.lost()) {
    // The worker ended: the job in its hands will not come back; the rest go to the next.
    auto it = std::find_if(queued_.begin(), queued_.end(), [](const Queued& q) { return q.offered; });
    if (it != queued_.end()) run(it, {});
  }
  offer_next();
}

bool PlanJobs::pending(std::uint64_t id) const {
  return std::any_of(queued_.begin(), queued_.end(), [&](const Queued& q) { return q.request.id == id; });
}

}  // namespace kestrane::plans
