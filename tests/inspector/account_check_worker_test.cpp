// The account check's worker against a real child: the scripted stand-in for Kiro CLI,
// Cursor and OpenCode (tests/fixtures/providers/fake_account_cli.py) runs in the profile's
// private folder, never in the project folder whose configuration files could steer it;
// the project folder only keys the results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "inspector/account_checks.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrane::inspector {
namespace {

namespace fs = std::filesystem;
using providers::ProviderCli;

// Searches the PATH of the test's own environment, or /usr/bin:/bin when PATH is unset, and falls
// back to a fixed path when the search finds nothing.
std::string python_path() {
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto found = platform::find_executable("python3", path);
  return found ? found->string() : "/usr/bin/python3";
}

TEST(AccountCheckWorker, ProviderCLIsRunInThePrivateFolderNotTheProject) {
  kestrane::testing::TempDir tmp{"kestrane-check-worker"};
  const fs::path project = tmp / "project";
  fs::create_directories(project / ".kiro");
  std::ofstream(project / ".kiro" / "settings.json") << "{}";
  providers::ProviderProfile profile;
  profile.dirs = store::ProfileDirs{tmp / "config", tmp / "data", tmp / "data"};
  profile.home = tmp.path();
  profile.environment = platform::current_environment();
  codex::ProviderAccountCheckOptions options;
  options.profile = profile;
  const fs::path output = tmp / "cli-output";
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // child starts.
  std::ofstream(output) << "Logged in\n";

  for (const ProviderCli cli : {ProviderCli::KiroCli, ProviderCli::Cursor, ProviderCli::OpenCode}) {
    SCOPED_TRACE(std::string(providers::display_name(cli)));
    // All three rounds share this file name: a record left by the round before would pass the
    // check below even if this CLI never started. In the first round there is nothing to remove,
    // which is no error.
    fs::remove(output.string() + ".started.json");
    auto channel = AccountCheckChannel::create(1);
    AccountCheckJob job{cli,
                        {python_path(),
                         {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/providers/fake_account_cli.py", "print",
                          output.string()}},
                        project.string(),
                        {},
                        std::make_shared<AccountCheckSender>(channel)};
    // Runs on the test's own thread, so once it returns the answer must already be in the channel
    // and try_recv needs no wait. The job is moved away; each round builds its own.
    account_check_worker(std::move(job), options);
    ASSERT_TRUE(channel->try_recv()) << "the worker answers before it ends";
    std::ifstream started(output.string() + ".started.json");
    ASSERT_TRUE(started) << "the CLI was not started";
    const auto log = nlohmann::json::parse(started);
    const fs::path ran_in = log["cwd"].get<std::string>();
    EXPECT_NE(ran_in, fs::canonical(project));
    // Paths compare as text, so canonical resolves symbolic links in the temporary folder's path
    // first. It throws if the folder does not exist, and the test itself never creates this one.
    EXPECT_EQ(ran_in, fs::canonical(tmp / "data" / "codex-control"));
  }
}

}  // namespace
}  // namespace kestrane::inspector
