// The part of an agent's hover summary that its conversation gives: the model and effort
// in force come from the session, as the inspector's pickers read them, not from what was
// chosen at launch; and the conversation's edit permission, context use and limits.
#include <gtest/gtest.h>

#include "inspector/runtime_summary.h"

namespace kestrane::inspector {
namespace {

acp::ConfigOption config_option(std::string id, std::string category, std::string current) {
  return acp::ConfigOption{std::move(id), "Name", std::move(category), std::move(current),
                           {{"fake-a", "Fake A", ""}, {"fake-b", "Fake B", ""}, {"low", "Low", ""}}};
}

console::AgentConversation conversation(store::ProviderKind kind) {
  console::AgentConversation c;
  c.provider_kind = kind;
  c.provider = console::provider_label(kind);
  return c;
}

TEST(RuntimeSummary, ModelAndEffortAreTheSessionsInForce) {
  struct Case {
    const char* name;
    console::AgentConversation c;
    std::string model, effort;
  };
  std::vector<Case> cases;
  {
    // A Codex agent started on its provider's default model: the thread reports it.
    auto c = conversation(store::ProviderKind::Codex);
    auto& s = c.codex.emplace();
    s.model = "fake-model";
    s.selected_effort = "high";
    cases.push_back({"codex default model", std::move(c), "fake-model", "high"});
  }
  {
    // A model chosen for the agent that the session has not taken yet is not in force.
    auto c = conversation(store::ProviderKind::Codex);
    c.model = "m2";
    auto& s = c.codex.emplace();
    s.model = "m1";
    cases.push_back({"codex model not yet applied", std::move(c), "m1", ""});
  }
  {
    // An ACP agent's model and effort options (OpenCode's effort is a "thought_level").
    auto c = conversation(store::ProviderKind::OpenCode);
    auto& s = c.acp.emplace();
    s.config_options = {config_option("model", "model", "fake-a"), config_option("effort", "thought_level", "low")};
    cases.push_back({"acp options", std::move(c), "fake-a", "low"});
  }
  {
    // A change still waiting for the provider's answer is not in force yet.
    auto c = conversation(store::ProviderKind::OpenCode);
    auto& s = c.acp.emplace();
    s.config_options = {config_option("model", "model", "fake-a")};
    s.pending_settings["config:model"] = "fake-b";
    cases.push_back({"acp pending model", std::move(c), "fake-a", ""});
  }
  {
    // The session's model list without a model option.
    auto c = conversation(store::ProviderKind::OpenCode);
    auto& s = c.acp.emplace();
    s.models = {{"fake/fake-model", "Fake/Fake Model"}};
    s.current_model = "fake/fake-model";
    cases.push_back({"acp model list", std::move(c), "fake/fake-model", ""});
  }
  {
    // Kiro's effort command: the effort the provider acknowledged.
    auto c = conversation(store::ProviderKind::Kiro);
    c.acp.emplace();
    c.reasoning_effort = "medium";
    c.effort_acknowledged = true;
    cases.push_back({"kiro effort command", std::move(c), "", "medium"});
  }
  for (const Case& k : cases) {
    AgentSummary s;
    s.room = "Build";
    s.tasks = {"Task #1"};
    fill_runtime_summary(k.c, s);
    EXPECT_EQ(s.model, k.model) << k.name;
    EXPECT_EQ(s.effort, k.effort) << k.name;
    // What the campus gives stays.
    EXPECT_EQ(s.room, "Build") << k.name;
    EXPECT_EQ(s.tasks, std::vector<std::string>{"Task #1"}) << k.name;
  }
}

TEST(RuntimeSummary, PermissionContextAndLimitsOfEitherSession) {
  auto codex = conversation(store::ProviderKind::Codex);
  codex.allow_edits = true;
  auto& cs = codex.codex.emplace();
  cs.last_turn_total_tokens = 1200;
  cs.model_context_window = 200000;
  cs.rate_limits = {{"primary", nullptr}};
  AgentSummary s;
  fill_runtime_summary(codex, s);
  EXPECT_EQ(s.allow_edits, std::optional<bool>(true));
  EXPECT_EQ(s.context_used, std::optional<std::uint64_t>(1200));
  EXPECT_EQ(s.context_size, std::optional<std::uint64_t>(200000));
  EXPECT_EQ(s.limits, json::Value({{"primary", nullptr}}));
  EXPECT_FALSE(s.credits);

  auto acp = conversation(store::ProviderKind::OpenCode);
  auto& as = acp.acp.emplace();
  as.context_percent = 42.5;
  as.metered_credits = 1.25;
  AgentSummary t;
  fill_runtime_summary(acp, t);
  EXPECT_EQ(t.allow_edits, std::optional<bool>(false));
  EXPECT_EQ(t.context_percent, std::optional<double>(42.5));
  EXPECT_EQ(t.credits, std::optional<double>(1.25));
  EXPECT_TRUE(t.limits.is_null());
}

}  // namespace
}  // namespace kestrane::inspector
