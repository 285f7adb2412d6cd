// The documents a host projects about one agent, as a page read or a settings command
// builds them: a 2,000-row conversation (1 KiB a row), and the provider document with its
// revision for an ACP session advertising 16 options of 8 choices and for a Codex session
// listing 40 models.
#include <benchmark/benchmark.h>

#include <string>

#include "app/host_agent_documents.h"
#include "console/console.h"

namespace {

using namespace kestrane;

void BM_ConversationDocument2000Rows(benchmark::State& state) {
  console::AgentConversation c;
  c.display_name = "Codex 1";
  for (int i = 0; i < 2000; ++i)
    console::push_console_row(c.console, "Codex", "row " + std::to_string(i) + " " + std::string(1024, 'x'),
                              console::Author::Agent, console::Severity::Neutral);
  for (auto _ : state) benchmark::DoNotOptimize(app::conversation_document(c));
}
BENCHMARK(BM_ConversationDocument2000Rows)->Unit(benchmark::kMillisecond);

void BM_ProviderDocumentAcp(benchmark::State& state) {
  console::AgentConversation c;
  c.display_name = "OpenCode 1";
  c.acp.emplace();
  acp::AcpSession& s = *c.acp;
  s.session_id = "ses_1";
  for (int o = 0; o < 16; ++o) {
    acp::ConfigOption option{"option-" + std::to_string(o), "Option", "other", "v0", {}};
    for (int v = 0; v < 8; ++v) option.choices.push_back({"v" + std::to_string(v), "Value", "A choice of the option"});
    s.config_options.push_back(std::move(option));
  }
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
  s.model = "model-7";
  for (int m = 0; m < 40; ++m) {
    const std::string name = "model-" + std::to_string(m);
    s.model_names.emplace_back(name, "Model");
    s.model_entries.push_back({name, m == 0, "medium", {{"low", "Fast"}, {"medium", "Balanced"}, {"high", "Deep"}}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::provider_document(c, {}));
}
BENCHMARK(BM_ProviderDocumentCodex)->Unit(benchmark::kMicrosecond);

}  // namespace
