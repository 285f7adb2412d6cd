// The window application at the limits it sets itself, headless (a real Dear ImGui
// context with the program's fonts, no renderer):
//
// - 12 workspaces of 3 rooms, each with its task board (40 tasks) and a plans folder;
// - 32 structured conversations (the active-process limit), each fed through its Codex
//   session (a replayed app-server) until its console holds 2,000 rows of about 1 KiB,
//   with the account's usage and rate limits reported;
// - 64 retained terminals (exited, the retained limit), real shells on pseudo terminals
//   of 50 x 200 that printed 560 coloured lines, so each holds a full 500-line scrollback.
//
// BM_MemoryAtTheLimits reports the heap each part holds (glibc's count of bytes in use)
// and the resident memory of the whole (and what opening each terminal in turn leaves
// held); the frame benchmarks time one App::update with
// the first agent's console open, with nothing arriving and with output arriving for
// every active agent, and count the heap allocations a frame makes;
// BM_FramesAroundTheFontSwap times the frames while the full font atlas is built beside
// them, taken between two of them and its start atlas freed. BM_StartUp* time the
// construction of App up to its first frame from a 1 MiB settings document of 128
// workspaces and 64 saved agents queued for restore.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/conversations.h"
#include "app/terminal_sessions.h"
#include "app/window_run.h"
#include "codex/session.h"
#include "console/conversation.h"
#include "headless_imgui.h"
#include "imgui.h"
#include "memory_settings_file.h"
#include "replay_transport.h"
#include "store/defaults.h"
#include "store/settings_file.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "support/allocation_count.h"
#include "terminal/session.h"
#include "text/utf8.h"
#include "ui/fonts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using kestrane::bench::MemorySettingsFile;
using kestrane::bench::ReplayTransport;
namespace app = kestrane::app;
namespace console = kestrane::console;
namespace store = kestrane::store;
namespace terminal = kestrane::terminal;

constexpr std::size_t kWorkspaces = 12;
constexpr std::size_t kConversations = 32;
constexpr std::size_t kTerminals = 64;
constexpr std::size_t kTasksPerWorkspace = 40;
constexpr std::size_t kPlansPerWorkspace = 20;
constexpr double kMiB = 1024.0 * 1024.0;

// Bytes the allocator has handed out and not had back (small blocks and mapped ones).
double heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

double rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream value(line.substr(6));
    double kib = 0;
    value >> kib;
    return kib * 1024.0;
  }
  return 0;
}

// Counts the heap allocations of the timed frames (of every thread: with running
// terminals their reader threads' count too).
class FrameCounts {
 public:
  void start() { allocations_at_ = kestrane::testing::allocations_so_far(); }
  void stop() { allocations_ += kestrane::testing::allocations_so_far() - allocations_at_; }
  void report(benchmark::State& state) const {
    // The counter sees an allocation (so a count of 0 means none).
    if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
      state.SkipWithError("allocations are not counted");
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations_) / static_cast<double>(state.iterations());
  }

 private:
  std::uint64_t allocations_at_ = 0;
  std::uint64_t allocations_ = 0;
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestrane-limits-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// 12 workspaces of 3 rooms, each with its folder (and plans in it), 40 tasks, and the
// saved agents of the conversations placed in it.
store::Settings limits_settings(const fs::path& root) {
  store::Settings s = store::default_settings((root / "ws-0").string());
  const store::Workspace first = s.workspaces[0];
  s.workspaces.clear();
  std::uint64_t next = 1000;
  for (std::size_t w = 0; w < kWorkspaces; ++w) {
    store::Workspace ws = first;
    ws.id = next++;
    ws.name = "Workspace " + std::to_string(w + 1);
    ws.directory = (root / ("ws-" + std::to_string(w))).string();
    for (auto& id : ws.group_ids) id = next++;
    fs::create_directories(fs::path(ws.directory) / "plans");
    for (std::size_t p = 0; p < kPlansPerWorkspace; ++p) {
      std::ofstream plan(fs::path(ws.directory) / "plans" / ("plan-" + std::to_string(p) + ".md"));
      plan << "# Plan " << p << " of " << ws.name << "\n\n";
      for (int line = 0; line < 40; ++line) plan << "- step " << line << " of the plan, with some words\n";
    }
    s.workspaces.push_back(std::move(ws));
    for (std::size_t t = 0; t < kTasksPerWorkspace; ++t) {
      store::Task task;
      task.id = next++;
      task.workspace = w;
      task.title = "Task " + std::to_string(t) + " of workspace " + std::to_string(w + 1);
      task.description = std::string(400, 'd');
      task.state = static_cast<store::TaskState>(t % 3);
      s.tasks.push_back(std::move(task));
    }
  }
  for (std::size_t c = 0; c < kConversations; ++c) {
    store::ConversationProfile p;
    p.agent_id = next++;
    p.name = "Codex " + std::to_string(c + 1);
    p.workspace = c % kWorkspaces;
    p.group = (c / kWorkspaces) % 3;
    p.workspace_id = s.workspaces[p.workspace].id;
    p.group_id = s.workspaces[p.workspace].group_ids[p.group];
    p.thread_id = "thread-" + std::to_string(c);
    p.runtime.restore = true;
    s.conversations.push_back(std::move(p));
  }
  s.next_identity = next;
  return s;
}

