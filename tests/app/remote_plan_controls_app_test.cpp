// The Plans tab of a remote view against a host window application in the same process:
// a plan on the host completed, reopened and deleted from the view, one click per
// control (two for the confirmed deletion), each carried out by the host under the
// receipt the panel settles on. What each step changed is read from the host's own plan
// index and plans folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/remote_view_driver.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "manager/runtime/runtime.h"
#include "plans/plans_index.h"
#include "remote/window/plans_tab.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using testing::HostedApp;

constexpr const char* kPlan = "release";

struct RemotePlanControls : ::testing::Test {
  std::unique_ptr<HostedApp> t;
  std::unique_ptr<testing::RemoteViewDriver> v;
  ImGuiContext* view_context = nullptr;

  // The host's plan "release", written there; the view's Plans tab with it open.
  void SetUp() override {
    t = std::make_unique<HostedApp>();
    v = std::make_unique<testing::RemoteViewDriver>(*t);
    view_context = v->use_own_context();

    const auto written = v->viewer.send(
        v->viewer.command("write", actions::Plan{kPlan, std::nullopt, actions::plan::Write{"# Release\n\nShip it.\n"}}));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->outcome, manager::CommandState::Completed) << written->detail;
    ASSERT_TRUE(std::filesystem::exists(plan_file()));
    ASSERT_TRUE(v->until([&] { return v->controls.contains("remote-tab-plans"); }));
    click("remote-tab-plans");
    const std::string row = std::string("plans/row/") + kPlan;
    ASSERT_TRUE(v->until([&] { return v->controls.contains(row); }));
    click(row);
    ASSERT_TRUE(v->until([&] { return plans().view.open_document && v->controls.contains("plans/Complete plan"); }))
        << "the plan and its host metadata did not arrive";
  }
  void TearDown() override {
    v.reset();
    t.reset();
  }

  App& app() { return *t->h.app; }
  // One click on `control` in the view as last drawn (a document arriving meanwhile does
  // not move it under the pointer): the id of the command it sent, if any.
  std::optional<std::string> click(const std::string& control) {
    v->hold = true;
    auto sent = v->click(control);
    v->hold = false;
    return sent;
  }
  remote::RemotePlansState& plans() { return v->state.tabs.plans; }
  std::filesystem::path plan_file() {
    return std::filesystem::path(app().settings.workspaces[0].directory) / "plans" / (std::string(kPlan) + ".md");
  }
  const plans::PlanMetadata* host_metadata() {
    return plans::find_plan_metadata(manager_runtime(app()).snapshot.plan_index, app().settings.workspaces[0].id, kPlan);
  }
};

// Complete, reopen and delete: the controls a person presses, the text typed first, and
// what the host then holds.
TEST_F(RemotePlanControls, CompleteReopenAndDeleteEachReachTheHostAndSettleOnTheReceipt) {
  struct Step {
    const char* name;
    std::string lifecycle_text;        // typed into the note or reason field first
    std::vector<std::string> clicks;   // the last one sends
    std::function<bool()> on_host;
    std::function<void(const sync::reply::CommandReceipt&)> settled;  // what the panel shows
  };
  const auto metadata_holds = [this](const std::function<bool(const plans::PlanMetadata&)>& holds) {
    return [this, holds] { return host_metadata() && holds(*host_metadata()); };
  };
  const auto notice_is_detail = [this](const sync::reply::CommandReceipt& r) {
    EXPECT_TRUE(r.detail.starts_with("Updated plan release to metadata revision ")) << r.detail;
    EXPECT_EQ(plans().view.notice, r.detail);
  };
  const std::vector<Step> steps = {
      {"complete", "Shipped to users", {"plans/Complete plan"},
       metadata_holds([](const plans::PlanMetadata& m) {
         return m.status == plans::PlanStatus::Complete && m.completion && m.completion->note == "Shipped to users";
       }),
       notice_is_detail},
      {"reopen", "A step was missed", {"plans/Reopen plan"},
       metadata_holds([](const plans::PlanMetadata& m) {
         return m.status == plans::PlanStatus::Active && !m.reopen_history.empty() &&
                m.reopen_history.back().reason == "A step was missed";
       }),
       notice_is_detail},
      {"delete", "", {"plans/Delete", "plans/Delete permanently"},
       [this] { return !std::filesystem::exists(plan_file()); },
       [this](const sync::reply::CommandReceipt& r) {
         EXPECT_EQ(r.detail, host_text::kPlanDeleted);
         EXPECT_FALSE(plans().view.open_document) << "the panel forgets the deleted plan";
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Drawn afresh: a lifecycle button shows only for the state the host's metadata is in.
    v->controls.erase(step.clicks.front());
    ASSERT_TRUE(v->until([&] { return v->controls.contains(step.clicks.front()) && !plans().pending; }));
    plans().lifecycle_text = step.lifecycle_text;
    std::optional<std::string> sent;
    for (std::size_t i = 0; i < step.clicks.size(); ++i) {
      sent = click(step.clicks[i]);
      if (i + 1 < step.clicks.size()) {
        ASSERT_FALSE(sent) << step.clicks[i] << " sends nothing yet";
      }
    }
    ASSERT_TRUE(sent) << step.clicks.back() << " sent nothing";
    ASSERT_TRUE(plans().pending);
    ASSERT_TRUE(v->until([&] { return !plans().pending; }));
    const auto receipt = v->settled(*sent);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->outcome, manager::CommandState::Completed) << receipt->detail;
    EXPECT_TRUE(plans().view.error.empty()) << plans().view.error;
    step.settled(*receipt);
    // The receipt comes once the host has made the change.
    EXPECT_TRUE(step.on_host());
  }
}

}  // namespace
}  // namespace kestrane::app
