// One owner sample of the host's documents, as a viewer's subscription asks for it each
// time the document may have changed: the workspace document of a workspace at its bounds
// (64 rooms, 512 agents), a 2,000-row conversation after one row changed, and the manager
// document at 1 MiB and at 8 MiB after the manager state moved. Headless: a real Dear
// ImGui context with the real fonts (the application is built on it), no renderer.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/app.h"
#include "app/conversations.h"
#include "app/host_documents.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "console/console.h"
#include "console/console_sync.h"
#include "headless_imgui.h"
#include "json/text_writer.h"
#include "store/defaults.h"

namespace {

using namespace kestrane;

// Keeps the settings in memory. Each load returns a copy of what the constructor received, and
// save reports success but discards its argument, so a later load still gives the original
// settings. The path is only reported; nothing here opens it.
class FixedFile final : public app::SettingsFile {
 public:
  explicit FixedFile(store::Settings s) : settings_(std::move(s)) {}
  std::expected<Loaded, std::string> load() override { return Loaded{settings_, false}; }
  std::expected<void, std::string> save(const store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/nonexistent-profile/config/workspaces.json");
  }

 private:
  store::Settings settings_;
};

// Wraps the settings in a FixedFile, the one context field that carries them. Error lines are
// dropped, and the provider profile is a default-constructed one.
std::unique_ptr<app::App> build(store::Settings settings) {
  app::AppContext c;
  c.args = {"kestrane"};
  c.settings_file = std::make_shared<FixedFile>(std::move(settings));
  c.now = std::chrono::steady_clock::now();
  c.err_line = [](std::string_view) {};
  c.provider_profile = [] { return providers::ProviderProfile{}; };
  return app::build_app(std::move(c));
}

// The application as the samples see it, with a manager revision the benchmark moves.
class BenchHost final : public app::SampleHost {
 public:
  // Holds a reference only, so the application must outlive the host; the benchmarks declare it
  // first.
  explicit BenchHost(app::App& a) : app_(a) {}
  // An empty result means no refusal, so every workspace and document is admitted.
  std::optional<std::string> scope_refusal(store::WorkspaceId, const sync::Document&) override { return std::nullopt; }
  // Forwards to the function BM_ManagerDocumentProjection calls directly, which makes the two
  // timings comparable.
  app::Projection project(store::WorkspaceId w, const sync::Document& d) override {
    return app::project_host_workspace(app_, w, d);
  }
  std::uint64_t manager_revision() override { return revision; }
  json::Value manager_gauge() override { return app::manager_gauge_value(app_); }
  json::Value field_move_orphans(store::WorkspaceId w) override { return app::field_move_orphan_rows(app_, w); }
  // Conversations get a constant generation and a sync that succeeds without touching the source.
  // That suffices because the samples served through this host ask only for workspace and manager
  // documents.
  std::optional<std::uint64_t> conversation_generation(store::WorkspaceId, store::AgentId) override { return 1; }
  sync::Result<void> sync_conversation(store::WorkspaceId, store::AgentId, sync::DocumentSource&) override {
    return {};
  }
  // Public so that a benchmark can raise it between samples; manager_revision() returns it as it
  // stands.
  std::uint64_t revision = 1;

