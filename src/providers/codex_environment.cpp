#include "providers/codex_environment.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "json/record.h"
#include "platform/fs.h"
#include "platform/pipe_io.h"
#include "text/case.h"
#include "text/utf8.h"
#include "store/profile_env.h"
#include "store/profile_paths.h"

namespace kestrane::providers {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidWslPath = "Invalid WSL project path; select the project folder again.";
constexpr std::string_view kAccountsSegment = "/.local/share/vantorell-kestrane/accounts/";

// Code points 0-31 and 127-159 (C1 controls arrive as two UTF-8 bytes, C2 80..9F).
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::optional<std::string> first_pair(const EnvPairs& pairs, std::string_view name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return std::nullopt;
}

std::vector<std::string> wsl_prefix_args(std::string_view distribution) {
    return {"--distribution", std::string(distribution)};
}

void append_shell(std::vector<std::string>& args, bool candidate) {
    args.emplace_back("--exec");
    if (candidate)
        for (auto a : {"/usr/bin/env", "-u", "BASH_ENV", "-u", "ENV", "-u", "NODE_OPTIONS"}) args.emplace_back(a);
    args.emplace_back("/bin/bash");
    if (candidate) {
        args.emplace_back("-p");
        args.emplace_back("-c");
    } else {
        args.emplace_back("-lc");
    }
}

std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

std::expected<void, std::string> provider_home_check(const store::CandidateProfile* candidate, const fs::path& p) {
    return store::candidate_provider_home(candidate, store::provider_path_registry(), p);
}

struct FileState {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const FileState&) const = default;
};

std::expected<FileState, std::string> file_state(const fs::path& p) {
    std::error_code ec;
    FileState s;
    s.size = fs::file_size(p, ec);
    if (ec) return std::unexpected(os_text(ec));
    s.modified = fs::last_write_time(p, ec);
    if (ec) return std::unexpected(os_text(ec));
    return s;
}

// Reads the whole open file from its start.
std::expected<std::string, std::string> read_all(int fd, std::size_t hint) {
    std::string out;
    out.reserve(hint);
    char buf[65536];
    for (;;) {
        auto n = platform::read_some(fd, buf);
        if (!n) return std::unexpected(n.error().text());
        if (*n == 0) return out;
        out.append(buf, *n);
    }
}

}  // namespace

bool wsl_available() { return false; }

// ---- WSL locations -----------------------------------------------------------------------

