// The pipe between a Codex session and its app-server child: the providers layer's frame
// transport (providers/transport.h), and the launch of `codex app-server --stdio`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/command.h"
#include "providers/environment.h"
#include "providers/provider_frames.h"
#include "providers/provider_process.h"
#include "providers/transport.h"

namespace kestrane::codex {

using EnvPairs = providers::EnvPairs;
using LaunchCommand = providers::Command;

// The frame transport is the providers layer's; Codex names it for its own sessions.
using CodexTransport = providers::ProviderTransport;
using FramesEmpty = providers::FramesEmpty;
using FramesDisconnected = providers::FramesDisconnected;
using FramePoll = providers::FramePoll;

// Starts `executable args... app-server --stdio` in project_folder. The child inherits
// this process's environment minus the provider key variables (and, under a candidate
// profile, the inherited variables a child must not see), then env is set in order,
// except OPENAI_API_KEY: that is the key the session logs in with through the protocol
// (initialize_codex_session), and only masked in what the child writes.
// Errors: "Project folder does not exist", the spawn's own text.
std::expected<std::unique_ptr<CodexTransport>, std::string> launch_codex_process(
    const LaunchCommand& command, const std::string& project_folder, const EnvPairs& env,
    bool candidate_profile = false);

// The transport over an already launched provider process.
std::unique_ptr<CodexTransport> provider_process_transport(std::unique_ptr<providers::ProviderProcess> process);

}  // namespace kestrane::codex
