// The devices view, the side panel's list and the badge drawn headless in a real toolkit
// context with the real fonts: which lines each phase draws, the checkbox's rule, one
// action per frame, the age lines, and the rows of the main window's list with their hover.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "discovery/view/devices_view.h"
#include "ui/imgui_fixture.h"

namespace kestrane::discovery {
namespace {

using ui::testing::ImGuiFixture;

// Holds a toolkit context, the state to draw and what the last drawing reported. A test changes
// `s`, calls draw() or click(), and then reads the recorded lines and controls.
struct View {
  ImGuiFixture imgui{ImVec2(1000, 1400), true};
  DiscoveryState s;
  // Fixed, so that the age lines do not depend on the real clock.
  std::optional<std::uint64_t> now = 1'700'000'000;
  std::vector<std::string> lines;
  std::map<std::string, ImVec2> where;
  std::map<std::string, bool> enabled;
  std::map<std::string, ImGuiID> ids;
  DevicesViewResult result;

  View() {
    s.running = true;
    s.computer_name = "Build box";
  }
  // Draws the view once and has to run inside a frame. Lines and positions are cleared first, but
  // `enabled` and `ids` keep the entry of a control that is no longer drawn; whether a control was
  // drawn is therefore asked of `where`.
  void body() {
    lines.clear();
    where.clear();
    ViewHooks hooks;
    hooks.lines = &lines;
    hooks.control = [this](std::string_view name) {
      // ImGui's item queries describe the item submitted last, so the hook has to read them at
      // once, before anything else is drawn. The centre of the rectangle is kept as the point to
      // click.
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      where[std::string(name)] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
      enabled[std::string(name)] = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
      ids[std::string(name)] = ImGui::GetItemID();
    };
    result = show_discovered_workspaces(s, now, hooks);
  }
  void draw() {
    // The pointer is parked outside the window, so that no control is hovered by chance.
    imgui.mouse(-100, -100);
    imgui.frame([this] { body(); });
  }
  bool shows(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  // One click at the control as the last drawing placed it; the action of that frame.
  std::optional<DiscoveryViewAction> click(const std::string& name) {
    // A fresh drawing first, as a changed state may have moved the control.
    draw();
    // at() throws if the control was not drawn, so a missing control cannot pass for one that did
    // nothing.
    const ImVec2 p = where.at(name);
    std::optional<DiscoveryViewAction> action;
    // A click takes three frames: pointer over the control, button down, button up. ImGui sees the
    // press and the release as changes between frames.
    imgui.mouse(p.x, p.y, false);
    imgui.frame([this] { body(); });
    imgui.mouse(p.x, p.y, true);
    // `result` is replaced by each drawing, so an action is copied out at once, in the frame of
    // the press as well as in that of the release.
    imgui.frame([&] {
      body();
      if (result.action) action = result.action;
    });
    imgui.mouse(p.x, p.y, false);
    imgui.frame([&] {
      body();
      if (result.action) action = result.action;
    });
    return action;
  }
};

// Takes the workspaces last for readable calls, while the row itself has them before the two
// flags.
DeviceRow device(std::string key, std::string name, bool me, ShownPresence p, std::vector<WorkspaceRow> ws) {
  return DeviceRow{std::move(key), std::move(name), std::move(ws), me, p};
}

// One view is taken through the phases in turn. Each step sets just the fields that change, so the
// others carry over from the step before, and the order of the steps matters.
TEST(DevicesView, WhatEachPhaseDraws) {
  View v;
  v.s.phase = DiscoveryPhase::NotConfigured;
  v.s.running = false;
  v.s.issue = DiscoveryIssue::ConfigurationRequired;
  v.draw();
  EXPECT_TRUE(v.shows("Workspace discovery is not configured"));
  EXPECT_TRUE(v.shows("Workspace discovery must be configured before this setting is available."));
  EXPECT_TRUE(v.shows("Workspace discovery is not configured for this installation."));
  EXPECT_FALSE(v.enabled["discovery-availability"]);

  v.s.phase = DiscoveryPhase::SignedOut;
  v.s.issue = DiscoveryIssue::SignInRequired;
  v.draw();
  EXPECT_TRUE(v.shows("Signed out"));
  EXPECT_FALSE(v.shows("This computer"));  // no lists while signed out without rows
  EXPECT_FALSE(v.shows("Other workspace hosts"));

  v.s.phase = DiscoveryPhase::Preparing;
  v.s.issue.reset();
  v.s.busy = true;
  v.draw();
  EXPECT_TRUE(v.shows("Preparing secure workspace discovery\xE2\x80\xA6"));
  // Asked for while the state is busy, and gone again below once it is Ready and idle.
  EXPECT_TRUE(v.result.repaint_soon);

  // Sharing has not been switched on yet, so Ready shows the text for sharing being off and both
  // lists in their empty form.
  v.s.phase = DiscoveryPhase::Ready;
  v.s.busy = false;
  v.s.availability_changeable = true;
  v.draw();
  EXPECT_TRUE(v.shows("Discovery is live"));
  EXPECT_TRUE(v.shows("Workspace sharing is off. Local work continues on this computer."));
  EXPECT_TRUE(v.shows("This computer"));
  EXPECT_TRUE(v.shows("Build box"));
  EXPECT_TRUE(v.shows("No active workspaces are currently listed from this computer."));
  EXPECT_TRUE(v.shows("Discovery is up to date. No other workspace hosts were found for this account."));
  EXPECT_FALSE(v.result.repaint_soon);

  v.s.availability_enabled = true;
  v.s.refresh_allowed = true;
  // One row for this computer, one for an online computer without workspaces and one with a
  // workspace, to tell the three treatments apart.
  v.s.devices = {device("me", "Build box", true, ShownPresence::Online, {{"w1", "Repo", ShownPresence::Online}}),
                 device("idle", "Idle laptop", false, ShownPresence::Online, {}),
                 device("studio", "Studio PC", false, ShownPresence::Online, {{"w2", "api-server", ShownPresence::Online}})};
  v.s.directory_shown = true;
  // Ten seconds before `now`, which falls under "less than a minute".
  v.s.directory_confirmed_at = *v.now - 10;
  v.draw();
  EXPECT_TRUE(v.shows("Sharing is enabled for this account. Availability depends on the connection status below. "
                      "Turning this off keeps local work running."));
  EXPECT_TRUE(v.shows("\xE2\x80\xA2 Repo"));
  EXPECT_TRUE(v.shows("Studio PC"));
  EXPECT_TRUE(v.shows("\xE2\x80\xA2 api-server"));
  EXPECT_FALSE(v.shows("Idle laptop"));  // a device without workspaces is not listed
  EXPECT_TRUE(v.shows("Directory updated less than a minute ago."));
  EXPECT_TRUE(v.where.contains("discovery-refresh"));
  EXPECT_FALSE(v.where.contains("discovery-retry"));

  v.s.phase = DiscoveryPhase::Revoked;
  // With both permissions off neither button is drawn at all, instead of being drawn disabled.
  v.s.refresh_allowed = v.s.retry_allowed = false;
  v.s.issue = DiscoveryIssue::DeviceRevoked;
  v.draw();
  EXPECT_TRUE(v.shows("This computer is no longer registered"));
  EXPECT_TRUE(v.shows("This computer must be registered again before availability can change."));
  EXPECT_FALSE(v.enabled["discovery-availability"]);
  EXPECT_FALSE(v.where.contains("discovery-refresh"));
  EXPECT_FALSE(v.where.contains("discovery-retry"));

  v.s.phase = DiscoveryPhase::Stale;
  v.s.issue = DiscoveryIssue::ServiceUnavailable;
  // Device and workspace are both marked as last known, the form in which a stale directory keeps
  // its entries on screen.
  v.s.devices = {device("studio", "Studio PC", false, ShownPresence::LastKnown, {{"w2", "api-server", ShownPresence::LastKnown}})};
  v.draw();
  EXPECT_TRUE(v.shows("Showing last-known workspaces"));
  EXPECT_TRUE(v.shows("Last known"));
  EXPECT_TRUE(v.shows("Workspace discovery is temporarily unavailable. Last-known entries may be stale."));
}

// The view returns at most one action per frame. The first part covers when the checkbox may be
// used, the second which action comes out when two controls fire together.
TEST(DevicesView, TheCheckboxRuleAndOneActionPerFrame) {
  View v;
  v.s.phase = DiscoveryPhase::Loading;
  v.s.availability_changeable = true;
  v.s.busy = true;
  v.s.availability_enabled = true;
  v.s.generation = 7;
  v.draw();
  // Busy with sharing on: it can still be turned off.
  EXPECT_TRUE(v.enabled["discovery-availability"]);
  auto action = v.click("discovery-availability");
  ASSERT_TRUE(action);
  ASSERT_TRUE(std::holds_alternative<SetAvailability>(*action));
  // The action carries the value wanted, not the present one: sharing is on, so a click asks for
  // false.
  EXPECT_FALSE(std::get<SetAvailability>(*action).value);
  // The generation is copied from the state the checkbox was drawn with.
  EXPECT_EQ(std::get<SetAvailability>(*action).generation, 7u);
  // Busy with sharing off: it cannot be turned on, and the help line says why.
  v.s.availability_enabled = false;
  v.draw();
  EXPECT_FALSE(v.enabled["discovery-availability"]);
  EXPECT_TRUE(v.shows("The current availability request is still being prepared."));
  // The position is recorded for a disabled control too, so this really clicks on the checkbox and
  // gets no action.
  EXPECT_FALSE(v.click("discovery-availability"));

  // The checkbox and "Refresh" in one frame: "Refresh" is released under the pointer while
  // the checkbox is activated from the keyboard; only SetAvailability, set first, comes out.
  v.s.phase = DiscoveryPhase::Ready;
  v.s.busy = false;
  v.s.refresh_allowed = true;
  v.s.availability_enabled = false;
  v.draw();
  ASSERT_TRUE(v.enabled["discovery-availability"]);
  // Position and id are taken from this drawing and used in the frames that follow; the state
  // stays the same, so they remain valid.
  const ImVec2 refresh = v.where.at("discovery-refresh");
  const ImGuiID box = v.ids.at("discovery-availability");
  // Press on "Refresh", optionally activate the box, release: the released frame's action.
  auto release_frame = [&](bool activate_box) {
    v.imgui.mouse(refresh.x, refresh.y, false);
    v.imgui.frame([&] { v.body(); });
    v.imgui.mouse(refresh.x, refresh.y, true);
    v.imgui.frame([&] {
      v.body();
      if (activate_box) ImGui::ActivateItem(box);  // taken up by the next frame
    });
    v.imgui.mouse(refresh.x, refresh.y, false);
    // Just the frame of the release is read, the one in which both controls report.
    std::optional<DiscoveryViewAction> action;
    v.imgui.frame([&] {
      v.body();
      action = v.result.action;
    });
    return action;
  };
  // The run without the checkbox shows that this release does trigger "Refresh"; otherwise the
  // second run could not show that the checkbox came before it.
  auto refresh_alone = release_frame(false);
  ASSERT_TRUE(refresh_alone);
  EXPECT_TRUE(std::holds_alternative<RefreshAction>(*refresh_alone));
  auto both = release_frame(true);
  ASSERT_TRUE(both);
  ASSERT_TRUE(std::holds_alternative<SetAvailability>(*both));
  // The box was off, so activating it asks for sharing to be turned on.
  EXPECT_TRUE(std::get<SetAvailability>(*both).value);

  // "Retry" and the discard of an unreadable key.
  v.s.busy = false;
  v.s.phase = DiscoveryPhase::Error;
  v.s.refresh_allowed = false;
  v.s.retry_allowed = true;
  v.s.issue = DiscoveryIssue::InvalidResponse;
  // The detail adds the line about the key and the control for discarding it, while "Retry" stays
  // available beside it.
  v.s.detail = IssueDetail::UnreadableKey;
  v.draw();
  EXPECT_TRUE(v.shows("This computer's saved device key cannot be read."));
  auto discard = v.click("discovery-discard-key");
  ASSERT_TRUE(discard);
  EXPECT_TRUE(std::holds_alternative<DiscardKeyAction>(*discard));
  // The test leaves the state as it was after the discard, so the same drawing still offers
  // "Retry".
  auto retry = v.click("discovery-retry");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(std::holds_alternative<RetryAction>(*retry));
}

// Each unit starts exactly at its boundary and the count is cut off, not rounded: 3599 seconds are
// 59 minutes, 3600 are 1 hour. The wording stays plural for a count of 1.
TEST(DevicesView, AgeLines) {
  const std::uint64_t at = 1'700'000'000;
  EXPECT_EQ(directory_age_text(at + 59, at), "Directory updated less than a minute ago.");
  EXPECT_EQ(directory_age_text(at + 60, at), "Directory updated 1 minutes ago.");
  EXPECT_EQ(directory_age_text(at + 3599, at), "Directory updated 59 minutes ago.");
  EXPECT_EQ(directory_age_text(at + 3600, at), "Directory updated 1 hours ago.");
  EXPECT_EQ(directory_age_text(at + 86400, at), "Directory updated 1 days ago.");
  // The clock stands before the confirmation. With unsigned seconds a plain subtraction would wrap
  // round to a huge age, so this case has a text of its own.
  EXPECT_EQ(directory_age_text(at - 1, at), "Directory update time is unavailable.");
  EXPECT_EQ(directory_age_text(std::nullopt, at), "Directory update time is unavailable.");
  // The drawn line without a trace says the same.
  View v;
  v.s.phase = DiscoveryPhase::Ready;
  v.s.directory_shown = true;
  v.s.directory_confirmed_at = at;
  // One age for each form of the text: under a minute, minutes, hours and days.
  for (std::uint64_t age : {59ull, 60ull, 3600ull, 86400ull}) {
    v.now = at + age;
    std::string drawn;
    v.imgui.frame([&] {
      // No hooks are passed here, so the drawn text is captured through ImGui's log instead.
      ImGui::LogToBuffer(0);
      (void)show_discovered_workspaces(v.s, v.now);
      // Copied before LogFinish, which empties the buffer.
      drawn = std::string(ImGui::GetCurrentContext()->LogBuffer.begin(), ImGui::GetCurrentContext()->LogBuffer.end());
      ImGui::LogFinish();
    });
    // Compared with the function's own text, whose exact wording is already pinned above.
    EXPECT_NE(drawn.find(directory_age_text(v.now, at)), std::string::npos) << drawn;
  }
}

TEST(DevicesView, TheSidePanelListsOnlineRowsAndFoldsTheOthers) {
  ImGuiFixture imgui(ImVec2(400, 800), true);
  DiscoveryState s;
  s.phase = DiscoveryPhase::Ready;
  // One row for this computer, one online row and one last-known row of another computer: left
  // out, listed and folded away.
  s.devices = {device("me", "Build box", true, ShownPresence::Online, {{"w1", "Repo", ShownPresence::Online}}),
               device("studio", "Studio PC", false, ShownPresence::Online,
                      {{"w2", "api-server", ShownPresence::Online}, {"w3", "old", ShownPresence::LastKnown}})};
  std::vector<std::string> lines;
  std::map<std::string, ImVec2> where;
  ViewHooks hooks;
  hooks.lines = &lines;
  hooks.control = [&](std::string_view name) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    where[std::string(name)] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
  };
  auto draw = [&] {
    lines.clear();
    (void)show_remote_workspace_list(s, false, {}, hooks);
  };
  imgui.frame(draw);
  // Comparing the whole list also shows that the folded row "old" draws no line while its section
  // is closed.
  EXPECT_EQ(lines, (std::vector<std::string>{"api-server \xC2\xB7 Studio PC (disabled)"}));
  ASSERT_TRUE(where.contains("remote-row-w2"));
  EXPECT_FALSE(where.contains("remote-row-w1"));  // this computer is never listed
  // Hovering the disabled row tells its presence.
  imgui.mouse(where["remote-row-w2"].x, where["remote-row-w2"].y);
  imgui.frame(draw);
  // Each drawing clears the lines, so the check below sees those of the second frame under the
  // pointer.
  imgui.frame(draw);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hover Remote device registration \xC2\xB7 Online"), lines.end());
  // Remote viewing available and Ready: the online row opens; the folded ones never do.
  RemoteListResult chosen;
  auto draw_available = [&] {
    lines.clear();
    auto r = show_remote_workspace_list(s, true, {}, hooks);
    // Kept just from the frame with a choice, as the frames after it return none and would
    // overwrite it.
    if (r.chosen) chosen = r;
  };
  imgui.frame(draw_available);
  // With viewing available the same row loses its "(disabled)" ending.
  EXPECT_EQ(lines.front(), "api-server \xC2\xB7 Studio PC");
  const ImVec2 p = where["remote-row-w2"];
  ui::testing::click(imgui, p.x, p.y, draw_available);
  // The row chosen and the request to open it are separate parts of the result; an online row
  // gives both.
  ASSERT_TRUE(chosen.chosen && chosen.open);
  EXPECT_EQ(chosen.open->row_key, "w2");
  // Only this computer: no rows and no folded section.
  s.devices.resize(1);
  // The drawing below does not go through `draw`, which would have cleared the lines.
  lines.clear();
  std::string drawn;
  imgui.frame([&] {
    ImGui::LogToBuffer(0);
    (void)show_remote_workspace_list(s, true, {}, hooks);
    // The heading of the folded section is looked for in the text ImGui drew, not just in the
    // lines collected by the hook.
    drawn = std::string(ImGui::GetCurrentContext()->LogBuffer.begin(), ImGui::GetCurrentContext()->LogBuffer.end());
    ImGui::LogFinish();
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(drawn.find("Offline device registrations"), std::string::npos);
}

// Three things must hold together for an enabled button: the workspace is online, the listener is
// there and the phase is Ready.
TEST(DevicesView, TheSettingsCardOffersOpenViewOnlyForAnOnlineWorkspaceWhileListeningAndReady) {
  // The other computers' workspaces cover four kinds of presence, of which Online is the one that
  // can be opened.
  const std::vector<DeviceRow> devices = {device("me", "Build box", true, ShownPresence::Online, {{"w1", "Repo", ShownPresence::Online}}),
                  device("studio", "Studio PC", false, ShownPresence::Online,
                         {{"w2", "api-server", ShownPresence::Online}, {"w3", "old", ShownPresence::LastKnown},
                          {"w4", "gone", ShownPresence::Revoked}}),
                  device("laptop", "Laptop", false, ShownPresence::Offline, {{"w5", "notes", ShownPresence::Offline}})};
  struct Case {
    const char* name;
    DiscoveryPhase phase;
    bool listener;
    std::vector<std::string> enabled;  // the row keys whose "Open view" is enabled
  };
  // The first case meets the conditions; each of the others breaks one of them, a missing listener
  // or a phase other than Ready.
  const Case cases[] = {
      {"ready and listening", DiscoveryPhase::Ready, true, {"w2"}},
      {"no listener", DiscoveryPhase::Ready, false, {}},
      {"loading", DiscoveryPhase::Loading, true, {}},
      {"signed out", DiscoveryPhase::SignedOut, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case, so that no pointer or click state carries over from the case
    // before.
    ImGuiFixture imgui(ImVec2(600, 600), true);
    DiscoveryState s;
    s.phase = c.phase;
    s.devices = devices;
    std::vector<std::string> lines;
    std::map<std::string, ImVec2> where;
    std::map<std::string, bool> enabled;
    ViewHooks hooks;
    hooks.lines = &lines;
    hooks.control = [&](std::string_view name) {
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      where[std::string(name)] = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
      enabled[std::string(name)] = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
    };
    std::optional<RemoteChoice> chosen;
    auto draw = [&] {
      lines.clear();
      // Assigned just when there is a choice, so the frames after the click do not wipe it.
      if (auto r = show_view_remote_workspace_card(s, c.listener, hooks)) chosen = r;
    };
    imgui.frame(draw);
    // Every other computer's workspaces, in directory order, this computer's never.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "View a remote workspace");
    EXPECT_EQ(lines[1], "Rooms, agent status, tasks and manager roles are available for viewing.");
    EXPECT_TRUE(lines[2].starts_with("Studio PC \xC2\xB7 api-server | Open view")) << lines[2];
    EXPECT_TRUE(lines[5].starts_with("Laptop \xC2\xB7 notes | Open view")) << lines[5];
    EXPECT_FALSE(where.contains("open-view-w1"));
    for (const char* key : {"w2", "w3", "w4", "w5"}) {
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), key) != c.enabled.end();
      // at() throws for a button that was not drawn, so a missing one cannot count as disabled.
      EXPECT_EQ(enabled.at(std::string("open-view-") + key), expected) << key;
    }
    // One click on every button: only an enabled one chooses, and it names its workspace.
    for (const char* key : {"w3", "w2"}) {
      // Cleared before each click, so that a choice is credited to the button just clicked.
      chosen.reset();
      const ImVec2 p = where.at(std::string("open-view-") + key);
      ui::testing::click(imgui, p.x, p.y, draw);
      // "w2" can be chosen in the one case that enables it; "w3", and "w2" in the other cases,
      // must give nothing even when clicked.
      if (!c.enabled.empty() && std::string(key) == "w2") {
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->row_key, "w2");
        EXPECT_EQ(chosen->display_name, "api-server");
      } else {
        EXPECT_FALSE(chosen) << key;
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::discovery
