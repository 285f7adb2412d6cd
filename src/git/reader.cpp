/*
 * Reads a workspace's git changes by running git through the runner it is handed and parsing what
 * comes back. The folder is resolved first, git then names the repository's top folder, and the
 * workspace's place below it limits the status listing. When a file is selected, its text is added
 * from a bounded read of the disk if it is untracked, otherwise from two diffs. Each step builds
 * on the one before, and the first failure ends the read with a text in place of a listing.
 */
#include "git/reader.h"

#include <system_error>

#include "git/command.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "text/utf8.h"

namespace kestrane::git {
namespace {

std::string system_text(const std::error_code& ec) { return platform::OsError::from_errno(ec.value()).text(); }

// Fails when the path does not exist. Links are resolved, so two results can be compared component
// by component.
std::expected<std::filesystem::path, std::string> canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto out = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(system_text(ec));
    return out;
}

// The components of `inner` after those of `outer`, or none when `outer` is not a prefix
// of `inner` component by component.
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& inner,
                                                         const std::filesystem::path& outer) {
    // Comparing components rather than characters keeps "/a/bc" from counting as below "/a/b".
    // Equal paths give an empty list, which is not the same as none.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // A trailing separator gives an empty last component; it names the same folder.
        if (o->empty() && std::next(o) == outer.end()) break;
        if (i == inner.end() || *i != *o) return std::nullopt;
    }
    std::vector<std::string> rest;
    for (; i != inner.end(); ++i)
        if (!i->empty()) rest.push_back(i->native());
    return rest;
}

// Looks at both status columns. A match also means that the record is followed by a second one
// holding the source path.
bool is_status_rename_or_copy(std::string_view status) {
    return status.find('R') != std::string_view::npos || status.find('C') != std::string_view::npos;
}

}  // namespace

// Leaves the run options at their defaults, so the process's clock and environment apply.
GitRunner system_git_runner() {
    return [](const std::filesystem::path& folder, const std::vector<std::string>& args) {
        return run_git(folder, args);
    };
}

// Removes only line breaks, so a folder name that ends in a space stays intact.
std::string_view trim_line_breaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// For a WSL project git answers with a Linux path, which is turned back into the share form so
// that it can be compared with the workspace's own path.
std::expected<std::string, std::string> repository_root_text(
    std::string_view output, const std::optional<providers::WslLocation>& location) {
    if (!text::valid_utf8(output)) return std::unexpected(std::string(git_text::kRootNotUtf8));
    const std::string_view root = trim_line_breaks(output);
    if (!location) return std::string(root);
    if (root.empty() || root.front() != '/' || root.starts_with("//"))
        return std::unexpected(std::string(git_text::kInvalidWslRoot));
    return providers::wsl_path_to_unc(location->distribution, root);
}

// Expects both paths in canonical form, since it compares names without touching the disk.
// "/r/src/ui" under "/r" gives "src/ui"; the top folder itself gives an empty scope.
std::expected<std::string, std::string> workspace_scope(const std::filesystem::path& workspace,
                                                        const std::filesystem::path& root) {
    auto below = components_below(workspace, root);
    if (!below) return std::unexpected(std::string(git_text::kOutsideRepository));
    // Components are joined with "/", git's separator; on this system a backslash is an
    // ordinary character of a folder name, so it is kept.
    std::string scope;
    for (const auto& component : *below) {
        if (!scope.empty()) scope += '/';
        scope += component;
    }
    if (!text::valid_utf8(scope)) return std::unexpected(std::string(git_text::kScopeNotUtf8));
    return scope;
}

// With -z the records end in NUL and names come unquoted, which the parser relies on. The "--"
// keeps a folder name that starts with a dash from being read as an option, and "." covers the
// whole repository because the command runs in its top folder.
std::vector<std::string> status_arguments(std::string_view scope) {
    return {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--",
            scope.empty() ? std::string(".") : std::string(scope)};
}

