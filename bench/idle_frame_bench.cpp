// The window application idle at its agent limit, headless (a real Dear ImGui context
// with the program's fonts, no renderer): 32 ACP conversations (OpenCode's kind), each on a
// transport that wakes the window when a frame arrives, each holding a room manager's
// role, so every one is managed, over a saved manager state.
//
// BM_IdleFrameWith32ManagedAcpAgents reports how many frames the window would draw over
// 10 s of test clock without input (it draws again only when a frame asks for it, after the
// delay it asks for; an idle window asks for none), and times the frame that takes one
// streamed chunk arriving for one of the agents. BM_ComparingAFrameWithTheScreen times what
// the window host adds to every frame it runs to tell whether the frame would change what
// the screen shows (ui/picture.h), on that window's draw lists.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/window_run.h"
#include "console/conversation.h"
#include "headless_imgui.h"
#include "memory_settings_file.h"
#include "replay_transport.h"
#include "imgui.h"
#include "manager/engine/roles.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/runtime.h"
#include "platform/clock.h"
#include "store/defaults.h"
#include "ui/picture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace app = kestrane::app;
namespace console = kestrane::console;
namespace manager = kestrane::manager;
namespace store = kestrane::store;

constexpr std::size_t kWorkspaces = 12;
constexpr std::size_t kConversations = 32;

using kestrane::bench::MemorySettingsFile;
using kestrane::bench::ReplayTransport;

struct Idle {
  fs::path dir;
  std::unique_ptr<kestrane::bench::HeadlessImGui> imgui;
  std::unique_ptr<app::App> application;
  std::vector<ReplayTransport*> transports;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::size_t chunks = 0;

  kestrane::ui::FrameOutput frame_at(std::chrono::steady_clock::time_point at) {
    now = at;
    kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    auto output = application->update(input);
    ImGui::Render();
    return output;
  }
  kestrane::ui::FrameOutput frame() { return frame_at(now + 16ms); }

  // Frames at the delays they ask for, from now over `span` of test clock, with no input:
  // how many the window would draw.
  std::size_t frames_without_input(std::chrono::milliseconds span) {
    const auto end = now + span;
    std::size_t drawn = 0;
    kestrane::ui::FrameOutput out = frame();
    while (out.repaint_after && now + *out.repaint_after <= end) {
      ++drawn;
      out = frame_at(now + *out.repaint_after);
    }
    return drawn;
  }

  void stream_chunk(std::size_t i) {
    transports[i]->frames.push_back(
        {{"jsonrpc", "2.0"},
         {"method", "session/update"},
         {"params",
          {{"sessionId", "ses-" + std::to_string(i)},
           {"update",
            {{"sessionUpdate", "agent_message_chunk"},
             {"content", {{"type", "text"}, {"text", "streamed words " + std::to_string(++chunks) + " "}}}}}}}});
  }
};

