/*
 * Builds the environment a child process starts with, and masks secret values in text and JSON.
 * build_child_environment copies the base block, filters it, then writes fixed values and account
 * pairs over it, so the order of its steps decides which value wins. Removal ignores ASCII letter
 * case, while set_env matches names exactly. Redactor::for_child collects secrets from the account
 * pairs and a finished block, and the two apply methods replace them with the marker.
 */
#include "providers/environment.h"

#include "text/case.h"

#include <algorithm>
#include <array>

namespace kestrane::providers {

namespace {

// An entry without '=' counts as a name with no value.
std::string_view entry_name(std::string_view entry) {
    auto eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

constexpr std::array<std::string_view, 8> kProviderKeys = {
    "KIRO_API_KEY",      "CODEX_API_KEY",     "OPENAI_API_KEY",    "CURSOR_API_KEY",
    "CURSOR_AUTH_TOKEN", "ANTHROPIC_API_KEY", "CODEX_ACCESS_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
};

constexpr std::array<std::string_view, 6> kRemovedShellAndNpm = {
    "ENV", "ZDOTDIR", "BASH_ENV", "NPM_TOKEN", "NODE_OPTIONS", "NODE_AUTH_TOKEN",
};

constexpr std::array<std::string_view, 7> kCloudCredentials = {
    "AWS_PROFILE",       "AWS_CONFIG_FILE",       "AWS_ACCESS_KEY_ID",
    "AWS_SESSION_TOKEN", "AWS_SECRET_ACCESS_KEY", "AWS_SHARED_CREDENTIALS_FILE",
    "GOOGLE_APPLICATION_CREDENTIALS",
};

// The lists are in upper case and the comparison is exact, so callers must convert the name first.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view upper_name) {
    return std::find(list.begin(), list.end(), upper_name) != list.end();
}

// Codex loses only its own keys, and the ACP and account check launchers only those of Cursor and
// Kiro; a terminal or installer loses both groups.
std::vector<std::string_view> isolated_removals(Launcher launcher) {
    switch (launcher) {
        case Launcher::Codex: return {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN"};
        case Launcher::Acp:
        case Launcher::AccountCheck: return {"CURSOR_API_KEY", "CURSOR_AUTH_TOKEN", "KIRO_API_KEY"};
        case Launcher::Terminal:
        case Launcher::Installer:
            return {"OPENAI_API_KEY", "CODEX_API_KEY",     "CODEX_ACCESS_TOKEN",
                    "CURSOR_API_KEY", "CURSOR_AUTH_TOKEN", "KIRO_API_KEY"};
    }
    return {};
}

bool applies_opencode_rule(Launcher launcher) { return launcher != Launcher::Codex; }

bool has_pair(const EnvPairs& pairs, std::string_view name) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

// Gives the form a secret takes inside JSON text, without the outer quotes: a"b becomes a\"b. The
// replace handler substitutes invalid UTF-8, where the default one would throw.
std::string json_escaped(std::string_view s) {
    std::string dumped = nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
    return dumped.substr(1, dumped.size() - 2);
}

void replace_all(std::string& text, std::string_view needle, std::string_view marker) {
    // An empty needle matches at every position, so with a non-empty marker the loop would never
    // end.
    if (needle.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), marker);
        // Continuing after the marker keeps a marker that contains the needle from being replaced
        // again without end.
        pos += marker.size();
    }
}

}  // namespace

bool is_provider_key_variable(std::string_view name) { return in(kProviderKeys, text::to_ascii_upper(name)); }

bool is_removed_child_variable(std::string_view name) {
    std::string u = text::to_ascii_upper(name);
    if (in(kProviderKeys, u) || in(kRemovedShellAndNpm, u)) return true;
    return u.starts_with("NPM_CONFIG_") || u.starts_with("BASH_FUNC_");
}

bool is_credential_variable(std::string_view name) {
    // The shortest name that can match is "_API_KEY" itself, at 8 characters, so shorter names are
    // settled without a conversion.
    if (name.size() < 8) return false;
    std::string u = text::to_ascii_upper(name);
    if (u.starts_with("OPENCODE_") && u.size() >= 9) return true;
    if (u.ends_with("_API_KEY") || u.ends_with("_API_TOKEN") || u.ends_with("_ACCESS_TOKEN"))
        return true;
    return in(kCloudCredentials, u);
}

std::vector<std::string> inherited_variables_to_remove(const EnvBlock& block) {
    std::vector<std::string> out;
    for (const auto& e : block)
        if (auto n = entry_name(e); is_removed_child_variable(n)) out.emplace_back(n);
    return out;
}

std::vector<std::string> credential_variables_to_remove(const EnvBlock& block) {
    std::vector<std::string> out;
    for (const auto& e : block)
        if (auto n = entry_name(e); is_credential_variable(n)) out.emplace_back(n);
    return out;
}

// Replaces the first entry of exactly this name in place, or appends one; an entry that differs
// only in case stays beside it.
void set_env(EnvBlock& block, std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& e : block) {
        if (entry_name(e) == name) {
            e = std::move(entry);
            return;
        }
    }
    block.push_back(std::move(entry));
}