// "R  new", "old" and " M x", each ended by NUL, give two files: "new" with the old path "old",
// and "x". One bad record fails the whole listing rather than leaving a file out silently.
std::expected<std::vector<File>, std::string> parse_git_status(std::string_view output) {
    // The records, the empty chunks between two NULs left out.
    std::vector<std::string_view> chunks;
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\0', start);
        if (end == std::string_view::npos) end = output.size();
        if (end > start) chunks.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    std::vector<File> files;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string_view record = chunks[i];
        // Two status characters, a separator and at least one byte of path make four.
        if (record.size() < 4) return std::unexpected(std::string(git_text::kInvalidRecord));
        const std::string_view status = record.substr(0, 2);
        if (!text::valid_utf8(status)) return std::unexpected(std::string(git_text::kInvalidStatus));
        const std::string_view path = record.substr(3);  // the separator byte is not examined
        if (!text::valid_utf8(path)) return std::unexpected(std::string(git_text::kNameNotUtf8));
        File file{std::string(path), std::string(status), std::nullopt};
        if (is_status_rename_or_copy(status)) {
            // The source path is a record of its own without a status. Advancing the index here
            // keeps the loop from parsing it as another file.
            if (++i >= chunks.size()) return std::unexpected(std::string(git_text::kMissingSource));
            if (!text::valid_utf8(chunks[i])) return std::unexpected(std::string(git_text::kNameNotUtf8));
            file.old_path = std::string(chunks[i]);
        }
        files.push_back(std::move(file));
    }
    return files;
}

// The two --no options keep git from running external diff or text conversion programs that
// configuration names. With --cached the index is compared with the last commit, without it the
// working tree with the index. Passing the old path as well lets git see both ends of a rename
// instead of a wholly new file.
std::vector<std::string> diff_arguments(const File& file, bool cached) {
    std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv", "--no-color"};
    if (cached) args.push_back("--cached");
    args.push_back("--");
    args.push_back(file.path);
    if (file.old_path) args.push_back(*file.old_path);
    return args;
}

// NUL is valid UTF-8, so it needs its own test. The prefix and the blank line after the path are
// what parse_diff_rows uses to recognise a preview and find its first line.
std::string untracked_preview_text(std::string_view path, std::string_view bytes) {
    if (!text::valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos)
        return std::string(git_text::kBinaryPreview);
    std::string out(git_text::kUntrackedPrefix);
    out += path;
    out += "\n\n";
    out += bytes;
    return out;
}

// A side without output gets no label. The line feed added after each output leaves a blank line
// when the output already ends in one, and that blank line closes the last hunk before the next
// label is parsed.
std::string diff_text(std::string_view staged, std::string_view working_tree) {
    std::string out;
    auto add = [&](std::string_view label, std::string_view output) {
        if (output.empty()) return;
        out += label;
        out += '\n';
        out += text::decode_utf8_lossy(output);
        out += '\n';
    };
    add(git_text::kStagedLabel, staged);
    add(git_text::kWorkingTreeLabel, working_tree);
    if (out.empty()) out = git_text::kNoTextDiff;
    return out;
}

// Climbs until a path is its own parent, as "/" is, so the loop ends at the file system's root.
bool inside_repository_folder(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        std::error_code ec;
        // A ".git" folder, or the ".git" file of a linked worktree or a submodule.
        if (std::filesystem::symlink_status(at / ".git", ec).type() != std::filesystem::file_type::not_found && !ec)
            return true;
        if (at == at.parent_path()) return false;
    }
}

std::expected<std::string, std::string> untracked_preview(const std::filesystem::path& root,
                                                          const std::filesystem::path& workspace,
                                                          const std::string& selected) {
    // Joined as text: a path from git that began with "/" must not replace the top folder.
    const std::filesystem::path full(root.native() + "/" + selected);
    std::error_code ec;
    // Looks at the entry itself without following it, so a symbolic link is turned down here like
    // any other file that is not regular.
    const auto kind = std::filesystem::symlink_status(full, ec);
    if (ec) return std::unexpected(system_text(ec));
    if (kind.type() != std::filesystem::file_type::regular)
        return std::unexpected(std::string(git_text::kSpecialFile));
    // The file is regular, but a folder on the way to it may be a link. Resolving both sides shows
    // whether the real location still lies below the workspace.
    auto resolved = canonical_path(full);
    if (!resolved) return std::unexpected(resolved.error());
    auto canonical_workspace = canonical_path(workspace);
    if (!canonical_workspace) return std::unexpected(canonical_workspace.error());
    if (!components_below(*resolved, *canonical_workspace))
        return std::unexpected(std::string(git_text::kOutsideWorkspace));
    // The read opens each component below the top folder without following links and
    // checks the opened file itself, so a folder or file swapped for a link or a special
    // file meanwhile is refused, and it never blocks on a FIFO.
    auto read = platform::read_file_beneath(root, selected, kPreviewCap);
    if (!read) {
        if (read.error().kind == platform::ReadFileError::Kind::Os) return std::unexpected(read.error().os.text());
        return std::unexpected(std::string(git_text::kSpecialFile));
    }
    // A file over the cap is refused as a whole, not shown cut off.
    if (read->exceeded) return std::unexpected(std::string(git_text::kPreviewTooLarge));
    return untracked_preview_text(selected, read->bytes);
}

