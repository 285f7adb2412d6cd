/*
 * Pins the settings document that default_settings builds for a given folder: one workspace with
 * three groups, empty collections elsewhere, and a result that passes validate_settings even when
 * the folder is empty.
 */
#include "store/defaults.h"

#include <gtest/gtest.h>

#include "store/validation.h"

namespace kestrane::store {
namespace {

TEST(DefaultSettings, FirstStartDocument) {
  const Settings s = default_settings("/home/u/scratch");
  EXPECT_EQ(s.version, 1u);
  EXPECT_TRUE(s.restore_agents);
  EXPECT_FALSE(s.remote_administration);
  EXPECT_FALSE(s.campus_reduced_motion);
  EXPECT_EQ(s.next_identity, 5u);
  ASSERT_EQ(s.workspaces.size(), 1u);
  const Workspace& w = s.workspaces[0];
  EXPECT_EQ(w.id, 1u);
  EXPECT_EQ(w.name, "MARROWFEN");
  EXPECT_EQ(w.directory, "/home/u/scratch");
  EXPECT_EQ(w.groups, (std::vector<std::string>{"Build", "Review", "Research"}));
  // Workspace and groups draw their ids from one sequence, 1 and then 2 to 4, which is why
  // next_identity is 5.
  EXPECT_EQ(w.group_ids, (std::vector<GroupId>{2, 3, 4}));
  EXPECT_EQ(w.seats, (std::vector<std::size_t>{4, 4, 6}));
  EXPECT_EQ(w.collaboration, Graph{});
  EXPECT_TRUE(w.room_frames.empty());
  EXPECT_TRUE(s.accounts.empty() && s.profiles.empty() && s.conversations.empty() &&
              s.session_history.empty() && s.tasks.empty() &&
              s.remote_workspace_bindings.empty() && s.campus_provider_colors.empty());
  // Every id (1 to 4) lies below the counter, so the document validates.
  EXPECT_TRUE(validate_settings(s));
  // A second call must give an equal document, so nothing in it may vary from call to call.
  EXPECT_EQ(default_settings("/home/u/scratch"), s);
}

TEST(DefaultSettings, EmptyDirectoryIsAllowed) {
  const Settings s = default_settings("");
  EXPECT_EQ(s.workspaces[0].directory, "");
  EXPECT_TRUE(validate_settings(s));
}

}  // namespace
}  // namespace kestrane::store