void remove_env_ignoring_case(EnvBlock& block, std::string_view name) {
    std::erase_if(block, [&](const std::string& e) { return text::equals_ignore_ascii_case(entry_name(e), name); });
}

EnvBlock build_child_environment(const ChildEnvironmentRequest& request) {
    EnvBlock block = request.base;
    // A provider key the user exported must never reach an agent unasked: an account
    // that authenticates by key passes its key among the pairs.
    std::erase_if(block, [](const std::string& e) { return is_provider_key_variable(entry_name(e)); });
    if (request.candidate_profile)
        std::erase_if(block, [](const std::string& e) { return is_removed_child_variable(entry_name(e)); });
    // Fixed values come after the filters above, so a name those filters remove can still be
    // supplied here.
    for (const auto& [name, value] : request.fixed) set_env(block, name, value);
    // The base has already lost these keys, so this step matters for those that the fixed values
    // have just put back.
    if (has_pair(request.pairs, kIsolatedAccountMarker))
        for (auto name : isolated_removals(request.launcher)) remove_env_ignoring_case(block, name);
    if (applies_opencode_rule(request.launcher) && has_pair(request.pairs, kOpenCodeAccountMarker))
        std::erase_if(block, [](const std::string& e) { return is_credential_variable(entry_name(e)); });
    // Account pairs go last: they override base and fixed values, and credentials among them
    // survive the removals above. The marker pairs are written to the block too.
    for (const auto& [name, value] : request.pairs) set_env(block, name, value);
    return block;
}

// ---- Redactor ----------------------------------------------------------------------------

Redactor::Redactor(std::vector<std::string> secrets, std::string_view marker) : marker_(marker) {
    std::vector<std::string> all;
    for (auto& s : secrets) {
        if (s.empty()) continue;
        std::string escaped = json_escaped(s);
        // Both forms are kept because the text to mask may be plain or already serialized JSON.
        if (escaped != s) all.push_back(std::move(escaped));
        all.push_back(std::move(s));
    }
    // Longer secrets go first: with "abcd" and "abcd1234", masking the short one first would leave
    // "1234" visible. Ordering equal lengths by content puts duplicates side by side, which
    // std::unique needs.
    std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    secrets_ = std::move(all);
}

bool Redactor::is_secret_name(std::string_view name) {
    std::string u = text::to_ascii_upper(name);
    // The words match anywhere in the name, so the test is deliberately broad: MONKEY_ID counts as
    // secret because it contains KEY.
    for (std::string_view word : {"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL"})
        if (u.find(word) != std::string::npos) return true;
    return false;
}

Redactor Redactor::for_child(const EnvPairs& account_pairs, const EnvBlock& final_env, std::string_view marker) {
    std::vector<std::string> secrets;
    // An account value is masked at any non-zero length, whereas an environment value needs at
    // least 8 bytes; otherwise a short setting such as "1" under a matching name would blot out
    // ordinary text.
    for (const auto& [name, value] : account_pairs)
        if (!value.empty() && is_secret_name(name)) secrets.push_back(value);
    for (const auto& e : final_env) {
        auto eq = e.find('=');
        if (eq == std::string::npos) continue;
        std::string_view name(e.data(), eq);
        std::string_view value(e.data() + eq + 1, e.size() - eq - 1);
        if (value.size() >= 8 && is_secret_name(name)) secrets.emplace_back(value);
    }
    return Redactor(std::move(secrets), marker);
}

std::string Redactor::apply(std::string_view text) const {
    std::string out(text);
    for (const auto& s : secrets_) replace_all(out, s, marker_);
    return out;
}

// Walks the document recursively and edits strings in place; numbers, booleans and nulls stay as
// they are.
void Redactor::apply(nlohmann::json& doc) const {
    if (secrets_.empty()) return;
    if (doc.is_string()) {
        auto& s = doc.get_ref<std::string&>();
        for (const auto& secret : secrets_)
            if (s.find(secret) != std::string::npos) {
                // This call masks every secret in the string, so the first hit ends the search;
                // strings without a hit are not rewritten.
                s = apply(s);
                break;
            }
    } else if (doc.is_array()) {
        for (auto& v : doc) apply(v);
    } else if (doc.is_object()) {
        // Object keys cannot be changed in place, so the object is rebuilt only when some key
        // contains a secret.
        bool keys_clean = true;
        for (auto it = doc.begin(); it != doc.end() && keys_clean; ++it)
            if (apply(it.key()) != it.key()) keys_clean = false;
        if (keys_clean) {
            for (auto& [k, v] : doc.items()) apply(v);
        } else {
            nlohmann::json rebuilt = nlohmann::json::object();
            for (auto& [k, v] : doc.items()) {
                apply(v);
                // Keys that become equal after masking share one entry, and the value visited last
                // remains.
                rebuilt[apply(k)] = std::move(v);
            }
            doc = std::move(rebuilt);
        }
    }
}

}  // namespace kestrane::providers
