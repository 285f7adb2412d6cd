// An OpenCode agent at the first desk of the first room, its session started on a fake
// transport (tests/acp), for tests that draw its card, its inspector and its console.
#pragma once

#include <memory>
#include <string>

#include "acp/support.h"  // tests/acp
#include "app/app.h"
#include "app/conversations.h"

namespace kestrane::app::testing {

inline acp::AcpSession& add_opencode_agent(App& app, std::string session_id) {
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.display_name = "OpenCode 1";
  c.provider_kind = store::ProviderKind::OpenCode;
  c.provider = console::provider_label(c.provider_kind);
  c.group = {0, 0};
  c.auto_start = false;
  c.agent_id = 1001;
  auto& s = c.acp.emplace();
  s.process = std::make_unique<acp::testing::FakeTransport>();
  s.initialized = true;
  s.flavour = acp::AcpFlavour::OpenCode;
  s.session_id = std::move(session_id);
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  return *as_structured(app.conversations.back().get())->conversation().acp;
}

}  // namespace kestrane::app::testing
