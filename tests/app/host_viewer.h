// A window application hosting its first workspace to a viewer in the same process: the
// viewer's requests go over the in-memory data channel, through the host document server,
// into the remote network's host request queue, and the window's frames carry them out.
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_fixture.h"
#include "app/host_administration.h"
#include "app/manager_host.h"
#include "app/test_files.h"
#include "platform/clock.h"
#include "store/defaults.h"
#include "remote/host_serve.h"
#include "remote/loopback.h"
#include "remote/memory_transport.h"
#include "remote/network/remote_network.h"
#include "remote/network/shared_state.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::app::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Admitted final : sync::SessionHandle {
  bool admitted() const override { return true; }
};

// The workspace's folder is where a plan command writes its plans folder: a fresh
// temporary folder, or `project` (Codex works only outside the system's temporary folder).
struct HostedApp {
  explicit HostedApp(std::filesystem::path project = {}, std::function<void(AppContext&)> adjust = {})
      : directory(project.empty() ? folder.path() : std::move(project)),
        file(hosted_settings(directory)),
        h({"kestrane"}, file, [adjust](AppContext& c) {
          c.remote_network = [] { return remote::RemoteNetworkOptions{}; };
          if (adjust) adjust(c);
        }) {}

  static std::shared_ptr<MemorySettingsFile> hosted_settings(const std::filesystem::path& directory) {
    auto f = std::make_shared<MemorySettingsFile>();
    store::Settings s = store::default_settings(directory.string());
    s.remote_administration = true;
    f->load_result = MemorySettingsFile::Loaded{s, false};
    return f;
  }

  kestrane::testing::TempDir folder{"kestrane-hosted-app"};
  std::filesystem::path directory;
  std::shared_ptr<MemorySettingsFile> file;
  Harness h;
};

