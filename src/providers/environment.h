// The environment of every provider child (agent CLIs, account checks, installers,
// terminals): which inherited variables a child must not see, how an isolated account's
// variables replace the user's own credentials, and the redaction of secrets in whatever
// the child writes back.
//
// Names are matched without regard to ASCII case when deciding what to remove (npm and
// some CLIs read their variables in any case), but the block itself is exact-case, as
// Linux environments are: setting a pair replaces only an entry with exactly that name.
//
// Everything here is pure: the caller passes the environment block it starts from
// (platform::current_environment() at launch time), so tests pass tables.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrane::providers {

// Ordered (name, value) pairs that a launcher sets on the child last.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// A complete environment block, "NAME=VALUE" entries.
using EnvBlock = std::vector<std::string>;

inline constexpr std::string_view kIsolatedAccountMarker = "VANTORELL_ISOLATED_ACCOUNT";
inline constexpr std::string_view kOpenCodeAccountMarker = "VANTORELL_OPENCODE_ACCOUNT";

// Inherited variables a child must not see under a candidate profile: shell start-up
// hooks, npm configuration and tokens, Node options and every provider key.
bool is_removed_child_variable(std::string_view name);

// Variables that carry a cloud or provider credential (removed for OpenCode accounts).
bool is_credential_variable(std::string_view name);

// The provider key variables, removed from every child whatever the profile or account.
bool is_provider_key_variable(std::string_view name);

// The names in block for which the predicate holds, in block order.
std::vector<std::string> inherited_variables_to_remove(const EnvBlock& block);
std::vector<std::string> credential_variables_to_remove(const EnvBlock& block);

// Which launcher builds the environment; it decides what an isolated account removes.
enum class Launcher { Codex, Acp, AccountCheck, Terminal, Installer };

struct ChildEnvironmentRequest {
    EnvBlock base;                 // the application's own environment at launch
    bool candidate_profile = false;
    Launcher launcher = Launcher::Codex;
    EnvPairs fixed;                // the launcher's own variables (NO_COLOR, TERM)
    EnvPairs pairs;                // account and candidate-profile pairs, set last
};

// Applies, in order: the provider key variables removed; under a candidate profile every
// inherited variable of is_removed_child_variable removed; the launcher's fixed variables;
// with the isolated-account marker among the pairs, the launcher's provider credentials
// removed; with the OpenCode marker (ACP, account check, terminal), every credential
// variable removed; last every pair set in order. Removals never lose a pair: pairs are
// set after them.
EnvBlock build_child_environment(const ChildEnvironmentRequest& request);

// Sets name=value in block, replacing an entry with exactly that name.
void set_env(EnvBlock& block, std::string_view name, std::string_view value);
// Removes every entry whose name equals name ignoring ASCII case.
void remove_env_ignoring_case(EnvBlock& block, std::string_view name);

inline constexpr std::string_view kRedacted = "[redacted]";

// Masks secrets in text a provider wrote (frames, its error output, CLI output) with a
// marker ("[redacted]"; ACP agents' output uses "[REDACTED]"). Built once at launch from the child's final environment; immutable then,
// so it may be shared between the reader, error and UI threads.
class Redactor {
public:
    Redactor() = default;
    explicit Redactor(std::vector<std::string> secrets, std::string_view marker = kRedacted);

    // The secrets of a child: the values of its account pairs whose names look secret
    // (non-empty), and the values of at least 8 bytes of every final variable whose name
    // contains KEY, TOKEN, SECRET, PASSWORD or CREDENTIAL in any case.
    static Redactor for_child(const EnvPairs& account_pairs, const EnvBlock& final_env,
                              std::string_view marker = kRedacted);

    static bool is_secret_name(std::string_view name);

    bool empty() const { return secrets_.empty(); }
    // Replaces every occurrence of each secret, longest first.
    std::string apply(std::string_view text) const;
    // Masks every string and member name of a parsed document.
    void apply(nlohmann::json& doc) const;
    const std::vector<std::string>& secrets() const { return secrets_; }
    const std::string& marker() const { return marker_; }

private:
    std::vector<std::string> secrets_;  // longest first, with their JSON-escaped forms
    std::string marker_ = std::string(kRedacted);
};

}  // namespace kestrane::providers