// ---- Conversations ---------------------------------------------------------------------

json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

json note(std::string method, json params) { return {{"method", std::move(method)}, {"params", std::move(params)}}; }

// About 1 KiB of agent prose, different for each row.
std::string prose(std::size_t n, std::size_t bytes) {
  static const std::string words =
      "The change keeps the reader's contract: a malformed frame is a value, not an exception, and the "
      "caller decides. Tests cover the split sequence, the empty chunk and the oversized line. ";
  std::string out = "Reply " + std::to_string(n) + ": ";
  while (out.size() < bytes) out += words;
  out.resize(bytes);
  return out;
}

struct LimitsConversation {
  ReplayTransport* transport = nullptr;  // owned by the conversation's session
  std::string thread;
  std::string stream_turn, stream_item;  // the open turn and its agent message
};

// Drains everything queued on the replayed transport through the conversation's poll.
void pump(console::AgentConversation& c, ReplayTransport& t) {
  for (int guard = 0; guard < 1000 && (!t.frames.empty() || guard == 0); ++guard) console::poll_conversation(c);
  console::poll_conversation(c);
}

// The id of the newest pending request of `method`.
std::optional<std::uint64_t> pending_request(const kestrane::codex::CodexSession& s, std::string_view method) {
  std::optional<std::uint64_t> id;
  for (const auto& [k, m] : s.pending_requests)
    if (m == method) id = k;
  return id;
}

// One turn: the prompt typed into the composer and sent, then the app-server's answer:
// the streamed reply (four deltas, then the completed item), a command with its output,
// the token usage and the turn's end. `open` leaves the turn running with its reply
// still streaming, for the frame benchmarks.
void run_turn(console::AgentConversation& c, LimitsConversation& lc, std::size_t n, bool open) {
  // Rows of about 1 KiB: the prompt (an instruction with pasted context), the reply and
  // the command's output; the turn's summary row is short.
  console::accept_composer_text(c, "Please continue with step " + std::to_string(n) + " of the plan. " +
                                       prose(n, 1000).substr(10));
  console::poll_conversation(c);
  auto& session = *c.codex;
  const auto request = pending_request(session, "turn/start");
  if (!request) return;
  const std::string turn = "turn-" + std::to_string(n);
  const json p = {{"threadId", lc.thread}, {"turnId", turn}};
  auto& f = lc.transport->frames;
  f.push_back({{"id", *request}, {"result", {{"turn", {{"id", turn}, {"status", "inProgress"}}}}}});
  f.push_back(note("turn/started", {{"threadId", lc.thread}, {"turn", {{"id", turn}, {"status", "inProgress"}}}}));
  const std::string message = "msg-" + std::to_string(n);
  const std::string text = prose(n, 1000);
  f.push_back(note("item/started", with(p, {{"item", {{"type", "agentMessage"}, {"id", message}, {"text", ""}}}})));
  for (std::size_t k = 0; k < 4; ++k)
    f.push_back(note("item/agentMessage/delta",
                     with(p, {{"itemId", message}, {"delta", text.substr(k * 250, 250)}})));
  if (open) {
    lc.stream_turn = turn;
    lc.stream_item = message;
    pump(c, *lc.transport);
    return;
  }
  f.push_back(note("item/completed", with(p, {{"item", {{"type", "agentMessage"}, {"id", message}, {"text", text}}}})));
  const std::string command = "cmd-" + std::to_string(n);
  std::string output;
  for (int line = 0; output.size() < 1000; ++line)
    output += "src/module_" + std::to_string(line) + "/file.cpp:" + std::to_string(n) + ": ok, 0 warnings, built in 12 ms\n";
  const json started = {{"type", "commandExecution"}, {"id", command}, {"command", "make -j8 check"},
                        {"cwd", "/work/project"}, {"status", "inProgress"}};
  f.push_back(note("item/started", with(p, {{"item", started}})));
  f.push_back(note("item/commandExecution/outputDelta", with(p, {{"itemId", command}, {"delta", output}})));
  const json done =
      with(started, {{"status", "completed"}, {"exitCode", 0}, {"durationMs", 1234}, {"aggregatedOutput", output}});
  f.push_back(note("item/completed", with(p, {{"item", done}})));
  f.push_back(note("thread/tokenUsage/updated",
                   {{"threadId", lc.thread},
                    {"tokenUsage", {{"last", {{"totalTokens", 1200 + n}}}, {"modelContextWindow", 272000}}}}));
  f.push_back(note("turn/completed", {{"threadId", lc.thread}, {"turn", {{"id", turn}, {"status", "completed"}}}}));
  pump(c, *lc.transport);
}

