#include "remote/network/remote_network.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/process_end.h"
#include "platform/random.h"
#include "remote/async/runtime.h"
#include "remote/host_serve.h"
#include "remote/network/document_sync.h"
#include "remote/network/host_task.h"
#include "remote/network/renewal.h"
#include "remote/network/viewer_task.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/stack.h"
#include "sync/record_stream.h"

namespace kestrane::remote {

namespace {

constexpr const char* kHostThread = "ws-webrtc-host";
constexpr const char* kViewerThread = "ws-webrtc-view";

struct RuntimeSettings {
  ConnectionSettings connection;
  RemoteTimings timings;
};

// Waits until the task behind `done` finished or `stop` closed; true when it finished.
Task<bool> finished_before_stop(Signal& done, Signal& stop) {
  for (;;) {
    auto d = seen(done);
    auto s = seen(stop);
    if (done.closed()) co_return true;
    if (stop.closed()) co_return false;
    co_await wait_signal(d, s, far_future());
  }
}

// Sleeps for `pause` unless `stop` closes first; true when it closed.
Task<bool> stopped_during(Signal& stop, std::chrono::milliseconds pause) {
  auto s = seen(stop);
  if (stop.closed()) co_return true;
  co_await wait_signal(s, std::chrono::steady_clock::now() + pause);
  co_return stop.closed();
}

bool signed_in(const HostBinding& binding) { return binding.sign_in && binding.sign_in->signed_in(); }

// The pause after the `refusals`-th refusal in a row by a host whose teardowns are stuck:
// that host takes none until they end or it restarts, which may be never, so asking every
// `retry` would only load it and the gateway.
std::chrono::milliseconds refused_pause(const RemoteTimings& timings, std::uint32_t refusals) {
  auto pause = timings.refused_retry;
  for (std::uint32_t i = 1; i < refusals && pause < timings.refused_retry_limit; ++i) pause *= 2;
  return std::min(pause, timings.refused_retry_limit);
}

// Ends the attempt's use of its signalling connection once the loop stops waiting for it:
// the attempt may still be inside an exchange on its own strand (a stop, an eviction), and
// the slot and the websocket are touched on that strand alone, so the retirement runs
// there too, after the exchange in flight.
template <class Strand>
Task<void> retire_attempt_signaling(Strand strand, std::shared_ptr<std::unique_ptr<SignalingClient>> slot) {
  // A named local: GCC 12 would destroy a capturing lambda made inside the co_await twice.
  auto retire = [slot]() -> Task<void> {
    if (*slot) co_await retire_signaling(**slot);
  };
  co_await asio::co_spawn(strand, std::move(retire), asio::use_awaitable);
}

void refresh_source(sync::SharedRecordStream& stream, const manager::ManagerSnapshot& snapshot, std::uint64_t local,
                    bool& ok) {
  ok = sync::publish_records(stream.source, sync::records_from_manager_state(snapshot, local)) ==
       sync::StreamOutcome::Applied;
}

// ---- The host runtime ----------------------------------------------------------------

// A served session stays admitted while its transport's session does.
class TransportSessionHandle final : public sync::SessionHandle {
public:
  explicit TransportSessionHandle(std::weak_ptr<WorkspaceTransport> transport) : transport_(std::move(transport)) {}
  bool admitted() const override {
    auto t = transport_.lock();
    if (!t) return false;
    auto& state = t->state();
    std::lock_guard lock(state.mutex);
    const auto& live = state.live;
    if (platform::clock_now_ms() >= live.session.expires_at_ms || live.device_revoked) return false;
    return !(live.revoked_revision && *live.revoked_revision >= live.session.grant_revision);
  }

private:
  std::weak_ptr<WorkspaceTransport> transport_;
};

struct HostRun {
  RuntimeSettings settings;
  std::shared_ptr<const HostBinding> binding;
  std::map<std::uint64_t, std::shared_ptr<sync::SharedRecordStream>> sources;
  std::shared_ptr<sync::HostRequestQueue> requests;
  std::shared_ptr<Signal> stop;
  std::shared_ptr<SessionPermits> permits;  // one per connected viewer
  std::function<void()> repaint;            // asks the window for a frame
  sync::DictationHostFactory dictation;
  const platform::Clock* clock = nullptr;
};

// The session task of one connected viewer: the host document server beside the renewal;
// whichever ends first ends the other.
bool start_host_session(const HostRun& run, std::shared_ptr<WorkspaceTransport> transport,
                        std::unique_ptr<SessionPermit> permit, const Executor& executor) {
  for (const auto& [local, stream] : run.sources) {
    bool matches = false;
    {
      std::lock_guard lock(stream->mutex);
      matches = stream->source.binding.workspace == transport->workspace();
    }
    if (!matches) continue;
    ServeInputs inputs;
    {
      auto& state = transport->state();
      std::lock_guard lock(state.mutex);
      inputs.server.session = state.live.session;
    }
    auto expiry = std::make_shared<sync::SessionExpiry>(inputs.server.session.expires_at_ms);
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = run.binding->device_id;
    context->is_product_signed_in = [binding = run.binding] { return signed_in(*binding); };
    inputs.server.expiry = expiry;
    inputs.server.context = context;
    inputs.server.local_workspace = local;
    inputs.server.stream = stream;
    inputs.server.requests = run.requests;
    inputs.server.session_handle = std::make_shared<TransportSessionHandle>(transport);
    inputs.server.dictation = run.dictation;
    inputs.transport = transport;
    inputs.clock = run.clock;
    auto stop = std::make_shared<Signal>();
    std::shared_ptr<SessionPermit> held(std::move(permit));
    auto serve = start_serve_task(std::move(inputs), [stop, held] { stop->close(); });
    asio::co_spawn(
        asio::make_strand(executor),
        [transport, binding = run.binding, settings = run.settings.connection.signaling, stop, expiry,
         serve]() -> Task<void> {
          co_await run_host_session_renewal(transport, binding, settings, stop, expiry);
          serve->stop();
          transport->close();
        },
        asio::detached);
    return true;
  }
  return false;
}

Task<void> run_host_network_task(HostRun run, Executor executor) {
  const auto permits = run.permits;
  std::vector<std::string> ids;
  for (const auto& [local, stream] : run.sources) {
    std::lock_guard lock(stream->mutex);
    ids.push_back(stream->source.binding.workspace);
  }
  auto ledger = std::make_shared<SharedLedger>();
  auto shared = std::make_shared<const HostRun>(run);
  for (;;) {
    if (run.stop->closed() || !signed_in(*run.binding)) co_return;
    auto slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    auto done = std::make_shared<Signal>();
    auto failure = std::make_shared<std::optional<ConnectionFailure>>();
    auto inputs = std::make_shared<HostConnectionInputs>();
    inputs->settings = run.settings.connection;
    inputs->binding = run.binding;
    inputs->hosted_workspace_ids = ids;
    inputs->permits = permits;
    inputs->ledger = ledger;
    inputs->refusing = run.repaint;
    // The attempt may outlive this loop by a moment when the runtime stops: it holds its
    // own share of what a session starts from.
    inputs->start_session = [shared, executor](std::shared_ptr<WorkspaceTransport> t, std::unique_ptr<SessionPermit> p) {
      return start_host_session(*shared, std::move(t), std::move(p), executor);
    };
    const auto attempt = asio::make_strand(executor);
    asio::co_spawn(
        attempt,
        [inputs, slot, done, failure]() -> Task<void> {
          *failure = co_await run_host_connection(*inputs, *slot);
          done->close();
        },
        asio::detached);
    const bool finished = co_await finished_before_stop(*done, *run.stop);
    if (finished && *failure) {
      std::string line = host_failure_line(**failure);
      line.pop_back();
      write_stderr_line(line);
    }
    co_await retire_attempt_signaling(attempt, slot);
    if (!finished) co_return;
    if (co_await stopped_during(*run.stop, run.settings.timings.retry)) co_return;
  }
}

// ---- The viewer runtime --------------------------------------------------------------

struct ViewerRun {
  RuntimeSettings settings;
  std::function<void()> repaint;  // asks the window for a frame: a status changed
  std::shared_ptr<const HostBinding> binding;
  std::string key;
  std::shared_ptr<ViewerState> view;
  std::shared_ptr<ViewerRequestQueue> requests;
  std::shared_ptr<Signal> stop;
  const platform::Clock* clock = nullptr;
};

Task<void> run_viewer_runtime(ViewerRun run, Executor executor) {
  auto state = std::make_shared<DocumentSyncState>(*run.clock);
  auto ledger = std::make_shared<SharedLedger>();
  std::uint32_t refusals = 0;  // in a row
  for (;;) {
    if (run.stop->closed() || !signed_in(*run.binding)) co_return;
    auto slot = std::make_shared<std::unique_ptr<SignalingClient>>();
    auto done = std::make_shared<Signal>();
    auto inputs = std::make_shared<ViewerConnectionInputs>();
    inputs->settings = run.settings.connection;
    inputs->binding = run.binding;
    inputs->workspace_key = run.key;
    inputs->ledger = ledger;
    inputs->set_status = [view = run.view, repaint = run.repaint](std::string_view s) {
      set_viewer_status(*view, s);
      repaint();
    };
    inputs->set_host_incarnation = [view = run.view](std::string_view s) {
      std::lock_guard lock(view->mutex);
      view->host_incarnation = std::string(s);
    };
    inputs->serve = [run, state, executor](std::shared_ptr<WorkspaceTransport> transport, std::string route,
                                           std::string incarnation) -> Task<void> {
      const sync::StreamBinding binding{run.key, incarnation};
      state->bind(binding, *run.view);
      auto stop = std::make_shared<Signal>();
      asio::co_spawn(
          asio::make_strand(executor),
          [transport, host_binding = run.binding, settings = run.settings.connection.signaling, stop]() -> Task<void> {
            co_await run_session_renewal(transport, host_binding, settings, stop);
            stop->close();
            transport->close();
          },
          asio::detached);
      DocumentSyncInputs sync_inputs;
      sync_inputs.transport = transport;
      sync_inputs.route_text = std::move(route);
      sync_inputs.binding = binding;
      sync_inputs.state = state.get();
      sync_inputs.requests = run.requests;
      sync_inputs.host_binding = run.binding;
      sync_inputs.view = run.view;
      sync_inputs.stop = stop;
      sync_inputs.repaint = run.repaint;
      co_await run_document_sync(std::move(sync_inputs));
      stop->close();
    };
    const auto attempt = asio::make_strand(executor);
    asio::co_spawn(
        attempt,
        [inputs, slot, done, state]() -> Task<void> {
          co_await run_viewer_connection(*inputs, *slot);
          done->close();
        },
        asio::detached);
    const bool finished = co_await finished_before_stop(*done, *run.stop);
    co_await retire_attempt_signaling(attempt, slot);
    if (!finished) co_return;
    refusals = state->host_refused ? refusals + 1 : 0;
    state->prepare_next_connection();
    bool changed = false;
    {
      std::lock_guard lock(run.view->mutex);
      const auto& s = run.view->status;
      if (s.starts_with("Connected") || s == kConnecting || s == kSynchronizing)
        changed = change_viewer_status(*run.view, kReconnecting);
    }
    // The window at rest draws the last synchronized view only when asked.
    if (changed) run.repaint();
    const auto pause = refusals ? refused_pause(run.settings.timings, refusals) : run.settings.timings.retry;
    if (co_await stopped_during(*run.stop, pause)) co_return;
  }
}

}  // namespace

// ---- The network ---------------------------------------------------------------------

std::string remote_command_id(std::uint64_t deadline_ms, std::string_view random_hex) {
  return fmt::format("{}-{}", deadline_ms, random_hex);
}

RemoteNetwork::RemoteNetwork(RemoteNetworkOptions options)
    : options_(std::move(options)),
      next_subscription_(std::chrono::steady_clock::now()),
      host_requests_(sync::make_host_request_queue()) {
  // A viewer's request waits for host administration, which runs in the window's frame
  // or between frames: each one wakes the window, or an idle host window would leave it
  // unanswered.
  host_requests_->set_wakeup([mutex = repaint_mutex_, hook = repaint_, serve = serve_] {
    std::lock_guard lock(*mutex);
    if (*serve) (*serve)();
    else if (*hook) (*hook)();
  });
  // The refusal of new viewers is read as the window draws: it begins and lifts between
  // frames, when a teardown has not ended in time or a late one ends.
  stuck_watch_ = watch_stuck_teardowns(repaint_caller());
}

std::function<void()> RemoteNetwork::repaint_caller() const {
  return [mutex = repaint_mutex_, hook = repaint_] {
    std::lock_guard lock(*mutex);
    if (*hook) (*hook)();
  };
}

// Dropped as the window closes: each runtime ends within its signalling close (3 s). A
// closing window waits at most 1 s in all: its runtimes give the gateway a brief bound to
// answer their closes, and one that still runs after that is ended with the process, which
// then ends without its exit handlers (platform/process_end.h).
RemoteNetwork::~RemoteNetwork() {
  unwatch_stuck_teardowns(stuck_watch_);
  stop();
  const bool ending = platform::process_ending();
  (void)wait_for_runtimes(ending ? std::chrono::milliseconds(700) : std::chrono::milliseconds(5000));
  if (settle_webrtc_stack(ending ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000))) return;
  // A stuck teardown never ends: it is not waited for, and said.
  if (webrtc_teardowns_under_way() == 0) return;
  write_stderr_line(fmt::format("Workspace WebRTC failure: peer connection teardowns not ended: {} ({} stuck); "
                                "not waited for",
                                webrtc_teardowns_under_way(), stuck_webrtc_teardowns()));
}

