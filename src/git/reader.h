// The change reader: which files of the enclosing git repository are changed inside one
// workspace folder, and, for a selected file, its staged and working-tree diffs or, for an
// untracked file, a bounded text preview. Every git run goes through a GitRunner (run_git
// in the application), so the parsing and the path rules are tested with tables.
//
// git's output is outside input: status records are NUL-separated (-z) and checked one
// by one, and a path from it is read only after it resolves inside the workspace folder.
//
// read_git_changes blocks on git: it runs only on the refresh workers of the cache.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/listing.h"
#include "providers/codex_environment.h"

namespace kestrane::git {

namespace git_text {
inline constexpr std::string_view kRootNotUtf8 = "Repository path is not UTF-8";
inline constexpr std::string_view kInvalidWslRoot = "WSL Git returned an invalid repository root";
inline constexpr std::string_view kOutsideRepository = "Workspace is outside repository";
inline constexpr std::string_view kNotRepository =
    "This workspace folder is not in a Git repository, so there are no changes to show.";
inline constexpr std::string_view kScopeNotUtf8 = "Workspace path is not UTF-8";
inline constexpr std::string_view kInvalidRecord = "Invalid Git status record";
inline constexpr std::string_view kInvalidStatus = "Invalid Git status";
inline constexpr std::string_view kNameNotUtf8 = "A Git filename is not UTF-8";
inline constexpr std::string_view kMissingSource = "Missing rename source";
inline constexpr std::string_view kNoLongerChanged = "File is no longer changed in this workspace";
inline constexpr std::string_view kSpecialFile = "Preview unavailable for symlinks or special files";
inline constexpr std::string_view kOutsideWorkspace = "File resolves outside the workspace";
inline constexpr std::string_view kPreviewTooLarge = "File preview exceeds 1 MiB";
inline constexpr std::string_view kBinaryPreview = "Binary file · text preview unavailable";
inline constexpr std::string_view kNoTextDiff =
    "No text diff available (the file may have changed during refresh).";
inline constexpr std::string_view kUntrackedPrefix = "Untracked file · ";
inline constexpr std::string_view kStagedLabel = "Staged changes";
inline constexpr std::string_view kWorkingTreeLabel = "Working tree changes";
}  // namespace git_text

inline constexpr std::size_t kPreviewCap = 1048576;  // 1 MiB

// Runs git in a folder with arguments: its output, or a failure text.
using GitRunner = std::function<std::expected<std::string, std::string>(
    const std::filesystem::path& folder, const std::vector<std::string>& args)>;

// run_git with the default options.
GitRunner system_git_runner();

// The Listing of the workspace folder, with the text of `selected` (a File's path) when
// given; or the failure text of the first step that failed.
std::expected<Listing, std::string> read_git_changes(const std::filesystem::path& workspace,
                                                     const std::optional<std::string>& selected,
                                                     const GitRunner& runner = system_git_runner());

// ---- The pure steps, in the order the reader takes them --------------------------------

// Removes every trailing carriage return and line feed.
std::string_view trim_line_breaks(std::string_view text);

// The top folder's path from the output of "rev-parse --show-toplevel": the trimmed text;
// inside a WSL distribution the share form of the absolute Linux path it must be.
std::expected<std::string, std::string> repository_root_text(
    std::string_view output, const std::optional<providers::WslLocation>& location);

// The workspace relative to the top folder with "/" separators ("" at the top), both
// canonical; refused when the workspace lies outside (compared component by component).
std::expected<std::string, std::string> workspace_scope(const std::filesystem::path& workspace,
                                                        const std::filesystem::path& root);

// "status --porcelain=v1 -z --untracked-files=all -- SCOPE" ("." for the top folder).
std::vector<std::string> status_arguments(std::string_view scope);

// The records of "status --porcelain=v1 -z": NUL-separated, two status bytes, one
// separator byte, the path; a rename or copy (R or C in either column) takes the next
// record as its source. The first bad record refuses the whole output.
std::expected<std::vector<File>, std::string> parse_git_status(std::string_view output);

// "diff --no-ext-diff --no-textconv --no-color [--cached] -- PATH [OLD_PATH]".
std::vector<std::string> diff_arguments(const File& file, bool cached);

// The preview text of an untracked file's bytes: the binary note for bytes that are not
// UTF-8 or hold a NUL, else "Untracked file · PATH", two line feeds and the content.
std::string untracked_preview_text(std::string_view path, std::string_view bytes);

// Whether folder or one of its parents holds a ".git" entry (folder, or file of a linked
// worktree or submodule).
bool inside_repository_folder(const std::filesystem::path& folder);

// The preview of the untracked file `selected` (a path as git lists it) below the
// canonical top folder root: refused for a folder, a link or a special file, for a file
// that resolves outside the workspace, and for a link anywhere on the way even when it
// appears after the checks; otherwise untracked_preview_text of at most 1 MiB.
std::expected<std::string, std::string> untracked_preview(const std::filesystem::path& root,
                                                          const std::filesystem::path& workspace,
                                                          const std::string& selected);

// The two labelled diff passes joined ("Staged changes" first); an empty output adds
// nothing, and with both empty the text says that no text diff is available.
std::string diff_text(std::string_view staged, std::string_view working_tree);

}  // namespace kestrane::git