// A ready Codex agent on a thread, its transport replayed, with the account's limits read.
console::AgentConversation ready_conversation(const store::ConversationProfile& profile, LimitsConversation& lc) {
  console::AgentConversation c;
  c.display_name = profile.name;
  c.agent_id = profile.agent_id;
  c.group = {profile.workspace, profile.group};
  c.console = console::new_conversation_console();
  c.auto_start = false;
  c.saved_session_id = profile.thread_id;
  c.codex.emplace();
  auto& s = *c.codex;
  auto transport = std::make_unique<ReplayTransport>();
  lc.transport = transport.get();
  lc.thread = profile.thread_id;
  s.process = std::move(transport);
  static kestrane::platform::SystemClock clock;
  s.clock = &clock;
  s.start_instant = clock.now();
  s.ready = s.ever_ready = true;
  s.environment_ready = true;
  s.login_settled = true;
  s.account_read = true;
  s.rate_limits_read = true;
  s.thread_id = profile.thread_id;
  s.model = "gpt-5-codex";
  s.model_names = {{"gpt-5-codex", "GPT-5 Codex"}, {"gpt-5", "GPT-5"}, {"o4-mini", "o4-mini"}};
  s.account = {{"type", "chatgpt"}, {"email", "dev@example.com"}, {"planType", "pro"}};
  lc.transport->frames.push_back(note(
      "account/rateLimits/updated",
      {{"rateLimits",
        {{"primary", {{"usedPercent", 42}, {"windowDurationMins", 300}, {"resetsAt", 1900000000}}},
         {"secondary", {{"usedPercent", 17}, {"windowDurationMins", 10080}, {"resetsAt", 1900500000}}},
         {"credits", {{"hasCredits", true}, {"unlimited", false}, {"balance", "125.50"}}}}}}));
  pump(c, *lc.transport);
  return c;
}

std::size_t console_text_bytes(const console::ConversationConsole& console) {
  std::size_t total = 0;
  for (const auto& row : console.rows) total += row.output().size();
  return total;
}

// ---- Terminals -------------------------------------------------------------------------

// 560 lines of build output, coloured, 60 to 200 columns wide.
std::string terminal_output() {
  std::string out;
  for (int i = 0; i < 560; ++i) {
    char head[160];
    std::snprintf(head, sizeof head, "\x1b[1;32m  ok\x1b[0m src/module_%04d/file_%03d.cpp \x1b[38;5;244m(%d.%d ms)\x1b[0m ",
                  i % 997, i % 131, i % 50, i % 10);
    std::string line = head;
    const std::size_t width = 60 + static_cast<std::size_t>(i * 37 % 141);
    std::size_t shown = 40;
    while (shown < width) {
      line += (i % 7 == 0) ? "\xE2\x94\x80" : "word ";  // box drawing on some lines
      shown += (i % 7 == 0) ? 1 : 5;
    }
    out += line + "\r\n";
  }
  out += "end-of-output\r\n";
  return out;
}

