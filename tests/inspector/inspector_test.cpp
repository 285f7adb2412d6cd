// The inspector's rules without drawing: widths and insets, colours, the diagnostics
// state, the heights and scroll of the parts that show whole rows, the questions' answer
// object, request lines, and the composer hand-over of the
// "/effort" command against a Codex session that advertises its models.
#include <gtest/gtest.h>

#include "codex/models.h"
#include "inspector/agent_inspector.h"
#include "inspector/codex_footer.h"
#include "inspector/diagnostics.h"
#include "inspector/form_style.h"
#include "inspector/identity_card.h"
#include "inspector/pickers.h"
#include "inspector/questions.h"
#include "inspector/row_pane.h"
#include "inspector/setup.h"
#include "platform/clock.h"

namespace kestrane::inspector {
namespace {

using ui::Color;

TEST(FormStyle, InteractiveHeightAndUsageRow) {
  EXPECT_EQ(form_interactive_height(699.0f), 42.0f);
  EXPECT_EQ(form_interactive_height(700.0f), 36.0f);

  UsageLimitEntry entry;
  entry.login_label = "Work";
  EXPECT_EQ(usage_row_text(entry), "Work");
  entry.limit_hit = true;
  EXPECT_EQ(usage_row_text(entry), "Limit hit · Work");
  entry.login_label.clear();
  EXPECT_EQ(usage_row_text(entry), "Limit hit · ");

  // Choosing the selected account or the login entry reports nothing; another account once.
  EXPECT_EQ(reported_account_choice(7, 7), std::nullopt);
  EXPECT_EQ(reported_account_choice(7, std::nullopt), std::nullopt);
  EXPECT_EQ(reported_account_choice(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(reported_account_choice(7, 9), 9u);
  EXPECT_EQ(reported_account_choice(std::nullopt, 9), 9u);
}

TEST(FormStyle, BadgeWordsAndSpinner) {
  EXPECT_EQ(badge_word(SessionBadgeState::Running), "running");
  EXPECT_EQ(badge_word(SessionBadgeState::Idle), "idle");
  EXPECT_EQ(badge_word(SessionBadgeState::Stopped), "stopped");
  EXPECT_EQ(badge_word(SessionBadgeState::Error), "error");
  EXPECT_EQ(badge_word(SessionBadgeState::Connecting), "connecting");
  EXPECT_EQ(badge_colour(SessionBadgeState::Error), Color::hex(0xF7999B));
  EXPECT_EQ(spinner_start_angle(10.0, false), 0.0f);
  EXPECT_FLOAT_EQ(spinner_start_angle(10.0, true), 28.0f);
}

TEST(Diagnostics, StateWordsAndTail) {
  struct Case {
    const char* error;
    const char* tail;
    DiagnosticsState state;
  };
  const Case cases[] = {
      {"", "", DiagnosticsState::NothingYet},
      {"", "\n  \n\t\n", DiagnosticsState::NothingYet},  // blank lines only
      {"", "warning: x", DiagnosticsState::OutputAvailable},
      {"Provider exited", "warning: x", DiagnosticsState::ErrorReported},  // the error wins
      {"Provider exited", "", DiagnosticsState::ErrorReported},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostics_state(c.error, c.tail), c.state) << c.tail;
  EXPECT_EQ(diagnostics_title(DiagnosticsState::OutputAvailable),
            "Private provider diagnostics · output available");
  EXPECT_EQ(diagnostics_word(DiagnosticsState::NothingYet), "nothing received yet");
  EXPECT_EQ(diagnostics_tail_text("\n  \n"), "No provider stderr received.");
  EXPECT_EQ(diagnostics_tail_text(" x \n"), " x \n");
}

// Four rows, 30, 30, 40 and 60 high (their tops at 0, 30, 60 and 100); the second is kept.
constexpr float kRowEnds[] = {30, 60, 100, 160};
const PaneRows kRows{kRowEnds, 1};

TEST(RowPane, TheScrollMovesToTheTopOfARowAndAtLeastOneRow) {
  struct Case {
    float current, wanted, height, top;
  };
  const Case cases[] = {
      {0, 0, 100, 0},      {0, 5, 100, 30},    // a small step of the wheel still moves a row
      {0, 65, 100, 100},   {0, 200, 100, 100},  // at least as far, no further than the last row's top
      {30, 31, 100, 30},   {60, 40, 100, 30},   // up: to the row holding where it was asked
      {100, 45, 100, 30},
      {60, 0, 100, 0},     {100, 200, 100, 100},
      {45, 45, 100, 30},   // rows that moved since: the row it stands in
      // The last row (60 high) is taller than a part 25 high: the scroll goes through it,
      // up to where its foot meets the part's, then on to the next row (none here).
      {100, 110, 25, 110}, {110, 200, 25, 135}, {135, 200, 25, 135},
      {135, 120, 25, 120}, {110, 90, 25, 100},  // back up within it, to its top
      {100, 90, 45, 60},   // above it, whole rows again (the third row fits in 45)
      {100, 90, 35, 65},   // one that does not: in at its foot
      {30, 80, 35, 60},    // down into a tall row: at its top
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(snap_pane_scroll(kRows, c.current, c.wanted, c.height), c.top)
        << c.current << " → " << c.wanted << " in " << c.height;
  EXPECT_FLOAT_EQ(snap_pane_scroll({}, 0, 12, 50), 12) << "rows not known yet";
}

TEST(RowPane, HeightsOfWholeRows) {
  struct Case {
    float scroll, allowed, height;
  };
  const Case cases[] = {
      {0, 200, 160}, {0, 70, 60},  {0, 59, 30},
      {0, 20, 20},    // the first row alone is taller: it cannot show whole
      {30, 70, 70},  {100, 59, 59}, {160, 50, 0},  // nothing lies below
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(whole_rows_height(kRows, c.scroll, c.allowed), c.height) << c.scroll << ", " << c.allowed;
  EXPECT_FLOAT_EQ(whole_rows_height({}, 0, 45), 45);
  EXPECT_FLOAT_EQ(first_row_height(kRows, 30), 30);
  EXPECT_FLOAT_EQ(first_row_height(kRows, 100), 60);
  EXPECT_FLOAT_EQ(kept_row_height(kRows), 30);
  EXPECT_FLOAT_EQ(kept_row_height({kRowEnds, -1}), 0);
  // Given room again, the part scrolls back up as far as its rows below leave room.
  EXPECT_FLOAT_EQ(settle_pane_scroll(kRows, 100, 100, 60), 60);
  EXPECT_FLOAT_EQ(settle_pane_scroll(kRows, 100, 50, 50), 100);
  EXPECT_FLOAT_EQ(settle_pane_scroll(kRows, 30, 500, 130), 0);
  EXPECT_FLOAT_EQ(settle_pane_scroll(kRows, 120, 25, 25), 120) << "within a tall row";
  EXPECT_FLOAT_EQ(settle_pane_scroll(kRows, 120, 60, 25), 100);
  // A card's head 130 high with a section of 88 below it, scrolled through in a part 85
  // high: given the room for the head, the part stands at its top.
  constexpr float kHeadEnds[] = {130, 218};
  // The same head grown by 2 (its text wrapped anew) since the part, 88 high, stood at the
  // section's top: that part reached past the head's foot.
  constexpr float kGrownEnds[] = {132, 220};
  struct Settle {
    PaneRows rows;
    float scroll, allowed, shown, settled;
    const char* what;
  };
  const Settle settles[] = {
      {{kHeadEnds, 0}, 41, 100, 85, 41, "within the head, still taller than the part"},
      {{kHeadEnds, 0}, 41, 158, 85, 0, "the head fits"},
      {{kHeadEnds, 0}, 160, 100, 85, 130, "within the section below it, which fits"},
      {{kGrownEnds, 0}, 130, 158, 88, 130, "rows that moved since: it stays for the next step to put right"},
  };
  for (const Settle& c : settles)
    EXPECT_FLOAT_EQ(settle_pane_scroll(c.rows, c.scroll, c.allowed, c.shown), c.settled) << c.what;
}

TEST(RowPane, ALetGoScrollBarLeavesThePartOnTheNearestRow) {
  struct Case {
    float scroll, allowed, at;
  };
  const Case cases[] = {
      {44, 100, 30}, {46, 100, 60}, {5, 100, 0}, {200, 100, 100},
      // The last row (60 high) cannot show whole in 25: anywhere from its top until its
      // foot meets the part's.
      {120, 25, 120}, {150, 25, 135}, {90, 25, 100},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(release_pane_scroll(kRows, c.scroll, c.allowed), c.at) << c.scroll << " in " << c.allowed;
  EXPECT_FLOAT_EQ(release_pane_scroll({}, 12, 50), 12) << "rows not known yet";
}

TEST(IdentityCard, InsetColumnAndTints) {
  EXPECT_EQ(card_inset(339.0f), 10.0f);
  EXPECT_EQ(card_inset(340.0f), 14.0f);
  EXPECT_EQ(card_right_column_width(100.0f), 76.0f);
  EXPECT_FLOAT_EQ(card_right_column_width(300.0f), 102.0f);
  EXPECT_EQ(card_right_column_width(1000.0f), 154.0f);
  EXPECT_EQ(provider_mark_tint("Codex"), Color::hex(0x55EBC1));
  EXPECT_EQ(provider_mark_tint("Kiro CLI"), Color::hex(0xB67BFF));
  EXPECT_EQ(provider_mark_tint("Kiro"), Color::hex(0xA0A0AA));  // the ACP label is not in the table
  EXPECT_EQ(retire_consequence_text("Reviewer").rfind("Reviewer keeps every file", 0), 0u);
  EXPECT_EQ(retire_border(false), Color::hex(0x5B373D));
  EXPECT_EQ(retire_fill(false, true), ui::scale_color(Color::hex(0x681F28), 0.42f));  // no hover when disabled
  EXPECT_EQ(retire_fill(true, true), Color::hex(0x892733));
}

TEST(IdentityCard, BackgroundMesh) {
  const ImRect r(ImVec2(10, 20), ImVec2(210, 120));
  const CardMesh mesh = card_background_mesh(r);
  ASSERT_EQ(mesh.points.size(), 37u);  // the centre and four arcs of nine points
  ASSERT_EQ(mesh.indices.size(), 36u * 3u);
  EXPECT_EQ(mesh.indices.back(), 1u);  // the last triangle closes the outline
  EXPECT_FLOAT_EQ(mesh.points[1].x, 210 - 12);  // the top-right arc starts at the top edge
  EXPECT_FLOAT_EQ(mesh.points[1].y, 20);
  EXPECT_EQ(card_mesh_colour(r, r.Min), Color::hex(0x17191E));
  EXPECT_EQ(card_mesh_colour(r, ImVec2(r.Max.x, r.Min.y)), Color::hex(0x121419));
  EXPECT_EQ(card_mesh_colour(r, r.Max), Color::hex(0x0D0E11));
  // A tiny card keeps a radius of at most half its sides.
  const CardMesh tiny = card_background_mesh(ImRect(ImVec2(0, 0), ImVec2(4, 4)));
  EXPECT_FLOAT_EQ(tiny.points[1].x, 2.0f);
}

TEST(Pickers, WidthRuleLabelsAndChevron) {
  EXPECT_TRUE(pickers_side_by_side(336.0f));
  EXPECT_FALSE(pickers_side_by_side(335.9f));
  EXPECT_FALSE(pickers_side_by_side(std::numeric_limits<float>::infinity()));
  EXPECT_FLOAT_EQ(picker_popup_max_height(100.0f), 80.0f);
  EXPECT_FLOAT_EQ(picker_popup_max_height(1000.0f), 280.0f);
  const std::vector<std::pair<std::string, std::string>> models = {{"gpt-5", "GPT-5"}};
  EXPECT_EQ(codex_model_label(models, "gpt-5"), "GPT-5");
  EXPECT_EQ(codex_model_label(models, "old-model"), "old-model");
  EXPECT_EQ(codex_model_label(models, ""), "Provider default");
  EXPECT_EQ(codex_effort_label(""), "Default");
  EXPECT_EQ(codex_effort_label("ultra"), "ultra");  // not listed, still shown
  const auto closed = picker_chevron_points(ImVec2(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(closed[1].y, 2.0f);  // a V pointing down
  const auto open = picker_chevron_points(ImVec2(0, 0), 1.0f);
  EXPECT_NEAR(open[1].y, -2.0f, 1e-5);  // turned over once open
  EXPECT_EQ(setup_model_text(""), "Provider default");
}

TEST(Questions, AnswerObject) {
  const nlohmann::json params = {{"questions",
                        {{{"id", "a"}, {"question", "Which?"}},
                         {{"id", 7}, {"question", "Skipped"}},
                         {{"id", "b"}},
                         {{"id", "a"}, {"question", "Again"}}}}};
  AnswerMap answers{{answer_key("1", "a"), "yes"}, {answer_key("2", "b"), "other request"}};
  const nlohmann::json out = question_answers("1", params, answers);
  EXPECT_EQ(out, (nlohmann::json{{"a", {{"answers", {"yes"}}}}, {"b", {{"answers", {""}}}}}));
  EXPECT_EQ(question_answers("1", nlohmann::json{{"questions", "no"}}, answers), nlohmann::json::object());
  EXPECT_EQ(question_answers("1", nlohmann::json::array(), answers), nlohmann::json::object());
}

TEST(CodexFooter, RequestLines) {
  EXPECT_EQ(request_kind_line("item/commandExecution/requestApproval"), "Run a command");
  EXPECT_EQ(request_kind_line("item/fileChange/requestApproval"), "Change files");
  EXPECT_EQ(request_kind_line("item/tool/requestUserInput"), "Answer the agent");
  EXPECT_EQ(request_kind_line("item/tool/call"), "Answer the agent");
  EXPECT_TRUE(is_question_request("item/tool/requestUserInput"));
  EXPECT_FALSE(is_question_request("item/tool/call"));
  const nlohmann::json params = {{"cwd", "/w"}, {"command", "ls"}, {"reason", "look"}, {"grantRoot", 3}};
  EXPECT_EQ(request_detail_lines(params), (std::vector<std::string>{"look", "ls", "/w"}));
  EXPECT_TRUE(request_detail_lines(nlohmann::json::array()).empty());
}

// A conversation with a ready Codex session whose default model offers two efforts.
console::AgentConversation codex_conversation(const platform::Clock& clock) {
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.auto_start = false;
  auto& s = c.codex.emplace();
  s.clock = &clock;
  s.ready = s.ever_ready = true;
  s.thread_id = "thread-1";
  s.model_names = {{"m1", "Model one"}, {"m2", "Model two"}};
  codex::CodexModelEntry m1{"m1", true, "medium", {{"medium", "Balanced"}, {"high", "Deep"}}};
  codex::CodexModelEntry m2{"m2", false, std::nullopt, {{"low", "Quick"}}};
  s.model_entries = {m1, m2};
  return c;
}

std::string last_message(const console::AgentConversation& c) {
  return c.console.rows.empty() ? std::string() : std::string(c.console.rows.back().output());
}

TEST(CodexFooter, RequestDetailsAreTheRecordWritersIndentedText) {
  const nlohmann::json params = nlohmann::json::parse(
      R"({"s":"caf\u00e9 / \"q\"","b":1.0,"a":[1,{"x":null}],"e":[],"o":{},"n":-3})");
  EXPECT_EQ(request_details_text(params),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"b\": 1.0,\n"
            "  \"e\": [],\n"
            "  \"n\": -3,\n"
            "  \"o\": {},\n"
            "  \"s\": \"caf\xC3\xA9 / \\\"q\\\"\"\n"
            "}");
  // Text that is not UTF-8 is written, not thrown over (nlohmann's own dump throws).
  nlohmann::json odd = {{"cmd", std::string("ls \xFF")}};
  EXPECT_NO_THROW(request_details_text(odd));
}

TEST(CodexFooter, EffortCommandAndPrompt) {
  platform::TestClock clock;
  auto c = codex_conversation(clock);
  handle_composer_text(c, "/effort high");
  EXPECT_EQ(c.reasoning_effort, "high");
  EXPECT_TRUE(c.effort_acknowledged);
  EXPECT_EQ(last_message(c), "Reasoning effort set to high. It applies to the next turn you send.");
  EXPECT_EQ(c.console.rows.back().name, "Effort");

  c.codex->current_turn_request = codex::TurnRequest{};  // a turn is running
  handle_composer_text(c, "/effort medium");
  EXPECT_EQ(last_message(c), "Reasoning effort set to medium. " + std::string(kEffortRunningNote));
  c.codex->current_turn_request.reset();

  handle_composer_text(c, "/effort extreme");
  EXPECT_EQ(c.reasoning_effort, "medium");  // unchanged
  EXPECT_NE(last_message(c).find("The setting is unchanged."), std::string::npos);

  handle_composer_text(c, "/effort");
  EXPECT_EQ(last_message(c), codex::describe_codex_model(*c.codex));
  EXPECT_FALSE(c.pending_prompt);

  handle_composer_text(c, "Run the tests");
  EXPECT_EQ(c.pending_prompt, "Run the tests");
}

TEST(AgentInspector, ModelAndEffortInOneFrameApplyOnlyTheModel) {
  platform::TestClock clock;
  auto c = codex_conversation(clock);
  apply_codex_setting_buffers(c, "m2", "high");
  EXPECT_EQ(c.codex->model, "m2");
  EXPECT_EQ(c.model, "m2");
  EXPECT_NE(c.reasoning_effort, "high");
  // The next frame's buffers: the model matches, the effort applies.
  apply_codex_setting_buffers(c, "m2", "low");
  EXPECT_EQ(c.reasoning_effort, "low");
  EXPECT_TRUE(c.error.empty());
  // A model the provider does not advertise is refused into the error text.
  apply_codex_setting_buffers(c, "m9", "low");
  EXPECT_EQ(c.error, "Model is not advertised by this provider");
  EXPECT_EQ(c.codex->model, "m2");
}

TEST(AgentInspector, IdentityInfoStatesAndSend) {
  platform::TestClock clock;
  auto c = codex_conversation(clock);
  IdentityCardInfo info = codex_identity_info(c, 2);
  EXPECT_EQ(info.state, SessionBadgeState::Idle);
  EXPECT_FALSE(info.interrupt_enabled);
  EXPECT_TRUE(info.retire_enabled);
  EXPECT_EQ(info.robot_variant, 2);
  c.codex->turn_id = "turn-1";
  c.codex->current_turn_request = codex::TurnRequest{};
  info = codex_identity_info(c, 0);
  EXPECT_EQ(info.state, SessionBadgeState::Running);
  EXPECT_TRUE(info.interrupt_enabled);
  c.stopped = true;
  info = codex_identity_info(c, 0);
  EXPECT_EQ(info.state, SessionBadgeState::Stopped);
  EXPECT_FALSE(info.retire_enabled);
  c.codex->last_error = "Provider exited";
  EXPECT_EQ(codex_identity_info(c, 0).state, SessionBadgeState::Error);  // the error wins over stopped

  console::AgentConversation starting;
  EXPECT_EQ(console::send_agent_prompt(starting, "hi"), std::unexpected(std::string("Agent is starting")));
  // Before a session answers, the badge agrees with the status line: it is connecting.
  EXPECT_EQ(console::conversation_status_view(starting), "Starting");
  EXPECT_EQ(codex_identity_info(starting, 0).state, SessionBadgeState::Connecting);
  EXPECT_EQ(acp_identity_info(starting, 0).state, SessionBadgeState::Connecting);
  starting.stopped = true;
  EXPECT_EQ(acp_identity_info(starting, 0).state, SessionBadgeState::Stopped);
}

}  // namespace
}  // namespace kestrane::inspector
