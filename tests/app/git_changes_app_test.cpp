// The side panel's history-or-changes switch in whole frames of the application: the
// workspace's git changes come from a worker while the frames go on without waiting.
#include <gtest/gtest.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "git/command.h"
#include "git/view/git_changes_view.h"
#include "git/view/view_memory.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/editor_state.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Frames until the process's git changes cache holds a read listing of `folder` (real time
// passes for the worker), at most `limit`; the longest frame is kept in `slowest`. The cache
// is the process's, so the listing is asked for only once it holds more than the `before`
// entries it held when the test began: asking starts a read, which must be the frames'.
git::Listing frames_until_read(Harness& h, const std::string& folder, std::size_t before,
                               std::chrono::milliseconds limit, std::chrono::milliseconds& slowest) {
  const auto end = std::chrono::steady_clock::now() + limit;
  git::Listing listing = git::placeholder_listing();
  do {
    const auto started = std::chrono::steady_clock::now();
    h.frame();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started));
    if (git::process_git_changes_cache().entries() > before) {
      listing = git::git_changes_snapshot(folder, std::nullopt);
      if (!listing.loading) return listing;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return listing;
}

// The switch's choice for a workspace is the process's: a test that sets it puts back what it
// found, or every later window of the program on the same workspace shows "File changes" and
// wakes for git's refresh.
class KeptSwitch {
 public:
  explicit KeptSwitch(std::string key) : key_(std::move(key)), found_(git::history_or_changes(key_)) {}
  ~KeptSwitch() { git::set_history_or_changes(key_, found_); }

 private:
  std::string key_;
  bool found_;
};

void make_repo(const fs::path& repo) {
  fs::create_directories(repo);
  ASSERT_TRUE(git::run_git(repo, {"init", "-q"}));
  std::ofstream(repo / "tracked.txt") << "one\n";
  ASSERT_TRUE(git::run_git(repo, {"add", "tracked.txt"}));
  std::ofstream(repo / "untracked notes.txt") << "new\n";
}

TEST(GitChangesPanel, FileChangesReadTheProjectFolder) {
  kestrane::testing::TempDir dir("kestrane-app-git");
  make_repo(dir / "repo");
  Harness h;
  auto& workspace = h.app->settings.workspaces[0];
  workspace.directory = (dir / "repo").string();
  const std::string key = ui::local_workspace_key(workspace.id);
  const KeptSwitch kept(key);
  const std::size_t before = git::process_git_changes_cache().entries();
  ASSERT_LT(before, git::kCacheEntries) << "a full cache stores no new entry";

  // While the switch shows the history, git is never asked.
  git::set_history_or_changes(key, false);
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_EQ(git::process_git_changes_cache().entries(), before);

  git::set_history_or_changes(key, true);
  auto slowest = 0ms;
  const git::Listing listing = frames_until_read(h, workspace.directory, before, 10s, slowest);
  EXPECT_EQ(listing.root, fs::canonical(dir / "repo").string());
  ASSERT_EQ(listing.files.size(), 2u) << (listing.error ? *listing.error : "");
  EXPECT_EQ(listing.files[0].path, "tracked.txt");
  EXPECT_EQ(listing.files[0].status, "A ");
  EXPECT_EQ(listing.files[1].path, "untracked notes.txt");
  EXPECT_EQ(listing.files[1].status, "??");
  // The switch keeps its choice for the workspace.
  h.frame();
  EXPECT_EQ(git::process_git_changes_cache().entries(), before + 1);
}

// A file's diff window is a window in front like a dialog: one press of Escape closes it,
// as its close button does, and the change list stays.
TEST(GitChangesPanel, EscapeClosesAFilesDiffWindow) {
  kestrane::testing::TempDir dir("kestrane-app-git-escape");
  make_repo(dir / "repo");
  Harness h;
  auto& workspace = h.app->settings.workspaces[0];
  workspace.directory = (dir / "repo").string();
  const std::string key = ui::local_workspace_key(workspace.id);
  const KeptSwitch kept(key);
  git::set_history_or_changes(key, true);
  const std::size_t before = git::process_git_changes_cache().entries();
  ASSERT_LT(before, git::kCacheEntries) << "a full cache stores no new entry";
  auto slowest = 0ms;
  ASSERT_EQ(frames_until_read(h, workspace.directory, before, 10s, slowest).files.size(), 2u);
  // The row's click, as the list makes it.
  git::git_view_memory().selections[git::selected_git_file_id(key)] = "tracked.txt";
  ASSERT_TRUE(h.frames_until([] { return git::file_diff_windows_shown().size() == 1; }));
  tap_escape(h);
  EXPECT_EQ(git::selected_git_file(key), std::nullopt);
  h.frame();
  EXPECT_TRUE(git::file_diff_windows_shown().empty());
  EXPECT_TRUE(git::history_or_changes(key));
}

TEST(GitChangesPanel, ASlowGitNeverHoldsUpTheFrames) {
  kestrane::testing::TempDir dir("kestrane-app-slow-git");
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "project");
  const fs::path fake = dir / "bin" / "git";
  // Answers after two seconds per run: the top folder, then one untracked file.
  std::ofstream(fake) << "#!/bin/sh\nsleep 2\ncase \" $* \" in\n  *\" rev-parse \"*) pwd ;;\n"
                         "  *\" status \"*) printf '?? slow.txt\\0' ;;\nesac\n";
  ::chmod(fake.c_str(), 0755);
  // Only this test's git is the slow one: the later tests of the program run the real git.
  const std::string path = (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const kestrane::testing::ScopedEnv slow_git_first("PATH", path);

  Harness h;
  auto& workspace = h.app->settings.workspaces[0];
  workspace.directory = (dir / "project").string();
  const KeptSwitch kept(ui::local_workspace_key(workspace.id));
  git::set_history_or_changes(ui::local_workspace_key(workspace.id), true);
  const std::size_t before = git::process_git_changes_cache().entries();

  auto slowest = 0ms;
  const auto started = std::chrono::steady_clock::now();
  const git::Listing listing = frames_until_read(h, workspace.directory, before, 20s, slowest);
  ASSERT_EQ(listing.files.size(), 1u) << (listing.error ? *listing.error : "");
  EXPECT_EQ(listing.files[0].path, "slow.txt");
  // Two git runs of two seconds each went by while the frames went on; a frame that waited
  // for one would have taken two seconds (a loaded machine makes frames slow, never that slow).
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_LT(slowest, 1500ms);
}

}  // namespace
}  // namespace kestrane::app::testing
