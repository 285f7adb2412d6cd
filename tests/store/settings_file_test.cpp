// "workspaces.json" on disk: first start, the 1 MiB bound on both sides,
// unreadable and odd files left alone, refused saves that change nothing, the
// file's mode and the absence of temporaries, and saves killed mid-way.
#include "store/settings_file.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "store/defaults.h"
#include "store/profile_fixture.h"
#include "store/settings_json.h"
#include "store/validation.h"

namespace kestrane::store {
namespace {

using testing::TempDir;
using testing::entries_of;
using testing::in_child;
using testing::mode_of;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Folds a load into one string so that success and failure can be compared in a single
// expectation. The second argument is the directory for a first-start document, so it has no
// bearing on a file that exists.
std::string load_outcome(const fs::path& path) {
  auto loaded = load_settings_file(path, "/scratch");
  return loaded ? "ok" : loaded.error();
}

// gtest builds a new fixture for each test, so a test starts with its own temporary folder holding
// an empty config directory. The settings file itself does not exist until the test writes it.
class SettingsFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return tmp_ / "config/workspaces.json"; }
  void SetUp() override { fs::create_directory(tmp_ / "config"); }
  TempDir tmp_;
};

TEST(SettingsPath, ConfigFolderOfTheProfile) {
  EXPECT_EQ(settings_path_in(std::nullopt).error(), "Cannot locate the user configuration directory");
  // The three directories differ where it matters: the result must come from the first one, not
  // from the data folders.
  EXPECT_EQ(settings_path_in(ProfileDirs{"/p/config", "/p/data", "/p/data"}).value(),
            "/p/config/workspaces.json");
}

TEST_F(SettingsFileTest, NoFileGivesTheFirstStartDocumentAndWritesNothing) {
  auto loaded = load_settings_file(file(), "/scratch/here");
  ASSERT_TRUE(loaded) << loaded.error();
  // The directory handed to the loader ends up in the first-start document, so the expected value
  // is built from the same path.
  EXPECT_EQ(loaded->settings, default_settings("/scratch/here"));
  EXPECT_FALSE(loaded->changed);
  EXPECT_TRUE(entries_of(tmp_ / "config").empty());
  // A missing folder is the same first start, and is not created either.
  EXPECT_TRUE(load_settings_file(tmp_ / "absent/workspaces.json", ""));
  EXPECT_FALSE(fs::exists(tmp_ / "absent"));
}

TEST_F(SettingsFileTest, SavedDocumentsLoadBackEqualAndUnchanged) {
  Settings settings = default_settings("/projects/a");
  // Non-ASCII letters and embedded quotes make the round trip depend on correct escaping and UTF-8
  // handling.
  settings.workspaces[0].name = "Näme \"quoted\"";
  ASSERT_TRUE(save_settings_file(file(), settings));
  // Loading with a different directory than the one saved shows that the fallback does not leak
  // into a document that exists.
  auto loaded = load_settings_file(file(), "/elsewhere");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->settings, settings);
  EXPECT_FALSE(loaded->changed);
  const std::string text = read_text(file());
  EXPECT_EQ(text, settings_to_json_text(settings));
  // rfind with position 0 matches at the very start or not at all, so this pins the first two
  // keys, their order and the two-space indent. The next check pins that no newline follows the
  // closing brace.
  EXPECT_EQ(text.rfind("{\n  \"remote_administration\": false,\n  \"campus_reduced_motion\"", 0), 0u);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(SettingsFileTest, ASaveLeavesOnlyTheFileWithMode0600) {
  // The previous content is not JSON and its mode is wider than 0600. The save must therefore
  // neither depend on reading the old file nor inherit its permissions.
  write_text(file(), "old");
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(save_settings_file(file(), default_settings("/p")));
  EXPECT_EQ(entries_of(tmp_ / "config"), std::set<std::string>{"workspaces.json"});
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SettingsFileTest, SavingCreatesTheMissingConfigurationFolders) {
  // Three levels are missing here: a, a/b and a/b/config.
  const fs::path nested = tmp_ / "a/b/config/workspaces.json";
  ASSERT_TRUE(save_settings_file(nested, default_settings("/p")));
  EXPECT_TRUE(load_settings_file(nested, ""));
  // A bare file name has no parent folder and is refused. The check after it makes sure that
  // nothing was created in the working directory.
  EXPECT_EQ(save_settings_file("workspaces.json", default_settings("/p")).error(),
            "Invalid settings path");
  EXPECT_FALSE(fs::exists("workspaces.json"));
}