std::expected<std::optional<WslLocation>, std::string> parse_wsl_location(std::string_view folder) {
    std::string text(folder);
    std::replace(text.begin(), text.end(), '/', '\\');
    std::string_view rest;
    bool matched = false;
    for (std::string_view prefix : {"\\\\wsl$\\", "\\\\wsl.localhost\\", "\\\\?\\UNC\\wsl$\\", "\\\\?\\UNC\\wsl.localhost\\"}) {
        if (text.size() >= prefix.size() && text::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix)) {
            rest = std::string_view(text).substr(prefix.size());
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;
    auto sep = rest.find('\\');
    std::string_view distribution = rest.substr(0, sep);
    std::string_view remainder = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (distribution.empty() || distribution.front() == '-') return std::unexpected(std::string(kInvalidWslPath));
    for (char c : distribution)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return std::unexpected(std::string(kInvalidWslPath));
    if (has_control(remainder)) return std::unexpected(std::string(kInvalidWslPath));
    for (std::string_view r = remainder;;) {
        auto b = r.find('\\');
        std::string_view component = r.substr(0, b);
        if (component == "." || component == "..") return std::unexpected(std::string(kInvalidWslPath));
        if (b == std::string_view::npos) break;
        r.remove_prefix(b + 1);
    }
    std::string linux_path = "/" + std::string(remainder);
    std::replace(linux_path.begin(), linux_path.end(), '\\', '/');
    while (linux_path.size() > 1 && linux_path.back() == '/') linux_path.pop_back();
    return WslLocation{std::string(distribution), linux_path};
}

std::string wsl_path_to_unc(std::string_view distribution, std::string_view path) {
    if (!path.starts_with('/')) return std::string(path);
    std::string out = "\\\\wsl$\\" + std::string(distribution) + std::string(path);
    std::replace(out.begin() + 7 + static_cast<std::ptrdiff_t>(distribution.size()), out.end(), '/', '\\');
    return out;
}

std::expected<std::string, std::string> wsl_codex_account_identity(const EnvPairs& account_env,
                                                                   const store::CandidateProfile* candidate) {
    std::string segment;
    if (first_pair(account_env, kIsolatedAccountMarker)) {
        auto home = first_pair(account_env, "CODEX_HOME");
        if (!home) return std::unexpected(std::string("Missing selected Codex account home"));
        std::string h = *home;
        std::replace(h.begin(), h.end(), '\\', '/');
        std::string last = h.substr(h.rfind('/') == std::string::npos ? 0 : h.rfind('/') + 1);
        if (last.size() < 6 || !last.starts_with("codex-"))
            return std::unexpected(std::string("Invalid selected Codex account home"));
        std::string_view digits = std::string_view(last).substr(6);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::unexpected(std::string("Invalid selected Codex account identity"));
        segment = last;
    }
    if (candidate) segment = "candidate-" + candidate->id + "/" + (segment.empty() ? "codex-0" : segment);
    return segment;
}

std::string wsl_codex_launch_script(bool candidate) {
    std::vector<std::string> lines;
    if (candidate) {
        lines = {
            "reject_link_path() {",
            "    local selected_path=\"$1\"",
            "    case \"$selected_path\" in /*) ;; *) return 1;; esac",
            "    case \"$selected_path\" in */../*|*/..) return 1;; esac",
            "    while [ \"$selected_path\" != / ]; do",
            "        [ ! -L \"$selected_path\" ] || { echo 'Candidate provider path contains a symlink' >&2; return 1; }",
            "        selected_path=$(/usr/bin/dirname -- \"$selected_path\") || return 1",
            "    done",
            "}",
            "while IFS= read -r candidate_key; do",
            "    case \"${candidate_key^^}\" in NPM_CONFIG_*|NPM_TOKEN|NODE_AUTH_TOKEN|NODE_OPTIONS|BASH_ENV|ENV|ZDOTDIR) unset -- \"$candidate_key\";; esac",
            "done < <(compgen -e)",
            "",
        };
    }
    lines.insert(lines.end(), {
        "unset CODEX_HOME OPENAI_API_KEY CODEX_API_KEY CODEX_ACCESS_TOKEN",
        "cd -- \"$1\" || exit 1",
        "if [ -n \"$2\" ]; then",
        "    export CODEX_HOME=\"${HOME:?}/.local/share/vantorell-kestrane/accounts/$2\"",
        "    umask 077",
    });
    if (candidate) lines.emplace_back("    reject_link_path \"$CODEX_HOME\" || exit 1");
    lines.insert(lines.end(), {
        "    mkdir -p -- \"$CODEX_HOME\" || exit 1",
        "fi",
        "shift 2",
        "p=$(command -v codex 2>/dev/null) || p=",
        "if [ -z \"$p\" ]; then",
        "    for candidate in \"${HOME:?}/.npm-global/bin/codex\" \"${HOME:?}/.local/bin/codex\"; do",
        "        if [ -x \"$candidate\" ]; then p=\"$candidate\"; break; fi",
        "    done",
        "fi",
        "if [ -z \"$p\" ]; then",
        "    echo 'Kestrane: install official Linux Codex in this WSL distribution, then retry.' >&2",
        "    exit 127",
        "fi",
        "case \"$p\" in /*) ;; *) exit 126;; esac",
        "case \"$p\" in *.exe|*.cmd|*.bat|/mnt/*) echo 'Kestrane: Linux Codex is required for this workspace.' >&2; exit 126;; esac",
    });
    if (candidate) {
        lines.insert(lines.end(), {
            "unset CURSOR_API_KEY CURSOR_AUTH_TOKEN KIRO_API_KEY ANTHROPIC_API_KEY CLAUDE_CODE_OAUTH_TOKEN",
            "export HOME=\"$CODEX_HOME/isolated-user\"",
            "export XDG_CONFIG_HOME=\"$HOME/.config\" XDG_DATA_HOME=\"$HOME/.local/share\" XDG_CACHE_HOME=\"$HOME/.cache\" XDG_STATE_HOME=\"$HOME/.local/state\"",
            "export NPM_CONFIG_USERCONFIG=\"$HOME/.npmrc\" NPM_CONFIG_GLOBALCONFIG=\"$HOME/.npm-globalrc\" NPM_CONFIG_PREFIX=\"$HOME/.npm-global\" NPM_CONFIG_CACHE=\"$HOME/.npm-cache\"",
            "for candidate_path in \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" \"$XDG_STATE_HOME\" \"$NPM_CONFIG_USERCONFIG\" \"$NPM_CONFIG_GLOBALCONFIG\" \"$NPM_CONFIG_PREFIX\" \"$NPM_CONFIG_CACHE\"; do",
            "    reject_link_path \"$candidate_path\" || exit 1",
            "done",
            "umask 077",
            "mkdir -p -- \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\" \"$XDG_CACHE_HOME\" \"$XDG_STATE_HOME\" || exit 1",
        });
    }
    lines.emplace_back("exec \"$p\" -c 'cli_auth_credentials_store=\"auto\"' \"$@\"");
    std::string script;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) script += '\n';
        script += lines[i];
    }
    return script;
}