 private:
  app::App& app_;
};

// Everything but the workspace is fixed, so repeated samples of one workspace come from an
// identical viewer.
sync::RemoteAuthority viewer(store::WorkspaceId w) { return {"p", "d", "rw", "inc", w, 0}; }

void BM_WorkspaceDocumentSample64Rooms512Agents(benchmark::State& state) {
  // Declared before the application, so it is destroyed after it.
  bench::HeadlessImGui imgui;
  store::Settings s = store::default_settings("/nonexistent-workspace");
  store::Workspace& w = s.workspaces[0];
  // The three lists run in parallel: index r gives a room's name, id and seat count. They are
  // cleared and refilled together to stay the same length.
  w.groups.clear();
  w.group_ids.clear();
  w.seats.clear();
  for (std::uint64_t r = 0; r < 64; ++r) {
    w.groups.push_back("Room " + std::to_string(r));
    w.group_ids.push_back(1000 + r);
    // 64 rooms of 8 seats hold exactly the 512 agents added below.
    w.seats.push_back(8);
  }
  // Lies above the room ids (1000 to 1063) and the agent ids (2000 to 2511) used here, so counting
  // on from it meets neither.
  s.next_identity = 5000;
  auto a = build(s);
  for (std::size_t i = 0; i < 512; ++i) {
    console::AgentConversation c;
    c.display_name = "Agent " + std::to_string(i);
    c.agent_id = 2000 + i;
    // The room is given by its index, not its id: agent 17 goes to room 2, whose id is 1002, and
    // agent 511 to room 63.
    c.group = {0, i / 8};
    c.auto_start = false;
    a->conversations.push_back(std::make_unique<app::StructuredAgent>(std::move(c), 0));
  }
  BenchHost host(*a);
  app::HostSourceRegistry registry;
  app::Instant now = std::chrono::steady_clock::now();
  const sync::request::Sample sample{std::nullopt, sync::doc::Workspace{}, std::nullopt, false};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The clock is simulated, so a refresh interval passes without waiting.
    now += std::chrono::milliseconds(app::kLiveRefreshMs);  // due again: projected every time
    auto reply = app::serve_owner_sample(registry, host, viewer(a->settings.workspaces[0].id), sample, now);
    benchmark::DoNotOptimize(reply);
  }
  // Read once after the loop, when the registry holds the source the samples were served from.
  bytes = app::document_source_size(registry.sources.begin()->second.state);
  state.counters["source_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WorkspaceDocumentSample64Rooms512Agents)->Unit(benchmark::kMillisecond);

void BM_ConversationSample2000RowsOneChanged(benchmark::State& state) {
  console::ConversationConsole talk = console::new_conversation_console();
  for (int i = 0; i < 2000; ++i) console::append_console_message(talk, "Codex", "Reply " + std::to_string(i) + std::string(200, 'x'));
  std::uint64_t generation = 1;
  sync::DocumentSource source = *sync::new_document_source(generation, {"rw", "inc"}, sync::doc::Conversation{1});
  // The source is filled before its cursor is taken, so the cursor already stands past the initial
  // 2,000 rows and the first batch covers only the first edit.
  console::project_console_document(talk, source);
  sync::Cursor cursor = source.cursor();
  std::uint64_t edit = 0;
  std::size_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter makes each text differ from the last ("streamed 1", "streamed 2"), so every
    // iteration has a real change. Replacing rather than appending keeps the row short. The edit
    // and the revision bump are untimed.
    console::replace_row_output(talk, 1000, "Reply 1000, streamed " + std::to_string(++edit));
    console::bump(talk.revision);
    state.ResumeTiming();
    auto synced = console::project_console_document(talk, source);
    auto batch = sync::build_subscriber_batch(source, cursor, std::nullopt, false);
    // The batch is checked twice because the call can fail, or succeed with nothing to send. The
    // cursor advances only with a delivered batch; otherwise the next one starts from the old
    // position.
    if (synced && batch && *batch) {
      changes = (**batch).changes.size();
      cursor = (**batch).cursor;
    }
    benchmark::DoNotOptimize(batch);
  }
  // Reports the size of the last batch delivered, not a sum or an average.
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_ConversationSample2000RowsOneChanged)->Unit(benchmark::kMicrosecond);

// A manager document of about `state.range(0)` bytes (tasks with long descriptions),
// sampled after the manager revision moved and one task changed.
void BM_ManagerDocumentSample(benchmark::State& state) {
  bench::HeadlessImGui imgui;
  auto a = build(store::default_settings("/nonexistent-workspace"));
  const store::Workspace& w = a->settings.workspaces[0];
  // A reference into the running application, so tasks pushed here and titles changed in the loop
  // are what the next projection reads.
  auto& snapshot = app::manager_runtime(*a).snapshot;
  const std::size_t target = static_cast<std::size_t>(state.range(0));
  // Allows 1,024 bytes a task: 800 of description, the rest for the other fields and their keys. A
  // target of 1 MiB gives ids 1 to 1023, and 8 MiB gives 1 to 8191. The size actually reached is
  // reported as document_bytes.
  for (std::uint64_t id = 1; id * 1024 < target; ++id) {
    manager::ManagedTask t;
    t.id = id;
    t.workspace_id = w.id;
    t.group_id = w.group_ids[0];
    t.title = "Task " + std::to_string(id);
    t.description = std::string(800, 'd');
    snapshot.tasks.push_back(std::move(t));
  }
  BenchHost host(*a);
  app::HostSourceRegistry registry;
  app::Instant now = std::chrono::steady_clock::now();
  const sync::request::Sample sample{std::nullopt, sync::doc::Manager{}, std::nullopt, false};
  for (auto _ : state) {
    state.PauseTiming();
    // Changes the middle task: with 1,023 tasks that is index 511, id 512. The title uses the
    // revision before it is raised, so it reads "Changed 1" first and differs every time.
    snapshot.tasks[snapshot.tasks.size() / 2].title = "Changed " + std::to_string(host.revision);
    ++host.revision;
    // A single millisecond, where the workspace benchmark steps by kLiveRefreshMs; here the change
    // is announced by the revision.
    now += std::chrono::milliseconds(1);
    state.ResumeTiming();
    auto reply = app::serve_owner_sample(registry, host, viewer(w.id), sample, now);
    benchmark::DoNotOptimize(reply);
  }
  // The source's tree is written out as compact JSON only after the loop, so measuring its size
  // costs the samples nothing.
  std::string compact;
  json::TextWriter writer(compact, json::Style::compact);
  json::write_value_tree(writer, registry.sources.begin()->second.state.root);
  state.counters["document_bytes"] = static_cast<double>(compact.size());
}
BENCHMARK(BM_ManagerDocumentSample)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// The projection alone, without folding it into a source: what of a sample is building
// the document.
void BM_ManagerDocumentProjection(benchmark::State& state) {
  bench::HeadlessImGui imgui;
  auto a = build(store::default_settings("/nonexistent-workspace"));
  const store::Workspace& w = a->settings.workspaces[0];
  auto& snapshot = app::manager_runtime(*a).snapshot;
  // The same fill as in the sample benchmark, so its 1 MiB run has the same 1,023 tasks and can be
  // set against this one.
  for (std::uint64_t id = 1; id * 1024 < static_cast<std::uint64_t>(state.range(0)); ++id) {
    manager::ManagedTask t;
    t.id = id;
    t.workspace_id = w.id;
    t.group_id = w.group_ids[0];
    t.title = "Task " + std::to_string(id);
    t.description = std::string(800, 'd');
    snapshot.tasks.push_back(std::move(t));
  }
  // Nothing changes between iterations, and no host, registry or viewer is involved; each pass
  // builds the same document anew and drops it.
  for (auto _ : state) {
    auto value = app::project_host_workspace(*a, w.id, sync::doc::Manager{});
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ManagerDocumentProjection)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
