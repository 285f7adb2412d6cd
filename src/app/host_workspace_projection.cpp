#include "app/host_projections.h"

#include <string>
#include <variant>

namespace kestrane::app {

Projection project_host_workspace(App& app, store::WorkspaceId workspace, const sync::Document& document) {
  if (const auto* terminal = std::get_if<sync::doc::Terminal>(&document))
    return project_host_terminal(app, workspace, *terminal);
  if (std::holds_alternative<sync::doc::Conversation>(document) || std::holds_alternative<sync::doc::Diagnostics>(document) ||
      std::holds_alternative<sync::doc::Provider>(document) || std::holds_alternative<sync::doc::Approvals>(document))
    return project_host_agent(app, workspace, document);
  return std::unexpected(std::string("Host documents are not available in this build; nothing was read"));
}

}  // namespace kestrane::app
