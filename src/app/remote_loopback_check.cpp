#include "app/remote_loopback_check.h"
#include "app/workspace_windows.h"

#include <iostream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "console/remote_transcript.h"
#include "imgui.h"
#include "manager/records/records_json.h"
#include "manager/runtime/projection.h"
#include "manager/runtime/runtime.h"
#include "platform/clock.h"
#include "remote/host_serve.h"
#include "remote/loopback.h"
#include "remote/memory_transport.h"
#include "remote/network/remote_network.h"
#include "sync/record_stream.h"
#include "ui/fonts.h"

namespace kestrane::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

struct Admitted final : sync::SessionHandle {
  bool admitted() const override { return true; }
};

using Failure = std::unexpected<std::string>;

ui::FrameOutput run_frame(App& app) {
  ui::FrameInput input;
  input.now = std::chrono::steady_clock::now();
  input.width = input.framebuffer_width = 1380;
  input.height = input.framebuffer_height = 850;
  app.consume(input);
  ui::feed_imgui(input.events, input);
  ImGui::NewFrame();
  ui::FrameOutput output = app.update(input);
  ImGui::Render();
  return output;
}

// The first card, rooms in order, whose "agent" is this agent.
const json::Value* find_card_by_agent(const json::Value& campus, std::uint64_t agent) {
  if (!campus.is_array()) return nullptr;
  for (const json::Value& room : campus) {
    if (!room.is_array()) continue;
    for (const json::Value& card : room) {
      const auto it = card.find("agent");
      if (it != card.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == agent) return &card;
    }
  }
  return nullptr;
}

}  // namespace

