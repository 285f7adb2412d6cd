// Codex session start: launching the app-server and sending initialize, then creating a
// new Codex thread or reattaching a saved one. The answers that make a session ready and
// give it its thread are settled by the dispatcher (dispatch.h).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/session.h"
#include "codex/transport.h"
#include "platform/clock.h"
#include "store/profile.h"

namespace kestrane::codex {

using CodexLauncher = std::function<std::expected<std::unique_ptr<CodexTransport>, std::string>(
    const LaunchCommand&, const std::string& project_folder, const EnvPairs& env)>;

struct CodexSessionOptions {
    // The session's clock; the process-wide system clock when null. Must outlive the session.
    const platform::Clock* clock = nullptr;
    // Adds the profile's provider environment to the account pairs (the homes inside a
    // candidate profile). Empty: the active profile's, as codex_profile_options gives it.
    std::function<std::expected<EnvPairs, std::string>(const EnvPairs&)> provider_environment;
    // Starts the child. Empty: launch_codex_process, which under an active candidate
    // profile also drops the inherited variables a child must not see.
    CodexLauncher launcher;
    // The agent tool catalogue offered as dynamic tools; none when empty.
    std::function<std::vector<nlohmann::json>()> agent_tools;
    // The profile whose session store a resume imports saved rollouts into; none: this
    // process's, read when the resume runs.
    std::shared_ptr<const providers::ProviderProfile> store_profile;
};

// The provider environment and launcher of a Codex child inside `candidate` (nullptr:
// the ordinary profile): every Codex session, whether a conversation, an account check
// or the handshake check, must keep a candidate profile's provider away from the user's
// real homes.
CodexSessionOptions codex_profile_options(const store::CandidateProfile* candidate,
                                          CodexSessionOptions options = {});

// Launches the app-server and queues initialize (id 1). The session is not ready until
// the dispatcher has settled the answers. A key among the pairs (OPENAI_API_KEY) is sent
// in the login request only, and Codex is started with its login store in memory
// (providers::kCodexKeyStore) under any profile, with or without an account: every
// Codex start, an agent's, a restore's or an account check's, comes through here.
std::expected<CodexSession, std::string> initialize_codex_session(
    const LaunchCommand& command, const std::string& project_folder, const EnvPairs& account_pairs,
    const CodexSessionOptions& options = {});

// The same with no account pairs (the handshake check).
std::expected<CodexSession, std::string> initialize_codex_session_without_account(
    const LaunchCommand& command, const std::string& project_folder,
    const CodexSessionOptions& options = {});

// Refreshes dynamic_tools from the agent tool catalogue, one definition per name.
void merge_agent_tools(CodexSession& session);

std::expected<void, std::string> start_codex_thread(CodexSession& session, const std::string& model,
                                                     bool edits_allowed);

// The whole resume on the calling thread: the checks, the rollout search and import
// (resume_import.h), then "thread/resume". The conversation runs the same three parts with
// the file work on a worker.
std::expected<void, std::string> resume_codex_thread(CodexSession& session, const std::string& thread_id,
                                                      bool edits_allowed,
                                                      const std::optional<std::string>& saved_path = {});

// The resume's checks: binds the session to thread_id (for the rest of its life), then
// refuses while it is not ready or a lost-turn notice stands.
std::expected<void, std::string> check_codex_resume(CodexSession& session, const std::string& thread_id);

// Sends "thread/resume" for the bound thread, naming the imported rollout when there is
// one; the checks are made again, as the session may have changed while the import ran.
std::expected<void, std::string> send_codex_resume(CodexSession& session, const std::string& thread_id,
                                                    bool edits_allowed, const std::optional<std::string>& path);

}  // namespace kestrane::codex