TEST_F(SettingsFileTest, TheBoundIsExactlyOneMebibyte) {
  Settings settings = default_settings("/p");
  std::string text = settings_to_json_text(settings);
  // The padding count is unsigned, so the default document has to be smaller than the bound, or
  // the subtraction would wrap. The padded text comes out at exactly the limit.
  text.append(kMaxSettingsBytes - text.size(), ' ');  // trailing whitespace is allowed
  // The number is written out as 1024 * 1024 so that a change to the constant fails here instead
  // of moving the test along with it.
  ASSERT_EQ(text.size(), 1048576u);
  write_text(file(), text);
  auto loaded = load_settings_file(file(), "");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->settings, settings);

  // One extra space gives 1048577 bytes. The file loader and the text parser must both refuse it
  // with the same message.
  write_text(file(), text + " ");
  EXPECT_EQ(load_outcome(file()), "Workspace settings exceed 1 MiB");
  EXPECT_EQ(parse_settings(text + " ").error(), "Workspace settings exceed 1 MiB");
}

TEST_F(SettingsFileTest, ADocumentTooLargeToWriteLeavesTheOldFile) {
  ASSERT_TRUE(save_settings_file(file(), default_settings("/p")));
  const std::string before = read_text(file());
  Settings big = default_settings("/p");
  // The descriptions alone come to 70 * 16384 = 1146880 bytes, already above 1048576 before any
  // other text is counted. The task IDs run from 100 to 169, below the counter of 200.
  for (std::uint64_t i = 0; i < 70; ++i) {
    Task task;
    task.id = 100 + i;
    task.title = "task";
    task.description = std::string(16384, 'x');
    big.tasks.push_back(task);
  }
  big.next_identity = 200;
  // The document has to pass validation first; otherwise the refusal below could come from a rule
  // other than the size bound.
  ASSERT_TRUE(validate_settings(big)) << validate_settings(big).error();
  EXPECT_EQ(save_settings_file(file(), big).error(), "Workspace settings exceed 1 MiB");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(entries_of(tmp_ / "config"), std::set<std::string>{"workspaces.json"});
}

TEST_F(SettingsFileTest, ARefusedSaveLeavesTheFileByteIdentical) {
  ASSERT_TRUE(save_settings_file(file(), default_settings("/p")));
  const std::string before = read_text(file());
  Settings invalid = default_settings("/p");
  invalid.version = 2;
  EXPECT_EQ(save_settings_file(file(), invalid).error(),
            "Unsupported settings version, identity counter, or workspace/profile limit exceeded");
  // Starting again from a valid document leaves the identity counter as the single fault, so the
  // second message cannot be hidden by the wrong version.
  invalid = default_settings("/p");
  invalid.next_identity = 3;
  EXPECT_EQ(save_settings_file(file(), invalid).error(),
            "Identity counter must be greater than every committed ID");
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(entries_of(tmp_ / "config"), std::set<std::string>{"workspaces.json"});
}

TEST_F(SettingsFileTest, UnknownTopLevelKeysAreGoneAfterTheNextSave) {
  std::string text = settings_to_json_text(default_settings("/p"));
  // Position 1 is just after the opening brace, and the inserted text ends in a comma, so the
  // result is still valid JSON.
  text.insert(1, "\n  \"from_a_newer_release\": {\"x\": [1, 2]},");
  write_text(file(), text);
  auto loaded = load_settings_file(file(), "");
  ASSERT_TRUE(loaded) << loaded.error();
  // Dropping an unknown key does not count as a change, so a caller is not told that the document
  // differs from what was stored.
  EXPECT_FALSE(loaded->changed);
  ASSERT_TRUE(save_settings_file(file(), loaded->settings));
  EXPECT_EQ(read_text(file()).find("from_a_newer_release"), std::string::npos);
  EXPECT_EQ(read_text(file()), settings_to_json_text(default_settings("/p")));
}

TEST_F(SettingsFileTest, ADocumentWithoutSessionHistoryImportsTheSavedAgentsSessions) {
  Settings settings = default_settings("/p");
  ConversationProfile agent;
  agent.agent_id = 5;
  agent.workspace_id = 1;
  agent.group_id = 2;
  agent.name = "builder";
  agent.thread_id = "thread-5";
  agent.runtime.model = "gpt";
  settings.conversations.push_back(agent);
  // The counter has to be above the largest ID in use, which is the agent's 5.
  settings.next_identity = 6;
  std::string text = settings_to_json_text(settings);
  const auto key = text.find(",\n  \"session_history\": []");
  ASSERT_NE(key, std::string::npos);
  // The comma before the key is erased with it to keep the JSON valid. The key must be absent, not
  // merely empty, to stand for a document that has no session history.
  text.erase(key, std::string_view(",\n  \"session_history\": []").size());
  write_text(file(), text);

  auto loaded = load_settings_file(file(), "");
  ASSERT_TRUE(loaded) << loaded.error();
  // The imported session exists in memory but not on disk, and the flag reports that difference.
  EXPECT_TRUE(loaded->changed);
  ASSERT_EQ(loaded->settings.session_history.size(), 1u);
  EXPECT_EQ(loaded->settings.session_history[0].session_id, "thread-5");
}

