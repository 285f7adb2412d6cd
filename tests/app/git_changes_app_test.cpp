// The side panel's history-or-changes switch in whole frames of the application: the
// workspace's git changes come from a worker while the frames go on without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/app_fixture.h"
#include "git/command.h"
#include "git/view/git_changes_view.h"
#include "support/temp_dir.h"
#include "ui/editor_state.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Frames until the process's git changes cache holds a read listing of `folder` (real time
// passes for the worker), at most `limit`; the longest frame is kept in `slowest`.
git::Listing frames_until_read(Harness& h, const std::string& folder, std::chrono::milliseconds limit,
                               std::chrono::milliseconds& slowest) {
  const auto end = std::chrono::steady_clock::now() + limit;
  git::Listing listing = git::placeholder_listing();
  do {
    const auto started = std::chrono::steady_clock::now();
    h.frame();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started));
    if (git::process_git_changes_cache().entries() > 0) {
      listing = git::git_changes_snapshot(folder, std::nullopt);
      if (!listing.loading) return listing;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return listing;
}

// The switch and PATH are the process's: a test puts back what it set, so that the tests
// after it in the same process see the window as a fresh process does (a switch left on
// "File changes" reads git every five seconds, and wakes their idle windows for it).
class ChangesShown {
 public:
  explicit ChangesShown(std::string key) : key_(std::move(key)), was_(git::history_or_changes(key_)) {
    git::set_history_or_changes(key_, true);
  }
  ~ChangesShown() { git::set_history_or_changes(key_, was_); }
  ChangesShown(const ChangesShown&) = delete;
  ChangesShown& operator=(const ChangesShown&) = delete;

 private:
  std::string key_;
  bool was_;
};

class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    if (path) was_ = path;
    const std::string now = folder.string() + ":" + was_.value_or("");
    ::setenv("PATH", now.c_str(), 1);
  }
  ~PathFirst() {
    if (was_)
      ::setenv("PATH", was_->c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::optional<std::string> was_;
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

  // While the switch shows the history, git is never asked. (The cache is the process's:
  // the tests before this one in the process may have filled it.)
  const std::size_t before = git::process_git_changes_cache().entries();
  for (int i = 0; i < 5; ++i) h.frame();
  EXPECT_EQ(git::process_git_changes_cache().entries(), before);

  ChangesShown shown(key);
  auto slowest = 0ms;
  const git::Listing listing = frames_until_read(h, workspace.directory, 10s, slowest);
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

TEST(GitChangesPanel, ASlowGitNeverHoldsUpTheFrames) {
  kestrane::testing::TempDir dir("kestrane-app-slow-git");
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "project");
  const fs::path fake = dir / "bin" / "git";
  // Answers after two seconds per run: the top folder, then one untracked file.
  std::ofstream(fake) << "#!/bin/sh\nsleep 2\ncase \" $* \" in\n  *\" rev-parse \"*) pwd ;;\n"
                         "  *\" status \"*) printf '?? slow.txt\\0' ;;\nesac\n";
  ::chmod(fake.c_str(), 0755);
  const PathFirst fake_git(dir / "bin");

  Harness h;
  auto& workspace = h.app->settings.workspaces[0];
  workspace.directory = (dir / "project").string();
  const ChangesShown shown(ui::local_workspace_key(workspace.id));

  auto slowest = 0ms;
  const auto started = std::chrono::steady_clock::now();
  const git::Listing listing = frames_until_read(h, workspace.directory, 20s, slowest);
  ASSERT_EQ(listing.files.size(), 1u) << (listing.error ? *listing.error : "");
  EXPECT_EQ(listing.files[0].path, "slow.txt");
  // Two git runs of two seconds each went by while the frames went on; a frame that waited
  // for one would have taken two seconds (a loaded machine makes frames slow, never that slow).
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_LT(slowest, 1500ms);
}

}  // namespace
}  // namespace kestrane::app::testing
