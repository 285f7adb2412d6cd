// read_git_changes against real git in temporary repositories: every kind of change,
// names with spaces, quotes, non-ASCII bytes and newlines, scopes, submodules, nested
// repositories, untracked previews and their bounds, and paths from git that would lead
// outside the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "git/command.h"
#include "git/reader.h"
#include "platform/error.h"
#include "support/temp_dir.h"

namespace kestrane::git {
namespace {

using kestrane::testing::TempDir;
namespace fs = std::filesystem;

// Replaces any earlier content and creates missing parent folders. The stream is closed by the end
// of the statement, so git run afterwards sees the full content; binary mode keeps the bytes as
// given.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Fixture with a new, empty repository for each test. The repository is a subfolder of dir, so
// tests can put files next to it that lie outside the workspace.
class Repo : public ::testing::Test {
protected:
    TempDir dir{"kestrane-git-reader"};
    fs::path repo = dir / "repo";

    void SetUp() override {
        fs::create_directories(repo);
        git(repo, {"init", "-q"});
    }
    // Runs real git; the test fails on a git failure.
    static void git(const fs::path& where, std::vector<std::string> args) {
        // The identity and the signing switch make commits independent of the machine's git
        // settings. The file protocol must be allowed because the submodule test clones from a
        // local folder, which git refuses by default.
        std::vector<std::string> full = {"-c", "user.name=Test", "-c", "user.email=test@example.com",
                                         "-c", "commit.gpgsign=false", "-c", "protocol.file.allow=always"};
        // The settings go in front, as git accepts -c only ahead of the subcommand.
        full.insert(full.end(), args.begin(), args.end());
        auto out = run_git(where, full);
        // An ASSERT in a helper leaves the helper alone: the test is marked as failed but runs on.
        ASSERT_TRUE(out) << out.error();
    }
    void commit_all(const fs::path& where) {
        // -A also stages deletions and new files, so the commit leaves nothing changed.
        git(where, {"add", "-A"});
        git(where, {"commit", "-q", "-m", "state"});
    }
    // The pointer leads into the listing passed in, so that listing must be a named variable that
    // outlives it. nullptr means the path is not listed.
    const File* find(const Listing& listing, const std::string& path) {
        auto it = std::find_if(listing.files.begin(), listing.files.end(), [&](const File& f) { return f.path == path; });
        return it == listing.files.end() ? nullptr : &*it;
    }
    Listing read(const fs::path& workspace, std::optional<std::string> selected = std::nullopt) {
        auto listing = read_git_changes(workspace, selected);
        EXPECT_TRUE(listing) << listing.error();
        // After a failure the caller gets an empty listing, so checks on its files fail as well.
        return listing ? *listing : Listing{};
    }
    // Tests that forge git's answers pass their own runner; the others use the real one.
    std::string failure(const fs::path& workspace, std::optional<std::string> selected = std::nullopt,
                        const GitRunner& runner = system_git_runner()) {
        auto listing = read_git_changes(workspace, selected, runner);
        EXPECT_FALSE(listing);
        // A read that succeeds by mistake returns a text that matches no expected message, so the
        // comparison shows it too.
        return listing ? std::string("(no failure)") : listing.error();
    }
};

TEST_F(Repo, EveryKindOfChangeIsListed) {
    write(repo / "modified.txt", "one\n");
    write(repo / "staged.txt", "one\n");
    write(repo / "deleted.txt", "one\n");
    write(repo / "old name.txt", "a rename keeps enough of its content to be found\n");
    commit_all(repo);
    write(repo / "modified.txt", "two\n");
    write(repo / "staged.txt", "two\n");
    // Staging moves the letter to the first column, "M ", while modified.txt stays " M".
    git(repo, {"add", "staged.txt"});
    fs::remove(repo / "deleted.txt");
    // git mv stages the rename by itself, which is why "R" is expected in the first column.
    git(repo, {"mv", "old name.txt", "new \"quoted\" café.txt"});
    write(repo / "line\nbreak.txt", "x\n");
    write(repo / "dir with space/untracked.txt", "y\n");

    const Listing listing = read(repo);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(listing.root, fs::canonical(repo).string());
    EXPECT_EQ(listing.scope, "");
    EXPECT_FALSE(listing.error);
    EXPECT_FALSE(listing.loading);
    EXPECT_FALSE(listing.text);
    // The rename counts once, with its former name in old_path. The file in the new folder is
    // listed by its full path, not as the folder.
    ASSERT_EQ(listing.files.size(), 6u);
    const std::pair<std::string, std::string> expected[] = {
        {"modified.txt", " M"}, {"staged.txt", "M "},           {"deleted.txt", " D"},
        {"new \"quoted\" café.txt", "R "}, {"line\nbreak.txt", "??"}, {"dir with space/untracked.txt", "??"},
    };
    for (const auto& [path, status] : expected) {
        const File* f = find(listing, path);
        ASSERT_TRUE(f) << path;
        EXPECT_EQ(f->status, status) << path;
    }
    EXPECT_EQ(find(listing, "new \"quoted\" café.txt")->old_path, "old name.txt");
}

TEST_F(Repo, TheSelectedFilesText) {
    write(repo / "both.txt", "1\n2\n3\n");
    write(repo / "worktree.txt", "a\n");
    // The length is given because the content begins with a NUL, which would make a plain literal
    // empty.
    write(repo / "bin.dat", std::string("\0\1\2\3", 4));
    write(repo / "old.txt", "a rename keeps enough of its content to be found\n");
    commit_all(repo);
    write(repo / "both.txt", "1\ntwo\n3\n");
    git(repo, {"add", "both.txt"});
    // The file now has three states: "2" is committed, "two" is staged and "three" is in the
    // working tree. The staged part must show the first step and the working tree part the second.
    write(repo / "both.txt", "1\ntwo\nthree\n");
    write(repo / "worktree.txt", "b\n");
    write(repo / "bin.dat", std::string("\0\1\2\4", 4));
    git(repo, {"mv", "old.txt", "new.txt"});

    const std::string both = *read(repo, "both.txt").text;
    ASSERT_TRUE(both.starts_with("Staged changes\ndiff --git a/both.txt b/both.txt\n")) << both;
    const auto working = both.find("\nWorking tree changes\ndiff --git");
    ASSERT_NE(working, std::string::npos) << both;
    EXPECT_NE(both.find("-2\n+two\n"), std::string::npos);
    // The search starts at the second label, so a match in the staged part does not count.
    EXPECT_NE(both.find("-3\n+three\n", working), std::string::npos);

    const std::string wt = *read(repo, "worktree.txt").text;
    EXPECT_TRUE(wt.starts_with("Working tree changes\n")) << wt;
    EXPECT_EQ(wt.find("Staged changes"), std::string::npos);

    // The two versions differ in the last byte alone; git reports that in one sentence instead of
    // hunks.
    EXPECT_NE(read(repo, "bin.dat").text->find("Binary files a/bin.dat and b/bin.dat differ"), std::string::npos);
    // Both names of a rename go after "--", so git pairs them.
    EXPECT_NE(read(repo, "new.txt").text->find("rename from old.txt\nrename to new.txt"), std::string::npos);
}

TEST_F(Repo, AWorkspaceInASubfolderListsOnlyItsPart) {
    write(repo / "src/app/main.c", "int main;\n");
    write(repo / "README", "r\n");
    commit_all(repo);
    write(repo / "src/app/main.c", "int main(void);\n");
    write(repo / "README", "changed\n");
    write(repo / "src/app/new.c", "\n");

    const Listing listing = read(repo / "src/app");
    EXPECT_EQ(listing.scope, "src/app");
    ASSERT_EQ(listing.files.size(), 2u);
    // Paths stay relative to the top of the repository, not to the workspace, and a selection has
    // to use the same form.
    EXPECT_TRUE(find(listing, "src/app/main.c"));
    EXPECT_TRUE(find(listing, "src/app/new.c"));
    EXPECT_NE(read(repo / "src/app", "src/app/main.c").text->find("+int main(void);"), std::string::npos);
    // README is changed but outside the workspace.
    EXPECT_EQ(failure(repo / "src/app", "README"), "File is no longer changed in this workspace");
}

TEST_F(Repo, UntrackedPreviews) {
    write(repo / "notes.txt", "one\ntwo\n");
    write(repo / "empty.txt", "");
    write(repo / "exact.txt", std::string(1048576, 'a'));
    write(repo / "over.txt", std::string(1048577, 'a'));
    write(repo / "nul.txt", std::string("a\0b", 3));
    write(repo / "line\nbreak.txt", "newline in the name\n");
    EXPECT_EQ(read(repo, "notes.txt").text, "Untracked file · notes.txt\n\none\ntwo\n");
    EXPECT_EQ(read(repo, "empty.txt").text, "Untracked file · empty.txt\n\n");
    // The header is added to the expected size: the bound applies to the file's content, not to
    // the whole preview text.
    EXPECT_EQ(read(repo, "exact.txt").text->size(), std::string("Untracked file · exact.txt\n\n").size() + 1048576);
    // One byte more than exact.txt is refused outright, with no shortened preview.
    EXPECT_EQ(failure(repo, "over.txt"), "File preview exceeds 1 MiB");
    EXPECT_EQ(read(repo, "nul.txt").text, "Binary file · text preview unavailable");
    // The name goes into the header as it is, line break included.
    EXPECT_EQ(read(repo, "line\nbreak.txt").text, "Untracked file · line\nbreak.txt\n\nnewline in the name\n");
}

TEST_F(Repo, LinksAndFoldersAreNotPreviewed) {
    write(dir / "secret.txt", "outside\n");
    fs::create_symlink(dir / "secret.txt", repo / "link-out");
    // Points inside the repository, at a file that this test does not create. It is refused like
    // the link that leads out, so the target makes no difference.
    fs::create_symlink("notes.txt", repo / "link-in");
    // A nested repository shows as one untracked folder.
    fs::create_directories(repo / "nested");
    // Git does not list the files of a repository within another one; it reports the folder, with
    // a slash at the end.
    git(repo / "nested", {"init", "-q"});
    write(repo / "nested/file.txt", "n\n");

    const Listing listing = read(repo);
    ASSERT_TRUE(find(listing, "link-out"));
    ASSERT_TRUE(find(listing, "nested/"));
    EXPECT_EQ(failure(repo, "link-out"), "Preview unavailable for symlinks or special files");
    EXPECT_EQ(failure(repo, "link-in"), "Preview unavailable for symlinks or special files");
    EXPECT_EQ(failure(repo, "nested/"), "Preview unavailable for symlinks or special files");
}

TEST_F(Repo, PathsFromGitNeverLeadOutsideTheWorkspace) {
    write(dir / "secret.txt", "outside\n");
    write(repo / "sub/inside.txt", "in\n");
    // A git that names files outside the workspace (a fake answer over the real one).
    auto lying = [](std::string forged) -> GitRunner {
        // The text is captured by value because the runner is used after lying() has returned.
        return [forged](const fs::path& folder, const std::vector<std::string>& args) {
            // Only the file list is forged; finding the top folder still goes to real git. The
            // subcommand is the first argument here, since run_git adds its fixed options later.
            if (!args.empty() && args[0] == "status") return std::expected<std::string, std::string>(forged);
            return run_git(folder, args);
        };
    };
    using namespace std::string_literals;
    // The file exists, so the refusal is due to where it lies and not to a failed open.
    EXPECT_EQ(failure(repo, "../secret.txt", lying("?? ../secret.txt\0"s)), "File resolves outside the workspace");
    // Starts in a folder that exists inside the repository and then climbs out, so a check of the
    // first component would not be enough.
    EXPECT_EQ(failure(repo, "sub/../../secret.txt", lying("?? sub/../../secret.txt\0"s)),
              "File resolves outside the workspace");
    // An absolute name is joined below the top folder, where there is no such file.
    const std::string absolute = (dir / "secret.txt").string();
    // Joining with the path operator of std::filesystem would drop the left side and reach the
    // existing file; the missing-file error shows that this does not happen.
    EXPECT_EQ(failure(repo, absolute, lying("?? " + absolute + "\0"s)), "No such file or directory (os error 2)");
    // A FIFO in a file's place is refused, never opened (opening it would block).
    ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(failure(repo, "pipe", lying("?? pipe\0"s)), "Preview unavailable for symlinks or special files");
    // A file inside the repository but outside a subfolder workspace is refused too.
    write(repo / "other/x.txt", "x\n");
    // The limit is the workspace, not the repository: x.txt exists below the top folder but not
    // below sub.
    EXPECT_EQ(failure(repo / "sub", "other/x.txt", lying("?? other/x.txt\0"s)), "File resolves outside the workspace");
}

// A folder on the way swapped for a link after git listed the file: the preview opens
// every component without following links, so it never reads through the link.
TEST_F(Repo, APreviewRefusesAParentSwappedForALink) {
    write(repo / "real/notes.txt", "real\n");
    fs::create_symlink("real", repo / "sub");
    // The preview is called directly, with this one folder as both top folder and workspace.
    const fs::path root = fs::canonical(repo);
    // The same file through its real folder can be read, so the refusal below comes from the link
    // and not from the file.
    EXPECT_EQ(untracked_preview(root, root, "real/notes.txt"), "Untracked file · real/notes.txt\n\nreal\n");
    // The link's target lies inside the repository, and the path is still refused.
    const auto swapped = untracked_preview(root, root, "sub/notes.txt");
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "Preview unavailable for symlinks or special files");
}

// A repository's file system monitor hook is a program of the repository: no run of a
// refresh starts it.
TEST_F(Repo, NoRunStartsTheFileSystemMonitorHook) {
    const fs::path marker = dir / "fsmonitor-ran";
    // The hook leaves a file when it runs, so even a single start can be seen afterwards.
    write(dir / "hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    fs::permissions(dir / "hook.sh", fs::perms::owner_all);
    write(repo / "tracked.txt", "one\n");
    commit_all(repo);
    // Stored in the repository's own configuration, over which the -c core.fsmonitor=false on
    // every command line takes precedence.
    git(repo, {"config", "core.fsmonitor", (dir / "hook.sh").string()});
    write(repo / "tracked.txt", "two\n");
    write(repo / "new.txt", "new\n");
    const Listing listing = read(repo);
    EXPECT_TRUE(find(listing, "tracked.txt"));
    // Three refreshes cover the different paths: the bare listing, the diff of a tracked file and
    // the preview of a new one.
    EXPECT_TRUE(read(repo, "tracked.txt").text);
    EXPECT_TRUE(read(repo, "new.txt").text);
    // Checked last, so that it covers all the runs above.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Repo, SubmodulesShowAsOneChangedEntry) {
    const fs::path upstream = dir / "upstream";
    fs::create_directories(upstream);
    git(upstream, {"init", "-q"});
    write(upstream / "lib.c", "v1\n");
    commit_all(upstream);
    // Clones upstream into lib and stages the new entry; the commit that follows makes it part of
    // the known state.
    git(repo, {"submodule", "add", "-q", upstream.string(), "lib"});
    commit_all(repo);
    // Edits the submodule's file without committing there, so its recorded commit stays the same
    // and only its content differs.
    write(repo / "lib/lib.c", "v2\n");

    const Listing listing = read(repo);
    const File* lib = find(listing, "lib");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->status, " M");
    // The outer repository's diff speaks of commits, not of the changed line in lib.c.
    EXPECT_NE(read(repo, "lib").text->find("Subproject commit"), std::string::npos);
    // A workspace inside the submodule is read in the submodule's own repository.
    const Listing inside = read(repo / "lib");
    // The same folder now counts as a top folder, so the changed file is listed as "lib.c" without
    // the "lib/" in front.
    EXPECT_EQ(inside.root, fs::canonical(repo / "lib").string());
    ASSERT_EQ(inside.files.size(), 1u);
    EXPECT_EQ(inside.files[0].path, "lib.c");
}

TEST_F(Repo, FailuresOfTheWholeRead) {
    // Not a repository: said plainly, as the ordinary state it is.
    const fs::path plain = dir / "plain";
    fs::create_directories(plain);
    // The reader replaces git's "fatal" message with its own sentence in this one case.
    EXPECT_EQ(failure(plain), "This workspace folder is not in a Git repository, so there are no changes to show.");
    // A repository git cannot read keeps git's own message.
    const fs::path broken = dir / "broken";
    // A .git file has to name the real git folder in a "gitdir:" line, so git stops at this one.
    write(broken / ".git", "not a gitdir line\n");
    // Only the start is compared, as the rest is git's own wording.
    EXPECT_TRUE(failure(broken).starts_with("fatal: ")) << failure(broken);
    EXPECT_EQ(failure(dir / "missing"), "No such file or directory (os error 2)");
    EXPECT_EQ(failure(R"(\\wsl$\Ubuntu\home\me)"), "WSL is not available on this system");

    // A file committed meanwhile is no longer changed.
    write(repo / "a.txt", "a\n");
    // Listed as untracked first, which shows that the later failure comes from the commit and not
    // from the name.
    EXPECT_EQ(read(repo, "a.txt").text, "Untracked file · a.txt\n\na\n");
    commit_all(repo);
    EXPECT_EQ(failure(repo, "a.txt"), "File is no longer changed in this workspace");

    // A name that is not UTF-8 refuses the listing.
    write(repo / "caf\xE9.txt", "latin-1 name\n");
    // The byte 0xE9 on its own is not UTF-8. The other files in the folder are not listed either.
    EXPECT_EQ(failure(repo), "A Git filename is not UTF-8");
}

TEST_F(Repo, AHugeDiffIsCutAtTheBound) {
    write(repo / "big.txt", std::string(600000, 'a') + "\n");
    commit_all(repo);
    std::string lines;
    // The new lines come to 1028890 bytes. With a "+" on each of them and the removed line of
    // 600000 characters, the diff is about 1.67 million bytes, past the bound of 1048576.
    for (int i = 0; i < 40000; ++i) lines += "changed line number " + std::to_string(i) + "\n";
    write(repo / "big.txt", lines);
    const Listing listing = read(repo);
    // The listing itself is short and works; the bound is met when the diff is asked for, and the
    // answer is then an error, not part of a diff.
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(failure(repo, "big.txt"), "Git output exceeds 1 MiB; narrow the workspace folder to inspect it");
}

TEST_F(Repo, AGitTopFolderOutsideTheWorkspaceIsRefused) {
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    GitRunner wrong_top = [&](const fs::path&, const std::vector<std::string>& args) {
        // The folder exists, so the answer passes as a path and the read fails on its place, which
        // does not contain the workspace.
        if (args[0] == "rev-parse") return std::expected<std::string, std::string>(elsewhere.string() + "\n");
        return std::expected<std::string, std::string>(std::string());
    };
    EXPECT_EQ(failure(repo, std::nullopt, wrong_top), "Workspace is outside repository");
    GitRunner empty_top = [](const fs::path&, const std::vector<std::string>&) {
        // Trimming leaves an empty answer, which repository_root_text accepts for a native folder;
        // the failure comes from the step after it.
        return std::expected<std::string, std::string>(std::string("\r\n"));
    };
    // Only line breaks: the empty path cannot be canonicalised.
    std::error_code ec;
    (void)fs::canonical("", ec);
    ASSERT_TRUE(ec);
    // The expected text is made from the error that the system gives for an empty path, so no
    // error number is fixed here.
    EXPECT_EQ(failure(repo, std::nullopt, empty_top), platform::OsError::from_errno(ec.value()).text());
}

}  // namespace
}  // namespace kestrane::git