// Shells on 50 x 200 terminals printing `file` once told to (after the resize), then
// exiting (`keep_running`: printing a line every 5 ms until stopped).
std::vector<std::unique_ptr<terminal::TerminalSession>> launch_terminals(std::size_t count, const fs::path& file,
                                                                         const fs::path& folder, bool keep_running) {
  std::vector<std::unique_ptr<terminal::TerminalSession>> out;
  const std::string script =
      keep_running ? "read x; cat '" + file.string() + "'; while :; do printf '\\033[32mtick\\033[0m %s\\n' \"$(date +%N)\"; sleep 0.005; done"
                   : "read x; cat '" + file.string() + "'";
  for (std::size_t i = 0; i < count; ++i) {
    auto s = terminal::launch_plain_terminal_session("/bin/sh", {"-c", script}, folder.string());
    if (!s) {
      std::fprintf(stderr, "terminal launch failed: %s\n", s.error().c_str());
      std::abort();
    }
    (void)terminal::resize_terminal_session(**s, 50, 200);
    (void)terminal::send_terminal_input(**s, "\n");
    out.push_back(std::move(*s));
  }
  for (auto& s : out) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (!keep_running) terminal::refresh_terminal_exit_status(*s);
      if ((keep_running || s->exit_status()) &&
          terminal::terminal_screen_contents(*s).find(keep_running ? "tick" : "end-of-output") != std::string::npos)
        break;
      std::this_thread::sleep_for(5ms);
    }
  }
  return out;
}

std::unique_ptr<app::TerminalEntry> terminal_entry(std::unique_ptr<terminal::TerminalSession> session, std::size_t i,
                                                   const fs::path& folder) {
  app::TerminalLaunch launch;
  launch.name = "Shell " + std::to_string(i + 1);
  launch.executable = "/bin/sh";
  launch.folder = folder.string();
  launch.workspace = i % kWorkspaces;
  launch.room = (i / kWorkspaces) % 3;
  return std::make_unique<app::TerminalEntry>(std::move(launch),
                                              std::make_unique<app::LocalTerminalSession>(std::move(session)));
}

// ---- The state at the limits -------------------------------------------------------------

struct Limits {
  TempDir dir;
  double heap_fonts = 0, heap_settings = 0, heap_app = 0, heap_conversations = 0, heap_transcripts = 0;
  double heap_terminals = 0, heap_first_frames = 0, heap_drawn_terminals = 0;
  double text_bytes = 0;
  std::size_t rows = 0;
  std::unique_ptr<kestrane::bench::HeadlessImGui> imgui;
  std::unique_ptr<app::App> application;
  std::vector<LimitsConversation> replay;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::size_t delta_count = 0;

  // One frame as the window runs it.
  kestrane::ui::FrameOutput frame() {
    now += 16ms;
    kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    auto output = application->update(input);
    ImGui::Render();
    return output;
  }

  // A streamed delta for conversation i's open reply, taken by its next poll.
  void stream_delta(std::size_t i) { stream_text(i, "streamed words " + std::to_string(++delta_count) + " "); }
  void stream_text(std::size_t i, const std::string& text) {
    const LimitsConversation& lc = replay[i];
    lc.transport->frames.push_back(note("item/agentMessage/delta",
                                        {{"threadId", lc.thread}, {"turnId", lc.stream_turn}, {"itemId", lc.stream_item},
                                         {"delta", text}}));
  }
};

