// The inspector of an ACP agent drawn headless: its card, setup form, sign-in note,
// permission card, pickers with pending changes, session details and Kiro's credits line;
// and the small rules of the ACP footer and pickers.
#include <gtest/gtest.h>

#include "acp/support.h"
#include "inspector/acp_footer.h"
#include "inspector/agent_inspector.h"
#include "inspector/pickers.h"
#include "inspector/setup.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using nlohmann::json;
using ui::testing::ImGuiFixture;

acp::ConfigOption option(std::string id, std::string category, std::string current,
                         std::vector<acp::ConfigChoice> choices) {
  return acp::ConfigOption{std::move(id), "Name", std::move(category), std::move(current), std::move(choices)};
}

struct View {
  ImGuiFixture fixture{ImVec2(520, 1100), true};
  std::string text;
  console::AgentConversation c;
  InspectorInputs inputs;
  acp::testing::FakeTransport* fake = nullptr;

  explicit View(store::ProviderKind kind = store::ProviderKind::OpenCode) {
    c.console = console::new_conversation_console();
    c.display_name = "OpenCode 3";
    c.provider_kind = kind;
    c.provider = console::provider_label(kind);
    c.auto_start = false;
    inputs.account_label = "Existing provider login";
  }
  acp::AcpSession& session() {
    auto& s = c.acp.emplace();
    auto transport = std::make_unique<acp::testing::FakeTransport>();
    fake = transport.get();
    s.process = std::move(transport);
    s.initialized = true;
    s.flavour = c.provider_kind == store::ProviderKind::Kiro ? acp::AcpFlavour::Kiro : acp::AcpFlavour::OpenCode;
    return s;
  }
  void frame() {
    fixture.frame([&] { text = capture_text([&] { show_agent_inspector(c, inputs); }); });
  }
  bool shows(std::string_view part) const { return text.find(part) != std::string::npos; }
};

TEST(AcpInspectorView, WithoutASessionItOffersCreationAndTheSignInNote) {
  View v;
  v.session();
  v.frame();
  for (const char* part : {"Retire", "Interrupt", "idle", "OpenCode 3", "Create conversation", "Setup", "▢ diag"})
    EXPECT_TRUE(v.shows(part)) << part;
  EXPECT_TRUE(v.shows(acp_sign_in_note("OpenCode")));
  EXPECT_FALSE(v.shows(kAcpDetailsSection));
  EXPECT_FALSE(v.shows("Retry original session"));

  v.c.saved_session_id = "ses-9";
  v.frame();
  EXPECT_TRUE(v.shows("Retry original session"));
  EXPECT_TRUE(v.shows(kOriginalNotLoaded));
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_FALSE(v.shows(acp_sign_in_note("OpenCode")));
}

TEST(AcpInspectorView, AnErrorWithoutASessionShowsOnlyTheError) {
  View v;
  v.c.error = "Project folder does not exist";
  v.c.stopped = true;
  v.frame();
  EXPECT_TRUE(v.shows("Project folder does not exist"));
  EXPECT_FALSE(v.shows("Retire"));
}

TEST(AcpInspectorView, ASessionShowsItsPickersPermissionAndDetails) {
  View v;
  auto& s = v.session();
  s.session_id = "ses-1";
  s.config_options = {option("model", "model", "a", {{"a", "Model A", ""}, {"b", "Model B", ""}}),
                      option("effort", "thought_level", "low", {{"low", "Low", ""}, {"high", "High", ""}}),
                      option("mode", "mode", "build", {{"build", "Build", ""}, {"plan", "Plan", ""}})};
  s.pending_settings["config:effort"] = "high";
  s.pending_permissions.push_back(acp::PendingPermission{
      json("p1"), "touch made.txt", {{"once", "Allow once", "allow_once"}, {"no", "Reject", "reject_once"}}});
  v.frame();
  for (const char* part : {"Tool permission required", "touch made.txt", "Allow once", "Reject", "Model A", "High",
                           "Effort change pending", kAcpDetailsSection, "Awaiting tool permission"})
    EXPECT_TRUE(v.shows(part)) << part;
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_FALSE(v.shows("Credits"));  // only Kiro has a credits line
}

TEST(AcpInspectorView, KiroShowsItsCreditsLine) {
  View v(store::ProviderKind::Kiro);
  auto& s = v.session();
  s.session_id = "ses-1";
  v.frame();
  EXPECT_TRUE(v.shows("Credits"));
  EXPECT_TRUE(v.shows("balance not exposed through this connection"));
  EXPECT_TRUE(v.shows("Provider controlled"));  // neither models nor an effort option
  s.metered_credits = 1.254;
  v.frame();
  EXPECT_TRUE(v.shows("1.25 in latest usage report"));
}

TEST(AcpInspectorView, ThePickersAndFooterRules) {
  EXPECT_EQ(acp_credits_text(std::nullopt), "balance not exposed through this connection");
  EXPECT_EQ(acp_credits_text(2.0), "2.00 in latest usage report \xC2\xB7 balance unavailable");
  EXPECT_EQ(acp_sign_in_note("Cursor").substr(0, 7), "Cursor ");

  acp::SettingsView view;
  view.config_options = {option("m", "Model", "x", {{"x", "X", ""}})};
  const auto& model = view.config_options[0];
  EXPECT_EQ(shown_option_value(view, model), (std::pair<std::string, bool>{"x", false}));
  view.pending_settings["config:m"] = "gone";
  EXPECT_EQ(shown_option_value(view, model), (std::pair<std::string, bool>{"gone", true}));
  EXPECT_EQ(option_choice_label(model, "gone", "Provider model"), "Provider model");
  EXPECT_EQ(option_choice_label(model, "x", "Provider model"), "X");
}

TEST(AcpInspectorView, TheSetupFormIsDisabledWhileAPromptIsInFlight) {
  ImGuiFixture fixture{ImVec2(400, 300), true};
  std::string text;
  fixture.frame([&] { text = capture_text([&] { show_resume_failure(true, false, true, false, false); }); });
  EXPECT_EQ(text.find("Create conversation"), std::string::npos);  // a session exists
  fixture.frame([&] { text = capture_text([&] { show_resume_failure(true, true, false, false, false); }); });
  EXPECT_NE(text.find("Create conversation"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::inspector
