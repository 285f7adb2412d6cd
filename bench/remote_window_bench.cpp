// The remote workspace window over a fake viewer snapshot, headless with the program's
// own fonts:
// - a settled frame (no new document) of the Campus tab with 12 rooms of 8 desks and the
//   History page with a 2,000-row conversation, alone and under 12 of the host's replies;
//   target well inside 2 ms, and no document read again (the heap allocations per frame
//   tell: a read allocates more than 2,000);
// - the frame that applies a new 2,000-row, 8 MiB conversation document (every row new,
//   and one row grown as a reply streams in); target one 16 ms frame;
// - a hosted terminal's screen rebuilt from a terminal document of 1 MiB of screen bytes
//   at 100 × 240 (the bound a document may carry): the host's redraws of a plain and of a
//   mosaic screen sent one after another until they fill the bound, and one screen whose
//   every cell has its own colours; target 5 ms. Its parts are timed alone too: reading
//   the byte array, finding where the replay starts, replaying every byte (as before a
//   full reset let the replay skip what it clears), and the dense screen read straight
//   into cells against its replay.
// The host's dictation chunk path, in MB/s, is bench_dictation's BM_ViewerUploadChunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/records.h"
#include "json/record.h"
#include "remote/window/history.h"
#include "remote/window/terminal_screen.h"
#include "remote/window/window.h"
#include "store/settings_json.h"
#include "support/allocation_count.h"
#include "terminal/vt_format.h"
#include "ui/imgui_fixture.h"

