// The body of the "Switch account and continue" window drawn headless in a real Dear ImGui
// context and clicked as a person would: the target picker, the automatic options and
// the rule that enables "Switch and resume".
#include <gtest/gtest.h>

#include <map>

#include "inspector/account_switch_dialog.h"
#include "support/imgui_text_capture.h"
#include "ui/dialog_frame.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using store::ProviderKind;
using ui::testing::ImGuiFixture;
namespace text = switch_dialog_text;

store::ProviderAccount account(store::AccountId id, std::string name, ProviderKind provider, bool api_key = false) {
  store::ProviderAccount a;
  a.id = id;
  a.name = std::move(name);
  a.provider = provider;
  a.api_key = api_key;
  return a;
}

struct Dialog {
  ImGuiFixture fixture{ImVec2(700, 900), true};
  console::AgentConversation c;
  std::vector<store::ProviderAccount> accounts = {
      account(1, "Personal", ProviderKind::Codex), account(2, "Work", ProviderKind::Codex, true),
      account(3, "Kiro one", ProviderKind::Kiro), account(4, "Spare", ProviderKind::Codex)};
  std::optional<store::AccountId> selection;
  std::map<std::string, ImRect, std::less<>> rects;
  std::string shown;
  bool clicked = false;

  Dialog() {
    c.console = console::new_conversation_console();
    c.display_name = "Builder";
    c.account_id = 1;
  }
  void body() {
    clicked = show_account_switch_dialog(selection, c, accounts, [this](std::string_view name, const ImRect& r) {
      rects[std::string(name)] = r;
    });
  }
  void frame() {
    fixture.frame([&] { shown = capture_text([&] { body(); }); });
  }
  // One click at the control's centre, as a person clicks: press, then release.
  bool click(const std::string& name) {
    frame();
    const auto it = rects.find(name);
    if (it == rects.end()) return false;
    const ImVec2 at = it->second.GetCenter();
    bool any = false;
    ui::testing::click(fixture, at.x, at.y, [&] {
      body();
      any = any || clicked;
    });
    clicked = any;
    return true;
  }
  bool shows(std::string_view part) const { return shown.find(part) != std::string::npos; }
};

TEST(SwitchTargets, TheOtherAccountsOfTheProviderWithTheirBilling) {
  Dialog d;
  const auto targets = switch_targets(d.accounts, ProviderKind::Codex, 1);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(switch_target_label(*targets[0]), "Work \xC2\xB7 API billing");
  EXPECT_EQ(switch_target_label(*targets[1]), "Spare");
  // Only the current account of its provider: nothing to pick.
  EXPECT_TRUE(switch_targets(d.accounts, ProviderKind::Kiro, 3).empty());
  EXPECT_EQ(switch_targets(d.accounts, ProviderKind::Codex, std::nullopt).size(), 3u);
  EXPECT_EQ(switch_selection_text(d.accounts, std::nullopt), text::kChooseAccount);
  EXPECT_EQ(switch_selection_text(d.accounts, 3), "Kiro one");
  EXPECT_EQ(switch_selection_text(d.accounts, 99), text::kChooseAccount);
}

TEST(SwitchDialog, ThePickerChoosesAnAccountAndTheButtonAsks) {
  Dialog d;
  d.frame();
  EXPECT_TRUE(d.shows("Builder \xC2\xB7 Codex"));
  EXPECT_TRUE(d.shows(text::kCodexResumeNote));
  EXPECT_TRUE(d.shows(text::kChooseAccount));
  EXPECT_TRUE(d.shows(text::kAuthorizedOnly));
  // Disabled without a selection.
  ASSERT_TRUE(d.click("switch-and-resume"));
  EXPECT_FALSE(d.clicked);

  ASSERT_TRUE(d.click("switch-target"));
  d.frame();
  EXPECT_TRUE(d.rects.contains("switch-target-2"));
  EXPECT_FALSE(d.rects.contains("switch-target-1"));  // the current account is not offered
  EXPECT_FALSE(d.rects.contains("switch-target-3"));  // nor another provider's
  ASSERT_TRUE(d.click("switch-target-4"));
  EXPECT_EQ(d.selection, std::optional<store::AccountId>(4));
  d.frame();
  EXPECT_TRUE(d.shows("Spare"));
  ASSERT_TRUE(d.click("switch-and-resume"));
  EXPECT_TRUE(d.clicked);
}

TEST(SwitchDialog, WaitingApprovalsDisableSwitchAndResume) {
  Dialog d;
  d.selection = 4;
  auto& s = d.c.codex.emplace();
  s.interactive_requests.push_back({"item/commandExecution/requestApproval", 5, {}});
  ASSERT_TRUE(d.click("switch-and-resume"));
  EXPECT_FALSE(d.clicked);
  s.interactive_requests.clear();
  ASSERT_TRUE(d.click("switch-and-resume"));
  EXPECT_TRUE(d.clicked);
}

TEST(SwitchDialog, APresetAccountThatIsGoneStillLetsTheSwitchRefuse) {
  Dialog d;
  d.selection = 99;
  d.frame();
  EXPECT_TRUE(d.shows(text::kChooseAccount));
  ASSERT_TRUE(d.click("switch-and-resume"));
  EXPECT_TRUE(d.clicked);
}

