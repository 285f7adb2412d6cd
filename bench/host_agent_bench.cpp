// The documents a host projects about one agent, as a page read or a settings command
// builds them: a 2,000-row conversation (1 KiB a row) whole, and as the sample of a
// subscribed conversation after one row changed; the provider document with its
// revision for an ACP session advertising 16 options of 8 choices and for a Codex session
// listing 40 models.
#include <benchmark/benchmark.h>

#include <string>

#include "app/host_agent_documents.h"
#include "console/console.h"
#include "console/console_sync.h"
#include "sync/document_source.h"

namespace {

using namespace kestrane;

// The conversation is filled once, outside the timed loop, and never changes afterwards, so each
// iteration rebuilds the whole document from the same rows.
void BM_ConversationDocument2000Rows(benchmark::State& state) {
  console::AgentConversation c;
  c.display_name = "Codex 1";
  // The prefix comes on top of the 1,024 filler bytes: row 0 holds 1,030 bytes and row 1999 holds
  // 1,033, about 2 MB of text in all.
  for (int i = 0; i < 2000; ++i)
    console::push_console_row(c.console, "Codex", "row " + std::to_string(i) + " " + std::string(1024, 'x'),
                              console::Author::Agent, console::Severity::Neutral);
  for (auto _ : state) benchmark::DoNotOptimize(app::conversation_document(c));
}
BENCHMARK(BM_ConversationDocument2000Rows)->Unit(benchmark::kMillisecond);

void BM_ConversationSampleOneChangedRow(benchmark::State& state) {
  console::ConversationConsole console = console::new_conversation_console();
  for (int i = 0; i < 2000; ++i)
    console::push_console_row(console, "Codex", "row " + std::to_string(i) + " " + std::string(1024, 'x'),
                              console::Author::Agent, console::Severity::Neutral);
  std::uint64_t generation = 1;
  sync::DocumentSource source =
      *sync::new_document_source(generation, {"ws-1", "inc-1"}, sync::doc::Conversation{1});
  // Projecting once before the loop puts all 2,000 rows into the source, so the timed projections
  // start from a filled source. An error here keeps the loop from running.
  if (!console::project_console_document(console, source)) state.SkipWithError("first projection failed");
  for (auto _ : state) {
    // The edit is timed together with the projection. It appends to the same row each time, so
    // that row is a thousand bytes longer after a thousand iterations.
    console::append_row_output(console, 1000, "y");
    // The revision moves with every edit, so no two projections see the same one.
    ++console.revision;
    if (!console::project_console_document(console, source)) state.SkipWithError("projection failed");
  }
}
BENCHMARK(BM_ConversationSampleOneChangedRow)->Unit(benchmark::kMicrosecond);

void BM_ProviderDocumentAcp(benchmark::State& state) {
  console::AgentConversation c;
  c.display_name = "OpenCode 1";
  c.acp.emplace();
  acp::AcpSession& s = *c.acp;
  s.session_id = "ses_1";
  // Gives 16 × 8 = 128 choices. Every option reuses the values v0 to v7, and its own "v0" matches
  // its first choice.
  for (int o = 0; o < 16; ++o) {
    acp::ConfigOption option{"option-" + std::to_string(o), "Option", "other", "v0", {}};
    for (int v = 0; v < 8; ++v) option.choices.push_back({"v" + std::to_string(v), "Value", "A choice of the option"});
    s.config_options.push_back(std::move(option));
  }
  // This session lists 40 models too, so its document carries them besides the options.
  for (int m = 0; m < 40; ++m) s.models.emplace_back("provider/model-" + std::to_string(m), "Model");
  for (auto _ : state) benchmark::DoNotOptimize(app::provider_document(c, {}));
}
BENCHMARK(BM_ProviderDocumentAcp)->Unit(benchmark::kMicrosecond);

void BM_ProviderDocumentCodex(benchmark::State& state) {
  console::AgentConversation c;
  c.display_name = "Codex 1";
  c.codex.emplace();
  codex::CodexSession& s = *c.codex;
  s.thread_id = "thr_1";
  // Names one of the models listed below (model-0 to model-39), but not model-0, the one entry
  // whose flag is true.
  s.model = "model-7";
  for (int m = 0; m < 40; ++m) {
    const std::string name = "model-" + std::to_string(m);
    s.model_names.emplace_back(name, "Model");
    // The entry repeats the name given to model_names, so both lists describe the same models in
    // the same order. Three efforts each make 120 in total, and "medium" is among them.
    s.model_entries.push_back({name, m == 0, "medium", {{"low", "Fast"}, {"medium", "Balanced"}, {"high", "Deep"}}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::provider_document(c, {}));
}
BENCHMARK(BM_ProviderDocumentCodex)->Unit(benchmark::kMicrosecond);

}  // namespace