namespace {

namespace remote = kestrane::remote;
namespace console = kestrane::console;
namespace sync = kestrane::sync;
using kestrane::json::Value;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// The window

constexpr std::size_t kRooms = 12, kDesks = 8, kRows = 2'000;
constexpr std::uint64_t kSelectedAgent = 1;

sync::SharedTree shared(Value v) { return std::make_shared<const sync::Tree>(std::move(v)); }

Value parsed(std::string_view text) {
  auto value = kestrane::json::read_json_value(text);
  return value ? *value : Value();
}

// The host's workspace document: 12 rooms, each with 8 Codex desks.
sync::SharedTree workspace_document() {
  kestrane::store::Workspace w;
  w.id = 7;
  w.name = "api-server";
  Value campus = Value::array();
  std::uint64_t agent = 1;
  for (std::size_t r = 0; r < kRooms; ++r) {
    w.groups.push_back("Room " + std::to_string(r + 1));
    w.group_ids.push_back(100 + r);
    w.seats.push_back(kDesks);
    Value room = Value::array();
    for (std::size_t d = 0; d < kDesks; ++d, ++agent) {
      Value card = parsed(R"({"bubble":"Working on the parser","color":[85,235,193,255],"model_provider":"Codex",)"
                          R"("quota_hit":false,"role":"Worker","state":"Ready","status":"Ready","summary":null,)"
                          R"("terminal":null})");
      card["agent"] = agent;
      card["id"] = 1000 + agent;
      card["name"] = "Coder " + std::to_string(agent);
      room.push_back(std::move(card));
    }
    campus.push_back(std::move(room));
  }
  Value doc = Value::object();
  auto record = kestrane::json::write_json(w);
  doc["workspace"] = record ? parsed(*record) : Value();
  doc["revision"] = "rev-1";
  doc["administration"] = true;
  doc["providers"] = parsed(R"([{"name":"Codex","available":true}])");
  doc["campus"] = std::move(campus);
  return shared(std::move(doc));
}

sync::SharedTree provider_document() {
  return shared(parsed(R"({"account_id":null,"activity":null,"allow_edits":true,"coordination":false,
    "effort":"medium","environment":"Host","generation":3,"group":100,"has_resume":false,"model":"gpt-5",
    "name":"Coder 1","provider":"Codex","restore_idle":false,"retired":false,"revision":"prov-rev-1",
    "startup_error":null,"state":{"busy":false,"context_size":4000,"context_used":1000,
      "effort_summary":"gpt-5 \u00b7 medium effort","error":"","models":[["gpt-5","GPT-5"]],"ready":true,
      "selected_model":"gpt-5"},"stopped":false,"workspace_manager":false})"));
}

// A 2,000-row conversation of about 8 MiB: each row about 4 KiB of output over many lines.
// `variant` changes every row's text; `grown` lengthens the last row only.
sync::SharedTree conversation_document(char variant, std::size_t grown = 0) {
  console::ConsoleDocument d;
  d.display_name = "Coder 1";
  d.provider = "Codex";
  d.trimmed = true;
  std::string line = "compiling src/module.cpp ... ok, 12 warnings suppressed, ";
  line += variant;
  line += '\n';
  std::string output;
  while (output.size() + line.size() <= 4'150) output += line;
  for (std::size_t i = 0; i < kRows; ++i) {
    console::ConsoleRow r;
    r.id = "row-" + std::to_string(i);
    r.key = {1, i + 1, 0, i + 1};
    r.author = i % 2 ? console::Author::Agent : console::Author::User;
    r.output = output;
    if (i + 1 == kRows) r.output += std::string(grown, 'x');
    r.epoch = 1;
    d.rows.push_back(std::move(r));
  }
  auto value = kestrane::json::to_value(d);
  return shared(value ? std::move(*value) : Value());
}

struct Window {
  kestrane::ui::testing::ImGuiFixture fixture{ImVec2(1600, 1000), true};
  remote::WorkspaceUiState state;
  remote::ViewerSnapshot view;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100s;
  std::string conversation_key;

  Window() {
    view.workspace_key = "ws-api";
    view.host_incarnation = "inc-1";
    view.status = "Connected directly";
    auto records = std::make_shared<sync::RecordSet>();
    for (std::uint64_t a = 1; a <= kRooms * kDesks; ++a)
      (*records)["agent:" + std::to_string(a)] =
          sync::record::Agent{a, 100 + (a - 1) / kDesks, "Coder " + std::to_string(a), 3, 1, true, false};
    view.records = records;
    put(sync::doc::Workspace{}, workspace_document());
    put(sync::doc::Provider{kSelectedAgent}, provider_document());
    conversation_key = sync::encode_document_key(sync::doc::Conversation{kSelectedAgent});
    view.documents[conversation_key] = conversation_document('a');
    state.side_tab = remote::RemoteTab::History;
    state.history.selected_agent = kSelectedAgent;
  }
  void put(const sync::Document& d, sync::SharedTree v) { view.documents[sync::encode_document_key(d)] = std::move(v); }

  remote::RemoteWindowIo io_of() {
    remote::RemoteWindowIo io;
    io.view = &view;
    io.submit = [](kestrane::actions::Action) -> std::expected<std::string, std::string> { return "cmd-1"; };
    io.request = [](sync::ClientControl) { return kestrane::platform::SendResult::Sent; };
    io.now = now;
    io.lines = nullptr;  // as the window draws without the agent trace
    return io;
  }
  void frame() {
    fixture.frame([&] {
      const remote::RemoteWindowIo io = io_of();
      remote::show_remote_workspace(io, state);
      const ImGuiViewport* vp = ImGui::GetMainViewport();
      remote::show_remote_side_panel(io, state, vp->Pos,
                                     ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
    });
  }
  const console::RemoteTranscript& transcript() {
    return remote::remote_conversation_entry(state.history, remote::conversation_key("ws-api", kSelectedAgent))
        .transcript;
  }
};

// `replies` of the host under the view: receipts, the last of them a refusal.
void settled_frames(benchmark::State& state, std::size_t replies) {
  Window w;
  for (std::size_t i = 0; i < replies; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "1700000000%03zu-c%zu", i, i);
    const auto outcome = i + 1 == replies ? kestrane::manager::CommandState::Refused
                                          : kestrane::manager::CommandState::Completed;
    w.view.command_replies[id] = sync::reply::CommandReceipt{id, outcome, "Host room configuration saved"};
  }
  for (int i = 0; i < 5; ++i) w.frame();
  if (w.transcript().wire.size() != kRows) {
    state.SkipWithError("the conversation was not applied");
    return;
  }
  // The counter sees an allocation (so a count of 0 below means none).
  if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
    state.SkipWithError("allocations are not counted");
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = kestrane::testing::allocations_so_far();
    w.frame();
    allocations += kestrane::testing::allocations_so_far() - before;
  }
  // Reading the conversation again would allocate at least one string per row's output.
  state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetLabel("target: well inside 2 ms, no read (a read allocates > 2,000)");
}
void BM_SettledFrame_Campus12x8_History2000Rows(benchmark::State& state) { settled_frames(state, 0); }
// The same under 12 of the host's replies, whose outcome lines each frame makes.
void BM_SettledFrame_Campus12x8_History2000Rows_12Replies(benchmark::State& state) { settled_frames(state, 12); }
BENCHMARK(BM_SettledFrame_Campus12x8_History2000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettledFrame_Campus12x8_History2000Rows_12Replies)->Unit(benchmark::kMillisecond);

// A conversation revision as the viewer's document sync publishes it: the view and its
// rows as shared values.
struct Revision {
  sync::SharedTree document;
  std::shared_ptr<const std::vector<sync::SharedTree>> rows;
};
Revision revision_of(const sync::SharedTree& whole, std::vector<sync::SharedTree> rows) {
  return {whole, std::make_shared<const std::vector<sync::SharedTree>>(std::move(rows))};
}
std::vector<sync::SharedTree> rows_of(const sync::SharedTree& whole) {
  std::vector<sync::SharedTree> rows;
  for (const auto& row : (*whole)["rows"]) rows.push_back(shared(Value(row)));
  return rows;
}

enum class Change { EveryRow, LastRowShared, LastRowUnshared };

// Each frame finds a new conversation revision: `EveryRow` alternates two documents whose
// rows all differ; otherwise the last row grows by a few bytes each time, the other rows
// being the same shared values as before (as a patch leaves them) or, unshared, equal
// values (as a reset at the source's epoch sends them).
void new_document_frames(benchmark::State& state, Change change) {
  Window w;
  for (int i = 0; i < 3; ++i) w.frame();
  std::vector<Revision> revisions;
  if (change == Change::EveryRow) {
    for (char v : {'b', 'a'}) {
      auto whole = conversation_document(v);
      revisions.push_back(revision_of(whole, rows_of(whole)));
    }
  } else {
    const std::vector<sync::SharedTree> base = rows_of(conversation_document('a'));
    for (std::size_t g = 1; g <= 64; ++g) {
      auto whole = conversation_document('a', g * 16);
      std::vector<sync::SharedTree> rows = change == Change::LastRowShared ? base : rows_of(whole);
      rows.back() = shared(Value((*whole)["rows"].back()));
      revisions.push_back(revision_of(whole, std::move(rows)));
    }
  }
  std::size_t bytes = 0;
  if (auto text = kestrane::json::write_json(*revisions.front().document)) bytes = text->size();
  std::size_t next = 0;
  // The counter sees an allocation (so a count of 0 below means none).
  if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
    state.SkipWithError("allocations are not counted");
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.view.documents[w.conversation_key] = revisions[next].document;
    w.view.document_rows[w.conversation_key] = revisions[next].rows;
    next = (next + 1) % revisions.size();
    state.ResumeTiming();
    const std::uint64_t before = kestrane::testing::allocations_so_far();
    w.frame();
    allocations += kestrane::testing::allocations_so_far() - before;
  }
  if (w.transcript().wire.size() != kRows) state.SkipWithError("the conversation was not applied");
  state.counters["document_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["allocations_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.SetLabel(change == Change::LastRowShared ? "target: 2 ms" : "target: within one 16 ms frame");
}
void BM_NewConversationDocumentFrame_EveryRowNew(benchmark::State& state) {
  new_document_frames(state, Change::EveryRow);
}
void BM_NewConversationDocumentFrame_LastRowGrown(benchmark::State& state) {
  new_document_frames(state, Change::LastRowShared);
}
void BM_NewConversationDocumentFrame_LastRowGrownEveryRowResent(benchmark::State& state) {
  new_document_frames(state, Change::LastRowUnshared);
}
BENCHMARK(BM_NewConversationDocumentFrame_EveryRowNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewConversationDocumentFrame_LastRowGrown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewConversationDocumentFrame_LastRowGrownEveryRowResent)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// A hosted terminal's screen

// What a host sends: its screen written back by vt_format (a full reset, then the cells),
// here redrawn until the bytes reach 1 MiB.
std::string host_bytes(std::string_view output, bool repeated = true) {
  kestrane::terminal::Screen host(100, 240, 0);
  host.feed(output);
  const std::string one = kestrane::terminal::format_screen(host.snapshot());
  if (!repeated) return one.substr(0, remote::kMaxScreenBytes);
  std::string out;
  while (out.size() < remote::kMaxScreenBytes) out += one;
  out.resize(remote::kMaxScreenBytes);
  return out;
}

// Every 8 cells in a new foreground and background, every other group bold.
std::string mosaic_output() {
  std::string out;
  for (unsigned i = 0; i < 100 * 240 / 8; ++i) {
    out += "\x1b[38;5;" + std::to_string(16 + i % 216) + ";48;5;" + std::to_string(232 + i % 24) + "m";
    out += (i % 2) ? "\x1b[1m" : "\x1b[22m";
    out += "build-" + std::to_string(i % 10) + "!";
  }
  return host_bytes(out);
}

std::string plain_output() {
  std::string out;
  for (unsigned i = 0; i < 99; ++i) out += "compiling src/module_" + std::to_string(i) + ".cpp ... ok\r\n";
  return host_bytes(out);
}

// One screen whose every cell has its own true-colour foreground and background and its
// own attributes: the densest redraw a host writes, cut at 1 MiB.
std::string dense_output() {
  std::string out;
  for (unsigned r = 0; r < 100; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (unsigned c = 0; c < 240; ++c) {
      const unsigned i = r * 240 + c;
      out += "\x1b[0;" + std::string(i % 2 ? "1;" : "") + (i % 3 ? "3;" : "") + (i % 5 ? "4;" : "") + "38;2;" +
             std::to_string(i % 251) + ";" + std::to_string(i % 241) + ";" + std::to_string(i % 239) + ";48;2;" +
             std::to_string(i % 233) + ";" + std::to_string(i % 229) + ";" + std::to_string(i % 227) + "m";
      out += static_cast<char>('!' + i % 90);
    }
  }
  return host_bytes(out, false);
}

Value document_of(const std::string& bytes) {
  Value d = Value::object();
  d["size"] = Value::array({100, 240});
  d["scroll"] = 0;
  Value::array_t screen;
  screen.reserve(bytes.size());
  for (const char b : bytes) screen.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
  d["screen"] = std::move(screen);
  d["exited"] = nullptr;
  d["activity"] = "";
  return d;
}

void apply_document(benchmark::State& state, const std::string& bytes) {
  const Value document = document_of(bytes);
  for (auto _ : state) {
    kestrane::terminal::RemoteTerminalView view;
    auto applied = remote::apply_remote_terminal_screen(view, document);
    if (!applied) state.SkipWithError(applied.error().c_str());
    benchmark::DoNotOptimize(view.screen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["screen_KiB"] = static_cast<double>(bytes.size()) / 1024;
  state.SetLabel("target: under 5 ms");
}

void BM_ApplyRemoteTerminalScreen_PlainRedraws(benchmark::State& state) { apply_document(state, plain_output()); }
void BM_ApplyRemoteTerminalScreen_MosaicRedraws(benchmark::State& state) { apply_document(state, mosaic_output()); }
void BM_ApplyRemoteTerminalScreen_OneDenseScreen(benchmark::State& state) { apply_document(state, dense_output()); }
BENCHMARK(BM_ApplyRemoteTerminalScreen_PlainRedraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyRemoteTerminalScreen_MosaicRedraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyRemoteTerminalScreen_OneDenseScreen)->Unit(benchmark::kMillisecond);

// The parts, over the mosaic redraws.
void BM_TerminalPart_ReadByteArray(benchmark::State& state) {
  const Value document = document_of(mosaic_output());
  const auto& screen = document["screen"].get_ref<const Value::array_t&>();
  for (auto _ : state) benchmark::DoNotOptimize(remote::read_screen_bytes(screen));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_TerminalPart_ReadByteArray)->Unit(benchmark::kMillisecond);

void BM_TerminalPart_FindReplayStart(benchmark::State& state) {
  const std::string bytes = mosaic_output();
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::terminal::replay_start(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TerminalPart_FindReplayStart)->Unit(benchmark::kMillisecond);

// The same bytes fed to a fresh emulator and the screen taken: from where the replay
// starts, and every byte.
void replay(benchmark::State& state, std::string_view bytes) {
  for (auto _ : state) {
    kestrane::terminal::Screen screen(100, 240, 0);
    screen.feed(bytes);
    benchmark::DoNotOptimize(screen.snapshot());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_TerminalPart_ReplayFromStart(benchmark::State& state) {
  const std::string bytes = mosaic_output();
  replay(state, std::string_view(bytes).substr(kestrane::terminal::replay_start(bytes)));
}
void BM_TerminalPart_ReplayEveryByte(benchmark::State& state) { replay(state, mosaic_output()); }
BENCHMARK(BM_TerminalPart_ReplayFromStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalPart_ReplayEveryByte)->Unit(benchmark::kMillisecond);

// The dense screen's bytes read straight into cells, and the same bytes replayed.
void BM_TerminalPart_ReadDenseScreenStraight(benchmark::State& state) {
  const std::string bytes = dense_output();
  for (auto _ : state) {
    auto read = kestrane::terminal::read_formatted_screen(bytes, 100, 240);
    if (!read) state.SkipWithError("the dense screen was not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_TerminalPart_ReplayDenseScreen(benchmark::State& state) { replay(state, dense_output()); }
BENCHMARK(BM_TerminalPart_ReadDenseScreenStraight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalPart_ReplayDenseScreen)->Unit(benchmark::kMillisecond);

}  // namespace
