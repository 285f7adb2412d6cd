// The remote workspace runtimes of one window: one host runtime that serves this computer's
// published workspaces to the account's other computers, and up to 16 viewer runtimes that
// keep views of workspaces hosted elsewhere, each on a thread of its own. The window drives
// it once per frame (`run`) and reads snapshots; every operation here runs on the UI
// thread and never waits on a runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions/action.h"
#include "manager/formats/snapshot.h"
#include "platform/clock.h"
#include "remote/async/async.h"
#include "remote/async/timings.h"
#include "remote/network/shared_state.h"
#include "remote/signaling/binding.h"
#include "sync/host_server.h"

namespace kestrane::remote {

class SessionPermits;

inline constexpr std::size_t kMaxViewers = 16;
// What the window shows is what it asked for over this much of its own asking: each view
// asks again at least every 5 s while it draws (the git listing's pace; documents each
// second), and a window that draws no frame asks nothing, so what it shows stays shown.
inline constexpr std::chrono::seconds kShownSpan{6};
inline constexpr int kHostSessionPermits = 16;
inline constexpr std::size_t kMaxCommandBytes = 2096128;

struct RemoteNetworkOptions {
  std::string gateway_address;
  std::optional<std::filesystem::path> extra_ca_file;  // an isolated candidate profile's CA
  std::optional<std::vector<std::string>> ice_local_addresses;
  RemoteTimings timings{};
  // Each viewer connection's dictation host; its end cancels that connection's dictation
  // alone (never the host user's own dictation nor a model installation).
  sync::DictationHostFactory dictation = sync::unavailable_dictation_host;
  // The system clock when null; one given must outlive every runtime thread.
  const platform::Clock* clock = nullptr;
};

// Where host bindings come from (discovery's registration): one reply per receiver.
class BindingReceiver {
public:
  virtual ~BindingReceiver() = default;
  struct Nothing {};
  struct Gone {};
  virtual std::variant<Nothing, Gone, HostBinding> try_take() = 0;
};

// The discovery state as the runtimes read it each frame.
struct DiscoveryView {
  enum class Phase : std::uint8_t { other, signed_out, not_registered, live };
  Phase phase = Phase::other;
  struct Workspace {
    std::string key;
    std::string label;
    bool online = false;
  };
  // The workspaces of the account's other computers, in directory order.
  std::vector<Workspace> other_workspaces;
  // A new subscription to host bindings, or none (not configured, signed out, not posted).
  std::function<std::unique_ptr<BindingReceiver>()> subscribe;
  // Counts discovery's applied passes: a binding asked for before the latest may be stale.
  std::uint64_t passes = 0;
};

// What host administration asks of the host runtime before acting for a viewer.
struct HostRequestContext {
  const HostBinding* binding = nullptr;
  std::string host_incarnation;
  std::uint64_t local_workspace = 0;
  std::string remote_workspace;
};

class RemoteNetwork {
public:
  explicit RemoteNetwork(RemoteNetworkOptions options);
  ~RemoteNetwork();  // stops everything and waits (at most 5 s) for the runtime threads
  RemoteNetwork(const RemoteNetwork&) = delete;
  RemoteNetwork& operator=(const RemoteNetwork&) = delete;

  // `repaint` asks the window for a frame; `serve`, when given, is what a viewer's request
  // to host administration calls instead (a read or a sample changes nothing drawn).
  void install_repaint_hook(std::function<void()> repaint, std::function<void()> serve = {});
  // One frame: bindings, the host runtime, background viewers, the record streams.
  void run(const DiscoveryView& discovery, std::uint64_t revision, const manager::ManagerSnapshot& snapshot);

  void open_viewer(const std::string& key, const std::string& label);
  ViewerSnapshot snapshot_active() const;
  // The command's id, or the refusal's text; nothing is queued on a refusal.
  std::expected<std::string, std::string> submit_command(actions::Action action);
  // Queues a request of the remote window for the active view without waiting; Closed
  // when there is no active view. A first-page read also declares the document shown to
  // the view's sync, which keeps it in step between the window's frames.
  platform::SendResult queue_request(sync::ClientControl request);
  // Once a frame: whether the window draws the active view. A view not drawn shows nothing.
  void note_view_drawn(bool drawn);
  void reset_active_view();
  void stop();

  bool host_serves_workspace(const HostRequestContext& request) const;
  bool host_running() const { return host_.has_value(); }
  // The viewers the host serves now: each holds a session permit until its session ends.
  int host_sessions() const;
  // Whether the host refuses every new viewer: enough earlier sessions' teardowns are
  // stuck. It lasts until one of them ends, or the program is restarted; the window is
  // woken as it begins and as it lifts.
  bool host_refuses_viewers() const;
  std::uint64_t teardown_counter() const { return teardown_; }
  std::size_t viewer_count() const { return viewers_.size(); }
  std::vector<std::string> viewer_keys() const;
  // The queue of the viewers' requests that host administration drains each frame.
  const std::shared_ptr<sync::HostRequestQueue>& host_requests() const { return host_requests_; }
  // Every viewer's state, for the agent trace.
  std::vector<ViewerSnapshot> viewer_snapshots() const;

private:
  struct Host {
    std::uint64_t revision = 0;
    std::shared_ptr<const HostBinding> binding;
    std::shared_ptr<Signal> stop;
    std::shared_ptr<SessionPermits> permits;
    std::map<std::uint64_t, std::shared_ptr<sync::SharedRecordStream>> sources;
  };
  struct Viewer {
    std::shared_ptr<ViewerRequestQueue> requests;
    std::shared_ptr<ViewerState> state;
    std::shared_ptr<Signal> stop;
    ~Viewer();
  };

  void start_host(std::shared_ptr<const HostBinding> binding, std::uint64_t revision,
                  const manager::ManagerSnapshot& snapshot);
  void stop_host();
  void start_viewer(const std::string& key, const std::string& label);
  void note_asked(const std::string& key, const sync::Document& document);
  // Declares no document shown to the view the last declaration went to.
  void forget_shown();
  const platform::Clock& clock() const;
  // Calls the repaint hook installed at the time, from any thread.
  std::function<void()> repaint_caller() const;

  RemoteNetworkOptions options_;
  std::optional<Host> host_;
  std::unique_ptr<BindingReceiver> receiver_;
  std::chrono::steady_clock::time_point next_subscription_;
  // The discovery passes the latest subscription was asked after.
  std::optional<std::uint64_t> subscribed_after_;
  std::shared_ptr<sync::HostRequestQueue> host_requests_;
  std::shared_ptr<std::mutex> repaint_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::function<void()>> repaint_ = std::make_shared<std::function<void()>>();
  std::shared_ptr<std::function<void()>> serve_ = std::make_shared<std::function<void()>>();
  // The watch that wakes the window when stuck teardowns begin or end to refuse viewers.
  std::uint64_t stuck_watch_ = 0;
  std::shared_ptr<ViewerState> active_ = empty_viewer_state();
  std::shared_ptr<ViewerRequestQueue> active_requests_;
  // The window's first-page reads by document key, with when each was last asked, and the
  // view they were declared to.
  struct Asked {
    sync::Document document;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Asked> asked_;
  std::shared_ptr<ViewerState> asked_view_;
  std::map<std::string, std::unique_ptr<Viewer>> viewers_;
  std::uint64_t teardown_ = 0;
};

// The id of a command that must reach the host by `deadline_ms` on its clock.
std::string remote_command_id(std::uint64_t deadline_ms, std::string_view random_hex);

}  // namespace kestrane::remote