RemoteNetwork::Viewer::~Viewer() {
  if (stop) stop->close();
}

// The runtimes' threads may outlive the network by a moment: the clock they read is the
// process's.
const platform::Clock& RemoteNetwork::clock() const {
  return options_.clock ? *options_.clock : platform::process_clock();
}

void RemoteNetwork::install_repaint_hook(std::function<void()> repaint, std::function<void()> serve) {
  std::lock_guard lock(*repaint_mutex_);
  *repaint_ = std::move(repaint);
  *serve_ = std::move(serve);
}

void RemoteNetwork::run(const DiscoveryView& discovery, std::uint64_t revision,
                        const manager::ManagerSnapshot& snapshot) {
  using Phase = DiscoveryView::Phase;
  if (discovery.phase == Phase::signed_out || discovery.phase == Phase::not_registered) {
    stop();
    return;
  }
  if (host_ && !signed_in(*host_->binding)) stop();
  const auto now = std::chrono::steady_clock::now();
  // A pass that registered this computer (or changed what it serves) woke the window: the
  // binding is asked for at once, not on whichever frame first comes after the pause
  // between requests; a window at rest may draw none for minutes.
  auto subscribe = [&] {
    if (discovery.subscribe) receiver_ = discovery.subscribe();
    next_subscription_ = now + options_.timings.binding_request;
    subscribed_after_ = discovery.passes;
  };
  const auto passed = [&] { return subscribed_after_ != discovery.passes; };
  if (!receiver_) {
    if (now >= next_subscription_ || passed()) subscribe();
  } else {
    auto taken = receiver_->try_take();
    if (std::holds_alternative<BindingReceiver::Gone>(taken)) {
      receiver_.reset();
      stop();
    } else if (auto* binding = std::get_if<HostBinding>(&taken)) {
      auto shared = std::make_shared<const HostBinding>(std::move(*binding));
      // One reply per receiver: the next binding is asked for on a later frame.
      receiver_.reset();
      const bool current = signed_in(*shared);
      if (host_ && current && same_binding(*host_->binding, *shared)) {
        // the same host: nothing changes
      } else {
        if (host_ && current && host_->binding->device_id == shared->device_id &&
            host_->binding->host_incarnation == shared->host_incarnation) {
          stop_host();
        } else {
          stop();
        }
        start_host(std::move(shared), revision, snapshot);
      }
    }
    // A pass applied while the answer was on its way: it may be stale already.
    if (!receiver_ && passed()) subscribe();
  }
  if (!host_) return;
  for (const auto& w : discovery.other_workspaces) {
    if (w.online) start_viewer(w.key, w.label);
  }
  if (host_->revision != revision) {
    bool all = true;
    for (auto& [local, stream] : host_->sources) {
      std::unique_lock lock(stream->mutex, std::try_to_lock);
      bool ok = false;
      if (lock.owns_lock()) refresh_source(*stream, snapshot, local, ok);
      all = all && ok;
    }
    if (all) host_->revision = revision;
  }
}