TEST_F(SettingsFileTest, ReaderErrorsComeBackAsTheirText) {
  write_text(file(), "{\"version\": 1, \"workspaces\": [}");
  const std::string error = load_outcome(file());
  EXPECT_NE(error, "ok");
  EXPECT_NE(error.find("line 1 column"), std::string::npos) << error;
}

TEST_F(SettingsFileTest, AnUnreadableFileFailsWithThePlatformTextAndIsKept) {
  ASSERT_TRUE(save_settings_file(file(), default_settings("/p")));
  const std::string before = read_text(file());
  std::string error;
  if (::geteuid() == 0) {
    // Root reads through any mode: read as another user instead.
    error = in_child([&] {
      // Groups go first and the user ID last, because giving up the root user ID also gives up the
      // right to change groups. This runs in a child since the test process could not regain its
      // privileges.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return std::string("cannot drop privileges");
      return load_outcome(file());
    });
  } else {
    ::chmod(file().c_str(), 0);
    error = load_outcome(file());
    ::chmod(file().c_str(), 0600);
  }
  // Error 13 is EACCES on Linux. Both branches must end in the same text, whichever user runs the
  // test.
  EXPECT_EQ(error, "Permission denied (os error 13)");
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(SettingsFileTest, OnlyARegularFileIsRead) {
  fs::create_directory(tmp_ / "elsewhere");
  // The link target is a valid document, so the refusal can only be caused by the link itself.
  ASSERT_TRUE(save_settings_file(tmp_ / "elsewhere/workspaces.json", default_settings("/p")));
  fs::create_symlink(tmp_ / "elsewhere/workspaces.json", file());
  EXPECT_EQ(load_outcome(file()), "Too many levels of symbolic links (os error 40)");
  fs::remove(file());

  // A FIFO would block a plain read forever; it is refused without waiting.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load_outcome(file()), "Workspace settings are not a regular file");
  fs::remove(file());
  // Opening a directory for reading can succeed on Linux, so the file type has to be checked as
  // well.
  fs::create_directory(file());
  EXPECT_EQ(load_outcome(file()), "Workspace settings are not a regular file");
}

// A child saves alternating documents of different sizes as fast as it can and
// is killed at a random moment; whatever the moment, the file is one whole
// document that loads.
TEST_F(SettingsFileTest, SavesKilledAtRandomMomentsNeverLeaveABrokenFile) {
  // The documents are built before any fork, so a child spends its time saving and the parent can
  // compare against the same values.
  std::vector<Settings> versions;
  for (int i = 0; i < 4; ++i) {
    Settings s = default_settings("/p");
    s.workspaces[0].name = "Workspace " + std::to_string(i);
    for (int t = 0; t < i * 3; ++t) {
      Task task;
      task.id = 100 + t;
      task.title = "task " + std::to_string(t);
      // Sizes differ widely: version 0 has no tasks, version 1 has 3 * 4000 = 12000 description
      // bytes, version 2 has 6 * 6000 = 36000 and version 3 has 9 * 8000 = 72000. A partly
      // overwritten file would therefore show as a mixture or a cut.
      task.description = std::string(static_cast<std::size_t>(2000 * (i + 1)), 'a' + i);
      s.tasks.push_back(task);
    }
    s.next_identity = 200;
    versions.push_back(s);
  }
  // Without this first save, a child killed before finishing its own would leave no file, and the
  // load would return a first-start document that matches none of the versions.
  ASSERT_TRUE(save_settings_file(file(), versions[0]));

  // The fixed seed repeats the same delays on each run, though the exact point of the kill still
  // depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  constexpr int kKills = 120;
  for (int round = 0; round < kKills; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no exit, so the child cannot fall through into the parent's checks or the
      // fixture's cleanup, which would delete the shared folder.
      for (std::size_t n = 0;; ++n) (void)save_settings_file(file(), versions[n % versions.size()]);
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that no save is still running when the file is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto loaded = load_settings_file(file(), "");
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error();
    // Loading is not enough: the result must equal one of the four versions, which rules out a
    // well-formed blend of two.
    EXPECT_NE(std::find(versions.begin(), versions.end(), loaded->settings), versions.end())
        << "round " << round;
    EXPECT_EQ(mode_of(file()), 0600u);
  }
}

}  // namespace
}  // namespace kestrane::store
