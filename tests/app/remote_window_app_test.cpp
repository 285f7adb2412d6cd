// The remote workspace window against a real host in the same process: a window
// application hosts its workspace over the in-memory data channel, and a remote view drawn
// in real ImGui frames reads the host's own documents and sends its changes, which the
// host's frames carry out. One click per action; every wait is on a condition.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <thread>

#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/remote_view_driver.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "remote/window/details_tab.h"
#include "remote/window/plans_tab.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::HostedApp;
using testing::TransportViewer;
using testing::slurp;

// The view of the hosted workspace, with its Plans tab's state at hand.
struct RemoteView : testing::RemoteViewDriver {
  using RemoteViewDriver::RemoteViewDriver;
  remote::RemotePlansState& plans() { return state.tabs.plans; }
};

void open_tab(RemoteView& v, remote::RemoteTab tab) {
  v.state.current_tab = static_cast<std::uint8_t>(tab);
  v.state.refreshed_at.reset();
}

TEST(RemoteWindowApp, PlansAreCreatedAndSavedOnTheHostAndSettleWithoutDiffering) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Plans);
  ASSERT_TRUE(v.until([&] { return v.state.campus.workspace && v.plans().plans_document; }));
  const auto plan_file = std::filesystem::path(app.settings.workspaces[0].directory) / "plans" / "title.md";

  // A new plan: one Write, "Waiting…" until its receipt and the plan that follows it.
  v.plans().view.new_plan_title = "Title";
  v.click("plans/Create plan");
  ASSERT_TRUE(v.plans().pending);
  v.draw();
  EXPECT_TRUE(v.shows(remote::plans_text::kWaiting));
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_EQ(slurp(plan_file), "# Title\n\n");
  EXPECT_EQ(v.plans().view.notice.find("differs"), std::string::npos) << v.plans().view.notice;
  EXPECT_TRUE(v.plans().view.error.empty()) << v.plans().view.error;
  ASSERT_TRUE(v.plans().view.open_document);

  // A plain save of an edit: the host writes it and the panel settles on it.
  v.click("plans/Edit");
  ASSERT_TRUE(plans::has_plan_draft(v.plans().view, "title"));
  v.plans().view.drafts["title"].text = "# Title\n\nFirst step.\n";
  v.click("plans/Save");
  ASSERT_TRUE(v.plans().pending);
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_EQ(slurp(plan_file), "# Title\n\nFirst step.\n");
  EXPECT_EQ(v.plans().view.notice.find("differs"), std::string::npos) << v.plans().view.notice;
  EXPECT_FALSE(plans::has_plan_draft(v.plans().view, "title"));
  EXPECT_FALSE(v.plans().view.conflict_revision);

  // The plan changes on the host while the viewer edits: the save is refused, the draft kept.
  v.click("plans/Edit");
  v.plans().view.drafts["title"].text = "# Title\n\nMine.\n";
  { std::ofstream(plan_file, std::ios::binary | std::ios::trunc) << "# Title\n\nTheirs.\n"; }
  v.click("plans/Save");
  ASSERT_TRUE(v.plans().pending);
  ASSERT_TRUE(v.until([&] { return !v.plans().pending; }));
  EXPECT_FALSE(v.plans().view.error.empty());
  EXPECT_EQ(slurp(plan_file), "# Title\n\nTheirs.\n");
  ASSERT_TRUE(plans::has_plan_draft(v.plans().view, "title"));
  EXPECT_EQ(v.plans().view.drafts["title"].text, "# Title\n\nMine.\n");
}

