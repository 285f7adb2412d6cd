// The inspector of an ACP agent drawn headless: its card, setup form, sign-in note,
// permission card, pickers with pending changes, session details and Kiro's credits line;
// and the small rules of the ACP footer and pickers.
#include <gtest/gtest.h>

#include "acp/support.h"
#include "imgui_internal.h"
#include "inspector/acp_footer.h"
#include "inspector/agent_inspector.h"
#include "inspector/pickers.h"
#include "inspector/setup.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::inspector {
namespace {

using kestrane::testing::capture_text;
using ui::testing::ImGuiFixture;

// Builds an option whose display name is the fixed text "Name"; the arguments are its id,
// category, current value and choices. Tests rely on that fixed name, for example when they check
// that "Name · mode" is not drawn. An option that needs a caption of its own, like "verbosity"
// below, is built directly instead.
acp::ConfigOption option(std::string id, std::string category, std::string current,
                         std::vector<acp::ConfigChoice> choices) {
  return acp::ConfigOption{std::move(id), "Name", std::move(category), std::move(current), std::move(choices)};
}

// A conversation with its inspector, drawn in a headless context. `text` holds what the latest
// frame drew, and `fake` points at the transport owned by the session in `c.acp`. It stays null
// until session() has run and is valid only while that session keeps its transport.
struct AcpView {
  ImGuiFixture fixture{ImVec2(520, 1100), true};
  std::string text;
  console::AgentConversation c;
  InspectorInputs inputs;
  acp::testing::FakeTransport* fake = nullptr;

