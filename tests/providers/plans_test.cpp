/*
 * Plans provider installs against folders made of stub files and compares the resulting commands,
 * paths and refusals; no plan is carried out. Each test lists its search folders in the profile's
 * PATH, and these decide which node, npm script or bash the planner can find. Stubs can be empty
 * because planning looks files up without running them. The last two tests print the same lookups
 * and plans through the diagnosis command and check its text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "providers/providers.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using testing::TestProfile;
using testing::write_file;

using testing::kExec;

// Copies the profile and replaces its whole environment with one PATH entry. Folders /a and /b
// give PATH=/a:/b, and an empty list gives PATH= with nothing to search.
ProviderProfile with_path(const TestProfile& base, const std::vector<fs::path>& dirs) {
    ProviderProfile p = *base;
    std::string path;
    for (const auto& d : dirs) path += (path.empty() ? "" : ":") + d.string();
    p.environment = {"PATH=" + path};
    return p;
}

// The expected npm command, compared as a whole, so order counts too. The package stays last,
// since other checks read it with back(). The prefix folder differs per tool, while the download
// cache is shared by all tools under the storage folder.
std::vector<std::string> npm_args(const std::string& script, const fs::path& storage, const std::string& folder,
                                  const std::string& package) {
    return {script, "install", "--prefix", (storage / folder).string(), "--no-audit", "--no-fund",
            "--no-progress", "--foreground-scripts", "--fetch-timeout=60000", "--fetch-retries=2",
            "--fetch-retry-mintimeout=1000", "--fetch-retry-maxtimeout=10000", "--cache",
            (storage / "download-cache").string(), "--logs-max=3", package};
}

TEST(InstallPlans, NpmScriptNextToNode) {
    TestProfile base;
    testing::TempDir t;
    fs::path node = t / "nodejs/node";
    write_file(node, "", kExec);
    // A decoy: the plan must run npm-cli.js through node and pass over the shim beside it.
    write_file(t / "nodejs/npm.cmd", "shim");
    fs::path script = t / "nodejs/node_modules/npm/bin/npm-cli.js";
    write_file(script, "x");
    auto p = with_path(base, {t / "nodejs"});
    auto plan = plan_provider_install(ProviderCli::Codex, p);
    ASSERT_TRUE(plan) << plan.error();
    fs::path storage = *provider_storage_dir(p);
    EXPECT_EQ(plan->command, (Command{node.string(), npm_args(script.string(), storage, "codex", "@openai/codex")}));
    EXPECT_EQ(plan->working_dir, storage / "codex");
    EXPECT_FALSE(plan->download);
    EXPECT_FALSE(fs::exists(storage)) << "planning creates nothing";
    // Planning again must give an equal plan, so a plan already shown to the user still describes
    // what a later call returns.
    EXPECT_EQ(plan_provider_install(ProviderCli::Codex, p), plan) << "the same plan twice";
    auto oc = plan_provider_install(ProviderCli::OpenCode, p);
    ASSERT_TRUE(oc);
    EXPECT_EQ(oc->command.args.back(), "opencode-ai");
    EXPECT_EQ(plan_provider_install(ProviderCli::ClaudeCode, p)->command.args.back(), "@anthropic-ai/claude-code");
}

TEST(InstallPlans, NpmExecutableResolvedThroughItsLink) {
    TestProfile base;
    testing::TempDir t;
    write_file(t / "bin/node", "", kExec);
    fs::path cli = t / "lib/node_modules/npm/bin/npm-cli.js";
    write_file(cli, "x", kExec);
    // The link is relative and so resolves from bin, where it lies:
    // bin/../lib/node_modules/npm/bin/npm-cli.js.
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", t / "bin/npm");
    auto plan = plan_provider_install(ProviderCli::Codex, with_path(base, {t / "bin"}));
    ASSERT_TRUE(plan) << plan.error();
    // The plan holds the link's resolved target. The expected side is made canonical too, because
    // the temporary folder may itself be reached through a link.
    EXPECT_EQ(plan->command.args[0], fs::canonical(cli).string());

    // An npm that is a real program is not used; the search for npm-cli.js decides.
    testing::TempDir u;
    write_file(u / "bin/node", "", kExec);
    // The literal is split so that the E, a hex digit, is not read as part of the escape.
    write_file(u / "bin/npm", "\x7f" "ELF", kExec);
    write_file(u / "other/node_modules/npm/bin/npm-cli.js", "x");
    // node comes from the first folder and the script from the second, so the two need not share a
    // folder.
    auto second = plan_provider_install(ProviderCli::Codex, with_path(base, {u / "bin", u / "other"}));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->command.args[0], (u / "other/node_modules/npm/bin/npm-cli.js").string());
}

TEST(InstallPlans, Refusals) {
    TestProfile base;
    testing::TempDir t;
    // The script without node gives the Node.js text, and node without the script, further down,
    // gives the npm text. The user learns which half is missing.
    write_file(t / "only-npm/node_modules/npm/bin/npm-cli.js", "x");
    EXPECT_EQ(plan_provider_install(ProviderCli::Codex, with_path(base, {t / "only-npm"})).error(),
              "Install Node.js with npm first, then rescan. Crewstead does not change your system toolchain.");
    write_file(t / "node-only/node", "", kExec);
    EXPECT_EQ(plan_provider_install(ProviderCli::OpenCode, with_path(base, {t / "node-only"})).error(),
              "npm CLI not found. Install Node.js with npm and rescan.");
    // bash exists in /bin, but only the search folders count.
    EXPECT_EQ(plan_provider_install(ProviderCli::KiroCli, with_path(base, {})).error(),
              "Bash is required by the provider's official installer");
    // Bash can be found in these folders, so the missing home is what stops the plan.
    ProviderProfile no_home = with_path(base, {"/bin", "/usr/bin"});
    no_home.home.reset();
    EXPECT_EQ(plan_provider_install(ProviderCli::Cursor, no_home).error(),
              "Cannot locate the user home directory for installation");
}

TEST(InstallPlans, VendorInstallersAreFetchedThenRunAsAFile) {
    TestProfile base;
    auto p = with_path(base, {"/usr/bin", "/bin"});
    auto plan = plan_provider_install(ProviderCli::KiroCli, p);
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_TRUE(plan->download);
    EXPECT_EQ(plan->download->url, "https://cli.kiro.dev/install");
    fs::path script = *provider_storage_dir(p) / "installer-downloads/kiro-cli-install.sh";
    EXPECT_EQ(plan->download->destination, script);
    // Bash gets the downloaded file as its one argument. The path equals the download's
    // destination, so what runs is the file whose digest can be checked beforehand, not a stream
    // piped from the network.
    EXPECT_EQ(plan->command.args, (std::vector<std::string>{script.string()}));
    // Either search folder may supply bash, so only the end of the path is fixed.
    EXPECT_TRUE(plan->command.executable.ends_with("/bash"));
    // In an ordinary profile a vendor script runs in the user's home; the next test shows the
    // folder a candidate uses instead.
    EXPECT_EQ(plan->working_dir, *p.home);
}

// For a candidate, both the working folder and the downloaded script must lie under its root,
// which keeps a trial install out of the user's own home.
TEST(InstallPlans, CandidateProfileFolders) {
    TestProfile candidate(true);
    auto p = with_path(candidate, {"/usr/bin", "/bin"});
    fs::path root = candidate.candidate()->root;
    auto cursor = plan_provider_install(ProviderCli::Cursor, p);
    ASSERT_TRUE(cursor) << cursor.error();
    EXPECT_EQ(cursor->working_dir, root / "data/provider-install");
    EXPECT_EQ(cursor->download->destination, root / "scratch/cursor-install.sh");
    // A regular file now holds the name of the working folder planned above. The planner must
    // report that and not return a plan that cannot start.
    write_file(root / "data/provider-install", "a file");
    EXPECT_EQ(plan_provider_install(ProviderCli::KiroCli, p).error(), "Candidate home must be a directory");
    // The shared cache folder is checked as well: Codex's own folder is free, yet the plan is
    // refused.
    write_file(root / "data/providers/download-cache", "a file");
    EXPECT_EQ(plan_provider_install(ProviderCli::Codex, p).error(), "Candidate home must be a directory");
}

TEST(DiagnoseProviders, TenLinesInOrderWithAnEmptyPath) {
    TestProfile base;
    ProviderProfile p = with_path(base, {});
    std::ostringstream out;
    // The result is 0 although every plan fails: a missing tool is something to report, not a
    // failure of the command.
    EXPECT_EQ(run_diagnose_providers(out, p), 0);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // An ASSERT, because the lines are indexed below and a shorter output would be read past its
    // end.
    ASSERT_EQ(lines.size(), 10u);
    const char* names[] = {"Codex", "Claude Code", "Kiro CLI", "Cursor", "OpenCode"};
    for (int i = 0; i < 5; ++i) {
        // Each provider takes two lines, the command found and then the plan. Kiro CLI has index
        // 2, so its lines are 4 and 5, which is why the Bash text is expected at 5.
        EXPECT_EQ(lines[2 * i], std::string(names[i]) + ": None");
        EXPECT_TRUE(lines[2 * i + 1].starts_with("Install plan (NOT EXECUTED): Err(\"")) << lines[2 * i + 1];
    }
    EXPECT_EQ(lines[1],
              "Install plan (NOT EXECUTED): Err(\"Install Node.js with npm first, then rescan. Crewstead does "
              "not change your system toolchain.\")");
    EXPECT_EQ(lines[5], "Install plan (NOT EXECUTED): Err(\"Bash is required by the provider's official installer\")");
}

TEST(DiagnoseProviders, FoundCommandsAndPlansInDebugForm) {
    TestProfile base;
    testing::TempDir t;
    // Cursor's program is looked up under the name agent.
    write_file(t / "bin/agent", "", kExec);
    write_file(t / "bin/node", "", kExec);
    write_file(t / "bin/node_modules/npm/bin/npm-cli.js", "x");
    ProviderProfile p = with_path(base, {t / "bin"});
    std::ostringstream out;
    run_diagnose_providers(out, p);
    std::string text = out.str();
    EXPECT_NE(text.find("Cursor: Some(Command { executable: \"" + (t / "bin/agent").string() + "\", args: [] })\n"),
              std::string::npos) << text;
    // Matches the start of the plan up to the install argument; the full argument list is covered
    // by the plan tests above.
    EXPECT_NE(text.find("Install plan (NOT EXECUTED): Ok((Command { executable: \"" + (t / "bin/node").string() +
                        "\", args: [\"" + (t / "bin/node_modules/npm/bin/npm-cli.js").string() + "\", \"install\""),
              std::string::npos) << text;
}

}  // namespace
}  // namespace kestrane::providers