Limits& limits() {
  static Limits* built = [] {
    auto* l = new Limits;
    const double h0 = heap_bytes();
    l->imgui = std::make_unique<kestrane::bench::HeadlessImGui>();
    l->heap_fonts = heap_bytes() - h0;

    store::Settings settings = limits_settings(l->dir.path);
    {
      const double before = heap_bytes();
      store::Settings copy = settings;
      l->heap_settings = heap_bytes() - before;
      benchmark::DoNotOptimize(copy);
    }
    app::AppContext context;
    context.args = {"kestrane"};
    context.settings_file = std::make_shared<MemorySettingsFile>(settings, l->dir.path / "config" / "workspaces.json");
    context.now = l->now;
    context.err_line = [](std::string_view) {};
    context.provider_profile = [] { return kestrane::providers::ProviderProfile{}; };
    const double before_app = heap_bytes();
    l->application = app::build_app(std::move(context));
    l->application->restore_queue.emplace();  // the agents below stand for the restored ones
    l->heap_app = heap_bytes() - before_app;

    // The conversations, each fed until its console is full.
    const double before_conversations = heap_bytes();
    l->replay.resize(kConversations);
    for (std::size_t i = 0; i < kConversations; ++i) {
      const auto& profile = l->application->settings.conversations[i];
      console::AgentConversation c = ready_conversation(profile, l->replay[i]);
      std::size_t n = 0;
      while (c.console.rows.size() < console::kMaxRows || !c.console.trimmed) run_turn(c, l->replay[i], n++, false);
      // The newest turn is still running, its reply streaming.
      l->replay[i].thread = profile.thread_id;
      run_turn(c, l->replay[i], 1'000'000, true);
      l->text_bytes += static_cast<double>(console_text_bytes(c.console));
      l->rows += c.console.rows.size();
      for (const auto& entry : c.codex->transcript) l->heap_transcripts += static_cast<double>(entry.text.size());
      l->application->conversations.push_back(std::make_unique<app::StructuredAgent>(std::move(c), profile.workspace));
    }
    l->heap_conversations = heap_bytes() - before_conversations;

    // The retained terminals, exited with full scrollbacks.
    const fs::path output = l->dir.path / "terminal-output.txt";
    { std::ofstream(output, std::ios::binary) << terminal_output(); }
    const double before_terminals = heap_bytes();
    auto sessions = launch_terminals(kTerminals, output, l->dir.path, false);
    for (std::size_t i = 0; i < sessions.size(); ++i)
      l->application->terminals.push_back(terminal_entry(std::move(sessions[i]), i, l->dir.path));
    l->heap_terminals = heap_bytes() - before_terminals;

    // The first agent's console is open.
    l->application->selected_workspace = 0;
    l->application->selected_agent = 0;
    const double before_frames = heap_bytes();
    for (int i = 0; i < 30; ++i) l->frame();
    l->heap_first_frames = heap_bytes() - before_frames;

    // Every retained terminal opened in turn, as a person looking through them would, then
    // the first agent's console again: what the terminals hold afterwards beyond their
    // compact screens.
    const double before_drawn = heap_bytes();
    for (std::size_t i = 0; i < kTerminals; ++i) {
      l->application->selected_agent.reset();
      l->application->selected_terminal = i;
      l->frame();
      l->frame();
    }
    l->application->selected_terminal.reset();
    l->application->selected_agent = 0;
    for (int i = 0; i < 3; ++i) l->frame();
    l->heap_drawn_terminals = heap_bytes() - before_drawn;
    return l;
  }();
  return *built;
}

void BM_MemoryAtTheLimits(benchmark::State& state) {
  Limits& l = limits();
  for (auto _ : state) benchmark::DoNotOptimize(l.frame());
  state.counters["heap_fonts_MiB"] = l.heap_fonts / kMiB;
  state.counters["heap_settings_MiB"] = l.heap_settings / kMiB;
  state.counters["heap_app_MiB"] = l.heap_app / kMiB;
  state.counters["heap_conversations_MiB"] = l.heap_conversations / kMiB;
  state.counters["heap_per_conversation_MiB"] = l.heap_conversations / kConversations / kMiB;
  state.counters["text_per_conversation_MiB"] = l.text_bytes / kConversations / kMiB;
  state.counters["conversation_per_text"] = l.heap_conversations / l.text_bytes;
  state.counters["transcript_text_per_conversation_MiB"] = l.heap_transcripts / kConversations / kMiB;
  state.counters["rows_per_conversation"] = static_cast<double>(l.rows) / kConversations;
  state.counters["heap_terminals_MiB"] = l.heap_terminals / kMiB;
  state.counters["heap_per_terminal_KiB"] = l.heap_terminals / kTerminals / 1024.0;
  state.counters["heap_per_workspace_KiB"] = l.heap_settings / kWorkspaces / 1024.0;
  state.counters["heap_first_frames_MiB"] = l.heap_first_frames / kMiB;
  state.counters["heap_after_drawing_terminals_MiB"] = l.heap_drawn_terminals / kMiB;
  state.counters["heap_total_MiB"] = heap_bytes() / kMiB;
  state.counters["rss_MiB"] = rss_bytes() / kMiB;
}
BENCHMARK(BM_MemoryAtTheLimits)->Iterations(1)->Unit(benchmark::kMillisecond);

// Nothing arrives: the frame only reads the state.
void BM_FrameAtTheLimitsIdle(benchmark::State& state) {
  Limits& l = limits();
  for (int i = 0; i < 5; ++i) l.frame();
  FrameCounts counts;
  for (auto _ : state) {
    counts.start();
    benchmark::DoNotOptimize(l.frame());
    counts.stop();
  }
  counts.report(state);
}
BENCHMARK(BM_FrameAtTheLimitsIdle)->Unit(benchmark::kMillisecond);

// Every one of the 32 conversations receives a streamed delta in the frame.
void BM_FrameAtTheLimitsAllStreaming(benchmark::State& state) {
  Limits& l = limits();
  FrameCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < kConversations; ++i) l.stream_delta(i);
    state.ResumeTiming();
    counts.start();
    benchmark::DoNotOptimize(l.frame());
    counts.stop();
  }
  counts.report(state);
}
BENCHMARK(BM_FrameAtTheLimitsAllStreaming)->Unit(benchmark::kMillisecond);