  // Leaves `c.acp` empty, so a test that never calls session() draws a conversation with no ACP
  // session at all.
  explicit AcpView(store::ProviderKind kind = store::ProviderKind::OpenCode) {
    c.console = console::new_conversation_console();
    c.display_name = "OpenCode 3";
    c.provider_kind = kind;
    c.provider = console::provider_label(kind);
    c.auto_start = false;
    inputs.account_label = "Existing provider login";
  }
  // Puts a started agent without a conversation into `c`: `initialized` is set, but `session_id`
  // is left for the test to fill in. Calling it again replaces the session, which invalidates the
  // earlier reference and the old `fake`.
  acp::AcpSession& session() {
    auto& s = c.acp.emplace();
    auto transport = std::make_unique<acp::testing::FakeTransport>();
    // Taken before the move, since `transport` is empty once the session owns the object.
    fake = transport.get();
    s.process = std::move(transport);
    s.initialized = true;
    s.flavour = c.provider_kind == store::ProviderKind::Kiro ? acp::AcpFlavour::Kiro : acp::AcpFlavour::OpenCode;
    return s;
  }
  // Replaces `text` as a whole, so shows() answers for the last frame only. A test that changes
  // the conversation must call this again before it checks anything.
  void frame() {
    fixture.frame([&] { text = capture_text([&] { show_agent_inspector(c, inputs); }); });
  }
  bool shows(std::string_view part) const { return text.find(part) != std::string::npos; }
};

// Covers the two states of a started agent without a live session: nothing saved, where a
// conversation can be created, and a saved session id that has not been loaded.
TEST(AcpInspectorView, WithoutASessionItOffersCreationAndTheSignInNote) {
  AcpView v;
  v.session();
  v.frame();
  for (const char* part : {"Retire", "Interrupt", "idle", "OpenCode 3", "Create conversation", "Setup", "▢ diag"})
    EXPECT_TRUE(v.shows(part)) << part;
  EXPECT_TRUE(v.shows(acp_sign_in_note("OpenCode")));
  EXPECT_FALSE(v.shows(kAcpDetailsSection));
  EXPECT_FALSE(v.shows("Retry original session"));

  // A saved id without a live `session_id` swaps creation for a retry, and the sign-in note goes
  // away with the create button.
  v.c.saved_session_id = "ses-9";
  v.frame();
  EXPECT_TRUE(v.shows("Retry original session"));
  EXPECT_TRUE(v.shows(kOriginalNotLoaded));
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_FALSE(v.shows(acp_sign_in_note("OpenCode")));
}

// session() is not called on purpose: with only an error to show, the agent card and its Retire
// button must be missing.
TEST(AcpInspectorView, AnErrorWithoutASessionShowsOnlyTheError) {
  AcpView v;
  v.c.error = "Project folder does not exist";
  v.c.stopped = true;
  v.frame();
  EXPECT_TRUE(v.shows("Project folder does not exist"));
  EXPECT_FALSE(v.shows("Retire"));
}

TEST(AcpInspectorView, ASessionShowsItsPickersPermissionAndDetails) {
  AcpView v;
  auto& s = v.session();
  s.session_id = "ses-1";
  s.config_options = {option("model", "model", "a", {{"a", "Model A", ""}, {"b", "Model B", ""}}),
                      option("effort", "thought_level", "low", {{"low", "Low", ""}, {"high", "High", ""}}),
                      option("mode", "mode", "build", {{"build", "Build", ""}, {"plan", "Plan", ""}})};
  // Pending changes are keyed by "config:" plus the option id. The current value stays "low", so
  // the "High" expected below has to come from this pending value.
  s.pending_settings["config:effort"] = "high";
  // The request id is a JSON value, here the string "p1". Each option lists its id, its label and
  // its kind, and only the label is looked for in the drawn text.
  s.pending_permissions.push_back(acp::PendingPermission{
      nlohmann::json("p1"), "touch made.txt", {{"once", "Allow once", "allow_once"}, {"no", "Reject", "reject_once"}}});
  v.frame();
  for (const char* part : {"Tool permission required", "touch made.txt", "Allow once", "Reject", "Model A", "High",
                           "Effort change pending", kAcpDetailsSection, "Awaiting tool permission"})
    EXPECT_TRUE(v.shows(part)) << part;
  EXPECT_FALSE(v.shows("Create conversation"));
  EXPECT_FALSE(v.shows("Credits"));  // only Kiro has a credits line
}

TEST(AcpInspectorView, KiroShowsItsCreditsLine) {
  AcpView v(store::ProviderKind::Kiro);
  auto& s = v.session();
  s.session_id = "ses-1";
  v.frame();
  EXPECT_TRUE(v.shows("Credits"));
  EXPECT_TRUE(v.shows("balance not exposed through this connection"));
  EXPECT_TRUE(v.shows("Provider controlled"));  // neither models nor an effort option
  // Written with two decimals, so 1.254 is expected as "1.25".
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
  // The pair is the value to show and whether it is a pending change. With nothing pending it is
  // the current value "x" and false.
  EXPECT_EQ(shown_option_value(view, model), (std::pair<std::string, bool>{"x", false}));
  view.pending_settings["config:m"] = "gone";
  EXPECT_EQ(shown_option_value(view, model), (std::pair<std::string, bool>{"gone", true}));
  // "gone" matches none of the model's choices, so the label falls back to the text passed by the
  // caller; "x" is found and gives its own label "X".
  EXPECT_EQ(option_choice_label(model, "gone", "Provider model"), "Provider model");
  EXPECT_EQ(option_choice_label(model, "x", "Provider model"), "X");
}

// The permission card drawn alone: options too wide for one line wrap onto the next, and
// a click answers the request with that option; a second click on a request no longer
// pending puts the refusal into the conversation's error text.
TEST(ToolPermissionCard, OptionsWrapAndAClickAnswersWithThatOption) {
  AcpView v;
  auto& s = v.session();
  s.session_id = "ses-1";
  // The session gets a copy of this request, and the body keeps drawing this one. The card
  // therefore stays on screen after the session has dropped its entry, which is what makes the
  // second click below possible.
  const acp::PendingPermission request{nlohmann::json("p1"),
                                       "touch made.txt",
                                       {{"once", "Allow once for the whole project", "allow_once"},
                                        {"always", "Allow always for this session", "allow_always"},
                                        {"no", "Reject this request now", "reject_once"},
                                        {"never", "Reject always for this agent", "reject_always"}}};
  s.pending_permissions.push_back(request);
  std::string error;
  auto body = [&] { show_tool_permission_card(request, s, error); };
  // The host window has to be drawn once before it can be found by name.
  v.fixture.frame(body);
  ImGuiWindow* host = ImGui::FindWindowByName("host");
  // Rebuilds the button's ImGui id the way the card nests it: the host window's id, the request id
  // as JSON text with its quotes, the option's index as an int, then the label. A change to the
  // card's id stack must be repeated here, or the search finds nothing.
  const auto button = [&](int index, const char* name) {
    ImGuiID id = ImHashStr("\"p1\"", 0, host->ID);
    id = ImHashData(&index, sizeof(index), id);
    return ui::testing::find_item(v.fixture, ImHashStr(name, 0, id), ImRect(0, 0, 520, 400), 4, body);
  };
  const auto first = button(0, "Allow once for the whole project");
  const auto last = button(3, "Reject always for this agent");
  ASSERT_TRUE(first && last);
  EXPECT_GT(last->y, first->y + 10);  // on a line of its own below
  ui::testing::click(v.fixture, last->x, last->y, body);
  // The answer is a JSON-RPC result under the request's own id, and it carries the id of the
  // fourth option, "never", not its label or kind.
  EXPECT_EQ(v.fake->last(), (nlohmann::json{{"id", "p1"}, {"jsonrpc", "2.0"},
                                  {"result", {{"outcome", {{"optionId", "never"}, {"outcome", "selected"}}}}}}));
  EXPECT_TRUE(error.empty());
  // The first click has already taken "p1" out of the session's pending list, so the same button
  // now yields an error.
  ui::testing::click(v.fixture, last->x, last->y, body);
  EXPECT_EQ(error, "Permission request is no longer pending");
}

// The provider settings section drawn alone in the host window; a collapsible section is
// opened the way a click leaves it, through the toolkit's stored state.
struct Section {
  AcpView v;
  acp::AcpSession* s = nullptr;
  bool timeline_open = false;
  Section() {
    s = &v.session();
    s->session_id = "ses-42";
  }
  // The stored open state is set inside the frame and before the section is drawn, because GetID
  // depends on the current window and its id stack. Setting it outside the frame would address
  // another id or no window.
  void body() {
    if (timeline_open) ImGui::GetStateStorage()->SetInt(ImGui::GetID("Activity timeline"), 1);
    v.text = capture_text([&] { show_provider_settings_section(v.c); });
  }
  void frame() { v.fixture.frame([&] { body(); }); }
  // Counts case-sensitive matches, and also finds `part` inside longer words.
  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (auto at = v.text.find(part); at != std::string::npos; at = v.text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST(ProviderSettingsSection, OneModePickerAndThePickersOfTheOtherOptions) {
  Section sec;
  sec.s->modes = {{"ask", "Ask mode"}, {"code", "Code mode"}};
  sec.s->current_mode = "ask";
  // Two options count as modes whatever the case of their category, and the first one, "m1",
  // drives the picker. "reasoningEffort" has the category "misc", so its id is what marks it as an
  // effort option. Only "verbosity" is left for the pickers of the other options.
  sec.s->config_options = {option("m1", "MODE", "build", {{"build", "Build", ""}, {"plan", "Plan", ""}}),
                           option("m2", "mode", "x", {{"x", "Second mode", ""}}),
                           option("model", "Model", "a", {{"a", "Model A", ""}}),
                           option("reasoningEffort", "misc", "low", {{"low", "Low", ""}}),
                           acp::ConfigOption{"verbosity", "Verbosity", "output", "loud", {{"quiet", "Quiet", ""}}}};
  sec.frame();
  // "Ask mode" would not match, but "Model A" would, so this count also depends on the model
  // picker being left out.
  EXPECT_EQ(sec.count("Mode"), 1u) << sec.v.text;  // the caption of the one Mode picker
  EXPECT_TRUE(sec.v.text.find("Build") != std::string::npos) << sec.v.text;
  for (const char* absent : {"Ask mode", "Second mode", "Model A", "Low", "Name \xC2\xB7 mode"})
    EXPECT_EQ(sec.count(absent), 0u) << absent;
  // An option whose current value matches no choice shows the value itself.
  EXPECT_EQ(sec.count("Verbosity \xC2\xB7 output"), 1u) << sec.v.text;
  EXPECT_EQ(sec.count("loud"), 1u) << sec.v.text;
  EXPECT_EQ(sec.count("SESSION"), 1u);
  EXPECT_EQ(sec.count("ses-42"), 1u);

  // Without a mode option the advertised modes drive the one picker.
  sec.s->config_options.erase(sec.s->config_options.begin(), sec.s->config_options.begin() + 2);
  sec.frame();
  EXPECT_EQ(sec.count("Mode"), 1u) << sec.v.text;
  EXPECT_EQ(sec.count("Ask mode"), 1u) << sec.v.text;
  // With neither a mode option nor advertised modes, there is no Mode picker at all.
  sec.s->modes.clear();
  sec.frame();
  EXPECT_EQ(sec.count("Mode"), 0u) << sec.v.text;
}

TEST(ProviderSettingsSection, TheContextNoteLiveToolsAndTimeline) {
  struct Case {
    std::optional<std::uint64_t> used, size;
    std::optional<double> percent;
    bool note;
  };
  // The note disappears when both used tokens and context size are known, or when a percentage is
  // reported. Used tokens alone, as in the second case, are not enough.
  for (const Case c : {Case{std::nullopt, std::nullopt, std::nullopt, true}, Case{1200, std::nullopt, std::nullopt, true},
                       Case{1200, 200000, std::nullopt, false}, Case{std::nullopt, std::nullopt, 12.5, false}}) {
    Section sec;
    sec.s->used_tokens = c.used;
    sec.s->context_size = c.size;
    sec.s->context_percent = c.percent;
    sec.frame();
    EXPECT_EQ(sec.count(kNoTokenTelemetry), c.note ? 1u : 0u) << c.used.value_or(0) << " " << c.size.value_or(0);
    // Nothing running and nothing reported: neither section is drawn.
    EXPECT_EQ(sec.count("LIVE TOOLS"), 0u);
    EXPECT_EQ(sec.count("Activity timeline"), 0u);
  }

  Section sec;
  sec.s->tool_calls = {{"t1", "Reading notes.md"}, {"t2", "Running tests"}};
  // The angle brackets close off the number: a search for "<entry 2>" cannot match inside "<entry
  // 20>".
  for (int i = 1; i <= 25; ++i) sec.s->activity_lines.push_back("<entry " + std::to_string(i) + ">");
  sec.timeline_open = true;
  sec.frame();
  EXPECT_EQ(sec.count("LIVE TOOLS"), 1u);
  EXPECT_LT(sec.v.text.find("Reading notes.md"), sec.v.text.find("Running tests"));
  ASSERT_EQ(sec.count("Activity timeline"), 1u) << sec.v.text;
  // The newest 20, newest first: 25 down to 6.
  const auto at = [&](int i) { return sec.v.text.find("<entry " + std::to_string(i) + ">"); };
  for (int i = 25; i >= 6; --i) EXPECT_NE(at(i), std::string::npos) << i;
  for (int i = 5; i >= 1; --i) EXPECT_EQ(at(i), std::string::npos) << i;
  EXPECT_LT(at(25), at(24));
  EXPECT_LT(at(7), at(6));
  // The limit of 20 is already applied by newest_activity, not just by the drawing.
  EXPECT_EQ(newest_activity(*sec.s).size(), 20u);
}

TEST(ProviderSettingsSection, ChoosingAModeSendsOneChangeAndTheCurrentOneNone) {
  Section sec;
  sec.s->config_options = {option("m1", "mode", "build", {{"build", "Build", ""}, {"plan", "Plan", ""}})};
  auto body = [&] { sec.body(); };
  // Draws the section once, so that the host window exists and its id can seed the combo's.
  sec.frame();
  ImGuiWindow* host = ImGui::FindWindowByName("host");
  const auto combo = ui::testing::find_item(sec.v.fixture, ui::testing::item_id(host->ID, {"Mode"}, "##picker"),
                                            ImRect(0, 0, 520, 300), 6, body);
  ASSERT_TRUE(combo);
  // Opens the list and clicks one entry. A failed ASSERT leaves only this lambda, so the test
  // itself goes on after it.
  auto choose = [&](int index, const char* text) {
    ui::testing::click(sec.v.fixture, combo->x, combo->y, body);
    // ImGui names a combo's list by its popup depth, 00 for the first level. The window object
    // outlives the closed list, so finding it is not enough and `Active` has to be checked too.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_TRUE(popup && popup->Active) << "the list did not open";
    // The list lies below the combo (its size settles over its first frames).
    const auto entry = ui::testing::find_item(sec.v.fixture, ui::testing::item_id(popup->ID, index, text),
                                              ImRect(0, combo->y, 520, combo->y + 200), 4, body);
    ASSERT_TRUE(entry) << text;
    ui::testing::click(sec.v.fixture, entry->x, entry->y, body);
  };
  // "build" is already the current value, so picking it must not send a request.
  choose(0, "Build");
  EXPECT_EQ(sec.v.fake->count("session/set_config_option"), 0u);
  choose(1, "Plan");
  ASSERT_EQ(sec.v.fake->count("session/set_config_option"), 1u);
  const nlohmann::json sent = sec.v.fake->last("session/set_config_option")["params"];
  EXPECT_EQ(sent["configId"], "m1");
  EXPECT_EQ(sent["value"], "plan");
  // This mode comes from a config option, so the change goes out as a config change and never as
  // session/set_mode.
  EXPECT_EQ(sec.v.fake->count("session/set_mode"), 0u);
}

TEST(AcpInspectorView, TheSetupFormIsDisabledWhileAPromptIsInFlight) {
  ImGuiFixture fixture{ImVec2(400, 300), true};
  std::string text;
  // Takes plain flags, so no conversation is needed. The two calls differ only in the second and
  // third flag.
  fixture.frame([&] { text = capture_text([&] { show_resume_failure(true, false, true, false, false); }); });
  EXPECT_EQ(text.find("Create conversation"), std::string::npos);  // a session exists
  fixture.frame([&] { text = capture_text([&] { show_resume_failure(true, true, false, false, false); }); });
  EXPECT_NE(text.find("Create conversation"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::inspector
