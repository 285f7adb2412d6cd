// The dictation host of a viewer connection over the host's dictation service: one
// DictationPeerSession per connection, its replies sent as {"dictation_reply": ...}. The
// connection's end drops the session, which cancels only that session's own recording.
#pragma once

#include <functional>
#include <memory>

#include "dictation/service.h"
#include "sync/host_server.h"

namespace kestrane::remote {

// Each connection's dictation host; `service` gives the process's dictation service,
// creating it on first use (none: the host offers no dictation and says so).
sync::DictationHostFactory peer_dictation_hosts(std::function<std::shared_ptr<dictation::DictationService>()> service);

}  // namespace kestrane::remote