// 16 conversations receive a delta and 16 running terminals (in place of 16 of the exited
// ones, so 64 are retained) print a line every 5 ms, the frames 16 ms apart.
void BM_FrameAtTheLimitsConversationsAndTerminals(benchmark::State& state) {
  Limits& l = limits();
  const fs::path output = l.dir.path / "terminal-output.txt";
  auto running = launch_terminals(16, output, l.dir.path, true);
  auto& terminals = l.application->terminals;
  std::vector<std::unique_ptr<app::TerminalProcess>> kept;
  for (std::size_t i = 0; i < running.size(); ++i) {
    kept.push_back(std::move(terminals[i]));
    terminals[i] = terminal_entry(std::move(running[i]), i, l.dir.path);
  }
  FrameCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(16ms);
    for (std::size_t i = 0; i < 16; ++i) l.stream_delta(i);
    state.ResumeTiming();
    counts.start();
    benchmark::DoNotOptimize(l.frame());
    counts.stop();
  }
  counts.report(state);
  for (std::size_t i = 0; i < kept.size(); ++i) terminals[i] = std::move(kept[i]);
  // The running ones are let go: their reapers are waited for here, as the window waits
  // before it returns, since one that the program's end cut short would leave what it had
  // frozen (a shell's sleep, say) stopped for good.
  if (!terminal::finish_released_sessions(std::chrono::steady_clock::now() + 30s))
    state.SkipWithError("the reapers of the 16 running terminals were still at work 30 s after their release");
}
BENCHMARK(BM_FrameAtTheLimitsConversationsAndTerminals)->Unit(benchmark::kMillisecond);

// Symbols none of the earlier frames drew, 200 for each frame: the characters of the
// blocks the faces cover beyond the start atlas's, from U+2000 on, that the body face
// holds (DejaVu Sans: 7 sets).
std::vector<std::string> new_symbol_texts() {
  ImFont* body = kestrane::ui::font_for(kestrane::ui::FontFamily::Proportional, 14.5f);
  std::vector<std::string> texts(1);
  std::size_t in_last = 0;
  for (char32_t c = 0x2000; c <= 0x28FF; ++c) {
    const bool at_start = (c >= 0x2010 && c <= 0x203A) || (c >= 0x2190 && c <= 0x2199) || (c >= 0x25A0 && c <= 0x25D4);
    if (at_start || body->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) continue;
    if (in_last == 200) {
      texts.emplace_back();
      in_last = 0;
    }
    kestrane::text::append_utf8(texts.back(), c);
    ++in_last;
  }
  if (in_last < 200) texts.pop_back();
  return texts;
}

// The frame that first shows 200 new symbols, in a streamed row of the open console and
// in its composer, with the window's step before it that takes the full atlas (which is
// in: the step only looks). Each iteration brings symbols never drawn before.
constexpr int kSymbolSets = 7;
void BM_FrameShowingNewSymbols(benchmark::State& state) {
  Limits& l = limits();
  for (int i = 0; i < 3; ++i) l.frame();
  const std::vector<std::string> texts = new_symbol_texts();
  if (texts.size() < static_cast<std::size_t>(kSymbolSets)) {
    state.SkipWithError("the faces hold fewer new symbols than the iterations need");
    return;
  }
  auto* agent = app::as_structured(l.application->conversations[0].get());
  std::size_t next = 0;
  FrameCounts counts;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string& symbols = texts[next++];
    l.stream_text(0, symbols);
    agent->conversation().console.draft = symbols;
    state.ResumeTiming();
    counts.start();
    benchmark::DoNotOptimize(kestrane::ui::take_full_atlas(*ImGui::GetIO().Fonts));
    benchmark::DoNotOptimize(l.frame());
    counts.stop();
  }
  counts.report(state);
  state.counters["symbol_sets"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_FrameShowingNewSymbols)->Iterations(kSymbolSets)->Unit(benchmark::kMillisecond);

