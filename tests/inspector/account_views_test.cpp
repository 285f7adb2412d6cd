// The account views drawn headless in a real Dear ImGui context: the account status block
// for each kind of report, the notice of an agent without a signed-in account, and the
// provider part of the settings page (cards, picker, saved rows, installation cards).
#include <gtest/gtest.h>

#include "inspector/account_notice.h"
#include "inspector/account_status_block.h"
#include "inspector/accounts_page.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using providers::ProviderCli;
using ui::testing::ImGuiFixture;

std::string drawn(ImGuiFixture& f, const std::function<void()>& body) {
  std::string text;
  f.frame([&] { text = capture_text(body); });
  return text;
}

TEST(AccountStatusBlock, SaysWhatEachProviderReported) {
  ImGuiFixture f(ImVec2(700, 900), true);
  struct Case {
    ProviderCli cli;
    codex::AccountStatus status;
    std::vector<std::string> shown;
  };
  codex::AccountStatus none;
  codex::AccountStatus unlimited;
  unlimited.account = nlohmann::json{{"type", "chatgpt"}, {"email", "a@example.test"}, {"planType", "pro"}};
  unlimited.rate_limits = nlohmann::json{{"credits", {{"unlimited", true}}}};
  codex::AccountStatus balance;
  balance.account = nlohmann::json{{"unavailable", true}};
  balance.rate_limits = nlohmann::json{{"credits", {{"unlimited", false}, {"balance", "12.50"}}}};
  codex::AccountStatus kiro;
  kiro.summary = "Logged in as dev@example.test";
  codex::AccountStatus opencode;
  opencode.summary = "2 credentials";
  const Case cases[] = {
      {ProviderCli::Codex, none,
       {"No account reported. Use the sign-in controls below.", "Account limits",
        "Credit balance not reported through this connection."}},
      {ProviderCli::Codex, unlimited,
       {"\xE2\x97\x8F chatgpt", "a@example.test", "pro", "Credits \xC2\xB7 unlimited (provider reported)"}},
      {ProviderCli::Codex, balance,
       {"Account details unavailable from this provider version.", "Credits \xC2\xB7 12.50 remaining"}},
      {ProviderCli::KiroCli, kiro, {"Logged in as dev@example.test", std::string(kKiroCreditsNote)}},
      {ProviderCli::OpenCode, opencode, {"2 credentials", std::string(kOtherLimitsNote)}},
  };
  for (const auto& c : cases) {
    const std::string text = drawn(f, [&] { show_account_status_block(c.cli, c.status); });
    for (const auto& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_TRUE(account_not_signed_in(ProviderCli::Codex, none));
  EXPECT_FALSE(account_not_signed_in(ProviderCli::Codex, unlimited));
}

TEST(AccountNotice, ACodexAgentWithoutAnAccountPointsToSignInAndKeys) {
  ImGuiFixture f(ImVec2(520, 600), true);
  console::AgentConversation c;
  auto& s = c.codex.emplace();
  s.account_read = true;
  s.account = nullptr;
  const std::string text = drawn(f, [&] { show_agent_account_notice(c, true); });
  EXPECT_NE(text.find(kAgentNotSignedIn), std::string::npos) << text;
  EXPECT_NE(text.find("No account reported. Use the sign-in controls below."), std::string::npos) << text;
  EXPECT_NE(text.find("Sign in"), std::string::npos);
  EXPECT_NE(text.find("API keys in Application settings"), std::string::npos);
  // Not yet read, a model provider with a key of its own, or signed in: nothing is said.
  s.requires_openai_auth = false;
  EXPECT_FALSE(console::conversation_needs_sign_in(c));
  s.requires_openai_auth = true;
  s.account_read = false;
  EXPECT_FALSE(console::conversation_needs_sign_in(c));
  s.account_read = true;
  s.account = nlohmann::json{{"type", "apiKey"}};
  EXPECT_FALSE(console::conversation_needs_sign_in(c));
  EXPECT_EQ(drawn(f, [&] { show_agent_account_notice(c, true); }), "");
}

struct Page {
  ImGuiFixture fixture{ImVec2(1100, 3000), true};
  AccountCheckState checks;
  providers::InstallationList installations;
  std::vector<store::ProviderAccount> accounts;
  std::optional<store::AccountId> launch;
  std::string name;
  std::map<store::AccountId, std::string> keys;
  std::array<std::string, 3> provider_keys;
  CheckInstant now{std::chrono::seconds(100)};
  AccountsPageActions actions;
  float above = 0;  // how far down the window the cards are drawn
  std::function<void(AccountCheckJob&)> answer = [](AccountCheckJob&) {};  // the test's worker

  Page() {
    for (const auto cli : providers::kProviderClis) installations.emplace_back(cli, std::nullopt);
  }
  std::string frame() {
    AccountsPageModel m;
    m.now = now;
    m.checks = &checks;
    m.check_inputs.folder = "/work";
    m.check_inputs.installations = &installations;
    m.check_inputs.accounts = &accounts;
    m.check_inputs.run = [this](AccountCheckJob job) {
      answer(job);
      return true;
    };
    m.accounts = &accounts;
    m.launch_account = &launch;
    m.new_account_name = &name;
    m.session_api_keys = &keys;
    m.provider_api_keys = &provider_keys;
    m.installations = &installations;
    m.provider_busy[0] = true;
    m.key_storage = "Keys are stored in files protected by your user's permissions only";
    return drawn(fixture, [&] {
      if (above > 0) ImGui::Dummy(ImVec2(1, above));
      actions = show_account_cards(m);
    });
  }
};

TEST(AccountsPage, WithNothingLocatedOrSavedOnlyTheHeaderThePickerAndTheCardsShow) {
  Page p;
  const std::string text = p.frame();
  EXPECT_NE(text.find("CONNECTED ACCOUNTS"), std::string::npos);
  EXPECT_NE(text.find("Existing provider login"), std::string::npos);
  EXPECT_EQ(text.find("\xC2\xB7 existing login"), std::string::npos);
  EXPECT_EQ(p.actions.shown, "picker Existing provider login\nbusy Codex\n");
  // No login listed, no age advancing: the page waits for its next fill, a minute away.
  EXPECT_EQ(p.actions.repaint, std::chrono::milliseconds(60000));
  // Every installation card, with its install kind and key line.
  for (const char* part : {"Crewstead-managed npm package: @openai/codex", "Not found on this computer",
                           "Optional OPENAI_API_KEY", "Install / update with official installer",
                           "Install / update managed copy",
                           "Stop running Codex sessions before updating this provider.",
                           "Keys are stored in files protected by your user's permissions only",
                           "Uses the Kiro CLI account on this computer. Sign-in is managed by the provider."})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(text.find("Windows 11"), std::string::npos);
}

TEST(AccountsPage, TheSelectedCardFollowsTheAccountForNewAgents) {
  Page p;
  p.installations[0].second = providers::Command{"/bin/codex", {}};
  p.accounts = {{true, 9, "Work", store::ProviderKind::Cursor}};
  p.frame();
  EXPECT_NE(p.actions.shown.find("card Codex \xC2\xB7 existing login [selected] Checking existing login"),
            std::string::npos)
      << p.actions.shown;
  // One check starts per frame: the Codex worker (the test's, which drops its job) is seen
  // gone in the next frame, then Cursor is found missing without any process.
  p.frame();
  EXPECT_NE(p.actions.shown.find("card Codex \xC2\xB7 existing login [selected] Account check stopped"),
            std::string::npos)
      << p.actions.shown;
  EXPECT_NE(p.actions.shown.find("card Work Provider is not installed or located"), std::string::npos)
      << p.actions.shown;
  EXPECT_NE(p.actions.shown.find("row Work \xC2\xB7 Cursor"), std::string::npos);
  EXPECT_TRUE(p.keys.contains(9));  // the row's key entry exists, empty
  EXPECT_EQ(p.keys.at(9), "");
  p.launch = 9;
  p.frame();
  EXPECT_NE(p.actions.shown.find("card Work [selected]"), std::string::npos) << p.actions.shown;
  EXPECT_EQ(p.actions.shown.find("existing login [selected]"), std::string::npos) << p.actions.shown;
  EXPECT_NE(p.actions.shown.find("picker Work"), std::string::npos);
}

// A card's age asks for a frame each second only where the window shows it: below the
// window's foot, "Checked 3 seconds ago" moves nothing on the screen, and the page waits
// for its next fill.
TEST(AccountsPage, TheCheckAgeAsksForFramesOnlyInSight) {
  for (const float above : {0.0f, 5000.0f}) {
    Page p;
    p.above = above;
    p.installations[0].second = providers::Command{"/bin/codex", {}};
    p.answer = [](AccountCheckJob& job) {
      codex::AccountStatus status;
      status.summary = "Signed in";
      job.sender->send(status);
    };
    p.frame();  // the fill, and the Codex check
    p.now += std::chrono::seconds(3);
    const std::string text = p.frame();  // its answer
    EXPECT_NE(p.actions.shown.find("card Codex \xC2\xB7 existing login [selected]"), std::string::npos)
        << p.actions.shown;
    if (above == 0) {
      EXPECT_NE(text.find("Checked 0 seconds ago"), std::string::npos) << text;
      EXPECT_EQ(p.actions.repaint, std::chrono::milliseconds(1000));
    } else {
      EXPECT_EQ(p.actions.repaint, std::chrono::milliseconds(57000));
    }
  }
}

TEST(AccountsPage, NewAccountNamesAndTheLaunchAccountList) {
  EXPECT_EQ(new_account_display_name("  Personal \t"), "Personal");
  EXPECT_EQ(new_account_display_name(std::string(100, 'a')), std::string(80, 'a'));
  EXPECT_FALSE(can_add_account("   ", 0));
  EXPECT_FALSE(can_add_account("A", kMaxSavedAccounts));
  const std::vector<store::ProviderAccount> accounts = {{false, 1, "Personal", store::ProviderKind::Codex},
                                                        {true, 2, "Work", store::ProviderKind::Codex}};
  EXPECT_EQ(launch_account_text(accounts, 2), "Work");
  EXPECT_EQ(launch_account_text(accounts, 77), "Existing provider login");  // points to no account
  ImGuiFixture f(ImVec2(400, 300), true);
  std::optional<store::AccountId> selection = 2;
  const std::string listed = drawn(f, [&] { launch_account_picker_entries(accounts, selection); });
  EXPECT_NE(listed.find("Existing provider login"), std::string::npos);
  EXPECT_LT(listed.find("Personal"), listed.find("Work"));
  EXPECT_EQ(selection, std::optional<store::AccountId>(2));
}

TEST(AccountsPage, TheCheckAgeCountsItsSeconds) {
  EXPECT_EQ(checked_ago_text(0), "Checked 0 seconds ago");
  EXPECT_EQ(checked_ago_text(1), "Checked 1 second ago");
  EXPECT_EQ(checked_ago_text(2), "Checked 2 seconds ago");
  EXPECT_EQ(checked_ago_text(-3), "Checked 0 seconds ago");
}

}  // namespace
}  // namespace kestrane::inspector