TEST(RemoteWindowApp, ARenameFromDetailsSettlesAndOneMadeOnTheHostIsShownAndRefused) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  v.state.tabs.settings->name = "renamed";
  v.click("details/save");
  std::string first;
  ASSERT_TRUE(v.until([&] {
    for (const auto& [id, reply] : v.snapshot.command_replies)
      if (v.receipt_done(id)) first = id;
    return !first.empty() && app.settings.workspaces[0].name == "renamed" && v.state.campus.workspace &&
           v.state.campus.workspace->name == "renamed";
  }));
  v.draw();
  EXPECT_TRUE(v.shows("Completed: " + std::string(host_text::kWorkspaceSaved)));
  EXPECT_FALSE(v.shows(remote::details_text::kSettingsChanged));
  EXPECT_EQ(v.state.tabs.settings->base_revision, cached_workspace_fingerprint(app.settings.workspaces[0]));

  // Renamed on the host by another device: the draft keeps its revision and says so, and
  // its save is refused.
  const std::string revision = cached_workspace_fingerprint(app.settings.workspaces[0]);
  const auto other = v.viewer.command(
      "other", actions::WorkspaceSettings{"elsewhere", app.settings.workspaces[0].directory, revision});
  const auto applied = v.viewer.send(other);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->outcome, manager::CommandState::Completed) << applied->detail;
  ASSERT_TRUE(v.until([&] { return v.shows(remote::details_text::kSettingsChanged); }));
  EXPECT_EQ(v.state.tabs.settings->name, "renamed");
  v.click("details/save");
  std::string refused;
  ASSERT_TRUE(v.until([&] {
    for (const auto& [id, reply] : v.snapshot.command_replies)
      if (const auto* r = std::get_if<sync::reply::CommandReceipt>(&reply); r && r->outcome == manager::CommandState::Refused)
        refused = id;
    return !refused.empty();
  }));
  EXPECT_EQ(app.settings.workspaces[0].name, "elsewhere");
  EXPECT_TRUE(v.shows(remote::details_text::kSettingsChanged));
}

TEST(RemoteWindowApp, TheFolderPickerListsTheHostsFoldersAndUsingOneFillsTheField) {
  HostedApp t;
  App& app = *t.h.app;
  const std::filesystem::path root = t.directory;
  std::filesystem::create_directories(root / "alpha" / "inner");
  std::filesystem::create_directories(root / "beta");
  { std::ofstream(root / "notes.txt") << "not a folder"; }
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  ASSERT_EQ(v.state.tabs.settings->directory, root.string());

  v.click("details/" + std::string(remote::details_text::kChooseFolder));
  ASSERT_TRUE(v.until([&] { return v.shows("▸ alpha") && v.shows("▸ beta"); }));
  EXPECT_FALSE(v.shows("▸ notes.txt"));
  v.click("details/▸ alpha");
  ASSERT_TRUE(v.until([&] { return v.shows("▸ inner") && v.shows((root / "alpha").string()); }));
  v.click("details/Use this folder");
  v.draw();
  EXPECT_FALSE(v.state.tabs.folder_picker_path);
  EXPECT_EQ(v.state.tabs.settings->directory, (root / "alpha").string());
  EXPECT_TRUE(v.shows(std::string(remote::details_text::kFolder) + ": " + (root / "alpha").string()));

  // Saved, the host's workspace takes the folder.
  v.click("details/save");
  ASSERT_TRUE(v.until([&] { return app.settings.workspaces[0].directory == (root / "alpha").string(); }));
}

TEST(RemoteWindowApp, ADeletionConfirmedOnTheViewerDeletesTheHostsWorkspaceOrShowsTheRefusal) {
  HostedApp t;
  App& app = *t.h.app;
  RemoteView v(t);
  open_tab(v, remote::RemoteTab::Details);
  ASSERT_TRUE(v.until([&] { return v.state.tabs.settings.has_value(); }));
  const store::WorkspaceId id = app.settings.workspaces[0].id;
  const std::string confirm = "details/" + std::string(remote::details_text::kConfirmRemoval);
  v.click("details/" + std::string(remote::details_text::kRemoval));

  // The host's only workspace stays: the refusal shows under the view.
  const auto refused = v.click(confirm);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(v.until([&] { return v.receipt_done(*refused); }));
  ASSERT_TRUE(v.settled(*refused));
  EXPECT_EQ(v.settled(*refused)->outcome, manager::CommandState::Refused);
  v.draw();
  EXPECT_TRUE(v.shows("Refused: " + v.settled(*refused)->detail));
  ASSERT_EQ(app.settings.workspaces.size(), 1u);

  ASSERT_TRUE(create_workspace(app.settings, app_storage(app), "Other", (t.directory / "other").string()));
  const auto sent = v.click(confirm);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(v.until([&] { return v.receipt_done(*sent); }));
  const auto* receipt = v.settled(*sent);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->outcome, manager::CommandState::Completed) << receipt->detail;
  EXPECT_EQ(receipt->detail, host_text::kWorkspaceDeleted);
  ASSERT_EQ(app.settings.workspaces.size(), 1u);
  EXPECT_NE(app.settings.workspaces[0].id, id);
  EXPECT_EQ(app.settings.workspaces[0].name, "Other");
}

}  // namespace
}  // namespace kestrane::app
