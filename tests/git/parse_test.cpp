// The pure steps of the git runner and the change reader: command lines, environments,
// error texts, the repository root, the scope, status records and diff texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/command.h"
#include "git/reader.h"

namespace kestrane::git {
namespace {

using namespace std::string_literals;

TEST(GitCommand, NativeAndWslCommandLines) {
    // Building a command starts nothing, so neither the folder nor git has to exist here.
    auto native = build_git_command("/home/me/project", {"status", "-z"});
    ASSERT_TRUE(native);
    // Git reads its own options ahead of the subcommand, so the fixed ones stand between "git" and
    // "status". The last two fields are the folder to start in and whether the command goes
    // through WSL.
    EXPECT_EQ(*native, (GitCommand{{"git", "-c", "core.fsmonitor=false", "--no-optional-locks", "--literal-pathspecs", "status", "-z"},
                                   "/home/me/project",
                                   false}));

    // A share path runs wsl.exe with the Linux path after --cd and no working folder.
    for (const char* share : {R"(\\wsl$\Ubuntu\home\me\project)", R"(\\wsl.localhost\Ubuntu\home\me\project)",
                              "//wsl$/Ubuntu/home/me/project"}) {
        // All three spellings must give the same command: the host may be wsl$ or wsl.localhost,
        // and either kind of slash separates. The prompt setting travels as an argument of env,
        // since variables set on the Windows side do not reach a Linux program by themselves.
        auto wsl = build_git_command(share, {"rev-parse", "--show-toplevel"});
        ASSERT_TRUE(wsl) << share;
        EXPECT_EQ(*wsl, (GitCommand{{"wsl.exe", "--distribution", "Ubuntu", "--cd", "/home/me/project", "--exec",
                                     "env", "GIT_TERMINAL_PROMPT=0", "git", "-c", "core.fsmonitor=false", "--no-optional-locks",
                                     "--literal-pathspecs", "rev-parse", "--show-toplevel"},
                                    "",
                                    true}))
            << share;
    }
    // A space in the distribution name is enough for a refusal.
    auto bad = build_git_command(R"(\\wsl$\Ubu ntu\x)", {"status"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid WSL project path; select the project folder again.");
}

TEST(GitCommand, EnvironmentDropsProviderKeysAndNeverPrompts) {
    // GIT_TERMINAL_PROMPT is already set to 1, so the test shows the value being replaced where it
    // stands, not added a second time at the end.
    const std::vector<std::string> base = {"PATH=/usr/bin", "OPENAI_API_KEY=sk-secret", "GIT_TERMINAL_PROMPT=1",
                                           "BASH_ENV=/x", "HOME=/home/me"};
    // The order of the remaining entries is kept, and BASH_ENV stays as long as the second
    // argument is false.
    EXPECT_EQ(git_environment(base, false),
              (std::vector<std::string>{"PATH=/usr/bin", "GIT_TERMINAL_PROMPT=0", "BASH_ENV=/x", "HOME=/home/me"}));
    // Under a candidate profile the inherited shell hooks go as well.
    EXPECT_EQ(git_environment(base, true),
              (std::vector<std::string>{"PATH=/usr/bin", "GIT_TERMINAL_PROMPT=0", "HOME=/home/me"}));
}

TEST(GitCommand, ErrorTextIsCutToCharactersNotBytes) {
    // The braces hold the exit status and the signal. They are used for the text when the error
    // output is empty; otherwise git's own words win, as in the "fatal" case below.
    EXPECT_EQ(git_error_text("", {1, 0}), "Git exited with status 1");
    EXPECT_EQ(git_error_text("", {128, 0}), "Git exited with status 128");
    EXPECT_EQ(git_error_text("", {0, 9}), "Git was ended by signal 9");
    EXPECT_EQ(git_error_text("fatal: not a git repository\n", {1, 0}), "fatal: not a git repository\n");
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "é";
    const std::string cut = git_error_text(accents, {1, 0});
    EXPECT_EQ(cut.size(), 2000u);  // 1000 two-byte characters, none split
    // The same limit in one-byte characters: 1000 bytes remain here, against 2000 for the accents
    // above.
    EXPECT_EQ(git_error_text(std::string(3000, 'x'), {1, 0}), std::string(1000, 'x'));
    // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, three bytes long, so the
    // message can still be shown.
    EXPECT_EQ(git_error_text("bad \xff byte", {1, 0}), "bad \xEF\xBF\xBD byte");
}

TEST(RepositoryRoot, NativeAndWslAnswers) {
    // Names the distribution for the WSL cases; the native cases pass no location.
    const providers::WslLocation ubuntu{"Ubuntu", "/home/me/project"};
    struct Case {
        std::string output;
        bool wsl;
        std::string expected;  // the root text, or the failure
        bool ok;
    };
    // Trailing line breaks go first, in any mix. A native answer then has only to be UTF-8, while
    // a WSL answer must start with exactly one slash, because it is rewritten as a share path: "/"
    // becomes the share's top folder, and "//server/share", "home/me" and an empty answer are
    // refused.
    const Case cases[] = {
        {"/home/me/project\n", false, "/home/me/project", true},
        {"/home/me/project\r\n\n\r", false, "/home/me/project", true},
        {"\n\r\n", false, "", true},  // empty: canonicalising it then fails
        {"/srv/r\xff\n", false, "Repository path is not UTF-8", false},
        {"/home/me/project\n", true, R"(\\wsl$\Ubuntu\home\me\project)", true},
        {"/\n", true, R"(\\wsl$\Ubuntu\)", true},
        {"//server/share\n", true, "WSL Git returned an invalid repository root", false},
        {"home/me\n", true, "WSL Git returned an invalid repository root", false},
        {"\n\n", true, "WSL Git returned an invalid repository root", false},
    };
    for (const Case& c : cases) {
        auto root = repository_root_text(c.output, c.wsl ? std::optional(ubuntu) : std::nullopt);
        // Stops the test before the next line could read the half of the result that is not there.
        ASSERT_EQ(root.has_value(), c.ok) << c.output;
        EXPECT_EQ(c.ok ? *root : root.error(), c.expected) << c.output;
    }
}

TEST(WorkspaceScope, ComponentsBelowTheTopFolder) {
    struct Case {
        const char* workspace;
        const char* root;
        std::string expected;
        bool ok;
    };
    // Paths are compared component by component, so "/repository" is not below "/repo" although
    // the text begins the same. Below the root "/" the scope is "repo", with no leading slash, and
    // equal paths give an empty scope.
    const Case cases[] = {
        {"/repo", "/repo", "", true},
        {"/repo/src/app", "/repo", "src/app", true},
        {"/repo", "/", "repo", true},
        {"/repository", "/repo", "Workspace is outside repository", false},  // a prefix of text only
        {"/other", "/repo", "Workspace is outside repository", false},
        {"/repo/a\\b", "/repo", "a\\b", true},  // a backslash is part of a name here
        {"/repo/\xff", "/repo", "Workspace path is not UTF-8", false},
    };
    for (const Case& c : cases) {
        auto scope = workspace_scope(c.workspace, c.root);
        ASSERT_EQ(scope.has_value(), c.ok) << c.workspace;
        EXPECT_EQ(c.ok ? *scope : scope.error(), c.expected) << c.workspace;
    }
}

TEST(GitArguments, StatusAndDiffCommandLines) {
    // An empty scope becomes ".", so there is a path after "--" even when the workspace is the top
    // folder.
    EXPECT_EQ(status_arguments(""),
              (std::vector<std::string>{"status", "--porcelain=v1", "-z", "--untracked-files=all", "--", "."}));
    EXPECT_EQ(status_arguments("src/app").back(), "src/app");
    // The second argument chooses the staged side and adds --cached. A rename passes both names,
    // the new one first.
    EXPECT_EQ(diff_arguments(File{"new name.c", "R ", "old name.c"}, true),
              (std::vector<std::string>{"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--cached", "--",
                                        "new name.c", "old name.c"}));
    // A file named "-rf" would be read as options if it did not come after "--".
    EXPECT_EQ(diff_arguments(File{"-rf", " M", std::nullopt}, false),
              (std::vector<std::string>{"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--", "-rf"}));
}

TEST(GitStatus, RecordTable) {
    struct Case {
        std::string name;
        std::string output;
        std::vector<File> files;
        // Leaving this empty marks a case that must parse, even one with no files.
        std::string error;  // set: the whole output is refused
    };
    // A record is two status characters, one separator byte and a path, so four bytes is the
    // least. R or C in either column takes the next chunk as the source: after "R  new name.c"
    // comes "old name.c", and " M x" starts the next record. The s suffix keeps the NUL bytes, at
    // which a plain literal would end.
    const std::vector<Case> cases = {
        {"empty", "", {}, ""},
        {"untracked and modified", "?? notes.txt\0 M src/a.c\0"s,
         {{"notes.txt", "??", std::nullopt}, {"src/a.c", " M", std::nullopt}}, ""},
        {"both columns", "MM both.c\0A  added.c\0D  gone.c\0 D wt-gone.c\0UU conflict.c\0"s,
         {{"both.c", "MM", std::nullopt},
          {"added.c", "A ", std::nullopt},
          {"gone.c", "D ", std::nullopt},
          {"wt-gone.c", " D", std::nullopt},
          {"conflict.c", "UU", std::nullopt}},
         ""},
        {"rename takes its source", "R  new name.c\0old name.c\0 M x\0"s,
         {{"new name.c", "R ", "old name.c"}, {"x", " M", std::nullopt}}, ""},
        {"copy and working-tree rename", "C  copy.c\0orig.c\0 R moved\0was\0"s,
         {{"copy.c", "C ", "orig.c"}, {"moved", " R", "was"}}, ""},
        {"empty chunks skipped, last without NUL", "\0\0?? a\0\0 M b"s,
         {{"a", "??", std::nullopt}, {"b", " M", std::nullopt}}, ""},
        {"names with newlines, quotes, non-ASCII", "?? line\nbreak\0?? \"quoted\"\0?? caf\xC3\xA9.txt\0"s,
         {{"line\nbreak", "??", std::nullopt}, {"\"quoted\"", "??", std::nullopt},
          {"caf\xC3\xA9.txt", "??", std::nullopt}},
         ""},
        {"four bytes is a record", "?? x\0"s, {{"x", "??", std::nullopt}}, ""},
        {"separator byte not examined", "MM_y\0"s, {{"y", "MM", std::nullopt}}, ""},
        {"three bytes", "?? \0"s, {}, "Invalid Git status record"},
        {"short record after good ones", " M ok\0M\0"s, {}, "Invalid Git status record"},
        {"status not UTF-8", "\xC3M x\0"s, {}, "Invalid Git status"},
        {"path not UTF-8", "?? caf\xE9\0"s, {}, "A Git filename is not UTF-8"},
        {"rename without source", " M a\0R  b\0"s, {}, "Missing rename source"},
        {"source not UTF-8", "R  b\0\xff\0"s, {}, "A Git filename is not UTF-8"},
    };
    for (const Case& c : cases) {
        auto files = parse_git_status(c.output);
        if (c.error.empty()) {
            ASSERT_TRUE(files) << c.name << ": " << files.error();
            EXPECT_EQ(*files, c.files) << c.name;
        } else {
            // One bad record refuses the whole output: " M ok" is well formed, yet the short "M"
            // after it leaves no list.
            ASSERT_FALSE(files) << c.name;
            EXPECT_EQ(files.error(), c.error) << c.name;
        }
    }
}

TEST(GitStatus, TrimmingLineBreaks) {
    EXPECT_EQ(trim_line_breaks("a\r\n\n\r"), "a");
    // A space before the line break stays, since a folder name may end in one.
    EXPECT_EQ(trim_line_breaks("a b \n"), "a b ");
    EXPECT_EQ(trim_line_breaks("\n\n"), "");
}

TEST(SelectedText, PreviewsAndDiffTexts) {
    EXPECT_EQ(untracked_preview_text("notes.txt", "one\ntwo\n"), "Untracked file · notes.txt\n\none\ntwo\n");
    // An empty file still gets its header and blank line.
    EXPECT_EQ(untracked_preview_text("empty", ""), "Untracked file · empty\n\n");
    // A NUL is valid UTF-8, so it is a reason of its own for calling a file binary; the next case
    // fails on its encoding.
    EXPECT_EQ(untracked_preview_text("nul.bin", "a\0b"s), "Binary file · text preview unavailable");
    EXPECT_EQ(untracked_preview_text("latin1.txt", "caf\xE9"), "Binary file · text preview unavailable");

    // Each part that is not empty gets its label and a closing line feed; an empty part drops its
    // label too.
    EXPECT_EQ(diff_text("S", "W"), "Staged changes\nS\nWorking tree changes\nW\n");
    EXPECT_EQ(diff_text("", "W"), "Working tree changes\nW\n");
    EXPECT_EQ(diff_text("S", ""), "Staged changes\nS\n");
    EXPECT_EQ(diff_text("", ""), "No text diff available (the file may have changed during refresh).");
    // Unlike a preview, a diff with a bad byte is still shown, with the byte replaced.
    EXPECT_EQ(diff_text("", "\xff"), "Working tree changes\n\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace kestrane::git
