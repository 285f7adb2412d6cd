// Installs the real Codex CLI from the npm registry with the application's own plan
// into a temporary candidate profile, then checks that discovery prefers that managed
// copy to a `codex` found earlier on PATH.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "providers/environment.h"
#include "providers/providers.h"
#include "store/profile_env.h"
#include "store/profile_paths.h"
#include "support.h"

namespace kestrane::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Needs network access and a working Node.js with npm in the folders put on PATH below.
TEST(NpmInstall, ManagedCodexIsFoundAheadOfPath) {
    testing::TestProfile profile(true);
    fs::path fake_bin = profile.tmp() / "fake-bin";
    testing::write_file(fake_bin / "codex", "#!/bin/sh\necho fake\n", fs::perms::owner_all);
    ProviderProfile p = *profile;
    // npm runs for real here, so the profile takes the current environment; its PATH is then
    // replaced to put the fake first.
    p.environment = platform::current_environment();
    set_env(p.environment, "PATH", fake_bin.string() + ":/usr/local/bin:/usr/bin:/bin");

    // Before the install the fake must win. Without this check the last comparison could pass even
    // if the fake had never been visible.
    ASSERT_EQ(locate_provider_cli(ProviderCli::Codex, p), (Command{(fake_bin / "codex").string(), {}}));

    auto plan = plan_provider_install(ProviderCli::Codex, p);
    ASSERT_TRUE(plan) << plan.error();
    // Done before the spawn, because the plan's working folder becomes the child's current
    // directory.
    ASSERT_TRUE(store::candidate_home_dir(p.candidate, plan->working_dir));

    auto pairs = store::provider_environment(p.candidate, {});
    ASSERT_TRUE(pairs) << pairs.error();
    EnvPairs env_pairs;
    for (const auto& e : *pairs) env_pairs.emplace_back(e.name, e.value);
    platform::SpawnOptions options;
    options.argv.push_back(plan->command.executable);
    options.argv.insert(options.argv.end(), plan->command.args.begin(), plan->command.args.end());
    options.cwd = plan->working_dir;
    options.env = build_child_environment({p.environment, true, Launcher::Installer, {}, env_pairs});
    // Nothing in this test reads the child's output, and an unread pipe could fill up and leave
    // npm blocked until the wait runs out.
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().text();
    // 540 s is nine minutes. The result has two layers: the wait itself may fail, or it may
    // succeed without an exit status, and the next line rejects both.
    auto status = child->job().wait_for(std::chrono::milliseconds(540s));
    ASSERT_TRUE(status && *status) << "npm install did not finish";
    ASSERT_TRUE((*status)->success()) << "npm exited with " << (*status)->code;

    auto found = locate_provider_cli(ProviderCli::Codex, p);
    ASSERT_TRUE(found);
    // canonical throws if the file is missing, so this also shows that npm put the script in the
    // planned folder.
    fs::path script = fs::canonical(plan->working_dir / "node_modules/@openai/codex/bin/codex.js");
    auto node = find_executable_in("node", provider_search_dirs(p));
    ASSERT_TRUE(node);
    // The managed copy is started as node with the script as its argument, not through a wrapper
    // found on PATH.
    EXPECT_EQ(*found, (Command{node->string(), {script.string()}}));
}

}  // namespace
}  // namespace kestrane::providers
