/*
 * Splits the import in two so that the file work needs no access to the session:
 * rollout_import_request copies what is needed out of it, and run_rollout_import later works from
 * that copy alone. The second step takes the given path or searches for one, checks it, resolves
 * the store and loads the rollout into it, stopping at the first refusal.
 */
#include "codex/resume_import.h"

#include <filesystem>

#include "providers/codex_environment.h"

namespace kestrane::codex {

std::optional<RolloutImport> rollout_import_request(const CodexSession& session, const std::string& thread_id,
                                                    const std::optional<std::string>& saved_path) {
    if (!saved_path && !session.codex_home) return std::nullopt;
    RolloutImport request;
    request.thread_id = thread_id;
    request.saved_path = saved_path;
    if (!saved_path) request.codex_home = session.codex_home;
    request.account_variables = session.wsl_account_variables;
    request.profile = session.store_profile ? *session.store_profile : providers::current_provider_profile();
    return request;
}

std::expected<std::optional<std::string>, std::string> run_rollout_import(const RolloutImport& request) {
    std::optional<std::string> path = request.saved_path;
    if (!path) {
        // Dereferencing codex_home relies on rollout_import_request, which returns no request when
        // both the path and the home are absent.
        auto found = providers::find_saved_codex_session(*request.codex_home, request.thread_id,
                                                         request.profile.candidate);
        if (!found) return std::unexpected(found.error());
        // A search that succeeds without a match is no error: the caller gets an empty optional.
        if (!*found) return std::nullopt;
        path = std::move(**found);
    }
    std::error_code ec;
    const std::filesystem::path saved(*path);
    // With the error_code overload a file system failure reads as "not a regular file" and ends in
    // the refusal instead of an exception.
    if (!saved.is_absolute() || !std::filesystem::is_regular_file(saved, ec))
        return std::unexpected(std::string(kRolloutUnavailable));
    // Projects inside a WSL distribution do not occur here, so the store is native and
    // the imported path needs no mapping.
    auto store = providers::resolve_codex_session_store(std::nullopt, request.account_variables, request.profile);
    if (!store) return std::unexpected(store.error());
    auto imported =
        providers::load_saved_codex_conversation(*store, saved, request.thread_id, request.profile.candidate);
    if (!imported) return std::unexpected(imported.error());
    return std::optional<std::string>(std::move(*imported));
}

}  // namespace kestrane::codex