WslRunner system_wsl_runner() {
    return [](const std::vector<std::string>&) -> std::expected<WslResult, std::string> {
        return std::unexpected(std::string(kWslUnavailable));
    };
}

std::expected<std::string, std::string> resolve_codex_session_store(const std::optional<WslLocation>& location,
                                                                    const EnvPairs& account_env,
                                                                    const ProviderProfile& profile,
                                                                    const WslRunner& runner) {
    std::vector<store::EnvPair> planned;
    for (const auto& [n, v] : account_env) planned.push_back({n, v});
    auto env = store::provider_environment(profile.candidate, planned);
    if (!env) return std::unexpected(env.error());
    EnvPairs pairs;
    for (const auto& e : *env) pairs.emplace_back(e.name, e.value);

    if (!location) {
        std::optional<std::string> home = first_pair(pairs, "CODEX_HOME");
        if (!home) home = profile.env("CODEX_HOME");
        if (!home) {
            if (!profile.home) return std::unexpected(std::string("Codex session store is unavailable"));
            home = (*profile.home / ".codex").string();
        }
        if (!fs::path(*home).is_absolute()) return std::unexpected(std::string("Codex session store is unavailable"));
        return *home;
    }

    auto segment = wsl_codex_account_identity(pairs, profile.candidate);
    if (!segment) return std::unexpected(segment.error());
    std::vector<std::string> args = wsl_prefix_args(location->distribution);
    append_shell(args, profile.candidate != nullptr);
    args.emplace_back("printf '%s' \"${HOME:?}\"");
    auto ran = runner(args);
    if (!ran) return std::unexpected("Cannot resolve the WSL session store: " + ran.error());
    if (!text::valid_utf8(ran->output)) return std::unexpected(std::string("Invalid WSL home directory"));
    const std::string& h = ran->output;
    if (ran->exit_code != 0 || h.empty() || h.front() != '/' || has_control(h))
        return std::unexpected(std::string("Cannot resolve the WSL session store"));
    std::string linux_store = segment->empty() ? h + "/.codex" : h + std::string(kAccountsSegment) + *segment;
    std::string result = wsl_path_to_unc(location->distribution, linux_store);
    if (profile.candidate) {
        std::string root = wsl_path_to_unc(location->distribution,
                                           h + std::string(kAccountsSegment) + "candidate-" + profile.candidate->id);
        if (auto ok = store::resolve_candidate_provider_path(root); !ok) return std::unexpected(ok.error());
        if (auto ok = provider_home_check(profile.candidate, result); !ok) return std::unexpected(ok.error());
    }
    return result;
}

std::expected<std::vector<std::string>, std::string> build_wsl_codex_command(const WslLocation& location,
                                                                             const EnvPairs& account_env,
                                                                             bool sign_in,
                                                                             const ProviderProfile& profile,
                                                                             const WslRunner& runner) {
    auto segment = wsl_codex_account_identity(account_env, profile.candidate);
    if (!segment) return std::unexpected(segment.error());
    const bool candidate = profile.candidate != nullptr;
    if (candidate)
        if (auto store = resolve_codex_session_store(location, account_env, profile, runner); !store)
            return std::unexpected(store.error());
    return wsl_codex_arguments(location, *segment, sign_in, candidate);
}

std::vector<std::string> wsl_codex_arguments(const WslLocation& location, const std::string& segment, bool sign_in,
                                             bool candidate) {
    std::vector<std::string> args = wsl_prefix_args(location.distribution);
    args.emplace_back("--cd");
    args.push_back(location.linux_path);
    append_shell(args, candidate);
    args.push_back(wsl_codex_launch_script(candidate));
    args.emplace_back("kestrane-codex");
    args.push_back(location.linux_path);
    args.push_back(segment);
    if (sign_in) {
        args.emplace_back("login");
    } else {
        args.emplace_back("app-server");
        args.emplace_back("--stdio");
    }
    return args;
}