// The window's first second at the limits, from the start atlas on: the full atlas's
// worker builds beside the frames, the window's step takes it between two frames (the
// open console then wraps its rows again with it), hands the start atlas back once a
// frame has drawn, and the worker frees that and ends. Every frame from the worker's start
// to its end is timed, each with a streamed delta for every conversation, the argument's
// milliseconds apart (16: at the rate of the window's repaints; 0: back to back, as while
// input waits); the manual time of an iteration is its slowest frame.
void BM_FramesAroundTheFontSwap(benchmark::State& state) {
  Limits& l = limits();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto gap = std::chrono::milliseconds(state.range(0));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const kestrane::ui::WorkerStart start = [ended](std::function<void()> body) -> std::expected<std::thread, std::string> {
    return std::thread([body = std::move(body), ended]() mutable {
      body();
      body = nullptr;  // what it holds goes before its end is told
      ended->store(true);
    });
  };
  double slowest = 0, swap_frame = 0, total = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    // The start atlas, as the window has it before its first frame (its pixels uploaded
    // and let go), and a few frames with it.
    atlas.Clear();
    kestrane::ui::load_fonts(atlas);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    atlas.ClearTexData();
    for (int i = 0; i < 3; ++i) l.frame();
    ended->store(false);
    if (!kestrane::ui::start_full_atlas([] {}, start)) {
      state.SkipWithError("the font worker did not start");
      return;
    }
    double worst = 0;
    bool taken = false, handed = false;
    for (int guard = 0; guard < 20000 && !(handed && ended->load()); ++guard) {
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      for (std::size_t i = 0; i < kConversations; ++i) l.stream_delta(i);
      const auto began = std::chrono::steady_clock::now();
      const bool swapped = kestrane::ui::take_full_atlas(atlas);
      if (swapped) atlas.GetTexDataAsAlpha8(&pixels, &w, &h);  // what the window uploads
      benchmark::DoNotOptimize(l.frame());
      // The window hands the start atlas back after the first frame drawn with the full one.
      if (taken && !handed) {
        kestrane::ui::hand_back_start_atlas(atlas);
        handed = true;
      }
      taken = taken || swapped;
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      if (swapped) swap_frame = std::max(swap_frame, ms);
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
    }
    kestrane::ui::stop_full_atlas();
    if (!handed) {
      state.SkipWithError("the full atlas was not taken");
      return;
    }
    slowest = std::max(slowest, worst);
    state.SetIterationTime(worst / 1e3);
  }
  state.counters["slowest_frame_ms"] = slowest;
  state.counters["slowest_swap_frame_ms"] = swap_frame;
  state.counters["mean_frame_ms"] = frames ? total / static_cast<double>(frames) : 0;
  state.counters["frames_per_swap"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FramesAroundTheFontSwap)->Arg(16)->Arg(0)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- Start-up -----------------------------------------------------------------------------

// A settings document of 128 workspaces and 64 saved agents (to be restored), its 500
// tasks' descriptions making it up to about 1 MiB. Each workspace's name ends in a
// character of the box drawing block, which the start atlas lacks: the first fonts take
// the 64 of them that they take at most from the settings.
std::string startup_document(const fs::path& root) {
  store::Settings s = store::default_settings(root.string());
  const store::Workspace first = s.workspaces[0];
  s.workspaces.clear();
  s.restore_agents = true;
  std::uint64_t next = 1000;
  for (std::size_t w = 0; w < store::kMaxWorkspaces; ++w) {
    store::Workspace ws = first;
    ws.id = next++;
    ws.name = "Workspace " + std::to_string(w + 1) + " ";
    kestrane::text::append_utf8(ws.name, static_cast<char32_t>(0x2500 + w));
    ws.directory = root.string();
    for (auto& id : ws.group_ids) id = next++;
    s.workspaces.push_back(std::move(ws));
  }
  for (std::size_t c = 0; c < store::kMaxSavedAgents; ++c) {
    store::ConversationProfile p;
    p.agent_id = next++;
    p.name = "Codex " + std::to_string(c + 1);
    p.workspace = c % store::kMaxWorkspaces;
    p.workspace_id = s.workspaces[p.workspace].id;
    p.group_id = s.workspaces[p.workspace].group_ids[0];
    p.thread_id = "thread-" + std::to_string(c);
    p.runtime.restore = true;
    s.conversations.push_back(std::move(p));
  }
  for (std::size_t t = 0; t < store::kMaxTasks; ++t) {
    store::Task task;
    task.id = next++;
    task.workspace = t % store::kMaxWorkspaces;
    task.title = "Task " + std::to_string(t);
    s.tasks.push_back(std::move(task));
  }
  s.next_identity = next;
  const std::size_t bare = store::settings_to_json_text(s).size();
  const std::size_t room = store::kMaxSettingsBytes - 8 * 1024 - bare;
  for (auto& task : s.tasks) task.description = std::string(room / store::kMaxTasks, 'd');
  return store::settings_to_json_text(s);
}