// `selected` must be spelled as git lists it, relative to the repository's top folder and not to
// the workspace. Without it the listing carries no text and no diff is run.
std::expected<Listing, std::string> read_git_changes(const std::filesystem::path& workspace,
                                                     const std::optional<std::string>& selected,
                                                     const GitRunner& runner) {
    // A project inside a WSL distribution cannot be inspected on this system.
    auto asked = providers::parse_wsl_location(text::decode_utf8_lossy(workspace.native()));
    if (!asked) return std::unexpected(asked.error());
    if (*asked && !providers::wsl_available()) return std::unexpected(std::string(providers::kWslUnavailable));

    // Locating the repository.
    auto folder = canonical_path(workspace);
    if (!folder) return std::unexpected(folder.error());
    auto top = runner(*folder, {"rev-parse", "--show-toplevel"});
    if (!top) {
        // A folder that no repository holds is an ordinary state, not a fault: say so
        // rather than show git's refusal.
        if (!*asked && !inside_repository_folder(*folder)) return std::unexpected(std::string(git_text::kNotRepository));
        return std::unexpected(top.error());
    }
    // Parsed again from the resolved folder, because that is where git ran and its answer has to
    // be read accordingly.
    auto location = providers::parse_wsl_location(text::decode_utf8_lossy(folder->native()));
    if (!location) return std::unexpected(location.error());
    auto root_text = repository_root_text(*top, *location);
    if (!root_text) return std::unexpected(root_text.error());
    // The top folder gets the same resolution as the workspace; otherwise a link in either path
    // could make the scope check fail for a folder that is inside.
    auto root = canonical_path(*root_text);
    if (!root) return std::unexpected(root.error());
    auto scope = workspace_scope(*folder, *root);
    if (!scope) return std::unexpected(scope.error());

    // Listing the changes.
    auto status = runner(*root, status_arguments(*scope));
    if (!status) return std::unexpected(status.error());
    auto files = parse_git_status(*status);
    if (!files) return std::unexpected(files.error());
    Listing listing;
    listing.root = text::decode_utf8_lossy(root->native());
    listing.scope = std::move(*scope);
    listing.files = std::move(*files);
    if (!selected) return listing;

    // The text of the selected file.
    const File* file = nullptr;
    // The pointer refers into listing.files, so that list must not change until the diffs have
    // been built.
    for (const auto& f : listing.files)
        if (f.path == *selected) {
            file = &f;
            break;
        }
    // The selection can be older than this status run, for instance when the file was committed or
    // restored in between.
    if (!file) return std::unexpected(std::string(git_text::kNoLongerChanged));
    // Git has no earlier version of an untracked file to compare with, so its content is read from
    // disk.
    if (file->status == "??") {
        auto preview = untracked_preview(*root, *folder, *selected);
        if (!preview) return std::unexpected(preview.error());
        listing.text = std::move(*preview);
        return listing;
    }
    // Both diffs are run whatever the status says: a file marked "MM" fills both sections, while
    // one marked " M" leaves the staged output empty.
    auto staged = runner(*root, diff_arguments(*file, true));
    if (!staged) return std::unexpected(staged.error());
    auto working = runner(*root, diff_arguments(*file, false));
    if (!working) return std::unexpected(working.error());
    listing.text = diff_text(*staged, *working);
    return listing;
}

}  // namespace kestrane::git
