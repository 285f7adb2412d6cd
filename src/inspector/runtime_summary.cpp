#include "inspector/runtime_summary.h"

#include "acp/settings.h"

namespace kestrane::inspector {
namespace {

// The model in force, where the inspector's pickers read it: what the Codex thread
// reports, or the ACP session's model option (else its model list's current entry). A
// model chosen at launch that the session has not taken yet is not in force.
std::string model_in_force(const console::AgentConversation& c) {
  if (c.codex) return c.codex->model;
  if (c.acp) {
    if (const acp::ConfigOption* option = acp::model_config_option(c.acp->config_options)) return option->current;
    return c.acp->current_model;
  }
  return {};
}

// The effort in force: the Codex session's, the ACP session's effort option, else what
// the provider acknowledged of the effort command (Kiro's).
std::string effort_in_force(const console::AgentConversation& c) {
  if (c.codex) return c.codex->selected_effort;
  if (c.acp) {
    for (const acp::ConfigOption& option : c.acp->config_options)
      if (acp::is_effort_option(option)) return option.current;
    if (c.acp->reported_effort) return *c.acp->reported_effort;
  }
  return c.effort_acknowledged ? c.reasoning_effort : std::string();
}

}  // namespace

void fill_runtime_summary(const console::AgentConversation& c, AgentSummary& s) {
  s.model = model_in_force(c);
  s.effort = effort_in_force(c);
  s.allow_edits = c.allow_edits;
  if (c.codex) {
    s.context_used = c.codex->last_turn_total_tokens;
    s.context_size = c.codex->model_context_window;
    s.limits = c.codex->rate_limits;
  } else if (c.acp) {
    s.context_used = c.acp->used_tokens;
    s.context_size = c.acp->context_size;
    s.context_percent = c.acp->context_percent;
    s.credits = c.acp->metered_credits;
  }
}

}  // namespace kestrane::inspector