Idle& idle() {
  static Idle* built = [] {
    auto* l = new Idle;
    std::string pattern = (fs::temp_directory_path() / "kestrane-idle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    l->dir = pattern;
    l->imgui = std::make_unique<kestrane::bench::HeadlessImGui>();
    store::Settings settings = store::default_settings((l->dir / "ws-0").string());
    const store::Workspace first = settings.workspaces[0];
    settings.workspaces.clear();
    std::uint64_t next = 1000;
    for (std::size_t w = 0; w < kWorkspaces; ++w) {
      store::Workspace ws = first;
      ws.id = next++;
      ws.name = "Workspace " + std::to_string(w + 1);
      ws.directory = (l->dir / ("ws-" + std::to_string(w))).string();
      fs::create_directories(ws.directory);
      for (auto& id : ws.group_ids) id = next++;
      settings.workspaces.push_back(std::move(ws));
    }
    settings.next_identity = next + 100;
    app::AppContext context;
    context.args = {"kestrane"};
    context.settings_file = std::make_shared<MemorySettingsFile>(settings, l->dir / "config" / "workspaces.json");
    context.now = l->now;
    context.err_line = [](std::string_view) {};
    context.provider_profile = [] { return kestrane::providers::ProviderProfile{}; };
    l->application = app::build_app(std::move(context));
    l->application->restore_queue.emplace();

    static kestrane::platform::SystemClock clock;
    for (std::size_t i = 0; i < kConversations; ++i) {
      const std::size_t w = i % kWorkspaces, room = (i / kWorkspaces) % 3;
      console::AgentConversation c;
      c.display_name = "OpenCode " + std::to_string(i + 1);
      c.agent_id = next + i;
      c.group = {w, room};
      c.console = console::new_conversation_console();
      c.provider_kind = store::ProviderKind::OpenCode;
      c.provider = "OpenCode";
      c.auto_start = false;
      c.allow_edits = true;
      c.acp.emplace();
      auto transport = std::make_unique<ReplayTransport>();
      transport->wakes = true;  // a frame that arrives wakes the window, as the reader does
      l->transports.push_back(transport.get());
      c.acp->process = std::move(transport);
      c.acp->clock = &clock;
      c.acp->started_at = clock.now();
      c.acp->initialized = true;
      c.acp->session_id = "ses-" + std::to_string(i);
      l->application->conversations.push_back(std::make_unique<app::StructuredAgent>(std::move(c), w));
    }
    // The manager observes the agents; then each takes its room's manager role.
    for (int i = 0; i < 20; ++i) l->frame();
    manager::ManagerRuntime& rt = l->application->manager->runtime;
    for (std::size_t i = 0; i < kConversations; ++i) {
      const std::size_t w = i % kWorkspaces, room = (i / kWorkspaces) % 3;
      const auto& ws = l->application->settings.workspaces[w];
      for (int attempt = 0; attempt < 2000; ++attempt) {
        auto set = manager::save_gated_mutation(rt, [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
          return manager::set_manager_role(s, manager::GroupScope{ws.id, ws.group_ids[room]}, next + i, std::nullopt,
                                           std::nullopt);
        });
        if (set) break;
        l->frame();  // the last save is still being written
      }
    }
    for (int i = 0; i < 200 && (rt.dirty || rt.pending_commit); ++i) l->frame();
    return l;
  }();
  return *built;
}

void BM_IdleFrameWith32ManagedAcpAgents(benchmark::State& state) {
  Idle& l = idle();
  std::size_t managed = 0;
  for (const auto& c : l.application->conversations)
    if (const auto* a = app::as_structured(c.get()); a && a->conversation().managed) ++managed;
  // Settled: what the last changes asked for has been drawn.
  for (int i = 0; i < 50 && l.frame().repaint_after; ++i) {
  }
  const std::size_t idle_frames = l.frames_without_input(10s);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    l.stream_chunk(i++ % kConversations);
    state.ResumeTiming();
    benchmark::DoNotOptimize(l.frame());
  }
  state.counters["managed_agents"] = static_cast<double>(managed);
  state.counters["frames_in_10s_without_input"] = static_cast<double>(idle_frames);
}
BENCHMARK(BM_IdleFrameWith32ManagedAcpAgents)->Unit(benchmark::kMillisecond);

void BM_ComparingAFrameWithTheScreen(benchmark::State& state) {
  Idle& l = idle();
  l.frame();
  const ImDrawData& data = *ImGui::GetDrawData();
  kestrane::ui::ScreenPicture picture;
  if (picture.changes(data)) picture.drawn();
  std::size_t vertices = 0;
  for (int i = 0; i < data.CmdListsCount; ++i) vertices += static_cast<std::size_t>(data.CmdLists[i]->VtxBuffer.Size);
  for (auto _ : state) benchmark::DoNotOptimize(picture.changes(data));
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["draw_lists"] = static_cast<double>(data.CmdListsCount);
}
BENCHMARK(BM_ComparingAFrameWithTheScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
