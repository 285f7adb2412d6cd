/*
 * Finds agent CLIs on the machine and works out how each would be installed, without running
 * anything. A fixed table describes each CLI, and whether it has an npm package decides which path
 * the code takes. Lookup turns the profile into an ordered folder list, tries the managed copy
 * first, then walks the folders for an executable or an installed package. Planning uses the same
 * folder list to find node and npm, or bash for a vendor script, and returns a command with its
 * working folder. The diagnostic run prints both results for each CLI.
 */
#include "providers/providers.h"

#include <algorithm>
#include <cctype>

#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "json/record.h"
#include "platform/fs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "store/profile_paths.h"

namespace kestrane::providers {

namespace {

namespace fs = std::filesystem;

// Upper bound in bytes for a package.json; a larger manifest is treated as if the package were not
// there.
constexpr std::size_t kManifestLimit = 1'048'576;

// managed and package are both set or both empty in each row. The planner tests only package
// before it dereferences managed, so a row with one of them alone would break it.
struct CliInfo {
    std::string_view display;
    std::string_view executable;
    std::optional<std::string_view> managed;
    std::optional<std::string_view> package;
};

// The enum value is the row index, with no range check, so the rows must stay in the order of
// ProviderCli.
const CliInfo& info(ProviderCli cli) {
    static const CliInfo table[] = {
        {"Codex", "codex", "codex", "@openai/codex"},
        {"Claude Code", "claude", "claude", "@anthropic-ai/claude-code"},
        {"Kiro CLI", "kiro-cli", std::nullopt, std::nullopt},
        {"Cursor", "agent", std::nullopt, std::nullopt},
        {"OpenCode", "opencode", "opencode", "opencode-ai"},
    };
    return table[static_cast<std::size_t>(cli)];
}

// Component-wise: every component of prefix begins path.
bool is_within(const fs::path& path, const fs::path& prefix) {
    // Comparing whole components rather than text keeps "/a/node_modules2/x" from counting as
    // inside "/a/node_modules". Nothing is resolved here, so the caller passes canonical paths.
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

bool is_node_script(const fs::path& entry) {
    auto fd = platform::open_read_nofollow(entry);
    if (fd) {
        char head[128];
        auto n = platform::read_some(fd->get(), head);
        if (n) {
            std::string_view bytes(head, *n);
            // The first line must match exactly; a shebang with extra arguments or another node
            // path is decided by the extension below, as is a file that could not be opened or
            // read.
            std::string_view first = bytes.substr(0, bytes.find('\n'));
            if (first == "#!/usr/bin/env node" || first == "#!/usr/bin/node") return true;
        }
    }
    std::string ext = entry.extension().string();
    return ext == ".js" || ext == ".cjs" || ext == ".mjs";
}

std::string dquote(const std::string& s) { return debug_quote(s); }

}  // namespace

std::string_view display_name(ProviderCli cli) { return info(cli).display; }
std::string_view executable_name(ProviderCli cli) { return info(cli).executable; }
std::optional<std::string_view> managed_folder(ProviderCli cli) { return info(cli).managed; }
std::optional<std::string_view> npm_package(ProviderCli cli) { return info(cli).package; }

std::vector<fs::path> provider_search_dirs(const ProviderProfile& profile) {
    std::vector<fs::path> dirs;
    if (auto path = profile.env("PATH")) {
        std::vector<std::string> entries;
        std::string_view rest = *path;
        // Splits on every colon and keeps empty pieces: "/usr/bin::bin" gives "/usr/bin", "" and
        // "bin". The filter after the loop then drops the last two, so an empty or relative entry
        // never makes the current folder part of the search.
        for (;;) {
            auto colon = rest.find(':');
            entries.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        for (auto& entry : absolute_path_entries({std::move(entries)})) dirs.emplace_back(std::move(entry));
    }
    if (profile.home)
        for (auto sub : {".local/bin", ".npm-global/bin", ".cargo/bin", ".opencode/bin"})
            dirs.push_back(*profile.home / sub);
    return dirs;
}

bool is_absolute_path_entry(std::string_view e, PathRule rule) {
    if (rule == PathRule::Posix) return !e.empty() && e.front() == '/';
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    // "C:\bin" passes here, while "C:bin" has no separator at index 2 and goes on to fail the
    // two-separator test.
    if (e.size() >= 3 && std::isalpha(static_cast<unsigned char>(e[0])) && e[1] == ':' && sep(e[2])) return true;
    if (e.size() < 2 || !sep(e[0]) || !sep(e[1])) return false;
    // Device and verbatim prefixes: \\.\ and \\?\.
    if (e.size() >= 4 && (e[2] == '.' || e[2] == '?') && sep(e[3])) return true;
    // UNC: a server name and a share name after the two separators.
    std::string_view rest = e.substr(2);
    const auto server_end = std::find_if(rest.begin(), rest.end(), sep);
    // Both names are required: "\\server\share" passes, but "\\server" has no separator after the
    // server and "\\server\" leaves an empty share.
    if (server_end == rest.begin() || server_end == rest.end()) return false;
    const std::string_view share(server_end + 1, rest.end());
    return !share.empty() && !sep(share.front());
}

std::vector<std::string> absolute_path_entries(std::vector<std::vector<std::string>> lists, PathRule rule) {
    std::vector<std::string> out;
    for (auto& list : lists)
        for (auto& entry : list)
            if (is_absolute_path_entry(entry, rule)) out.push_back(std::move(entry));
    return out;
}

std::optional<fs::path> find_executable_in(std::string_view name, const std::vector<fs::path>& dirs) {
    // A name holding a slash would be a path rather than a name to look up in the folders, so it
    // finds nothing.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& dir : dirs) {
        std::string d = dir.string();
        // One folder at a time, so a folder whose name holds ':' is not split.
        if (d.find(':') != std::string::npos) continue;
        if (auto found = platform::find_executable(name, d)) return found;
    }
    return std::nullopt;
}

// Reads the manifest, picks the script that its "bin" names, and turns it into a command. A
// missing or malformed manifest, an entry that does not exist or a missing node all give nothing,
// so the caller simply moves on to its next candidate.
std::optional<Command> npm_package_command(ProviderCli cli, const fs::path& node_modules,
                                           const std::vector<fs::path>& node_dirs) {
    const auto& i = info(cli);
    if (!i.package) return std::nullopt;
    const fs::path package = node_modules / std::string(*i.package);
    auto manifest = platform::read_file_bounded(package / "package.json", kManifestLimit);
    if (!manifest || manifest->exceeded) return std::nullopt;
    auto doc = json::read_json_value(manifest->bytes);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto bin = doc->find("bin");
    if (bin == doc->end()) return std::nullopt;
    std::string entry_text;
    if (bin->is_string()) {
        entry_text = bin->get<std::string>();
    } else if (bin->is_object()) {
        // With several named scripts, only the one called like the CLI's executable counts;
        // another name is not used in its place.
        auto named = bin->find(std::string(i.executable));
        if (named == bin->end() || !named->is_string()) return std::nullopt;
        entry_text = named->get<std::string>();
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    // Both sides are made canonical before they are compared, so links and ".." are resolved
    // first. An entry such as "../../../x", or an absolute one, which replaces the package folder
    // in the join, is refused when it lands outside node_modules.
    fs::path entry = fs::canonical(package / entry_text, ec);
    if (ec) return std::nullopt;
    fs::path modules = fs::canonical(node_modules, ec);
    if (ec) return std::nullopt;
    if (!is_within(entry, modules) || !fs::is_regular_file(entry, ec)) return std::nullopt;
    if (is_node_script(entry)) {
        // The script needs an interpreter, so without a node in the given folders the package
        // counts as not launchable, even though its files are present.
        auto node = find_executable_in("node", node_dirs);
        if (!node) return std::nullopt;
        return Command{display_path(*node), {display_path(entry)}};
    }
    return Command{display_path(entry), {}};
}

std::expected<fs::path, std::string> provider_storage_dir(const ProviderProfile& profile) {
    if (!profile.dirs) return std::unexpected(std::string("Cannot locate provider storage"));
    return profile.dirs->local_data / "providers";
}

std::string display_path(const fs::path& path) {
    std::string text = path.string();
    // The longer prefix has to be tested first, because the shorter one matches it too.
    // "\\?\UNC\srv\share" loses 8 characters and gets two separators back, giving "\\srv\share";
    // "\\?\C:\x" loses 4 and becomes "C:\x".
    if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\")) return text.substr(4);
    return text;
}

std::optional<Command> locate_provider_cli(ProviderCli cli, const ProviderProfile& profile) {
    const auto dirs = provider_search_dirs(profile);
    const auto& i = info(cli);
    if (i.managed) {
        // Without a storage folder, or with no usable package in it, the search goes on in the
        // ordinary folders instead of failing.
        if (auto storage = provider_storage_dir(profile))
            if (auto cmd = npm_package_command(cli, *storage / std::string(*i.managed) / "node_modules", dirs))
                return cmd;
    }
    // Folder order outranks the kind of find: a package beside an earlier folder wins over an
    // executable in a later one. The two package places cover node_modules inside the folder
    // itself and the prefix layout, where "/usr/local/bin" leads to "/usr/local/lib/node_modules".
    for (const auto& dir : dirs) {
        if (auto exe = find_executable_in(i.executable, {dir})) return Command{display_path(*exe), {}};
        if (!i.package) continue;
        if (auto cmd = npm_package_command(cli, dir / "node_modules", dirs)) return cmd;
        if (auto cmd = npm_package_command(cli, dir / "../lib/node_modules", dirs)) return cmd;
    }
    return std::nullopt;
}

// ---- Installation plans ------------------------------------------------------------------

std::expected<InstallPlan, std::string> plan_provider_install(ProviderCli cli, const ProviderProfile& profile,
                                                              const InstallerAddresses& addresses) {
    const auto& i = info(cli);
    const auto dirs = provider_search_dirs(profile);
    if (i.package) {
        // Under a candidate profile, both folders that npm is told to write to are checked before
        // the plan is built, and the first refusal becomes the result.
        if (profile.candidate) {
            auto storage = provider_storage_dir(profile);
            if (!storage) return std::unexpected(storage.error());
            if (auto ok = store::check_candidate_home(profile.candidate, *storage / std::string(*i.managed)); !ok)
                return std::unexpected(ok.error());
            if (auto ok = store::check_candidate_home(profile.candidate, *storage / "download-cache"); !ok)
                return std::unexpected(ok.error());
        }
        auto node = find_executable_in("node", dirs);
        if (!node)
            return std::unexpected(std::string(
                "Install Node.js with npm first, then rescan. Crewstead does not change your system toolchain."));
        std::optional<fs::path> script;
        fs::path candidate = node->parent_path() / "node_modules/npm/bin/npm-cli.js";
        // An npm found in the search folders replaces the guess beside node. It is often a link,
        // so it is resolved: only a target ending in ".js" can be handed to node, and a shell
        // wrapper falls through to the folder scan below.
        if (auto npm = find_executable_in("npm", dirs)) candidate = *npm;
        std::error_code ec;
        fs::path canonical = fs::canonical(candidate, ec);
        if (!ec && canonical.extension() == ".js") script = canonical;
        if (!script)
            for (const auto& d : dirs)
                if (fs::is_regular_file(d / "node_modules/npm/bin/npm-cli.js", ec)) {
                    script = d / "node_modules/npm/bin/npm-cli.js";
                    break;
                }
        if (!script) return std::unexpected(std::string("npm CLI not found. Install Node.js with npm and rescan."));
        auto storage = provider_storage_dir(profile);
        if (!storage) return std::unexpected(storage.error());
        const fs::path prefix = *storage / std::string(*i.managed);
        const fs::path cache = *storage / "download-cache";
        InstallPlan plan;
        plan.command.executable = display_path(*node);
        // node runs the npm script directly, so the plan does not depend on npm's own launcher.
        // The prefix is the managed folder that locate_provider_cli searches first, which is how
        // an installed copy is found afterwards.
        plan.command.args = {display_path(*script), "install", "--prefix", display_path(prefix),
                             "--no-audit", "--no-fund", "--no-progress", "--foreground-scripts",
                             "--fetch-timeout=60000", "--fetch-retries=2",
                             "--fetch-retry-mintimeout=1000", "--fetch-retry-maxtimeout=10000",
                             "--cache", display_path(cache), "--logs-max=3", std::string(*i.package)};
        plan.working_dir = prefix;
        return plan;
    }

    // Vendor CLIs: the official script is fetched first and run by bash as a file, after
    // the user has seen its address and digest; it is never piped into a shell.
    fs::path install_dir;
    // The script's working folder is the candidate's own install folder here, and the user's home
    // under the ordinary profile, set further down.
    if (profile.candidate) {
        install_dir = profile.candidate->root / "data" / "provider-install";
        if (auto ok = store::check_candidate_home(profile.candidate, install_dir); !ok)
            return std::unexpected(ok.error());
    }
    auto bash = find_executable_in("bash", dirs);
    if (!bash) return std::unexpected(std::string("Bash is required by the provider's official installer"));
    fs::path downloads;
    if (profile.candidate) {
        downloads = store::candidate_scratch_dir_for(profile.candidate);
    } else {
        auto storage = provider_storage_dir(profile);
        if (!storage) return std::unexpected(storage.error());
        downloads = *storage / "installer-downloads";
    }
    if (!profile.candidate) {
        if (!profile.home)
            return std::unexpected(std::string("Cannot locate the user home directory for installation"));
        install_dir = *profile.home;
    }
    // Only the two CLIs without an npm package get this far, so anything other than KiroCli is
    // Cursor. A new vendor CLI would need its own case here and in the address choice below.
    std::string file = cli == ProviderCli::KiroCli ? "kiro-cli-install.sh" : "cursor-install.sh";
    InstallPlan plan;
    plan.download = InstallerDownload{cli == ProviderCli::KiroCli ? addresses.kiro_cli : addresses.cursor,
                                      downloads / file};
    // The argument must be the same path as the download's destination, since bash runs the file
    // saved there.
    plan.command = Command{display_path(*bash), {display_path(downloads / file)}};
    plan.working_dir = install_dir;
    return plan;
}

std::string debug_string(const std::optional<Command>& located) {
    return located ? "Some(" + debug_string(*located) + ")" : "None";
}

std::string debug_string(const std::expected<InstallPlan, std::string>& plan) {
    if (!plan) return "Err(" + dquote(plan.error()) + ")";
    std::string download;
    // The piece carries its own trailing comma and space, so an npm plan, which has no download,
    // prints without a gap.
    if (plan->download)
        download = fmt::format("Download {{ url: {}, destination: {} }}, ", dquote(plan->download->url),
                               dquote(display_path(plan->download->destination)));
    return fmt::format("Ok(({}{}, {}))", download, debug_string(plan->command),
                       dquote(display_path(plan->working_dir)));
}

// A CLI that is not found or cannot be planned is printed as None or Err and the loop continues,
// so the result stays 0.
int run_diagnose_providers(std::ostream& out, const ProviderProfile& profile) {
    for (ProviderCli cli : kProviderClis) {
        out << display_name(cli) << ": " << debug_string(locate_provider_cli(cli, profile)) << "\n";
        out << "Install plan (NOT EXECUTED): " << debug_string(plan_provider_install(cli, profile)) << "\n";
    }
    out.flush();
    return 0;
}

int run_diagnose_providers() { return run_diagnose_providers(std::cout, current_provider_profile()); }

}  // namespace kestrane::providers
