// The Managers page's panel drawn headless with a real Dear ImGui context and the real
// fonts, over a snapshot that the engine's role operations change: assigning a manager,
// the configuration form and its scheduled checks, saving a policy and a role that went
// away meanwhile, what pausing sends, and the delivery rows' guard.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/roles.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/roles_panel.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::manager::view {
namespace {

using kestrane::testing::capture_text;
using ui::testing::ImGuiFixture;

// The engine fixture's standard workspace and its room "Backend".
using manager::testing::kRoom;
using manager::testing::kWorkspace;

// Carries role requests out with the engine's role operations and records every request.
class RoleActions : public ManagerPanelActions {
 public:
  explicit RoleActions(ManagerSnapshot& live) : live_(live) {}
  // Filled before a request is carried out, so a refused request is listed here too.
  std::vector<ManagerViewAction> sent;

  // Role and RoleRunning change the live snapshot, and a refusal by the engine is returned as it
  // came. Every other request is only recorded and answered with nullopt, as if accepted, so a
  // test of one can check what was sent but not its effect.
  ViewRefusal apply_workspace_manager_action(ManagerViewAction action) override {
    sent.push_back(action);
    if (const auto* role = std::get_if<view_action::Role>(&action)) {
      auto set = set_manager_role(live_, role->scope, role->agent, std::nullopt, std::nullopt);
      if (!set) return set.error();
      // The policy is a second step after the role is set: if it is refused, the role change
      // before it stays. A request without an agent skips the step, whatever policy it carries.
      if (role->agent && role->policy) {
        auto policy = update_manager_policy(live_, *role->agent, *role->policy);
        if (!policy) return policy.error();
      }
    } else if (const auto* running = std::get_if<view_action::RoleRunning>(&action)) {
      auto run = update_manager_run_state(live_, running->agent, running->running);
      if (!run) return run.error();
    }
    return std::nullopt;
  }
  ViewRefusal save_template_from_agent(AgentId, std::string) override { return "not offered here"; }
  ViewRefusal queue_agent_message(AgentId, std::string) override { return "not offered here"; }

 private:
  // Refers to the snapshot the panel is drawn from, so a change made here shows in the next draw.
  // The snapshot must outlive this object.
  ManagerSnapshot& live_;
};

// Member order matters: actions binds to live and so must be declared after it.
struct Panel {
  ImGuiFixture imgui{ImVec2(1280, 900), true};
  ManagerSnapshot live = fresh_manager_snapshot();
  RoleActions actions{live};
  store::Workspace workspace;
  RolesPanelState panel;
  std::optional<AgentId> console_request;
  std::optional<std::string> message;
  ControlRects controls;
  TraceTexts texts;

