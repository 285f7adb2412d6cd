// The process side of an ACP session: starting the agent program for one conversation
// (`program args... acp` in the project folder, the environment it sees, its
// kill-on-close job and worker threads), the masked tail of its error output, the MCP
// server entry through which the agent reaches the program's own tools, and stopping it.
//
// Child lifecycle: launched with initialize queued -> running -> stopped by
// stop_acp_session or stop_provider_process (the job is closed, which kills the whole
// process group, and the child is reaped). The reader, writer and error threads end by
// themselves with their pipes; nothing waits for them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acp/session.h"
#include "platform/clock.h"
#include "providers/command.h"
#include "providers/environment.h"
#include "providers/provider_profile.h"
#include "providers/transport.h"

namespace kestrane::acp {

using EnvPairs = providers::EnvPairs;
using LaunchCommand = providers::Command;

// What the launcher starts: the program with its configured arguments and "acp", in the
// folder, with the complete environment block; `pairs` are the final pairs (for masking).
struct AcpChildLaunch {
    LaunchCommand command;
    std::vector<std::string> args;
    std::string folder;
    providers::EnvBlock env;
    EnvPairs pairs;
};
using AcpLauncher =
    std::function<std::expected<std::unique_ptr<providers::ProviderTransport>, std::string>(const AcpChildLaunch&)>;

struct AcpLaunchOptions {
    // The session's clock; the process-wide system clock when null. Must outlive it.
    const platform::Clock* clock = nullptr;
    // The profile the child is started in (candidate profile, this process's environment);
    // none: this process's, read now.
    std::optional<providers::ProviderProfile> profile;
    // Starts the child; empty: a provider process with its three threads.
    AcpLauncher launcher;
};

// Starts the agent and queues initialize (id 1). `pairs` are the account's variables
// followed by the tool bridge's. Errors: the profile's environment error, "Project folder
// does not exist", the spawn's own text, "Missing provider stdin|stdout|stderr", or the
// initialize request's write error; nothing is left running after an error.
std::expected<AcpSession, std::string> launch_acp_agent(const LaunchCommand& command,
                                                        const std::string& project_folder, AcpFlavour flavour,
                                                        const EnvPairs& pairs, const AcpLaunchOptions& options = {});

// The values masked in the agent's error output and error texts: the non-empty values of
// the final pairs whose name looks secret (keys, tokens, the bridge's token). Homes,
// folders and the program's path stay readable, where a user needs them to follow an
// error.
std::vector<std::string> collect_secret_values(const EnvPairs& pairs);

// The retained error output, decoded (invalid UTF-8 replaced) and masked.
std::string acp_stderr_tail(const AcpSession& session);

// The mcpServers array of session/new and session/load: the program itself with
// "--mcp-server" and the bridge's endpoint and token, or empty without a tool bridge.
json acp_mcp_servers(const AcpSession& session);

// Ends the agent: the process half, then the pending settings, the lost-turn notice and
// the abandoned prompts. A turn still running finishes as Cancelled. Never fails.
void stop_acp_session(AcpSession& session);
// The process half: closes the job (killing the group) and reaps the child once.
void stop_provider_process(AcpSession& session);
// Drops every pending setting change ("{n} pending provider setting request(s) were
// cancelled because the session stopped"), the notice and reported effort, and the
// initialized and busy flags.
void cancel_pending_settings(AcpSession& session);

}  // namespace kestrane::acp