struct StartupFixture {
  TempDir dir;
  fs::path file;
  std::size_t bytes = 0;
  StartupFixture() {
    file = dir.path / "config" / "workspaces.json";
    fs::create_directories(file.parent_path());
    const std::string document = startup_document(dir.path);
    bytes = document.size();
    std::ofstream(file, std::ios::binary) << document;
  }
};

// From the settings file to the first frame and the teardown; the codex launcher refuses,
// so no process starts (restoring goes one agent a frame, after the first). With the
// fonts, the window's worker builds the full atlas beside it; its time from the start to
// its report is `full_atlas_ms` (the wait for it is not timed).
struct FontFigures {
  double full_atlas_ms = 0;                  // from the start to the worker's report
  double start_texture_MiB = 0, full_texture_MiB = 0;  // one byte a pixel
};

void start_once(benchmark::State& state, const StartupFixture& fixture, bool with_fonts, FontFigures& fonts) {
  // A context made while another is current (the limits' one, kept for the process) is not
  // made current by its creation.
  ImGuiContext* before = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  auto built = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  std::future<std::chrono::steady_clock::time_point> built_at = built->get_future();
  const auto started_at = std::chrono::steady_clock::now();
  if (!with_fonts) {
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
  }
  {
    app::AppContext c;
    c.args = {"kestrane"};
    c.settings_file = std::make_shared<app::StoreSettingsFile>(fixture.file, fixture.dir.path.string());
    c.now = std::chrono::steady_clock::now();
    c.err_line = [](std::string_view) {};
    c.provider_profile = [] { return kestrane::providers::ProviderProfile{}; };
    c.codex_launcher = [](const auto&, const auto&, const auto&)
        -> std::expected<std::unique_ptr<kestrane::codex::CodexTransport>, std::string> {
      return std::unexpected(std::string("not started in the benchmark"));
    };
    auto application = app::build_app(std::move(c));
    if (with_fonts) {
      // As the window does: the first fonts hold what the first frame shows of the
      // settings, and their one-channel pixels are uploaded, then let go.
      kestrane::ui::load_fonts(*io.Fonts, 1.0f, app::first_frame_texts(*application));
      if (!kestrane::ui::start_full_atlas([built] { built->set_value(std::chrono::steady_clock::now()); })) std::abort();
      unsigned char* pixels = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
      io.Fonts->ClearTexData();
      fonts.start_texture_MiB = static_cast<double>(w) * h / kMiB;
    }
    kestrane::ui::FrameInput input{std::chrono::steady_clock::now(), 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    benchmark::DoNotOptimize(application->update(input));
    ImGui::Render();
  }
  // The wait for the worker is not start-up; it is joined before the context goes.
  if (with_fonts) {
    state.PauseTiming();
    fonts.full_atlas_ms += std::chrono::duration<double, std::milli>(built_at.get() - started_at).count();
    if (kestrane::ui::take_full_atlas(*io.Fonts))
      fonts.full_texture_MiB = static_cast<double>(io.Fonts->TexWidth) * io.Fonts->TexHeight / kMiB;
    kestrane::ui::stop_full_atlas();
    state.ResumeTiming();
  }
  ImGui::DestroyContext(context);
  kestrane::ui::reset_fonts();
  ImGui::SetCurrentContext(before);
}

void BM_StartUp1MiBSettings(benchmark::State& state) {
  static StartupFixture fixture;
  FontFigures unused;
  for (auto _ : state) start_once(state, fixture, false, unused);
  state.counters["document_bytes"] = static_cast<double>(fixture.bytes);
}
BENCHMARK(BM_StartUp1MiBSettings)->Unit(benchmark::kMillisecond);

// The same with the program's fonts loaded and the start atlas built once the settings
// are read, as the window does, and the full atlas's worker started.
void BM_StartUp1MiBSettingsWithFonts(benchmark::State& state) {
  static StartupFixture fixture;
  FontFigures fonts;
  for (auto _ : state) start_once(state, fixture, true, fonts);
  state.counters["full_atlas_ms"] = fonts.full_atlas_ms / static_cast<double>(state.iterations());
  state.counters["start_texture_MiB"] = fonts.start_texture_MiB;
  state.counters["full_texture_MiB"] = fonts.full_texture_MiB;
}
BENCHMARK(BM_StartUp1MiBSettingsWithFonts)->Unit(benchmark::kMillisecond);

}  // namespace
