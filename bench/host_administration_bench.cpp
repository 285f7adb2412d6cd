// A viewer's full frame of 32 requests (repeated commands of completed receipts, each
// digested, looked up and answered) handed to the host at once, over a full ledger of 4,096
// receipts of one viewer: the lookups are linear, and the frames that answer them (the
// frame's budget leaves some to the next) must each stay well under a millisecond. And the
// window's host step while 32 viewers' settings commands (room renames, agents renamed and
// moved, terminals renamed and moved) go through their receipts, each saving a document
// near 1 MiB: the writes run off the frame, which stays under 2 ms. And the time a viewer
// waits for the receipt of a rename it sends through the view, with the host's window
// loop run as the window runs it.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/conversations.h"
#include "app/host_administration.h"
#include "app/host_agent_commands.h"
#include "app/host_commands.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/settings_saves.h"
#include "app/window_run.h"
#include "headless_imgui.h"
#include "platform/clock.h"
#include "manager/runtime/persistence.h"
#include "remote/host_administration.h"
#include "remote/host_serve.h"
#include "remote/loopback.h"
#include "remote/memory_transport.h"
#include "remote/network/remote_network.h"
#include "ui/window_host.h"
#include "store/defaults.h"
#include "store/operations.h"
#include "store/settings_file.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::remote {
namespace {

constexpr std::uint64_t kNow = 1'767'225'600'000;

sync::RemoteAuthority viewer() {
  sync::RemoteAuthority a;
  a.principal = "user-1";
  a.device = "laptop";
  a.remote_workspace = "remote-ws";
  a.incarnation = "inc-1";
  a.workspace = 1;
  a.expires_at_ms = kNow + 3'600'000;
  return a;
}

manager::RemoteCommand command(std::size_t i) {
  manager::RemoteCommand c;
  c.version = 2;
  c.id = std::to_string(kNow + 30'000) + "-command-" + std::to_string(i);
  c.workspace = "remote-ws";
  c.incarnation = "inc-1";
  c.action = actions::Room{std::string(64, 'a'), actions::room::Tidy{}};
  return c;
}

struct Admitted final : sync::SessionHandle {
  bool admitted() const override { return true; }
};

class IdleHost final : public AdministeredHost {
 public:
  manager::ManagerRuntime rt;
  manager::ManagerRuntime& manager() override { return rt; }
  bool remote_administration() const override { return true; }
  HostDispatch execute(manager::WorkspaceId, const actions::Action&, const std::string&) override {
    return sync::ExternalResult{};
  }
  ConnectionDispatch dispatch_connection(manager::WorkspaceId, const actions::Connection&, const std::string&) override {
    return Dispatched{};
  }
  sync::Result<std::string> encode_document(const sync::RemoteAuthority&, const sync::Document&) override {
    return std::string("{}");
  }
  sync::reply::SyncSample serve_sample(const sync::RemoteAuthority&, const sync::request::Sample&,
                                       std::uint64_t) override {
    return {sync::reply::Unchanged{}};
  }
};

void BM_HostAdministrationFrame(benchmark::State& state) {
  IdleHost host;
  const sync::RemoteAuthority a = viewer();
  for (std::size_t i = 0; i < sync::kMaxLedgerEntries; ++i) {
    manager::Receipt r;
    r.principal = a.principal;
    r.device = a.device;
    r.workspace = a.workspace;
    r.remote_workspace = a.remote_workspace;
    r.command = command(i);
    r.id = r.command.id;
    r.digest = sync::command_digest(r.command).value();
    r.payload_retained = true;
    r.outcome = manager::CommandState::Completed;
    r.detail = "Host room configuration saved";
    host.rt.snapshot.remote_commands.push_back(std::move(r));
  }
  auto queue = sync::make_host_request_queue();
  auto session = std::make_shared<Admitted>();
  HostAdministration admin;
  // A round's requests are answered within this many frames, or the host has stopped
  // answering them.
  constexpr std::size_t kFramesToAnswer = 64;
  std::vector<sync::ReplyReceiver> receivers;
  std::uint64_t round = 0, frames = 0, slowest_ns = 0;
  for (auto _ : state) {
    // Not measured: an iteration's time is the slowest frame of its round.
    receivers.clear();
    for (std::size_t i = 0; i < kHostRequestsPerFrame; ++i) {
      auto [sender, receiver] = sync::make_reply_slot({});
      receivers.push_back(std::move(receiver));
      // Spread over the ledger, the later half most of all.
      const std::size_t n = (round * 97 + i * 131 + 2048) % sync::kMaxLedgerEntries;
      if (queue->try_send(sync::HostRequest{sync::control::Command{command(n)}, a, nullptr, session, std::move(sender)}) !=
          platform::SendResult::Sent) {
        state.SkipWithError("a request was not queued");
        return;
      }
    }
    ++round;
    std::uint64_t worst = 0;
    std::size_t answered = 0, frame = 0;
    while (answered < receivers.size() && frame < kFramesToAnswer) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(run_host_administration(admin, host, *queue, kNow));
      const auto ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
      worst = std::max(worst, ns);
      ++frame;
      answered = static_cast<std::size_t>(std::count_if(receivers.begin(), receivers.end(),
                                                         [](const sync::ReplyReceiver& r) { return r.ready(); }));
    }
    if (answered < receivers.size()) {
      state.SkipWithError("a request was not answered");
      return;
    }
    // Each repeated command is answered with its completed receipt.
    for (auto& r : receivers) {
      auto reply = r.take();
      const auto* receipt = reply && *reply ? std::get_if<sync::reply::CommandReceipt>(&**reply) : nullptr;
      if (!receipt || receipt->outcome != manager::CommandState::Completed) {
        state.SkipWithError("a request was not answered with its completed receipt");
        return;
      }
    }
    frames += frame;
    slowest_ns = std::max(slowest_ns, worst);
    state.SetIterationTime(static_cast<double>(worst) / 1e9);
  }
  state.counters["slowest_frame_us"] = static_cast<double>(slowest_ns) / 1e3;
  state.counters["frames_per_round"] = round ? static_cast<double>(frames) / static_cast<double>(round) : 0;
}
BENCHMARK(BM_HostAdministrationFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::remote

// ---- Settings commands in the window's frame ------------------------------------------

namespace kestrane::app {
namespace {

// What a document says of each viewer's workspace: the names of its rooms, of its agent
// and its terminal, and their rooms, as the viewers' commands change them.
using ViewerRecords = std::function<std::vector<std::string>(const store::Settings&)>;

// The profile's real settings file; counts the writes begun and those that reached the
// disk, and keeps what the last of them holds of each viewer's workspace.
class CountedFile final : public SettingsFile {
 public:
  explicit CountedFile(std::filesystem::path path) : file_(path, path.parent_path().string()) {}
  std::expected<Loaded, std::string> load() override { return file_.load(); }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    ++begun;
    auto saved = file_.save(settings);
    if (saved) {
      std::lock_guard lock(mutex_);
      if (records_) on_disk_ = records_(settings);
      ++written;
    }
    if (after_save) after_save();
    return saved;
  }
  // Called on the writing thread after each save; set before the file is handed over.
  std::function<void()> after_save;
  std::expected<std::filesystem::path, std::string> path() const override { return file_.path(); }
  void keep_records(ViewerRecords records) {
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
  }
  std::vector<std::string> on_disk() {
    std::lock_guard lock(mutex_);
    return on_disk_;
  }
  std::atomic<std::uint64_t> begun{0}, written{0};

 private:
  StoreSettingsFile file_;
  std::mutex mutex_;
  ViewerRecords records_;
  std::vector<std::string> on_disk_;
};

// Towards the document's 1 MiB limit: 100 workspaces of 64 rooms with long names.
store::Settings large_settings(const std::filesystem::path& folder) {
  store::Settings s = store::default_settings(folder.string());
  const store::Workspace first = s.workspaces[0];
  s.workspaces.clear();
  store::GroupId next_group = 100000;  // identities are unique across workspaces and rooms
  for (std::uint64_t w = 0; w < 100; ++w) {
    store::Workspace ws = first;
    ws.id = 1000 + w;
    ws.name = "Workspace " + std::to_string(w);
    ws.directory = folder.string();
    ws.groups.clear();
    ws.group_ids.clear();
    ws.seats.clear();
    ws.room_frames.clear();
    ws.collaboration = {};
    for (int r = 0; r < 64; ++r) {
      ws.groups.push_back("Room " + std::to_string(r) + " " + std::string(80, 'r'));
      ws.group_ids.push_back(next_group++);
      ws.seats.push_back(4);
    }
    s.workspaces.push_back(std::move(ws));
  }
  s.remote_administration = true;
  s.next_identity = next_group + 1;
  return s;
}

struct Admitted final : sync::SessionHandle {
  bool admitted() const override { return true; }
};

// A terminal at a desk; the commands measured here change its name and room, never its
// process.
class DeskTerminal final : public TerminalProcess {
 public:
  DeskTerminal(std::uint64_t id, std::string name, std::size_t workspace)
      : id_(id), name_(std::move(name)), workspace_(workspace) {}
  std::uint64_t id() const override { return id_; }
  const std::string& name() const override { return name_; }
  void set_name(std::string name) override { name_ = std::move(name); }
  std::size_t workspace() const override { return workspace_; }
  std::size_t room() const override { return room_; }
  void set_place(std::size_t workspace, std::size_t room) override {
    workspace_ = workspace;
    room_ = room;
  }
  std::optional<providers::ProviderCli> provider() const override { return std::nullopt; }
  std::string& activity_note() override { return note_; }
  bool poll_exited() override { return false; }
  bool exited() const override { return false; }
  std::optional<std::string> exit_text() const override { return std::nullopt; }

 private:
  std::uint64_t id_;
  std::string name_;
  std::size_t workspace_, room_ = 0;
  std::string note_;
};

// What the viewer of workspace `i` sends in a round: a room rename, an agent's rename, an
// agent's move to the other of its first two rooms, or a terminal's rename and move.
actions::Action viewer_action(App& app, std::size_t i, std::uint64_t round, store::AgentId agent) {
  const store::Workspace& w = app.settings.workspaces[i];
  const std::string suffix = " r" + std::to_string(round);
  switch (i % 4) {
    case 0:
      return actions::Room{cached_workspace_fingerprint(w), actions::room::Rename{w.group_ids[0], "Renamed" + suffix}};
    case 1:
    case 2:
      for (const auto& c : app.conversations) {
        if (c->agent_id() != agent) continue;
        const store::GroupId seated = w.group_ids[c->room()];
        if (i % 4 == 1) return actions::AgentPresentation{agent, 1, c->name(), "Agent " + std::to_string(i) + suffix, seated, seated};
        return actions::AgentPresentation{agent, 1, c->name(), c->name(), seated, w.group_ids[1 - c->room()]};
      }
      break;
    default:
      for (const auto& t : app.terminals) {
        if (t->workspace() != i) continue;
        return actions::Terminal{t->id(), actions::terminal::Metadata{t->name(), "Terminal " + std::to_string(i) + suffix,
                                                                      w.group_ids[t->room()], w.group_ids[1 - t->room()]}};
      }
      break;
  }
  return actions::Room{cached_workspace_fingerprint(w), actions::room::Tidy{}};
}

// A host window with a settings document near 1 MiB on disk, and 32 viewers, each
// administering its own workspace, whose commands (viewer_action) arrive a quarter at a
// time, each quarter while the write of an earlier one runs. The time of a frame's host
// step (manager dispatch, settled writes, host administration, the hand-over of the
// frame's changes) is measured frame by frame until every receipt is answered; the
// manual time of an iteration is the slowest frame of its round. Every receipt must be
// completed, and answered only after a write begun after its command was sent, and
// holding its change, has reached the disk.
void BM_HostSettingsCommandsFrame(benchmark::State& state) {
  bench::HeadlessImGui imgui;
  // Removed however the benchmark ends, after the host (declared later) has gone.
  const kestrane::testing::TempDir scratch{"kestrane-bench-host-settings"};
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::create_directories(folder / "config");
  const std::filesystem::path path = folder / "config" / "workspaces.json";
  {
    const store::Settings s = large_settings(folder);
    if (auto saved = store::save_settings_file(path, s); !saved) {
      state.SkipWithError(("settings not written: " + saved.error()).c_str());
      return;
    }
  }
  auto file = std::make_shared<CountedFile>(path);
  AppContext context;
  context.args = {"kestrane"};
  context.settings_file = file;
  context.now = std::chrono::steady_clock::now();
  context.err_line = [](std::string_view) {};
  context.remote_network = [] { return remote::RemoteNetworkOptions{}; };
  auto app = build_app(std::move(context));
  if (!app->remote_network || !app->manager || !app->saving_enabled) {
    state.SkipWithError("the host did not start");
    return;
  }
  auto queue = app->remote_network->host_requests();
  auto session = std::make_shared<Admitted>();
  // In each viewer's workspace an agent at a desk, recorded by the manager over the
  // start-up frames, and a terminal with its saved settings.
  std::vector<store::AgentId> agents(remote::kHostRequestsPerFrame, 0);
  for (std::size_t i = 0; i < remote::kHostRequestsPerFrame; ++i) {
    console::AgentConversation c;
    c.display_name = "Agent " + std::to_string(i);
    c.agent_id = agents[i] = store::next_identity(app->settings);
    c.generation = 1;
    c.group = {i, 0};
    app->conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), i));
    const std::string terminal = "Terminal " + std::to_string(i);
    app->terminals.push_back(std::make_unique<DeskTerminal>(900 + i, terminal, i));
    app->settings.profiles.push_back({terminal, i, 0, "/bin/sh", {}});
  }
  // The agents are kept: their saved records are what a rename or a move changes on disk.
  if (!save_host_settings(*app).applied()) {
    state.SkipWithError("the agents were not saved");
    return;
  }
  const ViewerRecords viewer_records = [agents](const store::Settings& s) {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < agents.size(); ++i) {
      std::string r = s.workspaces[i].groups[0];
      for (const auto& p : s.conversations)
        if (p.agent_id == agents[i]) r += " | " + p.name + " in " + std::to_string(p.group_id);
      for (const auto& p : s.profiles)
        if (p.workspace == i) r += " | " + p.name + " in " + std::to_string(p.group);
      records.push_back(std::move(r));
    }
    return records;
  };
  file->keep_records(viewer_records);
  // An agent's commands name the room the manager records it in, which follows a move
  // over the next frames: a round begins once every record has.
  const auto recorded = [&] {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      const auto* record = manager::find_workspace_agent(manager_runtime(*app).snapshot, app->settings.workspaces[i].id, agents[i]);
      if (!record) return false;
      for (const auto& c : app->conversations)
        if (c->agent_id() == agents[i] && record->group_id != app->settings.workspaces[i].group_ids[c->room()]) return false;
    }
    return true;
  };
  // The slowest time of each part of the step, for the counters.
  std::uint64_t part_ns[4] = {0, 0, 0, 0};
  // Each part's time in the current frame, and in the slowest frame of all.
  std::uint64_t frame_ns[4] = {0, 0, 0, 0}, slowest_parts_ns[4] = {0, 0, 0, 0};
  const auto timed = [&](int part, auto&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    part_ns[part] = std::max(part_ns[part], ns);
    frame_ns[part] = ns;
  };
  const auto step = [&] {
    timed(0, [&] { (void)run_manager_dispatch(*app); });
    timed(1, [&] { (void)collect_settings_saves(*app); });
    timed(2, [&] { (void)run_host_administration(*app); });
    timed(3, [&] { flush_settings_saves(*app); });
  };
  // The host's start-up frames come first: no viewer reaches a host within its first
  // second, and the first frames (the rooms reconciled into the manager, its first
  // handoff check and save) are start-up work, not the viewers'.
  for (const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
       std::chrono::steady_clock::now() < settled || !recorded();) {
    step();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::fill(std::begin(part_ns), std::end(part_ns), 0);
  std::uint64_t round = 0, frames = 0, slowest_ns = 0, total_ns = 0;
  for (auto _ : state) {
    // Not measured: an iteration's time is the slowest frame of its round.
    for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !recorded() && std::chrono::steady_clock::now() < give_up;) {
      step();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ++round;
    std::vector<sync::ReplyReceiver> receivers;
    // The writes begun when each command was sent: its answer must come after a later one.
    std::vector<std::uint64_t> begun_at_send;
    std::vector<bool> answered(remote::kHostRequestsPerFrame, false);
    const auto send = [&](std::size_t i) {
      const store::Workspace& w = app->settings.workspaces[i];
      sync::RemoteAuthority a;
      a.principal = "user-1";
      a.device = "laptop-" + std::to_string(i);
      a.remote_workspace = "remote-ws-" + std::to_string(i);
      a.incarnation = "inc-1";
      a.workspace = w.id;
      a.expires_at_ms = platform::clock_now_ms() + 3'600'000;
      manager::RemoteCommand c;
      c.version = 2;
      c.id = std::to_string(platform::clock_now_ms() + 30'000) + "-r" + std::to_string(round) + "-" + std::to_string(i);
      c.workspace = a.remote_workspace;
      c.incarnation = a.incarnation;
      c.action = viewer_action(*app, i, round, agents[i]);
      auto [sender, receiver] = sync::make_reply_slot({});
      receivers.push_back(std::move(receiver));
      begun_at_send.push_back(file->begun.load());
      (void)queue->try_send(sync::HostRequest{sync::control::Command{std::move(c)}, a, nullptr, session, std::move(sender), {}, {}});
    };
    constexpr std::size_t kSentPerFrame = remote::kHostRequestsPerFrame / 4;
    std::uint64_t worst = 0;
    std::size_t done = 0, sent = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < remote::kHostRequestsPerFrame && std::chrono::steady_clock::now() < give_up) {
      // A quarter of the viewers at a time, each quarter once a write has begun since the
      // last (or every command sent is answered): commands arrive while the writes of
      // earlier ones are under way.
      if (sent < remote::kHostRequestsPerFrame &&
          (sent == done || file->begun.load() > begun_at_send.back()))
        for (std::size_t k = 0; k < kSentPerFrame; ++k) send(sent++);
      const auto t0 = std::chrono::steady_clock::now();
      step();
      const auto ns = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
      if (ns > slowest_ns && ns > worst) std::copy(std::begin(frame_ns), std::end(frame_ns), slowest_parts_ns);
      worst = std::max(worst, ns);
      total_ns += ns;
      ++frames;
      for (std::size_t i = 0; i < receivers.size(); ++i) {
        if (answered[i] || !receivers[i].ready()) continue;
        answered[i] = true;
        const std::uint64_t written = file->written.load();
        ++done;
        auto reply = receivers[i].take();
        const auto* r = reply && *reply ? std::get_if<sync::reply::CommandReceipt>(&**reply) : nullptr;
        if (!r || r->outcome != manager::CommandState::Completed) state.SkipWithError("a command was not completed");
        // Answered after a write begun since it was sent, and one holding its change: the
        // viewer's workspace on disk is as in memory, where its command changed it last.
        const std::vector<std::string> on_disk = file->on_disk();
        if (written <= begun_at_send[i] || i >= on_disk.size() || on_disk[i] != viewer_records(app->settings)[i])
          state.SkipWithError("a receipt was answered before its write");
      }
      // The window sleeps between frames; the writer's thread and the manager's run.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (done < remote::kHostRequestsPerFrame) state.SkipWithError("a command was not answered");
    slowest_ns = std::max(slowest_ns, worst);
    state.SetIterationTime(static_cast<double>(worst) / 1e9);
  }
  state.counters["slowest_frame_us"] = static_cast<double>(slowest_ns) / 1e3;
  state.counters["mean_frame_us"] = frames ? static_cast<double>(total_ns) / static_cast<double>(frames) / 1e3 : 0;
  state.counters["frames_per_round"] = round ? static_cast<double>(frames) / static_cast<double>(round) : 0;
  state.counters["slowest_dispatch_us"] = static_cast<double>(part_ns[0]) / 1e3;
  state.counters["slowest_settle_us"] = static_cast<double>(part_ns[1]) / 1e3;
  state.counters["slowest_administration_us"] = static_cast<double>(part_ns[2]) / 1e3;
  state.counters["slowest_handover_us"] = static_cast<double>(part_ns[3]) / 1e3;
  // Where the slowest frame's time went: the parts above may each be of another frame.
  const char* const parts[4] = {"dispatch", "settle", "administration", "handover"};
  for (int k = 0; k < 4; ++k)
    state.counters[std::string("in_slowest_") + parts[k] + "_us"] = static_cast<double>(slowest_parts_ns[k]) / 1e3;
  state.counters["settings_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  app.reset();
}
BENCHMARK(BM_HostSettingsCommandsFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

// ---- A rename through the view, to its receipt ----------------------------------------

// What wakes the host's window loop, as the window host's events do: a frame (a save of the
// manager acknowledged, a settings write ended) or a serve between frames (a viewer's
// request arrived). The window wakes on the writer's report of a settings write, which its
// thread posts just after the file's save returns: that wake comes `kReportAfterSave` after
// the save, from the loop.
struct LoopWakes {
  std::mutex mutex;
  std::condition_variable changed;
  bool draw = false, serve = false, answered = false;
  std::optional<std::chrono::steady_clock::time_point> write_ended;
  void wake(bool LoopWakes::*which) {
    {
      std::lock_guard lock(mutex);
      this->*which = true;
    }
    changed.notify_all();
  }
};
constexpr auto kReportAfterSave = std::chrono::microseconds(200);

// The viewer of the hosted workspace, on a thread of its own: the remote view's document
// client over the in-memory data channel, through the host document server, with the
// workspace document in use (the view draws it) and the client's turns every 50 ms, as the
// viewer's document sync takes them. Each rename handed to it is sent once, as the view's
// submit sends it; its time is from the send to the receipt's arrival.
class ViewThread {
 public:
  ViewThread(App& app, LoopWakes& wakes)
      : wakes_(wakes),
        session_{"viewer-principal", "session-1", "viewer-device", "host-device", binding_.workspace,
                 binding_.host_incarnation, 1, 1, platform::clock_now_ms() + 3600'000, 1, 3},
        work_(boost::asio::make_work_guard(host_context_)),
        host_thread_([this] { host_context_.run(); }),
        pair_(remote::make_memory_transport_pair(host_context_.get_executor(), viewer_context_.get_executor(),
                                                 session_)) {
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
    {
      std::lock_guard lock(inputs.server.stream->mutex);
      sync::publish_records(inputs.server.stream->source, sync::records_from_manager_state(
                                                              manager_runtime(app).snapshot, app.settings.workspaces[0].id));
    }
    inputs.server.requests = app.remote_network->host_requests();
    inputs.server.session_handle = std::make_shared<Admitted>();
    inputs.transport = pair_.host;
    task_ = remote::start_serve_task(std::move(inputs));
    thread_ = std::thread([this] { run(); });
  }
  ~ViewThread() {
    stop_ = true;
    thread_.join();
    task_->stop();
    for (int i = 0; i < 2000 && !task_->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    work_.reset();
    host_context_.stop();
    host_thread_.join();
  }

  // Hands the view a rename to send; `wakes.answered` is set when its answer has come.
  void send(actions::Action action) {
    std::lock_guard lock(mutex_);
    to_send_ = std::move(action);
    answer_ = {};
  }
  struct Answer {
    std::optional<sync::Reply> reply;
    double seconds = 0;
  };
  Answer answer() {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  // The view has the workspace document (it draws what the host shows).
  bool showing() { return showing_; }
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  // The id of the last command sent.
  std::string sent_id() {
    std::lock_guard lock(mutex_);
    return sent_id_;
  }

 private:
  void run() {
    remote::LoopbackViewer viewer(pair_.viewer, viewer_context_, clock_, binding_);
    viewer.start();
    const sync::Document workspace{sync::doc::Workspace{}};
    auto next_turn = std::chrono::steady_clock::now();
    std::optional<std::string> waiting;
    std::size_t seen = 0;
    std::chrono::steady_clock::time_point sent_at;
    std::uint64_t sent = 0;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(mutex_);
        if (to_send_ && !waiting) {
          manager::RemoteCommand c;
          c.version = 2;
          c.id = std::to_string(platform::clock_now_ms() + 30'000) + "-view-" + std::to_string(++sent);
          c.workspace = binding_.workspace;
          c.incarnation = binding_.host_incarnation;
          c.action = std::move(*to_send_);
          to_send_.reset();
          waiting = sent_id_ = c.id;
          seen = viewer.replies().size();
          sent_at = now;
          viewer.send(sync::control::Command{std::move(c)});
        }
      }
      const bool turn = now >= next_turn;
      if (turn) {
        (void)viewer.client().open_document(workspace, viewer.documents());
        next_turn = now + std::chrono::milliseconds(50);
      }
      if (!viewer.step(turn)) {
        std::lock_guard lock(mutex_);
        failure_ = viewer.failure().value_or("the view's session ended");
        wakes_.wake(&LoopWakes::answered);
        return;
      }
      if (!showing_) {
        std::lock_guard lock(viewer.documents().mutex);
        showing_ = viewer.documents().published.contains(sync::encode_document_key(workspace));
      }
      if (waiting) {
        const auto& replies = viewer.replies();
        for (; seen < replies.size(); ++seen) {
          const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&replies[seen]);
          const auto* refused = std::get_if<sync::reply::CommandRefused>(&replies[seen]);
          if ((receipt && receipt->id == *waiting) || (refused && refused->id == *waiting)) {
            {
              std::lock_guard lock(mutex_);
              answer_ = {replies[seen], std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count()};
            }
            waiting.reset();
            wakes_.wake(&LoopWakes::answered);
            break;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  }

  LoopWakes& wakes_;
  const sync::StreamBinding binding_{"remote-ws", "host-inc"};
  const sync::AdmittedSession session_;
  boost::asio::io_context host_context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread host_thread_;
  boost::asio::io_context viewer_context_;
  const platform::SystemClock clock_;
  remote::MemoryTransportPair pair_;
  std::shared_ptr<remote::ServeTask> task_;
  std::atomic<bool> stop_{false}, showing_{false};
  std::mutex mutex_;
  std::optional<actions::Action> to_send_;
  Answer answer_;
  std::optional<std::string> failure_;
  std::string sent_id_;
  std::thread thread_;
};

// A viewer renames the hosted workspace through the view (the Details tab's save: the
// workspace's settings command), and waits for its receipt; the host is a window
// application on a real profile (its settings file and manager state written to disk), its
// loop run as the window host runs it: it sleeps until a repaint the last frame asked for
// falls due or something wakes it; a wake by a viewer's request alone is served between
// frames, and a frame follows only when the serve asks for one. The manual time of an
// iteration is the viewer's wait, from the send to the completed receipt; the counters say
// its median and what the host did meanwhile (frames, serves, saves of the manager state). A
// rename carried out before the save of its start was on disk breaks the write-ahead rule
// (a host that ended then would read the receipt accepted, as if nothing had run): the
// benchmark fails.
void BM_RenameThroughTheViewToItsReceipt(benchmark::State& state) {
  bench::HeadlessImGui imgui;
  // Removed however the benchmark ends, after the host and the view (declared later) have gone.
  const kestrane::testing::TempDir scratch{"kestrane-bench-view-rename"};
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::create_directories(folder / "config");
  const std::filesystem::path path = folder / "config" / "workspaces.json";
  {
    store::Settings s = store::default_settings(folder.string());
    s.remote_administration = true;
    if (auto saved = store::save_settings_file(path, s); !saved) {
      state.SkipWithError(("settings not written: " + saved.error()).c_str());
      return;
    }
  }
  // Before the host: its threads wake the loop until it has gone.
  LoopWakes wakes;
  std::atomic<std::uint64_t> saves{0};
  auto file = std::make_shared<CountedFile>(path);
  file->after_save = [&wakes] {
    {
      std::lock_guard lock(wakes.mutex);
      wakes.write_ended = std::chrono::steady_clock::now();
    }
    wakes.changed.notify_all();
  };
  AppContext context;
  context.args = {"kestrane"};
  context.settings_file = file;
  context.now = std::chrono::steady_clock::now();
  context.err_line = [](std::string_view) {};
  context.remote_network = [] { return remote::RemoteNetworkOptions{}; };
  auto app = build_app(std::move(context));
  if (!app->remote_network || !app->manager || !app->saving_enabled || !manager_runtime(*app).persistence) {
    state.SkipWithError("the host did not start");
    return;
  }
  app->remote_network->install_repaint_hook([&wakes] { wakes.wake(&LoopWakes::draw); },
                                            [&wakes] { wakes.wake(&LoopWakes::serve); });
  manager_runtime(*app).persistence->acks->set_wakeup([&] {
    ++saves;
    wakes.wake(&LoopWakes::draw);
  });

  std::uint64_t frames = 0, serves = 0, serves_drawn = 0;
  std::optional<std::chrono::steady_clock::time_point> due = std::chrono::steady_clock::now();
  auto last = std::chrono::steady_clock::now();
  // The window's loop until `done` holds (checked on every wake) or `limit` passes.
  const auto loop_until = [&](const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      bool draw = false, serve = false;
      {
        std::unique_lock lock(wakes.mutex);
        const auto until = std::min(give_up, due.value_or(give_up));
        wakes.changed.wait_until(lock, until, [&] {
          return wakes.draw || wakes.serve || wakes.answered || wakes.write_ended || std::chrono::steady_clock::now() >= until;
        });
        if (wakes.write_ended && std::chrono::steady_clock::now() >= *wakes.write_ended + kReportAfterSave) {
          wakes.write_ended.reset();
          wakes.draw = true;
        }
        draw = std::exchange(wakes.draw, false);
        serve = std::exchange(wakes.serve, false);
        wakes.answered = false;
      }
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= give_up) return false;
      if (!draw && !(due && now >= *due)) {
        if (!serve) {
          // A write ended: its report's wake is a moment away.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          continue;
        }
        ++serves;
        if (!serve_host_requests_between_frames(*app)) continue;
        ++serves_drawn;
      }
      ui::FrameInput input{now, std::chrono::duration<float>(now - last).count(), 1380, 850, 1380, 850, false, {}};
      last = now;
      app->consume(input);
      ui::feed_imgui(input.events, input);
      ImGui::NewFrame();
      const ui::FrameOutput out = app->update(input);
      ImGui::Render();
      ++frames;
      due = out.repaint_after ? std::optional(std::chrono::steady_clock::now() + *out.repaint_after) : std::nullopt;
    }
  };

  auto view = std::make_unique<ViewThread>(*app, wakes);
  // The host's start-up frames come first, and the view shows the workspace.
  const auto started = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
  if (!loop_until([&] { return std::chrono::steady_clock::now() >= started && view->showing(); },
                  std::chrono::seconds(60))) {
    state.SkipWithError(view->failure().value_or("the view did not show the workspace").c_str());
    return;
  }
  std::vector<double> waits;
  std::uint64_t round = 0;
  // What the host did while the viewers waited.
  std::uint64_t waited_frames = 0, waited_serves = 0, waited_serves_drawn = 0, waited_saves = 0, waited_writes = 0;
  for (auto _ : state) {
    const store::Workspace& w = app->settings.workspaces[0];
    const std::uint64_t frames_before = frames, serves_before = serves, drawn_before = serves_drawn;
    const std::uint64_t saves_before = saves.load(), writes_before = file->begun.load();
    const std::string name = "Renamed " + std::to_string(++round);
    view->send(actions::WorkspaceSettings{name, w.directory, cached_workspace_fingerprint(w)});
    // Whether the rename was carried out (the workspace took the new name) while the saved
    // ledger still held its receipt accepted, or none: checked on every wake.
    bool carried_out = false, before_start_saved = false;
    const auto answered = [&] {
      if (!carried_out && app->settings.workspaces[0].name == name) {
        carried_out = true;
        const std::string id = view->sent_id();
        const auto& saved = manager_runtime(*app).saved_snapshot.remote_commands;
        const auto r = std::find_if(saved.begin(), saved.end(), [&](const manager::Receipt& r) { return r.id == id; });
        before_start_saved = r == saved.end() || r->outcome == manager::CommandState::Accepted;
      }
      return before_start_saved || view->answer().reply.has_value() || view->failure();
    };
    if (!loop_until(answered, std::chrono::seconds(60))) {
      state.SkipWithError("the rename was not answered");
      break;
    }
    if (before_start_saved) {
      state.SkipWithError(("rename " + std::to_string(round) + " was carried out before the save of its start was on disk").c_str());
      break;
    }
    waited_frames += frames - frames_before;
    waited_serves += serves - serves_before;
    waited_serves_drawn += serves_drawn - drawn_before;
    waited_saves += saves.load() - saves_before;
    waited_writes += file->begun.load() - writes_before;
    const ViewThread::Answer answer = view->answer();
    const auto* receipt = answer.reply ? std::get_if<sync::reply::CommandReceipt>(&*answer.reply) : nullptr;
    if (!receipt || receipt->outcome != manager::CommandState::Completed) {
      state.SkipWithError(view->failure().value_or("the rename was not completed").c_str());
      break;
    }
    waits.push_back(answer.seconds);
    state.SetIterationTime(answer.seconds);
    // Not measured: the host settles (the view sees the new name) before the next rename.
    (void)loop_until([&] { return manager::is_settled(manager_runtime(*app)) && app->settings_writer->outstanding() == 0; },
                     std::chrono::seconds(10));
  }
  if (!waits.empty()) {
    std::vector<double> sorted = waits;
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(waits.size());
    state.counters["median_receipt_ms"] = sorted[sorted.size() / 2] * 1e3;
    state.counters["slowest_receipt_ms"] = sorted.back() * 1e3;
    state.counters["frames_per_rename"] = static_cast<double>(waited_frames) / n;
    state.counters["serves_per_rename"] = static_cast<double>(waited_serves) / n;
    state.counters["serves_drawn_per_rename"] = static_cast<double>(waited_serves_drawn) / n;
    state.counters["manager_saves_per_rename"] = static_cast<double>(waited_saves) / n;
    state.counters["settings_writes_per_rename"] = static_cast<double>(waited_writes) / n;
  }
  view.reset();
  manager_runtime(*app).persistence->acks->set_wakeup({});
  app.reset();
}
BENCHMARK(BM_RenameThroughTheViewToItsReceipt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace kestrane::app