  Panel() {
    workspace.id = kWorkspace;
    workspace.groups = {"Build"};
    workspace.group_ids = {kRoom};
    manager::testing::add_group(live, kRoom, kWorkspace, "Build");
    manager::testing::add_agent(live, 1, kWorkspace, kRoom, "Workspace coordinator");
    manager::testing::add_agent(live, 2, kWorkspace, kRoom, "Build coordinator");
  }
  void draw() {
    // A copy, so a request carried out in the middle of the frame changes live but not the records
    // still being drawn.
    const ManagerSnapshot drawn = live;
    const std::vector<AgentRecord> agents = workspace_agents(drawn, kWorkspace);
    RolesPanelContext context{panel, actions, drawn, workspace, agents, console_request, message};
    context.controls = &controls;
    context.texts = &texts;
    ImGui::BeginChild("panel-scroll");
    show_roles_panel(context);
    ImGui::EndChild();
  }
  // Draws two frames with the mouse off the panel. The returned text comes from the first, while
  // controls and texts are left as the second wrote them.
  std::string text() {
    imgui.mouse(-100, -100);
    std::string out;
    imgui.frame([&] { out = capture_text([&] { draw(); }); });
    imgui.frame([&] { draw(); });
    return out;
  }
  void click(const std::string& control) {
    // Brings the rectangles up to date with live first, since a test may have changed it since the
    // last draw.
    text();
    const auto it = controls.find(control);
    // A missing control ends only this function; the calling test runs on.
    ASSERT_NE(it, controls.end()) << control;
    const auto r = it->second;
    // Presses at half the width but at most 12 pixels in from the left edge: a control 16 wide is
    // hit at 8, one 300 wide at 12.
    ui::testing::click(imgui, r[0] + std::min(r[2] / 2, 12.0f), r[1] + r[3] / 2, [&] { draw(); });
    imgui.mouse(-100, -100);
    // One more frame, so that trace() reads the state after the click.
    imgui.frame([&] { draw(); });
  }
  // "(not drawn)" means the key was never recorded, which differs from the "-" that the tests
  // expect for a row or field not shown.
  std::string trace(const std::string& key) {
    const auto it = texts.find(key);
    return it == texts.end() ? "(not drawn)" : it->second;
  }
};

TEST(RolesPanel, AssigningAManagerAddsItsRow) {
  Panel p;
  const std::string shown = p.text();
  EXPECT_NE(shown.find("Launch a structured agent from the campus first."), std::string::npos);
  EXPECT_EQ(p.trace("manager-row-0"), "-");
  // Chooses the agent directly in the panel's state; only the button is clicked.
  p.panel.assign_agent = 1;
  p.click("managers-assign");
  ASSERT_EQ(p.live.managers.size(), 1u) << p.message.value_or("");
  p.text();
  // rfind from position 0 tests for a prefix; what follows the last separator is left open.
  EXPECT_EQ(p.trace("manager-row-0").rfind("Whole workspace manager · Workspace coordinator · ", 0), 0u)
      << p.trace("manager-row-0");
  EXPECT_EQ(p.trace("manager-row-1"), "-");
}

TEST(RolesPanel, ConfigurationSchedulesChecksAndSavesThePolicy) {
  Panel p;
  manager::testing::add_manager(p.live, 1, WorkspaceScope{kWorkspace}, false);
  p.click("manager-configure-0");
  ASSERT_EQ(p.panel.configure_agent, 1u);
  const std::string shown = p.text();
  EXPECT_NE(shown.find("Manager configuration"), std::string::npos);
  EXPECT_EQ(p.trace("policy-schedule-minutes"), "-");
  p.click("policy-schedule");
  EXPECT_EQ(p.trace("policy-schedule-minutes"), "10");
  // Until this click the 10 minutes exist only in the form; the live record is checked after it.
  p.click("manager-save-policy");
  // 0 means that no agent is being configured, so the form is closed.
  EXPECT_EQ(p.panel.configure_agent, 0u) << p.message.value_or("");
  EXPECT_EQ(p.trace("manager-configuration"), "-");
  EXPECT_EQ(p.live.managers[0].policy.schedule_minutes, 10u);
}

TEST(RolesPanel, SavingThePolicyOfARemovedRoleKeepsTheForm) {
  Panel p;
  manager::testing::add_manager(p.live, 1, WorkspaceScope{kWorkspace}, false);
  p.click("manager-configure-0");
  // Removes the role behind the panel's back while its form is open. The click below redraws
  // before pressing, so the save already meets a snapshot without the role.
  ASSERT_TRUE(set_manager_role(p.live, WorkspaceScope{kWorkspace}, std::nullopt, std::nullopt, std::nullopt));
  p.actions.sent.clear();
  p.click("manager-save-policy");
  // The panel itself must refuse: nothing may reach the actions.
  EXPECT_TRUE(p.actions.sent.empty());
  ASSERT_TRUE(p.message);
  EXPECT_EQ(*p.message, "Manager role is no longer available");
  EXPECT_EQ(p.panel.configure_agent, 1u);
  EXPECT_EQ(p.trace("manager-configuration"), "open");
}

TEST(RolesPanel, PausingSendsTheRolesAsDrawn) {
  Panel p;
  manager::testing::add_manager(p.live, 1, WorkspaceScope{kWorkspace});
  manager::testing::add_manager(p.live, 2, GroupScope{kWorkspace, kRoom});
  p.click("managers-pause-all");
  ASSERT_EQ(p.actions.sent.size(), 1u);
  // RoleActions does not carry this request out, so the live managers are still as drawn and can
  // supply the expected pairs.
  const auto& pause = std::get<view_action::PauseWorkspace>(p.actions.sent[0]);
  std::vector<std::pair<AgentId, std::uint64_t>> expected;
  for (const ManagerRecord& record : p.live.managers) expected.emplace_back(record.agent_id, record.role_revision);
  // Both lists are sorted because the order of the roles is not part of the check.
  std::sort(expected.begin(), expected.end());
  auto roles = pause.roles;
  std::sort(roles.begin(), roles.end());
  EXPECT_EQ(roles, expected);
}

TEST(RolesPanel, RunAndRemoveActOnTheirRow) {
  Panel p;
  manager::testing::add_manager(p.live, 1, WorkspaceScope{kWorkspace}, false);
  p.click("manager-run-0");
  EXPECT_EQ(p.live.managers[0].state, ManagerRunState::Running) << p.message.value_or("");
  // Works on the same row after its state changed, so the row must still be drawn under index 0.
  p.click("manager-remove-0");
  EXPECT_TRUE(p.live.managers.empty()) << p.message.value_or("");
}

}  // namespace
}  // namespace kestrane::manager::view