std::expected<std::string, std::string> map_saved_conversation_path(const WslLocation& project,
                                                                    std::string_view saved) {
    auto parsed = parse_wsl_location(saved);
    if (!parsed) return std::unexpected(parsed.error());
    if (*parsed) {
        if (!text::equals_ignore_ascii_case((*parsed)->distribution, project.distribution))
            return std::unexpected(std::string("Saved conversation belongs to a different WSL distribution."));
        return (*parsed)->linux_path;
    }
    std::string p(saved);
    if (p.starts_with("\\\\?\\")) p = p.substr(4);
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && p[2] == '/')
        return "/mnt/" + std::string(1, text::ascii_lower(p[0])) + "/" + p.substr(3);
    if (p.starts_with('/') && !p.starts_with("//")) return p;
    return std::unexpected(std::string("Saved conversation path cannot be accessed from this WSL distribution."));
}

std::string codex_environment_id(const WslLocation& location) {
    std::string text = nlohmann::json::array({location.distribution, location.linux_path})
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("vantorell-wsl-v2-{:016x}", hash);
}

void add_codex_environment_params(const WslLocation& location, nlohmann::json& params) {
    params["environments"] = nlohmann::json::array({nlohmann::json{
        {"environmentId", codex_environment_id(location)},
        {"cwd", location.linux_path},
        {"runtimeWorkspaceRoots", nlohmann::json::array({location.linux_path})},
    }});
}

std::optional<std::string> match_rollout_file_name(std::string_view name, std::string_view id) {
    std::string suffix = "-" + std::string(id) + ".jsonl";
    if (name.size() > 7 && name.starts_with("rollout-") && name.ends_with(suffix)) return std::string(name);
    return std::nullopt;
}

// ---- Saved conversations -----------------------------------------------------------------

std::expected<std::optional<std::string>, std::string> find_saved_codex_session(
    const fs::path& store, std::string_view id, const store::CandidateProfile* candidate) {
    if (id.size() != 36 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; }))
        return std::nullopt;
    const std::string suffix = "-" + std::string(id) + ".jsonl";
    std::vector<std::pair<fs::path, int>> stack{{store / "sessions", 0}};
    std::size_t entries = 0;
    std::optional<std::string> match;
    while (!stack.empty()) {
        auto [folder, depth] = stack.back();
        stack.pop_back();
        if (auto ok = provider_home_check(candidate, folder); !ok) return std::unexpected(ok.error());
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory) continue;
            return std::unexpected("Cannot locate saved Windows conversation: " + os_text(ec));
        }
        std::vector<fs::path> subfolders;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(os_text(ec));
            const fs::path entry = it->path();
            if (auto ok = provider_home_check(candidate, entry); !ok) return std::unexpected(ok.error());
            if (++entries > 20'000)
                return std::unexpected(std::string("Saved conversation catalogue is too large to search automatically."));
            auto status = it->symlink_status(ec);
            if (ec) return std::unexpected(os_text(ec));
            if (fs::is_symlink(status)) continue;
            if (fs::is_directory(status)) {
                if (depth < 3) stack.emplace_back(entry, depth + 1);
                continue;
            }
            if (entry.filename().string().ends_with(suffix)) {
                if (match)
                    return std::unexpected(
                        std::string("Multiple rollouts match the saved conversation; no replacement was created."));
                match = entry.string();
            }
        }
    }
    return match;
}

