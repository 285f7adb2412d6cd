// Where Codex runs and keeps its conversations: project folders inside a WSL
// distribution and the bash script that starts Codex there, the Codex session store of
// an account, the environment parameters of a WSL session, and the saved Codex
// conversations (rollout files) brought into another account's store without ever
// losing or overwriting history.
//
// WSL does not exist on Linux. Its location parsing, path mapping, environment ids and
// launch script are kept as logic (the script is a real bash script, tested under bash);
// running "wsl.exe" goes through a WslRunner, and the system's runner reports that WSL
// is unavailable.
//
// The saved-conversation operations block on file work: callers run them on a
// conversation's start-up thread, never on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/environment.h"
#include "providers/provider_profile.h"

namespace kestrane::providers {

struct WslLocation {
    std::string distribution;  // letter case kept
    std::string linux_path;    // absolute, no trailing '/' except the root
    bool operator==(const WslLocation&) const = default;
};

inline constexpr std::string_view kWslUnavailable = "WSL is not available on this system";
bool wsl_available();

// None for an ordinary path; a location for a share path "\\wsl$\D\..." or
// "\\wsl.localhost\D\..." (either slash, verbatim forms too); or the refusal
// "Invalid WSL project path; select the project folder again."
std::expected<std::optional<WslLocation>, std::string> parse_wsl_location(std::string_view folder);

// "/home/me" in "Ubuntu" -> "\\wsl$\Ubuntu\home\me"; other texts unchanged.
std::string wsl_path_to_unc(std::string_view distribution, std::string_view path);

// The account segment handed to the launch script: "", "codex-{digits}", or under a
// candidate profile "candidate-{id}/{segment or codex-0}".
std::expected<std::string, std::string> wsl_codex_account_identity(const EnvPairs& account_env,
                                                                   const store::CandidateProfile* candidate);

// The launch script (21 lines), or the candidate profile's stricter form.
std::string wsl_codex_launch_script(bool candidate);

// Runs "wsl.exe" with args and waits for it: its exit code and standard output, or the
// system's error text when it cannot run.
struct WslResult {
    int exit_code = 0;
    std::string output;
};
using WslRunner = std::function<std::expected<WslResult, std::string>(const std::vector<std::string>& args)>;
// The runner of this system: WSL is unavailable.
WslRunner system_wsl_runner();

// The session store of an account: natively its Codex home; inside a distribution the
// distribution user's Codex home, as a share path.
std::expected<std::string, std::string> resolve_codex_session_store(
    const std::optional<WslLocation>& location, const EnvPairs& account_env, const ProviderProfile& profile,
    const WslRunner& runner = system_wsl_runner());

// The argument list itself, for an account segment already computed.
std::vector<std::string> wsl_codex_arguments(const WslLocation& location, const std::string& segment, bool sign_in,
                                             bool candidate);

// The arguments of "wsl.exe" that start Codex's app-server (or its sign-in) in the
// location through the launch script.
std::expected<std::vector<std::string>, std::string> build_wsl_codex_command(
    const WslLocation& location, const EnvPairs& account_env, bool sign_in, const ProviderProfile& profile,
    const WslRunner& runner = system_wsl_runner());

// The Linux path under which a saved conversation's file is reachable from the project's
// distribution.
std::expected<std::string, std::string> map_saved_conversation_path(const WslLocation& project,
                                                                    std::string_view saved);

// "vantorell-wsl-v2-" and the FNV-1a hash of ["distribution","path"] as 16 hex digits.
std::string codex_environment_id(const WslLocation& location);
// Sets params["environments"] to the one environment of the location.
void add_codex_environment_params(const WslLocation& location, nlohmann::json& params);

// The name when it begins with "rollout-" and ends with "-{id}.jsonl".
std::optional<std::string> match_rollout_file_name(std::string_view name, std::string_view id);

// The one rollout of conversation id (a UUID form) under store/"sessions" (three folder
// levels, 20,000 entries at most, links skipped), none, or a refusal.
std::expected<std::optional<std::string>, std::string> find_saved_codex_session(
    const std::filesystem::path& store, std::string_view id, const store::CandidateProfile* candidate);

// Brings the saved rollout of conversation id into the store and returns the path Codex
// should open: an identical or longer copy is reused, a shorter one brought up to date
// atomically, diverged copies refused with both kept.
std::expected<std::string, std::string> load_saved_codex_conversation(
    const std::filesystem::path& store, const std::filesystem::path& saved, std::string_view id,
    const store::CandidateProfile* candidate);

// The working folder of Codex processes that do not run in a project folder.
std::expected<std::filesystem::path, std::string> codex_control_dir(const ProviderProfile& profile);

}  // namespace kestrane::providers