// A viewer over the in-memory data channel, served by the host document server, whose
// requests reach the window's host request queue.
class TransportViewer {
 public:
  explicit TransportViewer(HostedApp& t)
      : t_(t),
        session_{"viewer-principal", "session-1", "viewer-device", "host-device", binding_.workspace,
                 binding_.host_incarnation, 1, 1, platform::clock_now_ms() + 3600'000, 1, 3},
        work_(asio::make_work_guard(host_context_)),
        host_thread_([this] { host_context_.run(); }),
        pair_(remote::make_memory_transport_pair(host_context_.get_executor(), viewer_context_.get_executor(),
                                                 session_)) {
    App& app = *t.h.app;
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = session_.destination_device;
    context->is_product_signed_in = [] { return true; };
    remote::ServeInputs inputs;
    inputs.server.session = session_;
    inputs.server.expiry = std::make_shared<sync::SessionExpiry>(session_.expires_at_ms);
    inputs.server.context = context;
    inputs.server.local_workspace = app.settings.workspaces[0].id;
    inputs.server.stream = std::make_shared<sync::SharedRecordStream>();
    inputs.server.stream->source.binding = binding_;
    // The rooms and agents of the workspace as the host has them when the viewer connects.
    if (app.manager) {
      std::lock_guard lock(inputs.server.stream->mutex);
      sync::publish_records(inputs.server.stream->source,
                            sync::records_from_manager_state(manager_runtime(app).snapshot, app.settings.workspaces[0].id));
    }
    inputs.server.requests = app.remote_network->host_requests();
    inputs.server.session_handle = std::make_shared<Admitted>();
    inputs.transport = pair_.host;
    task_ = remote::start_serve_task(std::move(inputs));
    viewer_ = std::make_unique<remote::LoopbackViewer>(pair_.viewer, viewer_context_, clock_, binding_);
    viewer_->start();
  }
  ~TransportViewer() {
    task_->stop();
    const auto stop_by = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    while (!task_->finished() && std::chrono::steady_clock::now() < stop_by) {
      viewer_context_.poll();
      std::this_thread::sleep_for(2ms);
    }
    viewer_.reset();
    work_.reset();
    host_context_.stop();
    host_thread_.join();
  }

  manager::RemoteCommand command(std::string name, actions::Action action) const {
    manager::RemoteCommand c;
    c.version = 2;
    c.id = std::to_string(platform::clock_now_ms() + 30000) + "-" + name;
    c.workspace = binding_.workspace;
    c.incarnation = binding_.host_incarnation;
    c.action = std::move(action);
    return c;
  }
  sync::RemoteAuthority authority(const App& app) const {
    return {session_.principal, session_.source_device, binding_.workspace,
            binding_.host_incarnation, app.settings.workspaces[0].id, session_.expires_at_ms};
  }

  // Sends the command and runs the window's frames until the answer to this send comes
  // back: the id's earlier answers (a command sent again) are not it. Its receipt, or none
  // when it was refused (a failure) or did not come in time.
  std::optional<sync::reply::CommandReceipt> send(const manager::RemoteCommand& command) {
    const std::size_t earlier = answers(command.id).size();
    viewer_->send(sync::control::Command{command});
    App& app = *t_.h.app;
    const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    while (answers(command.id).size() == earlier && std::chrono::steady_clock::now() < give_up) {
      if (!viewer_->step(false)) {
        ADD_FAILURE() << viewer_->failure().value_or("");
        return std::nullopt;
      }
      const ui::FrameOutput out = t_.h.frame();
      if (app.host_administration && !app.host_administration->pending.empty())
        asked_for_repaint = asked_for_repaint || out.repaint_after.has_value();
      std::this_thread::sleep_for(2ms);
    }
    const std::vector<const sync::Reply*> all = answers(command.id);
    if (all.size() == earlier) return std::nullopt;
    const sync::Reply& answer = *all[earlier];
    if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&answer)) {
      ADD_FAILURE() << command.id << " refused: " << refused->detail;
      return std::nullopt;
    }
    return std::get<sync::reply::CommandReceipt>(answer);
  }
  // The viewer's answers (receipts and refusals) for a command id, oldest first.
  std::vector<const sync::Reply*> answers(std::string_view id) const {
    std::vector<const sync::Reply*> found;
    for (const auto& r : viewer_->replies()) {
      const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&r);
      const auto* refused = std::get_if<sync::reply::CommandRefused>(&r);
      if ((receipt && receipt->id == id) || (refused && refused->id == id)) found.push_back(&r);
    }
    return found;
  }

  bool asked_for_repaint = false;

  // The window's side of the viewer, as a remote view reaches it: a command for `action`
  // sent at once (its id), a request put through the document client, and the viewer's
  // state as one snapshot (documents, receipts and refusals by command id).
  std::string submit(actions::Action action) {
    const manager::RemoteCommand c = command("view-" + std::to_string(++submitted_), std::move(action));
    viewer_->send(sync::control::Command{c});
    return c.id;
  }
  void request(const sync::ClientControl& control) { viewer_->send(control); }
  remote::ViewerSnapshot snapshot() {
    remote::ViewerSnapshot v;
    v.workspace_key = binding_.workspace;
    v.host_incarnation = binding_.host_incarnation;
    v.status = "Connected directly";
    v.records = std::make_shared<const sync::RecordSet>(viewer_->replica().records);
    {
      std::lock_guard lock(viewer_->documents().mutex);
      v.documents = viewer_->documents().published;
      v.document_errors = viewer_->documents().errors;
    }
    for (const auto& r : viewer_->replies()) {
      if (const auto* c = std::get_if<sync::reply::CommandReceipt>(&r)) v.command_replies.insert_or_assign(c->id, r);
      if (const auto* c = std::get_if<sync::reply::CommandRefused>(&r)) v.command_replies.insert_or_assign(c->id, r);
    }
    return v;
  }
  // One turn of both sides: the viewer handles what arrived and ticks, the host runs a frame.
  bool pump() {
    if (!viewer_->step(true)) {
      ADD_FAILURE() << viewer_->failure().value_or("");
      return false;
    }
    t_.h.frame();
    return true;
  }

 private:
  HostedApp& t_;
  const sync::StreamBinding binding_{"remote-ws", "host-inc"};
  const sync::AdmittedSession session_;
  asio::io_context host_context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread host_thread_;
  asio::io_context viewer_context_;
  const platform::SystemClock clock_;
  remote::MemoryTransportPair pair_;
  std::shared_ptr<remote::ServeTask> task_;
  std::unique_ptr<remote::LoopbackViewer> viewer_;
  std::size_t submitted_ = 0;
};

}  // namespace kestrane::app::testing
