// The manager's state inside the window application, headless: "manager-state.json" is
// loaded and checked beside the settings file at start, an older document is upgraded and
// written back once, and a damaged one is kept exactly as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/manager_host.h"
#include "app/test_files.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/runtime.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::MemorySettingsFile;

using testing::slurp;

// A version 1 document with one manager whose values show the upgrade: capacity defaults not yet
// applied, a worker limit of 4 that becomes 32, and role revision 3 that becomes 4.
manager::ManagerSnapshot old_document() {
  manager::ManagerSnapshot s = manager::fresh_manager_snapshot();
  s.version = 1;
  s.capacity_defaults_applied = false;
  manager::ManagerRecord m;
  m.agent_id = 4;
  m.scope = manager::WorkspaceScope{1};
  m.role_revision = 3;
  m.policy.instructions = "Plan the release.";
  m.policy.max_active_workers = 4;
  m.policy.max_turns_per_run = 10;
  m.policy.max_turns_per_minute = 2;
  m.policy.daily_turn_allowance = 100;
  m.policy.require_review = true;
  s.managers.push_back(m);
  return s;
}

// Members are destroyed in reverse order, so the harness goes before the temporary folder its
// files live in.
struct ManagerApp {
  kestrane::testing::TempDir temp{"kestrane-manager-app"};
  fs::path config = temp / "config";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;

  explicit ManagerApp(std::string_view state, bool settings_load = true) {
    fs::create_directories(config);
    // Written before the harness exists, because the state is loaded at start. The temporary
    // stream closes at the end of the statement, and binary mode keeps the bytes exact for later
    // comparison.
    std::ofstream(config / "manager-state.json", std::ios::binary) << state;
    file->where = config / "workspaces.json";
    if (settings_load) {
      file->load_result = MemorySettingsFile::Loaded{store::default_settings((temp / "w").string()), false};
    } else {
      file->load_result = std::unexpected(std::string("damaged settings"));
    }
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
  }
  App& app() { return *h->app; }
  // False when the frames run out before the runtime settles.
  bool frames_until_saved() { return h->frames_until([&] { return manager::is_settled(app().manager->runtime); }); }
};

TEST(ManagerInTheWindow, AnOlderStateIsUpgradedAndSavedOnce) {
  ManagerApp m(manager::encode_manager_state_pretty(old_document()).value());
  ASSERT_TRUE(m.app().manager);
  EXPECT_EQ(m.app().manager->runtime.storage_error, "");
  // No frame has been requested here yet: the limit is already 32 in memory, before the wait for
  // the save.
  EXPECT_EQ(m.app().manager->runtime.snapshot.managers.at(0).policy.max_active_workers, 32u);
  ASSERT_TRUE(m.frames_until_saved());
  EXPECT_EQ(m.app().manager->runtime.storage_error, "");
  auto saved = manager::read_manager_snapshot_json(slurp(m.config / "manager-state.json"));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->version, 2u);
  EXPECT_TRUE(saved->capacity_defaults_applied);
  EXPECT_EQ(saved->managers.at(0).policy.max_active_workers, 32u);
  // Revision 3 plus one: the upgrade counts as a single change to the role.
  EXPECT_EQ(saved->managers.at(0).role_revision, 4u);
}

TEST(ManagerInTheWindow, ADamagedStateIsKeptAsItIs) {
  // Well-formed JSON at the current version, so only the type of "tasks" is wrong. Column 33 is
  // the colon just before its opening brace.
  const std::string damaged = R"({"version":2,"next_id":1,"tasks":{}})";
  ManagerApp m(damaged);
  EXPECT_EQ(m.app().manager->runtime.storage_error,
            "Manager state preserved, not overwritten: invalid type: map, expected a sequence at line 1 column 33");
  // Frames in which a mistaken save would have the chance to replace the file.
  for (int i = 0; i < 5; ++i) m.h->frame();
  EXPECT_EQ(slurp(m.config / "manager-state.json"), damaged);
  // Said once in the status line, not again every frame.
  EXPECT_EQ(m.app().status, m.app().manager->runtime.storage_error);
  // A different text makes a repeat visible; setting the same error again would look like no
  // change.
  m.app().status = "Something else";
  for (int i = 0; i < 5; ++i) m.h->frame();
  EXPECT_EQ(m.app().status, "Something else");
}

TEST(ManagerInTheWindow, NothingIsWrittenWhenSettingsDidNotLoad) {
  const std::string old = manager::encode_manager_state_pretty(old_document()).value();
  // The state itself is valid and due for an upgrade, so an unchanged file shows that the failed
  // settings load alone holds back the write.
  ManagerApp m(old, false);
  EXPECT_EQ(m.app().manager->runtime.storage_error, "Manager saving disabled while workspace settings need repair");
  for (int i = 0; i < 5; ++i) m.h->frame();
  EXPECT_EQ(slurp(m.config / "manager-state.json"), old);
}

}  // namespace
}  // namespace kestrane::app