int RemoteNetwork::host_sessions() const {
  return host_ ? kHostSessionPermits - host_->permits->available() : 0;
}

bool RemoteNetwork::host_refuses_viewers() const {
  return host_ && stuck_webrtc_teardowns() >= kStuckTeardownLimit;
}

void RemoteNetwork::start_host(std::shared_ptr<const HostBinding> binding, std::uint64_t revision,
                               const manager::ManagerSnapshot& snapshot) {
  Host host;
  host.binding = binding;
  host.stop = std::make_shared<Signal>();
  host.permits = std::make_shared<SessionPermits>(kHostSessionPermits, repaint_caller());
  bool all = true;
  for (const auto& [local, remote] : binding->served_workspaces) {
    auto stream = std::make_shared<sync::SharedRecordStream>();
    stream->source.binding = sync::StreamBinding{remote, binding->host_incarnation};
    std::lock_guard lock(stream->mutex);
    bool ok = false;
    refresh_source(*stream, snapshot, local, ok);
    all = all && ok;
    host.sources.emplace(local, std::move(stream));
  }
  if (!all) return;
  // The WebRTC thread starts with the first runtime and makes the DTLS certificate then.
  prepare_webrtc_stack();
  HostRun run;
  run.settings = RuntimeSettings{{SignalingSettings{options_.gateway_address, options_.extra_ca_file, options_.timings, {}},
                                  options_.ice_local_addresses},
                                 options_.timings};
  run.binding = binding;
  run.sources = host.sources;
  run.requests = host_requests_;
  run.stop = host.stop;
  run.permits = host.permits;
  run.repaint = repaint_caller();
  run.dictation = options_.dictation;
  run.clock = &clock();
  const bool started = start_runtime_thread(kHostThread, [run = std::move(run)](RuntimeContext context) mutable -> Task<void> {
    run.settings.connection.signaling.blocking = context.blocking;
    auto stop = run.stop;
    if (!run.sources.empty()) {
      asio::co_spawn(asio::make_strand(context.executor), run_host_network_task(run, context.executor), asio::detached);
    }
    auto s = seen(*stop);
    while (!stop->closed()) {
      co_await wait_signal(s, far_future());
      s = seen(*stop);
    }
  });
  if (!started) return;
  host.revision = revision;
  host_ = std::move(host);
}