std::expected<std::string, std::string> load_saved_codex_conversation(const fs::path& store, const fs::path& saved,
                                                                      std::string_view id,
                                                                      const store::CandidateProfile* candidate) {
    if (id.empty() || id.size() > 128 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
        return std::unexpected(std::string("Invalid saved conversation ID"));
    if (auto ok = provider_home_check(candidate, store); !ok) return std::unexpected(ok.error());
    if (auto ok = provider_home_check(candidate, saved); !ok) return std::unexpected(ok.error());

    auto file = platform::open_read_nofollow(saved);
    if (!file) return std::unexpected("Cannot read saved conversation: " + file.error().text());
    auto before = file_state(saved);
    if (!before) return std::unexpected(before.error());

    // The first line, read in 8 KiB steps and never beyond 1 MiB.
    std::string first;
    constexpr std::size_t kFirstLineLimit = 1'048'576;
    char buf[8192];
    while (first.size() < kFirstLineLimit) {
        auto n = platform::read_some(file->get(), std::span(buf, std::min(sizeof buf, kFirstLineLimit - first.size())));
        if (!n) return std::unexpected(n.error().text());
        if (*n == 0) break;
        std::string_view chunk(buf, *n);
        auto nl = chunk.find('\n');
        first.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1));
        if (nl != std::string_view::npos) break;
    }
    auto meta = json::read_json_value(first);
    if (!meta) return std::unexpected(std::string("Invalid saved conversation metadata"));
    const nlohmann::json* type = meta->is_object() && meta->contains("type") ? &(*meta)["type"] : nullptr;
    auto pid = nlohmann::json::json_pointer("/payload/id");
    bool matches = type && type->is_string() && *type == "session_meta" && meta->contains(pid) &&
                   (*meta)[pid].is_string() && (*meta)[pid].get<std::string>() == id;
    if (!matches)
        return std::unexpected(std::string("Saved rollout does not match the original conversation. Resume stopped."));

    auto existing = find_saved_codex_session(store, id, candidate);
    if (!existing) return std::unexpected(existing.error());
    const std::string name = saved.filename().string();
    if (!text::valid_utf8(name) || !match_rollout_file_name(name, id))
        return std::unexpected(std::string("Saved conversation has no canonical rollout filename"));
    const fs::path destination = *existing ? fs::path(**existing) : store / "sessions" / "kestrane" / name;
    if (auto ok = provider_home_check(candidate, destination); !ok) return std::unexpected(ok.error());

    std::error_code ec;
    if (fs::equivalent(saved, destination, ec) && !ec) return destination.string();

    std::optional<FileState> dest_before;
    if (fs::is_regular_file(destination, ec)) {
        auto dest = platform::open_read_nofollow(destination);
        if (!dest) return std::unexpected(dest.error().text());
        auto state = file_state(destination);
        if (!state) return std::unexpected(state.error());
        dest_before = *state;
        // Compare the common length from both starts, 64 KiB at a time.
        auto src = platform::open_read_nofollow(saved);
        if (!src) return std::unexpected(src.error().text());
        std::uintmax_t remaining = std::min(before->size, state->size);
        std::string a(65536, '\0'), b(65536, '\0');
        while (remaining > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(remaining, a.size()));
            for (auto [fd, bufp] : {std::pair{src->get(), &a}, std::pair{dest->get(), &b}}) {
                std::size_t got = 0;
                while (got < want) {
                    auto n = platform::read_some(fd, std::span(bufp->data() + got, want - got));
                    if (!n) return std::unexpected(n.error().text());
                    if (*n == 0) break;
                    got += *n;
                }
                if (got < want)
                    return std::unexpected(
                        std::string("Saved conversation changed during transfer; retry after the turn finishes."));
            }
            if (std::string_view(a.data(), want) != std::string_view(b.data(), want))
                return std::unexpected(
                    std::string("Saved conversation copies have diverged. Both histories were kept; resume stopped."));
            remaining -= want;
        }
        if (state->size >= before->size) return destination.string();
    }

    // Transfer: read the whole saved file, make sure neither side moved meanwhile, then
    // replace the destination in one step (temporary file, flush, rename).
    if (!destination.has_parent_path()) return std::unexpected(std::string("Invalid session store"));
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(os_text(ec));
    auto src = platform::open_read_nofollow(saved);
    if (!src) return std::unexpected(src.error().text());
    auto contents = read_all(src->get(), static_cast<std::size_t>(before->size));
    if (!contents) return std::unexpected(contents.error());
    auto after = file_state(saved);
    if (!after || !(*after == *before) || contents->size() != before->size)
        return std::unexpected(std::string("Saved conversation changed during transfer; retry after the turn finishes."));
    if (dest_before) {
        auto now = file_state(destination);
        if (!now) return std::unexpected(now.error());
        if (!(*now == *dest_before))
            return std::unexpected(std::string("Destination conversation changed during transfer; both histories were kept."));
    }
    if (auto replaced = platform::replace_file(destination, *contents); !replaced)
        return std::unexpected("Cannot save the original conversation in the selected account: " +
                               replaced.error().text());
    return destination.string();
}

std::expected<fs::path, std::string> codex_control_dir(const ProviderProfile& profile) {
    if (!profile.dirs) return std::unexpected(std::string("Kestrane data directory unavailable"));
    fs::path folder = profile.dirs->local_data / "codex-control";
    if (profile.candidate) {
        if (auto ok = store::candidate_home_dir(profile.candidate, folder); !ok) return std::unexpected(ok.error());
    } else {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(os_text(ec));
    }
    return folder;
}

}  // namespace kestrane::providers