// In its window, "Switch and resume" and the reminder below it stand in the dialog's action
// row: with more accounts than the window's band holds, the body scrolls above them and
// the button stays in view, and one click on it asks for the switch.
TEST(SwitchDialog, InItsWindowTheButtonStaysInViewBelowABodyThatScrolls) {
  ImGuiFixture fixture(ImVec2(800, 480), true);
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.display_name = "Builder";
  c.account_id = 1;
  std::vector<store::ProviderAccount> accounts;
  for (store::AccountId id = 1; id <= 16; ++id) accounts.push_back(account(id, "Account " + std::to_string(id), ProviderKind::Codex));
  std::optional<store::AccountId> selection = 2;
  std::map<std::string, ImRect, std::less<>> rects;
  ImRect visible, body;
  bool scrolls = false, clicked = false;
  const auto draw = [&] {
    // The band between a top bar 40 high and a status bar 60 high.
    auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    viewport->WorkOffsetMin = viewport->BuildWorkOffsetMin = ImVec2(0.0f, 40.0f);
    viewport->WorkOffsetMax = viewport->BuildWorkOffsetMax = ImVec2(0.0f, -60.0f);
    viewport->UpdateWorkRect();
    ui::DialogFrame dialog(text::kWindowTitle, text::kWindowWidth);
    if (!dialog.shown()) return;
    clicked = show_account_switch_dialog(
                  selection, c, accounts, [&](std::string_view name, const ImRect& r) { rects[std::string(name)] = r; },
                  &dialog) ||
              clicked;
    visible = dialog.visible();
    body = dialog.body();
    scrolls = dialog.scrollbar().has_value();
  };
  for (int i = 0; i < 4; ++i) fixture.frame(draw);
  ASSERT_TRUE(rects.contains("switch-and-resume"));
  const ImRect button = rects.at("switch-and-resume");
  EXPECT_TRUE(scrolls) << "sixteen accounts are more than the band holds";
  EXPECT_TRUE(visible.Contains(button)) << "the button " << button.Min.y << ".." << button.Max.y << " leaves the view "
                                        << visible.Min.y << ".." << visible.Max.y;
  EXPECT_GE(button.Min.y, body.Max.y) << "the button stands below the body";
  clicked = false;
  ui::testing::click(fixture, button.GetCenter().x, button.GetCenter().y, draw);
  EXPECT_TRUE(clicked);
}

TEST(SwitchEnabled, EveryWaitingPartDisablesIt) {
  console::AgentConversation c;
  EXPECT_FALSE(switch_and_resume_enabled(c, std::nullopt));
  EXPECT_TRUE(switch_and_resume_enabled(c, 2));
  c.reasoning_effort = "high";
  EXPECT_FALSE(switch_and_resume_enabled(c, 2));
  c.effort_acknowledged = true;
  EXPECT_TRUE(switch_and_resume_enabled(c, 2));
  c.codex.emplace().request_in_flight = true;
  EXPECT_FALSE(switch_and_resume_enabled(c, 2));
  c.codex.reset();
  c.acp.emplace().pending_settings["model"] = "b";
  EXPECT_FALSE(switch_and_resume_enabled(c, 2));
  c.acp->pending_settings.clear();
  c.acp->pending_permissions.emplace_back();
  EXPECT_FALSE(switch_and_resume_enabled(c, 2));
  c.acp->pending_permissions.clear();
  EXPECT_TRUE(switch_and_resume_enabled(c, 2));
}

// The eligible list keeps the order of ticking: B, A, untick B, tick B gives [A, B].
TEST(AutomaticOptions, EligibleAccountsInTheOrderTheyWereTicked) {
  Dialog d;
  for (const char* control : {"switch-eligible-4", "switch-eligible-1", "switch-eligible-4", "switch-eligible-4"})
    ASSERT_TRUE(d.click(control)) << control;
  EXPECT_EQ(d.c.switch_settings.eligible, (std::vector<store::AccountId>{1, 4}));
  // The Kiro account has no checkbox here; the current account has one.
  EXPECT_FALSE(d.rects.contains("switch-eligible-3"));
  EXPECT_TRUE(d.rects.contains("switch-eligible-1"));
  d.frame();
  EXPECT_TRUE(d.shows("Work"));
  EXPECT_FALSE(d.shows("Work \xC2\xB7 API billing"));  // the picker is closed: the checkbox shows the name alone

  d.c.switch_settings.attempted = {1, 4};
  ASSERT_TRUE(d.click("switch-reset-attempts"));
  EXPECT_TRUE(d.c.switch_settings.attempted.empty());
}

TEST(AutomaticOptions, AKiroAgentCannotTurnOnAutomaticSwitching) {
  Dialog d;
  d.c.provider_kind = ProviderKind::Kiro;
  d.c.account_id = 3;
  d.accounts.push_back(account(5, "Kiro two", ProviderKind::Kiro));
  d.frame();
  EXPECT_TRUE(d.shows("Builder \xC2\xB7 Kiro"));
  EXPECT_TRUE(d.shows(text::kAcpResumeNote));
  EXPECT_TRUE(d.shows(text::kAcpDetectionNote));
  ASSERT_TRUE(d.click("switch-automatic"));
  EXPECT_FALSE(d.c.switch_settings.automatic);
  ASSERT_TRUE(d.click("switch-allow-paid"));
  EXPECT_TRUE(d.c.switch_settings.allow_paid);
  ASSERT_TRUE(d.click("switch-eligible-5"));
  EXPECT_EQ(d.c.switch_settings.eligible, (std::vector<store::AccountId>{5}));

  Dialog codex;
  ASSERT_TRUE(codex.click("switch-automatic"));
  EXPECT_TRUE(codex.c.switch_settings.automatic);
  EXPECT_FALSE(codex.shows(text::kAcpDetectionNote));
}

}  // namespace
}  // namespace kestrane::inspector