std::expected<RemoteLoopbackReport, std::string> run_remote_loopback_check(AppContext context) {
  context.remote_network = [] { return remote::RemoteNetworkOptions{}; };
  // Nothing of the check signs in, discovers or checks for updates.
  context.product_login = nullptr;
  context.discovery = nullptr;
  context.updates = nullptr;
  context.out_line = [](std::string_view) {};
  std::unique_ptr<App> app = build_app(std::move(context));
  if (app->settings.workspaces.empty()) return Failure("the profile has no workspace to host");
  if (!app->remote_network) return Failure("the remote workspace network did not start");
  if (!app->manager) return Failure("the manager state did not load");
  // The check administers the workspace only for its own run: the switch the user chose is
  // put back, and saved, before it ends (the Tidy's save writes the whole settings).
  const bool administration_was_on = app->settings.remote_administration;
  app->settings.remote_administration = true;
  const store::Workspace& hosted = app->settings.workspaces[0];
  const store::WorkspaceId workspace = hosted.id;

  // The check's own conversation: no provider behind it, never saved.
  const store::AgentId agent = 999'000'001;
  {
    console::AgentConversation c;
    c.display_name = "Loopback agent";
    c.agent_id = agent;
    c.group = {0, 0};
    c.kept = false;
    c.auto_start = false;
    c.console = console::new_conversation_console();
    console::append_console_message(c.console, "Loopback agent", "Hosted to a viewer in this process");
    app->conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  }
  const auto settled_by = std::chrono::steady_clock::now() + kPatience;
  while (!manager::is_settled(manager_runtime(*app))) {
    if (std::chrono::steady_clock::now() > settled_by) return Failure("the manager state did not settle");
    run_frame(*app);
    std::this_thread::sleep_for(2ms);
  }

  const sync::StreamBinding binding{"loopback-remote-workspace", "loopback-host"};
  const sync::AdmittedSession session{"loopback-principal", "loopback-session", "loopback-viewer",
                                      "loopback-host-device", binding.workspace, binding.host_incarnation,
                                      1, 1, platform::clock_now_ms() + 3600'000, 1, 3};
  asio::io_context host_context, viewer_context;
  auto work = asio::make_work_guard(host_context);
  std::thread host_thread([&] { host_context.run(); });
  std::expected<RemoteLoopbackReport, std::string> result = Failure("not run");
  {
    remote::MemoryTransportPair pair =
        remote::make_memory_transport_pair(host_context.get_executor(), viewer_context.get_executor(), session);
    auto stream = std::make_shared<sync::SharedRecordStream>();
    stream->source.binding = binding;
    {
      std::lock_guard lock(stream->mutex);
      sync::publish_records(stream->source, sync::records_from_manager_state(manager_runtime(*app).snapshot, workspace));
    }
    auto host = std::make_shared<sync::HostContext>();
    host->device_id = session.destination_device;
    host->is_product_signed_in = [] { return true; };
    remote::ServeInputs inputs;
    inputs.server.session = session;
    inputs.server.expiry = std::make_shared<sync::SessionExpiry>(session.expires_at_ms);
    inputs.server.context = host;
    inputs.server.local_workspace = workspace;
    inputs.server.stream = stream;
    inputs.server.requests = app->remote_network->host_requests();
    inputs.server.session_handle = std::make_shared<Admitted>();
    inputs.transport = pair.host;
    std::shared_ptr<remote::ServeTask> task = remote::start_serve_task(std::move(inputs));
    const platform::SystemClock clock;
    remote::LoopbackViewer viewer(pair.viewer, viewer_context, clock, binding);
    viewer.start();

    const std::vector<sync::Document> documents = {sync::doc::Workspace{}, sync::doc::Notifications{},
                                                   sync::doc::Manager{}, sync::doc::Conversation{agent}};
    auto view_of = [&](const sync::Document& d) -> const sync::Tree* {
      const auto& published = viewer.documents().published;
      const auto it = published.find(sync::encode_document_key(d));
      return it == published.end() || !it->second ? nullptr : it->second.get();
    };
    auto run = [&](const std::function<bool()>& done, std::string_view waiting_for) -> std::optional<std::string> {
      const auto give_up = std::chrono::steady_clock::now() + kPatience;
      auto last_tick = std::chrono::steady_clock::now() - 1s;
      while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return "timed out waiting for " + std::string(waiting_for);
        const bool tick = std::chrono::steady_clock::now() - last_tick >= 20ms;
        if (tick) {
          last_tick = std::chrono::steady_clock::now();
          for (const auto& d : documents) viewer.client().open_document(d, viewer.documents());
        }
        if (!viewer.step(tick)) return "the viewer failed: " + viewer.failure().value_or("");
        run_frame(*app);
        std::this_thread::sleep_for(2ms);
      }
      return std::nullopt;
    };

    result = [&]() -> std::expected<RemoteLoopbackReport, std::string> {
      if (auto failed = run(
              [&] {
                for (const auto& d : documents)
                  if (!view_of(d)) return false;
                const sync::Tree* talk = view_of(sync::doc::Conversation{agent});
                return talk->contains("rows") && !(*talk)["rows"].empty();
              },
              "the four documents"))
        return Failure(*failed);

      // The viewer's manager view: every section reads.
      manager::ProjectionCache cache;
      auto manager_view = manager::project_manager_sections(cache, std::make_shared<const json::Value>(*view_of(sync::doc::Manager{})));
      for (const auto& [section, error] : manager_view->section_errors)
        return Failure("the manager document's section " + section + " does not read: " + error);

      // The transcript rows and the agent's card.
      const sync::Tree& talk = *view_of(sync::doc::Conversation{agent});
      std::vector<console::ConsoleRow> wire;
      for (const auto& row : talk["rows"]) {
        auto read = json::read_value<console::ConsoleRow>(row);
        if (!read) return Failure("a transcript row does not read: " + read.error().text());
        wire.push_back(std::move(*read));
      }
      console::TranscriptRowCache rows_cache;
      const auto rows = console::reuse_transcript_rows(wire, rows_cache);
      if (rows.empty() || rows.back().entry.output() != "Hosted to a viewer in this process")
        return Failure("the transcript does not show the host's row");
      const sync::Tree& ws = *view_of(sync::doc::Workspace{});
      if (!find_card_by_agent(ws["campus"], agent)) return Failure("the campus has no card of the hosted agent");
      if (!ws.contains("revision") || !ws["revision"].is_string()) return Failure("the workspace document has no revision");

      // Tidy the rooms at the revision the viewer saw, then ask for the receipt.
      manager::RemoteCommand command;
      command.version = 2;
      command.id = std::to_string(platform::clock_now_ms() + 30000) + "-loopback-tidy";
      command.workspace = binding.workspace;
      command.incarnation = binding.host_incarnation;
      command.action = actions::Room{ws["revision"].get<std::string>(), actions::room::Tidy{}};
      viewer.send(sync::control::Command{command});
      auto receipt = [&](bool queried) -> const sync::reply::CommandReceipt* {
        for (const auto& r : viewer.replies())
          if (const auto* c = std::get_if<sync::reply::CommandReceipt>(&r);
              c && c->id == command.id && (!queried || c->outcome == manager::CommandState::Completed))
            return c;
        return nullptr;
      };
      if (auto failed = run([&] { return receipt(false) != nullptr; }, "the command's receipt")) return Failure(*failed);
      const std::size_t before = viewer.replies().size();
      viewer.send(sync::control::ReceiptQuery{command.id});
      if (auto failed = run([&] { return viewer.replies().size() > before; }, "the queried receipt"))
        return Failure(*failed);
      const auto* answered = std::get_if<sync::reply::CommandReceipt>(&viewer.replies().back());
      if (!answered) return Failure("the receipt query was refused");
      auto outcome = json::to_value(answered->outcome);
      const std::string state = outcome && outcome->is_string() ? outcome->get<std::string>() : "?";
      if (answered->outcome != manager::CommandState::Completed)
        return Failure("the receipt is " + state + ": " + answered->detail);
      // The receipt reaches the manager state on disk before the check ends.
      auto& rt = manager_runtime(*app);
      if (auto failed = run([&] { return manager::is_settled(rt) && !rt.dirty; }, "the manager state's save"))
        return Failure(*failed);
      RemoteLoopbackReport report;
      report.documents = viewer.documents().published.size();
      report.records = viewer.replica().records.size();
      report.receipt = state;
      return report;
    }();

    task->stop();
    const auto stop_by = std::chrono::steady_clock::now() + 10s;
    while (!task->finished() && std::chrono::steady_clock::now() < stop_by) {
      viewer_context.poll();
      std::this_thread::sleep_for(2ms);
    }
  }
  work.reset();
  host_context.stop();
  host_thread.join();
  if (!administration_was_on) {
    app->settings.remote_administration = false;
    const Storage storage = app_storage(*app);
    if (storage.saves())
      if (auto saved = storage.save(app->settings); !saved && result)
        return Failure("the settings could not be put back: " + saved.error());
  }
  return result;
}

int remote_loopback_check_mode(AppContext context, bool candidate_active) {
  // Failure lines, a refused candidate profile among them, go to standard error like
  // every other mode's; standard output carries only the pass line.
  auto fail = [](const std::string& why) {
    std::cerr << "REMOTE_LOOPBACK_FAILED: " << why << std::endl;
    return 1;
  };
  if (!candidate_active) return fail("--remote-loopback-check requires --candidate-profile-root with an isolated directory");
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ui::install_key_map();
  ui::load_fonts(*io.Fonts);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  context.now = std::chrono::steady_clock::now();
  auto report = run_remote_loopback_check(std::move(context));
  ImGui::DestroyContext(imgui);
  ui::reset_fonts();
  if (!report) return fail(report.error());
  std::cout << "REMOTE_LOOPBACK_PASS: documents=" << report->documents << " records=" << report->records
            << " receipt=" << report->receipt << std::endl;
  return 0;
}

}  // namespace kestrane::app