void RemoteNetwork::stop_host() {
  if (!host_) return;
  host_->stop->close();
  host_.reset();
}

void RemoteNetwork::start_viewer(const std::string& key, const std::string& label) {
  if (viewers_.count(key) || viewers_.size() >= kMaxViewers || !host_) return;
  auto viewer = std::make_unique<Viewer>();
  viewer->state = new_viewer_state(key, label);
  viewer->requests = ViewerRequestQueue::create(kViewerRequestCapacity);
  viewer->stop = std::make_shared<Signal>();
  ViewerRun run;
  run.settings = RuntimeSettings{{SignalingSettings{options_.gateway_address, options_.extra_ca_file, options_.timings, {}},
                                  options_.ice_local_addresses},
                                 options_.timings};
  run.binding = host_->binding;
  run.key = key;
  run.view = viewer->state;
  run.requests = viewer->requests;
  run.stop = viewer->stop;
  run.clock = &clock();
  run.repaint = repaint_caller();
  // A thread that cannot start leaves the entry "Connecting…" until it is evicted.
  (void)start_runtime_thread(kViewerThread, [run = std::move(run)](RuntimeContext context) mutable -> Task<void> {
    run.settings.connection.signaling.blocking = context.blocking;
    co_await run_viewer_runtime(std::move(run), context.executor);
  });
  viewers_.emplace(key, std::move(viewer));
}

