// A background worker that scans plans folders for the UI thread: requests go into a queue
// of one place and results come back through an unbounded queue, both used without
// blocking from the UI thread. The thread starts with the first request; a worker whose
// thread has ended (its queues closed) is dropped and a new one starts with the next
// request. The thread owns only the state its body keeps between requests.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/channel.h"

namespace kestrane::plans {

template <class Request, class Result>
class ScanWorker {
 public:
  // Runs on the worker thread: takes requests until the request queue closes, sending a
  // result for each; returns when either queue is closed.
  using Body = std::function<void(platform::Channel<Request>& requests,
                                  platform::Channel<Result>& results)>;

  // `make_body` is called for each thread started, so each starts with fresh state.
  explicit ScanWorker(std::function<Body()> make_body, std::function<void()> wakeup = {})
      : make_body_(std::move(make_body)), wakeup_(std::move(wakeup)) {}
  ~ScanWorker() { stop(); }
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  bool running() const { return static_cast<bool>(requests_); }
  void set_wakeup(std::function<void()> wakeup) { wakeup_ = std::move(wakeup); }

  // Offers a request without waiting; starts the thread first when none runs. Closed
  // means the thread had gone: it is dropped and the request is lost.
  platform::SendResult offer(Request request) {
    if (!requests_) start();
    const platform::SendResult sent = requests_->try_send(std::move(request));
    if (sent == platform::SendResult::Closed) stop();
    return sent;
  }

  // A waiting result, if any; never blocks.
  std::optional<Result> take() {
    if (!results_) return std::nullopt;
    return results_->try_recv();
  }

  // The thread has ended and every result it sent has been taken: a request in flight
  // will never be answered. The worker is dropped; the next offer starts a new one.
  bool lost() {
    if (!results_ || !results_->is_closed() || results_->size() != 0) return false;
    stop();
    return true;
  }

  // Closes both queues; the thread ends after its current scan, on its own.
  void stop() {
    if (requests_) requests_->close();
    if (results_) results_->close();
    requests_.reset();
    results_.reset();
  }

 private:
  void start() {
    requests_ = platform::Channel<Request>::create(1);
    results_ = platform::Channel<Result>::create();
    if (wakeup_) results_->set_wakeup(wakeup_);
    // Detached: it shares only the two queues, so it may outlive this owner and finish
    // its current scan after the window has gone.
    std::thread([requests = requests_, results = results_, body = make_body_()] {
      try {
        body(*requests, *results);
      } catch (const std::exception&) {
        // A scan that could not continue (out of memory) ends the worker; the owner
        // starts another with its next request.
      }
      requests->close();
      results->close();
    }).detach();
  }

  std::function<Body()> make_body_;
  std::function<void()> wakeup_;
  std::shared_ptr<platform::Channel<Request>> requests_;
  std::shared_ptr<platform::Channel<Result>> results_;
};

}  // namespace kestrane::plans
