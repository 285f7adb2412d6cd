#include "inspector/runtime_summary.h"

namespace kestrane::inspector {

void fill_runtime_summary(const console::AgentConversation& c, AgentSummary& s) {
  s.model = std::string(console::current_model_view(c));
  s.effort = c.acp && c.acp->reported_effort ? *c.acp->reported_effort : c.reasoning_effort;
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