void RemoteNetwork::open_viewer(const std::string& key, const std::string& label) {
  if (!viewers_.count(key) && viewers_.size() >= kMaxViewers) {
    const std::string active = snapshot_active().workspace_key;
    for (auto it = viewers_.begin(); it != viewers_.end(); ++it) {
      if (it->first != active) {
        viewers_.erase(it);
        break;
      }
    }
  }
  start_viewer(key, label);
  auto it = viewers_.find(key);
  if (it == viewers_.end()) return;
  if (asked_view_ && asked_view_ != it->second->state) forget_shown();  // the view left shows nothing
  active_ = it->second->state;
  active_requests_ = it->second->requests;
}

ViewerSnapshot RemoteNetwork::snapshot_active() const { return snapshot_viewer(*active_); }

std::expected<std::string, std::string> RemoteNetwork::submit_command(actions::Action action) {
  const ViewerSnapshot view = snapshot_active();
  if (view.status.size() < 9 || !view.status.starts_with("Connected") || view.host_incarnation.empty())
    return std::unexpected("Remote workspace is not connected");
  auto random = platform::random_hex(16);
  if (!random) return std::unexpected("Cannot allocate command identity");
  if (!view.host_clock.received_at) return std::unexpected("Waiting for host state");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             *view.host_clock.received_at)
                           .count();
  auto saturating = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  const std::uint64_t deadline =
      saturating(saturating(view.host_clock.now_ms, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0), 60000);
  manager::RemoteCommand command;
  command.version = 2;
  command.id = remote_command_id(deadline, *random);
  command.workspace = view.workspace_key;
  command.incarnation = view.host_incarnation;
  command.action = std::move(action);
  std::string measured;
  measured.reserve(128);
  if (!sync::write_command(command, measured)) return std::unexpected("Invalid command");
  if (measured.size() > kMaxCommandBytes) return std::unexpected("Command exceeds size limit");
  if (!active_requests_) return std::unexpected("Remote viewer is closed");
  std::string id = command.id;
  if (active_requests_->try_send(sync::control::Command{std::move(command)}) != platform::SendResult::Sent)
    return std::unexpected("Remote command queue is full");
  return id;
}

