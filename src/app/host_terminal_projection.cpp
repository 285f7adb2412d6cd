#include "app/host_projections.h"

#include <string>

namespace kestrane::app {

Projection project_host_terminal(App&, store::WorkspaceId, const sync::doc::Terminal&) {
  return std::unexpected(std::string("Host documents are not available in this build; nothing was read"));
}

}  // namespace kestrane::app
