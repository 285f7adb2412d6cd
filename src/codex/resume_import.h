// Before a saved Codex conversation is resumed, its rollout must lie in the session
// store of the account the new app-server runs under: the resume finds the rollout (the
// caller's file, else a search of the session's Codex home) and brings it into that
// store, reusing an identical copy and refusing diverged ones. A search walks up to 20,000
// folder entries and an import copies rollouts of hundreds of MiB, so this file work runs
// on a worker thread: the request below holds copies of everything it needs, and the
// conversation's set-up waits for its result before it sends "thread/resume".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "codex/session.h"
#include "providers/environment.h"
#include "providers/provider_profile.h"

namespace kestrane::codex {

inline constexpr std::string_view kRolloutUnavailable =
    "Saved Codex rollout is unavailable. The conversation was not replaced.";

struct RolloutImport {
    std::string thread_id;
    std::optional<std::string> saved_path;  // the caller's rollout, when it knows one
    std::optional<std::string> codex_home;  // searched when no rollout was given
    EnvPairs account_variables;             // the session's isolated-account variables
    providers::ProviderProfile profile;     // the store's profile (candidate, home, environment)
};

// The file work the resume of thread_id needs, or none when the request goes out without
// a path (no rollout given and no Codex home to search).
std::optional<RolloutImport> rollout_import_request(const CodexSession& session, const std::string& thread_id,
                                                    const std::optional<std::string>& saved_path);

// Finds and imports the rollout: the path "thread/resume" is to name, none when the
// search found nothing, or the refusal of the search, the store or the import. Blocking.
std::expected<std::optional<std::string>, std::string> run_rollout_import(const RolloutImport& request);

}  // namespace kestrane::codex