platform::SendResult RemoteNetwork::queue_request(sync::ClientControl request) {
  if (!active_requests_) return platform::SendResult::Closed;
  if (const auto* read = std::get_if<sync::control::Read>(&request); read && read->request.offset == 0)
    note_asked(read->id, read->request.document);
  return active_requests_->try_send(std::move(request));
}

void RemoteNetwork::note_asked(const std::string& key, const sync::Document& document) {
  if (asked_view_ != active_) forget_shown();
  asked_view_ = active_;
  const auto now = std::chrono::steady_clock::now();
  auto [it, added] = asked_.try_emplace(key, Asked{document, now});
  it->second.at = now;
  bool changed = added;
  // Documents the window went on without asking for again are no longer shown.
  changed = std::erase_if(asked_, [&](const auto& a) { return now - a.second.at > kShownSpan; }) > 0 || changed;
  while (asked_.size() > sync::kShownDocuments) {
    auto oldest = std::min_element(asked_.begin(), asked_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    asked_.erase(oldest);
  }
  if (!changed) return;
  std::vector<sync::Document> shown;
  shown.reserve(asked_.size());
  for (const auto& [k, a] : asked_) shown.push_back(a.document);
  sync::declare_shown_documents(*active_->documents, std::move(shown));
}

void RemoteNetwork::note_view_drawn(bool drawn) {
  if (!drawn && asked_view_) forget_shown();
}

void RemoteNetwork::forget_shown() {
  if (asked_view_) sync::declare_shown_documents(*asked_view_->documents, {});
  asked_view_.reset();
  asked_.clear();
}

void RemoteNetwork::reset_active_view() {
  forget_shown();
  active_requests_.reset();
  active_ = empty_viewer_state();
}

void RemoteNetwork::stop() {
  const bool named = !snapshot_active().workspace_key.empty();
  if (host_ || named) teardown_ = teardown_ == UINT64_MAX ? teardown_ : teardown_ + 1;
  reset_active_view();
  viewers_.clear();
  stop_host();
}

bool RemoteNetwork::host_serves_workspace(const HostRequestContext& request) const {
  if (!request.binding || !signed_in(*request.binding) || !host_) return false;
  const auto& running = *host_->binding;
  if (running.device_id != request.binding->device_id || running.host_incarnation != request.host_incarnation)
    return false;
  for (const auto& [local, remote] : running.served_workspaces)
    if (local == request.local_workspace && remote == request.remote_workspace) return true;
  return false;
}

std::vector<std::string> RemoteNetwork::viewer_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, v] : viewers_) keys.push_back(key);
  return keys;
}

std::vector<ViewerSnapshot> RemoteNetwork::viewer_snapshots() const {
  std::vector<ViewerSnapshot> out;
  for (const auto& [key, v] : viewers_) out.push_back(snapshot_viewer(*v->state));
  return out;
}

}  // namespace kestrane::remote
